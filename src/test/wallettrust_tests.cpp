// The cached trust of unconfirmed wallet transactions: after every change that can move a
// balance (payments, a block, a payment dropped from the memory pool, a reorganisation,
// an imported key, locking and unlocking) the balances read through warm caches equal
// the ones computed afresh, and the figures are the expected ones; the wallet's last total
// follows spent flags, edits it is told of and entries dropped or put back directly.
#include "main.h"
#include "standard.h"
#include "test/rpcwalletfunds_test_util.h"
#include "txmempool.h"

#include <gtest/gtest.h>

using namespace rpcwallet_test;

namespace {

const int64_t COIN_ = 100000000;

class WalletTrustTest : public RPCWalletTest
{
protected:
    struct Balances {
        int64_t nBalance;
        int64_t nUnconfirmed;
        bool operator==(const Balances& o) const { return nBalance == o.nBalance && nUnconfirmed == o.nUnconfirmed; }
    };

    Balances Read()
    {
        return Balances{wallet->GetBalance(), wallet->GetUnconfirmedBalance()};
    }

    // The balances through whatever the wallet has cached, checked against the same
    // computed with every cache dropped; the caches are warm again afterwards.
    Balances Checked(const char* pszWhere)
    {
        const Balances cached = Read();
        wallet->MarkDirty();
        const Balances fresh = Read();
        EXPECT_EQ(cached.nBalance, fresh.nBalance) << pszWhere;
        EXPECT_EQ(cached.nUnconfirmed, fresh.nUnconfirmed) << pszWhere;
        EXPECT_TRUE(Read() == fresh) << pszWhere;
        return fresh;
    }

    CTransaction PoolTx(const std::string& strTxid)
    {
        uint256 hash;
        hash.SetHex(strTxid);
        LOCK(cs_main);
        CTransaction tx;
        EXPECT_TRUE(mempool.lookup(hash, tx)) << strTxid;
        return tx;
    }

    int64_t Fee(const std::string& strTxid)
    {
        return -Amount(json::find_value(Ok("gettransaction", Params(strTxid)).get_obj(), "fee"));
    }
};

TEST_F(WalletTrustTest, CachedBalancesFollowPaymentsBlocksPoolAndReorganisations)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    const Balances start = Checked("start");
    ASSERT_GT(start.nBalance, 0);

    // A chain of self-payments: each spends the change of the one before.
    const std::string strOwn = Ok("getnewaddress").get_str();
    std::vector<std::string> vChain;
    int64_t nFees = 0;
    for (int i = 0; i < 6; i++) {
        vChain.push_back(Ok("sendtoaddress", Params(strOwn, 1.0)).get_str());
        nFees += Fee(vChain.back());
        const Balances b = Checked("self-payment");
        EXPECT_EQ(b.nBalance, start.nBalance - nFees);
    }

    // A payment to someone else leaves the balance at once.
    const std::string strPaid = Ok("sendtoaddress", Params(strTheirs, 2.5)).get_str();
    nFees += Fee(strPaid);
    const Balances afterPay = Checked("payment");
    EXPECT_EQ(afterPay.nBalance, start.nBalance - nFees - 250 * COIN_ / 100);

    // A payment of the chain dropped from the memory pool takes its descendants' trust
    // with it.
    const CTransaction txDropped = PoolTx(vChain[3]);
    {
        LOCK(cs_main);
        mempool.remove(txDropped, true);
    }
    const Balances afterDrop = Checked("dropped from the pool");
    EXPECT_LT(afterDrop.nBalance, afterPay.nBalance);
    {
        LOCK(cs_main);
        mempool.clear();
    }
    const Balances afterClear = Checked("pool emptied");
    EXPECT_LE(afterClear.nBalance, afterDrop.nBalance);

    // Back into the pool, then into a block.
    {
        LOCK2(cs_main, wallet->cs_wallet);
        wallet->ReacceptWalletTransactions();
    }
    const Balances afterReaccept = Checked("re-accepted");
    EXPECT_EQ(afterReaccept.nBalance, afterPay.nBalance);

    std::vector<CTransaction> vPool;
    {
        LOCK(cs_main);
        std::vector<uint256> vHashes;
        mempool.queryHashes(vHashes);
        for (const uint256& hash : vHashes) {
            CTransaction tx;
            ASSERT_TRUE(mempool.lookup(hash, tx));
            vPool.push_back(tx);
        }
    }
    ASSERT_FALSE(vPool.empty());
    CBlockIndex* pindexFork = Tip();
    // Payments in a block: sorted parents first by taking them in the wallet's order.
    std::vector<CTransaction> vOrdered;
    for (const std::string& strTxid : vChain)
        vOrdered.push_back(WalletTx(strTxid));
    vOrdered.push_back(WalletTx(strPaid));
    ASSERT_NE(MineWith(vOrdered), nullptr);
    const Balances afterBlock = Checked("confirmed");
    EXPECT_GE(afterBlock.nBalance, afterPay.nBalance);

    // A longer branch without the payments: they are unconfirmed again.
    CBlock side1 = NewPoWBlock(pindexFork, {}, {POW_BLOCK_REWARD}, Tip()->nTime + 1);
    ASSERT_TRUE(Submit(side1));
    CBlock side2 = NewPoWBlock(Index(side1), {}, {POW_BLOCK_REWARD}, side1.nTime + 60);
    ASSERT_TRUE(Submit(side2));
    ASSERT_EQ(Tip(), Index(side2));
    Checked("reorganised");

