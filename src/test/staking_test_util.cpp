/*
 * Gives staking tests a node with a wallet that follows the chain, and clears the shared state
 * after each test. SetUp starts the harness before the wallet database and registers the wallet
 * last, so that it hears of the blocks mined afterwards. Tests then build a chain, fetch coinbases
 * from the harness's block map and sign spends of them with the harness key.
 */
#include "test/staking_test_util.h"

#include "main.h"
#include "sign.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

namespace staking_test {

void StakingChainTest::SetUp()
{
    BlockChainHarness::SetUp();
    ResetBitdbForTests();
    // Each reservation tops the pool up; one spare key is enough here.
    mapArgs["-keypool"] = "1";
    {
        // The scope creates the database file and closes this handle before the wallet opens the
        // same file.
        CWalletDB walletdb("wallet.dat", "cr+");
    }
    wallet = std::make_unique<wallet_test::TestWallet>("wallet.dat");
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
    }
    RegisterWallet(wallet.get());
}

void StakingChainTest::TearDown()
{
    // Goes before the wallet is destroyed, or the chain would keep a dangling pointer.
    UnregisterAllWallets();
    wallet.reset();
    ResetBitdbForTests();
    for (const char* psz : {"-keypool", "-blockmaxsize", "-blockminsize", "-mintxfee", "-printpriority"})
        mapArgs.erase(psz);
    nReserveBalance = 0;
    nMinimumInputValue = 0;
    fWalletUnlockStakingOnly = false;
    BlockChainHarness::TearDown();
}

void StakingChainTest::MineStakeableChain(int nPoS)
{
    MinePreminedTestNetChain();
    MinePoS(nPoS);
}

CTransaction StakingChainTest::CoinbaseAt(int nHeight)
{
    CBlockIndex* pindex;
    {
        LOCK(cs_main);
        pindex = FindBlockByHeight(nHeight);
    }
    EXPECT_NE(pindex, nullptr);
    return mapBlocks.at(pindex->GetBlockHash()).vtx[0];
}

CTransaction StakingChainTest::Spend(const CTransaction& txPrev, unsigned int n, int64_t nValue, uint32_t nTime)
{
    CTransaction tx;
    tx.nTime = nTime ? nTime : (uint32_t)GetTime();
    tx.vin.push_back(CTxIn(txPrev.GetHash(), n));
    tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    // Signed last, because the signature covers the date and the output set above.
    EXPECT_TRUE(SignSignature(keystore, txPrev, tx, 0));
    return tx;
}

void StakingChainTest::ToPoolUnchecked(const CTransaction& tx)
{
    LOCK2(cs_main, mempool.cs);
    mempool.addUnchecked(tx.GetHash(), tx);
}

} // namespace staking_test
