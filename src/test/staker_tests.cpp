// Block signing, the stake check before submission, and the staking thread minting on
// the pre-mined test-network chain with three peers and a mocked clock.
#include "staker.h"

#include "main.h"
#include "miner.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "test/staking_test_util.h"
#include "utiltime.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using staking_test::StakingChainTest;

namespace {

class StakerTest : public StakingChainTest
{
protected:
    void SetUp() override
    {
        StakingChainTest::SetUp();
        MineStakeableChain(1);
        ResetStakeSearchForTests();
    }
    void TearDown() override
    {
        ResetStakeSearchForTests();
        nMinerSleep = 0;
        StakingChainTest::TearDown();
    }

    std::unique_ptr<CBlock> Template(bool fProofOfStake = true)
    {
        CReserveKey reservekey(wallet.get());
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, fProofOfStake);
        EXPECT_NE(pblock, nullptr);
        return pblock;
    }

    // Whether some stakeable output of the wallet has a kernel at nTime on the tip.
    bool HasKernel(uint32_t nTime)
    {
        std::vector<COutput> vCoins;
        wallet->AvailableCoinsForStaking(vCoins);
        const CBlockIndex* pindexTip = Tip();
        unsigned int nBits;
        {
            LOCK(cs_main);
            nBits = GetNextTargetRequired(pindexTip, true);
        }
        for (const COutput& out : vCoins)
            if (CheckKernel(pindexTip, nBits, nTime, COutPoint(out.ptxWallet->GetHash(), out.nOutIndex)))
                return true;
        return false;
    }

    // The first 16-second step after the tip with (or without) a kernel.
    uint32_t Step(bool fKernel)
    {
        uint32_t nTime = ((uint32_t)Tip()->nTime + 16) & ~STAKE_TIMESTAMP_MASK;
        for (int i = 0; i < 100000; i++, nTime += 16)
            if (HasKernel(nTime) == fKernel)
                return nTime;
        ADD_FAILURE() << "no such step";
        return 0;
    }

    // A block signed at the step nTime: the search starts one step earlier.
    std::unique_ptr<CBlock> SignedAt(uint32_t nTime, const std::vector<CTransaction>& vtxExtra = {})
    {
        ResetStakeSearchForTests();
        SetMockTime(nTime - 16);
        std::unique_ptr<CBlock> pblock = Template();
        EXPECT_FALSE(SignBlock(*pblock, *wallet, 0)) << "the first call only marks the time";
        SetMockTime(nTime + 5);
        pblock->vtx.insert(pblock->vtx.end(), vtxExtra.begin(), vtxExtra.end());
        EXPECT_TRUE(SignBlock(*pblock, *wallet, 0));
        return pblock;
    }
};

TEST_F(StakerTest, SignedBlockCarriesTheCoinstakeAndLosesLaterTransactions)
{
    const uint32_t nTime = Step(true);
    CTransaction txEarly, txLate;
    txEarly.nTime = nTime - 1;
    txLate.nTime = nTime + 1;
    txEarly.vin.push_back(CTxIn(uint256(1), 0));
    txLate.vin.push_back(CTxIn(uint256(2), 0));
    txEarly.vout.push_back(CTxOut(1, scriptPubKey));
    txLate.vout.push_back(CTxOut(2, scriptPubKey));
    std::unique_ptr<CBlock> pblock = SignedAt(nTime, {txLate, txEarly});

    EXPECT_TRUE(pblock->IsProofOfStake());
    EXPECT_EQ(pblock->nTime, nTime);
    EXPECT_EQ(pblock->vtx[0].nTime, nTime);
    EXPECT_EQ(pblock->vtx[1].nTime, nTime);
    ASSERT_EQ(pblock->vtx.size(), 3u);
    EXPECT_EQ(pblock->vtx[2], txEarly);
    EXPECT_EQ(pblock->hashMerkleRoot, pblock->BuildMerkleTree());
    EXPECT_TRUE(key.GetPubKey().Verify(pblock->GetHash(), pblock->vchBlockSig));

    // Signing again changes nothing.
    const CBlock blockSigned = *pblock;
    EXPECT_TRUE(SignBlock(*pblock, *wallet, 0));
    EXPECT_EQ(pblock->GetHash(), blockSigned.GetHash());
    EXPECT_EQ(pblock->vchBlockSig, blockSigned.vchBlockSig);

    // A proof-of-work template is not signed.
    std::unique_ptr<CBlock> pblockPoW = Template(false);
    EXPECT_FALSE(SignBlock(*pblockPoW, *wallet, 0));
    EXPECT_FALSE(pblockPoW->IsProofOfStake());
}

