// The wallet's staking: which outputs may stake, the selection up to the stakeable
// balance, the coinstake's layout (kernel types, the split at 1,000 coins, extra inputs,
// the reserve), the stake weight and the immature stake, on the pre-mined test-network
// chain.
#include "wallet.h"

#include "main.h"
#include "standard.h"
#include "test/log_capture.h"
#include "test/staking_test_util.h"
#include "util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using staking_test::StakingChainTest;

namespace {

const int64_t PREMINED_OUTPUT = POW_BLOCK_REWARD / harness::kPreminedOutputs;

class WalletStakeTest : public StakingChainTest
{
protected:
    void SetUp() override
    {
        StakingChainTest::SetUp();
        MineStakeableChain(1);
    }

    unsigned int NextBits()
    {
        LOCK(cs_main);
        return GetNextTargetRequired(pindexBest, true);
    }

    // The first coinstake time from the tip's on, in steps of nStep, at which one of the
    // wallet's stakeable outputs meets the target: a kernel the coinstake must find.
    uint32_t KernelTime(const CWallet& w, unsigned int nBits, uint32_t nStep = 16)
    {
        std::vector<COutput> vCoins;
        w.AvailableCoinsForStaking(vCoins);
        EXPECT_FALSE(vCoins.empty());
        const CBlockIndex* pindexTip = Tip();
        uint32_t nTime = ((uint32_t)pindexTip->nTime + 16) & ~STAKE_TIMESTAMP_MASK;
        for (int nTry = 0; nTry < 200000 && !vCoins.empty(); nTry++, nTime += nStep) {
            for (const COutput& out : vCoins)
                if (CheckKernel(pindexTip, nBits, nTime, COutPoint(out.ptxWallet->GetHash(), out.nOutIndex)))
                    return nTime;
        }
        ADD_FAILURE() << "no kernel";
        return 0;
    }

    // CreateCoinStake at nTime with a search interval of 1, its log under "coinstake".
    bool Stake(CWallet& w, uint32_t nTime, int64_t nFees, CTransaction& tx, CKey& keyOut, std::string* pstrLog = nullptr)
    {
        const unsigned int nBits = NextBits();
        tx = CTransaction();
        tx.nTime = nTime;
        bool fResult = false;
        const std::string strLog =
            WithDebugLog("coinstake", [&] { fResult = w.CreateCoinStake(w, nBits, 1, nFees, tx, keyOut); });
        if (pstrLog)
            *pstrLog = strLog;
        return fResult;
    }

    bool StakeChecks(const CTransaction& tx)
    {
        LOCK(cs_main);
        uint256 hashProof, target;
        return CheckProofOfStake(pindexBest, tx, NextBits(), hashProof, target);
    }

