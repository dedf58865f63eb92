// A test-network node whose file-backed wallet holds the harness key and follows the
// chain: the fixture for block assembly, the coinstake and the staking thread.
#ifndef QUARNEL_TEST_STAKING_TEST_UTIL_H
#define QUARNEL_TEST_STAKING_TEST_UTIL_H

#include "main.h"
#include "test/blockchain_harness.h"
#include "test/db_test_util.h"
#include "test/wallet_test_util.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace staking_test {

class StakingChainTest : public harness::BlockChainHarness
{
protected:
    explicit StakingChainTest(CChainParams::Network network = CChainParams::TEST_NETWORK) : BlockChainHarness(network) {}

    void SetUp() override
    {
        BlockChainHarness::SetUp();
        ResetBitdbForTests();
        // Each reservation tops the pool up; one spare key is enough here.
        mapArgs["-keypool"] = "1";
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        wallet = std::make_unique<wallet_test::TestWallet>("wallet.dat");
        {
            LOCK(wallet->cs_wallet);
            ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
        }
        RegisterWallet(wallet.get());
    }

    void TearDown() override
    {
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

    // The pre-mined chain and nPoS harness proof-of-stake blocks on it. With at least
    // one, block 1's outputs are mature for the wallet (depth 11).
    void MineStakeableChain(int nPoS = 1)
    {
        MinePreminedTestNetChain();
        MinePoS(nPoS);
    }

    // The coinbase of the main-chain block at nHeight.
    CTransaction CoinbaseAt(int nHeight)
    {
        CBlockIndex* pindex;
        {
            LOCK(cs_main);
            pindex = FindBlockByHeight(nHeight);
        }
        EXPECT_NE(pindex, nullptr);
        return mapBlocks.at(pindex->GetBlockHash()).vtx[0];
    }

    // Output n of txPrev (the harness key's) spent into one output of the key worth
    // nValue, dated nTime (0: now).
    CTransaction Spend(const CTransaction& txPrev, unsigned int n, int64_t nValue, uint32_t nTime = 0)
    {
        CTransaction tx;
        tx.nTime = nTime ? nTime : (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(txPrev.GetHash(), n));
        tx.vout.push_back(CTxOut(nValue, scriptPubKey));
        EXPECT_TRUE(SignSignature(keystore, txPrev, tx, 0));
        return tx;
    }

    // Straight into the pool container: block assembly does its own checks.
    static void ToPoolUnchecked(const CTransaction& tx)
    {
        LOCK2(cs_main, mempool.cs);
        mempool.addUnchecked(tx.GetHash(), tx);
    }

    std::unique_ptr<wallet_test::TestWallet> wallet;
};

} // namespace staking_test

#endif // QUARNEL_TEST_STAKING_TEST_UTIL_H