TEST_F(StakerTest, EachStepIsSearchedOnce)
{
    const uint32_t nTime = Step(false);
    ResetStakeSearchForTests();
    SetMockTime(nTime - 13);
    std::unique_ptr<CBlock> pblock = Template();
    EXPECT_FALSE(SignBlock(*pblock, *wallet, 0));
    EXPECT_EQ(nLastCoinStakeSearchInterval.load(), 0);

    SetMockTime(nTime + 3);
    EXPECT_FALSE(SignBlock(*pblock, *wallet, 0));
    EXPECT_EQ(nLastCoinStakeSearchInterval.load(), 13);
    // A search of the same step again would record an interval of 0.
    SetMockTime(nTime + 15);
    EXPECT_FALSE(SignBlock(*pblock, *wallet, 0));
    EXPECT_EQ(nLastCoinStakeSearchInterval.load(), 13);
    EXPECT_FALSE(pblock->IsProofOfStake());
    EXPECT_EQ(pblock->vtx.size(), 1u);
}

TEST_F(StakerTest, CheckStakeSubmitsOnlyAValidBlockOnTheTip)
{
    const uint32_t nTime = Step(true);
    std::unique_ptr<CBlock> pblock = SignedAt(nTime);

    std::unique_ptr<CBlock> pblockPoW = Template(false);
    CBlock blockBadStake = *pblock;
    blockBadStake.vtx[1].vin[0].scriptSig.clear();
    CBlock blockBadSig = *pblock;
    blockBadSig.vchBlockSig.clear();
    struct Case {
        const char* pszName;
        CBlock* pblock;
        std::string strError;
    } cases[] = {
        {"work", pblockPoW.get(), "ERROR: CheckStake() : " + pblockPoW->GetHash().GetHex() + " is not a proof-of-stake block\n"},
        {"stake", &blockBadStake, "ERROR: CheckStake() : proof-of-stake checking failed\n"},
        {"signature", &blockBadSig, "ERROR: CheckStake() : ProcessBlock, block not accepted\n"},
    };
    const uint256 hashTip = Tip()->GetBlockHash();
    for (const Case& c : cases) {
        LogCapture log;
        const bool fResult = CheckStake(c.pblock, *wallet);
        const std::string strLog = log.Text();
        EXPECT_FALSE(fResult) << c.pszName;
        EXPECT_NE(strLog.find(c.strError), std::string::npos) << c.pszName << "\n" << strLog;
        EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
    }

    {
        LogCapture log;
        const bool fResult = CheckStake(pblock.get(), *wallet);
        log.Text();
        ASSERT_TRUE(fResult) << log.Text();
        EXPECT_TRUE(log.Contains("CheckStake() : new proof-of-stake block found  \n  hash: " + pblock->GetHash().GetHex() +
                                 " \nproofhash: "));
        EXPECT_TRUE(log.Contains("out " + FormatMoney(pblock->vtx[1].GetValueOut()) + "\n"));
    }
    EXPECT_EQ(Tip()->GetBlockHash(), pblock->GetHash());
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->mapTxRequests.at(pblock->GetHash()), 0);
    }
}