    int64_t Reward(int64_t nFees)
    {
        LOCK(cs_main);
        return GetProofOfStakeReward(pindexBest, nFees);
    }
};

TEST_F(WalletStakeTest, OnlyMatureUnspentOwnOutputsStake)
{
    // Block 1 is 11 deep; one of its four outputs went into block 11's coinstake, which
    // is itself immature, as is every later coinbase.
    const CTransaction coinbase1 = CoinbaseAt(1);
    std::vector<COutput> vCoins;
    wallet->AvailableCoinsForStaking(vCoins);
    ASSERT_EQ(vCoins.size(), 3u);
    for (const COutput& out : vCoins) {
        EXPECT_EQ(out.ptxWallet->GetHash(), coinbase1.GetHash());
        EXPECT_EQ(out.nConfirmDepth, 11);
    }
    EXPECT_LT(vCoins[0].nOutIndex, vCoins[1].nOutIndex);
    EXPECT_LT(vCoins[1].nOutIndex, vCoins[2].nOutIndex);
    EXPECT_EQ(wallet->GetStakeWeight(), 3 * PREMINED_OUTPUT);

    {
        LogCapture log;
        const int64_t nStake = wallet->GetStake();
        log.Text();
        EXPECT_EQ(nStake, PREMINED_OUTPUT + Reward(0));
        EXPECT_TRUE(log.Contains(strprintf("CWallet::GetStake: nTotal=%d\n", PREMINED_OUTPUT + Reward(0))));
    }

    struct Case {
        int64_t nTarget;
        size_t nSelected;
    } cases[] = {{0, 0}, {1, 1}, {PREMINED_OUTPUT, 1}, {PREMINED_OUTPUT + 1, 2}, {MAX_MONEY, 3}};
    for (const Case& c : cases) {
        CSelectedCoinSet setCoins;
        int64_t nValue = -1;
        EXPECT_TRUE(wallet->SelectCoinsForStaking(c.nTarget, setCoins, nValue));
        EXPECT_EQ(setCoins.size(), c.nSelected) << c.nTarget;
        EXPECT_EQ(nValue, (int64_t)c.nSelected * PREMINED_OUTPUT) << c.nTarget;
    }

    // One more block: block 2's outputs join.
    MinePoS(1);
    wallet->AvailableCoinsForStaking(vCoins);
    EXPECT_GE(vCoins.size(), 6u);
}

TEST_F(WalletStakeTest, ReserveAndMinimumInputValueLeaveNothingToStake)
{
    const int64_t nBalance = wallet->GetBalance();
    ASSERT_EQ(nBalance, 3 * PREMINED_OUTPUT);
    struct Case {
        int64_t nReserve;
        int64_t nMinimumInput;
        const char* pszLog;
    } cases[] = {
        {nBalance, 0, "GetStakeWeight nBalance = 0\n"},
        {nBalance + 1, 0, "GetStakeWeight nBalance = 0\n"},
        {0, PREMINED_OUTPUT + 1, "GetStakeWeight setCoins = 0\n"},
    };
    const uint32_t nKernelTime = KernelTime(*wallet, NextBits());
    for (const Case& c : cases) {
        nReserveBalance = c.nReserve;
        nMinimumInputValue = c.nMinimumInput;
        {
            LogCapture log;
            const int64_t nWeight = wallet->GetStakeWeight();
            log.Text();
            EXPECT_EQ(nWeight, 0);
            EXPECT_TRUE(log.Contains(c.pszLog)) << log.Text();
        }
        CTransaction tx;
        CKey keyOut;
        EXPECT_FALSE(Stake(*wallet, nKernelTime, 0, tx, keyOut)) << c.nReserve;
    }
    // Just enough left above the reserve for a kernel of its own: it stakes.
    nMinimumInputValue = 0;
    nReserveBalance = nBalance - PREMINED_OUTPUT;
    EXPECT_EQ(wallet->GetStakeWeight(), PREMINED_OUTPUT);
}

TEST_F(WalletStakeTest, CoinstakeSpendsTheKernelAndPaysItBackInTwoHalves)
{
    const uint32_t nKernelTime = KernelTime(*wallet, NextBits());
    const int64_t nFees = 12345;
    CTransaction tx;
    CKey keyOut;
    std::string strLog;
    ASSERT_TRUE(Stake(*wallet, nKernelTime, nFees, tx, keyOut, &strLog));

    EXPECT_TRUE(tx.IsCoinStake());
    EXPECT_EQ(tx.nTime, nKernelTime);
    ASSERT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(tx.vin[0].prevout.hash, CoinbaseAt(1).GetHash());
    EXPECT_EQ(tx.vin[0].nSequence, 0xFFFFFFFFu);
    ASSERT_EQ(tx.vout.size(), 3u);
    EXPECT_TRUE(tx.vout[0].IsEmpty());
    const int64_t nCredit = PREMINED_OUTPUT + Reward(nFees);
    EXPECT_EQ(tx.vout[1].nValue, nCredit / (2 * CENT) * CENT);
    EXPECT_EQ(tx.vout[1].nValue % CENT, 0);
    EXPECT_EQ(tx.vout[1].nValue + tx.vout[2].nValue, nCredit);
    EXPECT_GE(tx.vout[2].nValue - tx.vout[1].nValue, 0);
    EXPECT_LT(tx.vout[2].nValue - tx.vout[1].nValue, 2 * CENT);
    EXPECT_EQ(tx.vout[1].scriptPubKey, scriptPubKey);
    EXPECT_EQ(tx.vout[2].scriptPubKey, scriptPubKey);
    EXPECT_EQ(keyOut.GetPubKey(), key.GetPubKey());
    EXPECT_TRUE(StakeChecks(tx));
    EXPECT_NE(strLog.find("CreateCoinStake : kernel found\nCreateCoinStake : parsed kernel type=1\n"
                          "CreateCoinStake : added kernel type=1\n"),
              std::string::npos)
        << strLog;

    // Nothing was spent: the wallet is unchanged.
    EXPECT_EQ(wallet->GetBalance(), 3 * PREMINED_OUTPUT);

    // A search interval tries earlier times too, and lowers the coinstake's time to the
    // kernel's.
    CTransaction txLater;
    txLater.nTime = nKernelTime + 7;
    CKey keyLater;
    EXPECT_TRUE(wallet->CreateCoinStake(*wallet, NextBits(), 60, 0, txLater, keyLater));
    EXPECT_LE(txLater.nTime, nKernelTime + 7);
    EXPECT_TRUE(StakeChecks(txLater));
    // The same time with an interval of 0 searches nothing.
    CTransaction txNone;
    txNone.nTime = nKernelTime;
    EXPECT_FALSE(wallet->CreateCoinStake(*wallet, NextBits(), 0, 0, txNone, keyLater));
}

// A transaction on the chain that pays other wallets: a key hash, a 1-of-1 multisig,
// one output just under 1000 coins with the reward, and many small outputs of the
// harness key; then enough blocks to make it stakeable.
class WalletStakeOutputsTest : public WalletStakeTest
{
protected:
    void SetUp() override
    {
        WalletStakeTest::SetUp();
        for (CKey* pkey : {&key2, &key3, &key4})
            pkey->MakeNewKey(true);
        for (int i = 0; i < 3; i++) {
            vOthers.push_back(std::make_unique<CWallet>());
            LOCK(vOthers[i]->cs_wallet);
            CKey& k = i == 0 ? key2 : i == 1 ? key3 : key4;
            ASSERT_TRUE(vOthers[i]->AddKeyPubKey(k, k.GetPubKey()));
            RegisterWallet(vOthers[i].get());
        }

        // The harness's next block stakes the same kernel whatever it holds: pay from
        // another output.
        const COutPoint prevoutKernel = NewPoSBlock().vtx[1].vin[0].prevout;
        const CTransaction coinbase1 = CoinbaseAt(1);
        std::vector<COutput> vCoins;
        wallet->AvailableCoinsForStaking(vCoins);
        unsigned int n = (unsigned int)vCoins[0].nOutIndex;
        if (COutPoint(coinbase1.GetHash(), n) == prevoutKernel)
            n = (unsigned int)vCoins[1].nOutIndex;

        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(coinbase1.GetHash(), n));
        tx.vout.push_back(CTxOut(20000 * COIN, GetScriptForDestination(CTxDestination(key2.GetPubKey().GetID()))));
        tx.vout.push_back(CTxOut(20000 * COIN, CScript() << OP_1 << key3.GetPubKey() << OP_1 << OP_CHECKMULTISIG));
        tx.vout.push_back(CTxOut(995 * COIN - 1, CScript() << key4.GetPubKey() << OP_CHECKSIG));
        int64_t nRest = coinbase1.vout[n].nValue - 40995 * COIN + 1 - 1 * CENT;
        for (int i = 0; i < 12; i++) {
            tx.vout.push_back(CTxOut(100 * COIN, scriptPubKey));
            nRest -= 100 * COIN;
        }
        tx.vout.push_back(CTxOut(600 * COIN, scriptPubKey));
        nRest -= 600 * COIN;
        tx.vout.push_back(CTxOut(nRest, scriptPubKey));
        ASSERT_TRUE(SignSignature(keystore, coinbase1, tx, 0));
        txPay = tx;