    // And back to a branch that holds them.
    CBlock back1 = NewPoWBlock(Tip(), vOrdered, {POW_BLOCK_REWARD}, side2.nTime + 60);
    ASSERT_TRUE(Submit(back1));
    Checked("confirmed again");
}

TEST_F(WalletTrustTest, AnImportedKeyMakesItsPendingPaymentTrusted)
{
    wallet_test::TestWallet* pother = nullptr;
    const std::string strTheirs = NewOtherWallet("b.dat", &pother);
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strMine = Ok("getnewaddress").get_str();
    // Money to them, confirmed, and a pending payment from them to us.
    const std::string strToThem = Ok("sendtoaddress", Params(strTheirs, 10.0)).get_str();
    ASSERT_NE(MineWith({WalletTx(strToThem)}), nullptr);
    std::string strFromThem;
    {
        CWalletTx wtx;
        CTovisanAddress address(strMine);
        ASSERT_EQ(pother->SendMoneyToDestination(address.Get(), 3 * COIN_, wtx), "");
        strFromThem = wtx.GetHash().GetHex();
    }
    const Balances before = Checked("their payment pending");
    EXPECT_GE(before.nUnconfirmed, 3 * COIN_);

    // Their key makes the payment the wallet's own: its trust changes without a block.
    std::string strTheirKey;
    {
        CKeyID keyID;
        ASSERT_TRUE(CTovisanAddress(strTheirs).GetKeyID(keyID));
        CKey key;
        ASSERT_TRUE(pother->GetKey(keyID, key));
        strTheirKey = CTovisanSecret(key).ToString();
    }
    Ok("importprivkey", Params(strTheirKey, "", false));
    const Balances after = Checked("their key imported");
    EXPECT_NE(after.nBalance, before.nBalance);
}

TEST_F(WalletTrustTest, LockingAndUnlockingKeepTheBalances)
{
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strOwn = Ok("getnewaddress").get_str();
    Ok("sendtoaddress", Params(strOwn, 1.0));
    Ok("sendtoaddress", Params(strOwn, 2.0));
    const Balances before = Checked("before encryption");
    ASSERT_TRUE(wallet->EncryptWallet(SecureString("pw")));
    ASSERT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(Checked("encrypted and locked") == before);
    ASSERT_TRUE(wallet->Unlock(SecureString("pw")));
    EXPECT_TRUE(Checked("unlocked") == before);
    Ok("sendtoaddress", Params(strOwn, 1.0));
    const Balances afterSend = Checked("paid while unlocked");
    EXPECT_LT(afterSend.nBalance, before.nBalance);
    ASSERT_TRUE(wallet->Lock());
    EXPECT_TRUE(Checked("locked again") == afterSend);
}

// A balance asked for again within one epoch is the wallet's last total; a spent flag
// moved, a direct edit the wallet is told of, or an entry dropped or put back directly
// moves it without a MarkDirty.
TEST_F(WalletTrustTest, TheLastTotalFollowsSpentFlagsEditsAndTheEntryCount)
{
    ASSERT_NE(MinePoW(4), nullptr);
    const int64_t nStart = Checked("start").nBalance;
    ASSERT_GT(nStart, 0);
    EXPECT_EQ(wallet->GetBalance(), nStart);

    LOCK2(cs_main, wallet->cs_wallet);
    // A mature own output of the wallet.
    uint256 hashCoin;
    unsigned int nOut = 0;
    int64_t nValue = 0;
    for (const auto& item : wallet->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.GetAvailableCredit() <= 0)
            continue;
        for (unsigned int i = 0; i < wtx.vout.size() && nValue == 0; i++) {
            if (!wtx.IsSpent(i) && wallet->IsMine(wtx.vout[i]) && wtx.vout[i].nValue > 0) {
                hashCoin = item.first;
                nOut = i;
                nValue = wtx.vout[i].nValue;
            }
        }
        if (nValue > 0)
            break;
    }
    ASSERT_GT(nValue, 0);
    CWalletTx& wtxCoin = wallet->mapWallet[hashCoin];

    wtxCoin.MarkSpent(nOut);
    EXPECT_EQ(wallet->GetBalance(), nStart - nValue);
    wtxCoin.MarkUnspent(nOut);
    EXPECT_EQ(wallet->GetBalance(), nStart);

    // A flag set directly counts once the entry's caches are cleared and the wallet told.
    wtxCoin.vSpentFlags.resize(wtxCoin.vout.size());
    wtxCoin.vSpentFlags[nOut] = 1;
    wtxCoin.ClearCaches();
    wallet->InvalidateTrust();
    EXPECT_EQ(wallet->GetBalance(), nStart - nValue);
    wtxCoin.MarkUnspent(nOut);
    EXPECT_EQ(wallet->GetBalance(), nStart);

    // Dropped from the map and put back, both behind the wallet's back.
    const CWalletTx wtxSaved = wtxCoin;
    wallet->mapWallet.erase(hashCoin);
    EXPECT_EQ(wallet->GetBalance(), nStart - wtxSaved.GetAvailableCredit());
    wallet->mapWallet[hashCoin] = wtxSaved;
    EXPECT_EQ(wallet->GetBalance(), nStart);
}

} // namespace