TEST_F(StakerTest, BlockOvertakenBeforeSubmissionIsStale)
{
    const uint32_t nTime = Step(true);
    std::unique_ptr<CBlock> pblock = SignedAt(nTime);
    MinePoS(1);
    LogCapture log;
    const bool fResult = CheckStake(pblock.get(), *wallet);
    log.Text();
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(log.Contains("ERROR: CheckStake() : generated block is stale\n")) << log.Text();
}

// The thread against a running chain: three peers, a clock that moves a 16-second step
// at a time while the test watches the tip.
class StakingThreadTest : public StakerTest
{
protected:
    // The staking thread takes cs_main.
    StakingThreadTest() { fHoldMainLock = false; }

    void SetUp() override
    {
        StakerTest::SetUp();
        for (const char* pszIP : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            AddPeer(pszIP);
        nMinerSleep = 1;
        nStartHeight = Tip()->nHeight;
    }
    void TearDown() override
    {
        StopThread();
        StakerTest::TearDown();
    }

    void StartThread() { thread = std::make_unique<boost::thread>(ThreadStakeMiner, wallet.get()); }
    void StopThread()
    {
        if (!thread)
            return;
        thread->interrupt();
        thread->join();
        thread.reset();
    }

    // Moves the clock one step at a time until the tip is at nHeight; false after
    // nSteps steps without.
    bool ClockUntilHeight(int nHeight, int nSteps)
    {
        for (int i = 0; i < nSteps; i++) {
            if (Tip()->nHeight >= nHeight)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            SetMockTime(GetTime() + 16);
        }
        return Tip()->nHeight >= nHeight;
    }

    std::unique_ptr<boost::thread> thread;
    int nStartHeight = 0;
};

TEST_F(StakingThreadTest, LockedWalletWaitsAndUnlockedForStakingOnlyMintsTheNextBlock)
{
    ASSERT_TRUE(wallet->EncryptStore());
    StartThread();
    for (int i = 0; i < 15; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(nLastCoinStakeSearchInterval.load(), 0);
    }
    EXPECT_EQ(Tip()->nHeight, nStartHeight);

    fWalletUnlockStakingOnly = true;
    ASSERT_TRUE(wallet->UnlockStore());
    ASSERT_TRUE(ClockUntilHeight(nStartHeight + 1, 600));
    StopThread();

    const CBlockIndex* pindexTip = Tip();
    EXPECT_EQ(pindexTip->nHeight, nStartHeight + 1);
    EXPECT_TRUE(pindexTip->IsProofOfStake());
    const CWalletTx* pcoinstake = nullptr;
    {
        LOCK(wallet->cs_wallet);
        for (const auto& item : wallet->mapWallet)
            if (item.second.hashBlock == pindexTip->GetBlockHash() && item.second.IsCoinStake())
                pcoinstake = &item.second;
    }
    ASSERT_NE(pcoinstake, nullptr);
    ASSERT_EQ(pcoinstake->vin.size(), 1u);
    ASSERT_EQ(pcoinstake->vout.size(), 3u);
    EXPECT_TRUE(pcoinstake->vout[0].IsEmpty());
    EXPECT_EQ(pcoinstake->vout[1].nValue % CENT, 0);
    EXPECT_GE(pcoinstake->vout[2].nValue, pcoinstake->vout[1].nValue);
    EXPECT_LT(pcoinstake->vout[2].nValue - pcoinstake->vout[1].nValue, 2 * CENT);
    EXPECT_EQ(pcoinstake->vout[1].scriptPubKey, scriptPubKey);
}

TEST_F(StakingThreadTest, TwoPeersAreNotEnoughForTheFirstAttempt)
{
    {
        LOCK(cs_vNodes);
        vNodes.pop_back();
    }
    StartThread();
    EXPECT_FALSE(ClockUntilHeight(nStartHeight + 1, 20));
    EXPECT_EQ(nLastCoinStakeSearchInterval.load(), 0);
}

} // namespace