        CBlock block = NewPoSBlock(nullptr, {txPay});
        ASSERT_TRUE(Submit(block));
        MinePoS(10);
    }

    void TearDown() override
    {
        UnregisterAllWallets();
        vOthers.clear();
        WalletStakeTest::TearDown();
    }

    CKey key2, key3, key4;
    std::vector<std::unique_ptr<CWallet>> vOthers;
    CTransaction txPay;
};

TEST_F(WalletStakeOutputsTest, KeyHashKernelPaysTheKeyDirectly)
{
    CWallet& w = *vOthers[0];
    ASSERT_EQ(w.GetStakeWeight(), 20000 * COIN);
    CTransaction tx;
    CKey keyOut;
    std::string strLog;
    ASSERT_TRUE(Stake(w, KernelTime(w, NextBits()), 0, tx, keyOut, &strLog));
    EXPECT_NE(strLog.find("CreateCoinStake : parsed kernel type=2\n"), std::string::npos) << strLog;
    ASSERT_EQ(tx.vout.size(), 3u);
    const CScript scriptKey = CScript() << key2.GetPubKey() << OP_CHECKSIG;
    EXPECT_EQ(tx.vout[1].scriptPubKey, scriptKey);
    EXPECT_EQ(tx.vout[2].scriptPubKey, scriptKey);
    EXPECT_EQ(keyOut.GetPubKey(), key2.GetPubKey());
    EXPECT_TRUE(StakeChecks(tx));
}

TEST_F(WalletStakeOutputsTest, MultisigKernelIsNotSupported)
{
    CWallet& w = *vOthers[1];
    ASSERT_EQ(w.GetStakeWeight(), 20000 * COIN);
    CTransaction tx;
    CKey keyOut;
    std::string strLog;
    EXPECT_FALSE(Stake(w, KernelTime(w, NextBits()), 0, tx, keyOut, &strLog));
    EXPECT_NE(strLog.find("CreateCoinStake : kernel found\nCreateCoinStake : parsed kernel type=4\n"
                          "CreateCoinStake : no support for kernel type=4\n"),
              std::string::npos)
        << strLog;
}

TEST_F(WalletStakeOutputsTest, CreditOfAThousandCoinsIsSplit)
{
    CWallet& w = *vOthers[2];
    const uint32_t nTime = KernelTime(w, NextBits());
    // The output is 995 coins less one unit; the reward adds 5 coins and the fees.
    struct Case {
        int64_t nFees;
        std::vector<int64_t> vValues;
    } cases[] = {
        {0, {1000 * COIN - 1}},
        {1, {500 * COIN, 500 * COIN}},
        {1999999 + 1, {500 * COIN, 500 * COIN + 1999999}},
        {2000000 + 1, {500 * COIN + CENT, 500 * COIN + CENT}},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        CKey keyOut;
        ASSERT_TRUE(Stake(w, nTime, c.nFees, tx, keyOut)) << c.nFees;
        std::vector<int64_t> vValues;
        for (size_t i = 1; i < tx.vout.size(); i++)
            vValues.push_back(tx.vout[i].nValue);
        EXPECT_EQ(vValues, c.vValues) << c.nFees;
    }
}

TEST_F(WalletStakeOutputsTest, SmallOutputsOfOtherTransactionsJoinTheKernel)
{
    const uint32_t nTime = KernelTime(*wallet, NextBits());
    CTransaction tx;
    CKey keyOut;
    ASSERT_TRUE(Stake(*wallet, nTime, 0, tx, keyOut));
    EXPECT_TRUE(StakeChecks(tx));
    const uint256 hashKernelTx = tx.vin[0].prevout.hash;
    int64_t nIn = 0;
    for (const CTxIn& txin : tx.vin) {
        LOCK(wallet->cs_wallet);
        nIn += wallet->mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].nValue;
    }
    EXPECT_LE(nIn, wallet->GetBalance());
    if (hashKernelTx == txPay.GetHash()) {
        // Every other output of the wallet is 500 coins or more.
        EXPECT_EQ(tx.vin.size(), 1u);
    } else {
        // Nine of the twelve 100-coin outputs, never the 600-coin one.
        ASSERT_EQ(tx.vin.size(), 10u);
        for (size_t i = 1; i < tx.vin.size(); i++) {
            EXPECT_EQ(tx.vin[i].prevout.hash, txPay.GetHash());
            EXPECT_EQ(txPay.vout[tx.vin[i].prevout.n].nValue, 100 * COIN);
        }
    }
    const int64_t nCredit = nIn + Reward(0);
    EXPECT_EQ(tx.GetValueOut(), nCredit);

}

} // namespace
