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
#include <set>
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

    // Whether some stakeable output of the wallet, other than those of setSkip, has a
    // kernel at nTime on the tip.
    bool HasKernel(uint32_t nTime, const std::set<COutPoint>& setSkip = {})
    {
        std::vector<COutput> vCoins;
        wallet->AvailableCoinsForStaking(vCoins);
        const CBlockIndex* pindexTip = Tip();
        unsigned int nBits;
        {
            LOCK(cs_main);
            nBits = GetNextTargetRequired(pindexTip, true);
        }
        for (const COutput& out : vCoins) {
            const COutPoint prevout(out.ptxWallet->GetHash(), out.nOutIndex);
            if (!setSkip.count(prevout) && CheckKernel(pindexTip, nBits, nTime, prevout))
                return true;
        }
        return false;
    }

    // The first 16-second step after the tip with (or without) a kernel.
    uint32_t Step(bool fKernel, const std::set<COutPoint>& setSkip = {})
    {
        uint32_t nTime = ((uint32_t)Tip()->nTime + 16) & ~STAKE_TIMESTAMP_MASK;
        for (int i = 0; i < 100000; i++, nTime += 16)
            if (HasKernel(nTime, setSkip) == fKernel)
                return nTime;
        ADD_FAILURE() << "no such step";
        return 0;
    }

    // A block signed at the step nTime: the search starts one step earlier. nFees is
    // what the template's transactions and vtxExtra pay.
    std::unique_ptr<CBlock> SignedAt(uint32_t nTime, const std::vector<CTransaction>& vtxExtra = {}, int64_t nFees = 0)
    {
        ResetStakeSearchForTests();
        SetMockTime(nTime - 16);
        std::unique_ptr<CBlock> pblock = Template();
        EXPECT_FALSE(SignBlock(*pblock, *wallet, 0)) << "the first call only marks the time";
        SetMockTime(nTime + 5);
        pblock->vtx.insert(pblock->vtx.end(), vtxExtra.begin(), vtxExtra.end());
        EXPECT_TRUE(SignBlock(*pblock, *wallet, nFees));
        return pblock;
    }

    // What the coinstake pays itself beyond the outputs it spends.
    int64_t CoinstakeReward(const CTransaction& txCoinStake)
    {
        int64_t nValueIn = 0;
        LOCK(wallet->cs_wallet);
        for (const CTxIn& txin : txCoinStake.vin)
            nValueIn += wallet->mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].nValue;
        return txCoinStake.GetValueOut() - nValueIn;
    }
};

TEST_F(StakerTest, SignedBlockCarriesTheCoinstakeAndLosesLaterTransactions)
{
    const uint32_t nTime = Step(true);
    // Spending block 2's coinbase without a fee (signing only reads the outputs).
    const CTransaction coinbase2 = CoinbaseAt(2);
    const CTransaction txEarly = Spend(coinbase2, 0, coinbase2.vout[0].nValue, nTime - 1);
    const CTransaction txLate = Spend(coinbase2, 1, coinbase2.vout[1].nValue, nTime + 1);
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

// A payment that comes in during the kernel's 16-second step is dated after the block:
// the block leaves it out and pays itself only the fees of what it keeps, so the chain
// takes the block, and the payment waits in the pool for a later one.
TEST_F(StakerTest, TransactionsOfTheKernelStepCostNoRefusedBlock)
{
    std::vector<COutput> vCoins;
    wallet->AvailableCoinsForStaking(vCoins);
    ASSERT_GE(vCoins.size(), 3u);
    const CTransaction txPrevEarly = *vCoins[0].ptxWallet, txPrevLate = *vCoins[1].ptxWallet;
    const unsigned int nEarly = vCoins[0].nOutIndex, nLate = vCoins[1].nOutIndex;
    // The kernel comes from the coins the payments leave.
    const uint32_t nTime =
        Step(true, {COutPoint(txPrevEarly.GetHash(), nEarly), COutPoint(txPrevLate.GetHash(), nLate)});

    ResetStakeSearchForTests();
    SetMockTime(nTime - 16);
    EXPECT_FALSE(SignBlock(*Template(), *wallet, 0)) << "the first call only marks the time";

    SetMockTime(nTime + 5);
    const CTransaction txEarly = Spend(txPrevEarly, nEarly, txPrevEarly.vout[nEarly].nValue - CENT, nTime - 1);
    const CTransaction txLate = Spend(txPrevLate, nLate, txPrevLate.vout[nLate].nValue - 2 * CENT, nTime + 3);
    for (const CTransaction& tx : {txEarly, txLate})
        ASSERT_TRUE(AcceptToMemoryPool(mempool, tx, false, nullptr));
    CReserveKey reservekey(wallet.get());
    int64_t nFees = 0;
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, true, &nFees);
    ASSERT_NE(pblock, nullptr);
    ASSERT_EQ(pblock->vtx.size(), 3u) << "both payments are old enough for the template";
    EXPECT_EQ(nFees, 3 * CENT);

    ASSERT_TRUE(SignBlock(*pblock, *wallet, nFees));
    ASSERT_EQ(pblock->vtx.size(), 3u);
    EXPECT_EQ(pblock->nTime, nTime);
    EXPECT_EQ(pblock->vtx[2], txEarly);
    {
        LOCK(cs_main);
        EXPECT_EQ(CoinstakeReward(pblock->vtx[1]), GetProofOfStakeReward(pindexBest, CENT));
    }

    LogCapture log;
    const bool fAccepted = CheckStake(pblock.get(), *wallet);
    const std::string strLog = log.Text();
    ASSERT_TRUE(fAccepted) << strLog;
    EXPECT_EQ(Tip()->GetBlockHash(), pblock->GetHash());
    EXPECT_FALSE(mempool.exists(txEarly.GetHash()));
    EXPECT_TRUE(mempool.exists(txLate.GetHash()));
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

// Every 16-second step brings a payment dated after the step's start, so that every
// block the thread mints is dated before the newest payment in its template: each block
// it signs is accepted, and the payments go into the blocks that follow. A payment is made
// before its step begins, dated 6 seconds into it (the clock stands 7 seconds into each
// step, and the pool takes nothing dated more than 15 seconds ahead): it is in the pool
// for the thread's first search of the step, and too new for the step before.
TEST_F(StakingThreadTest, PaymentsDuringEveryStepCostNoRefusedBlock)
{
    // Block 2's coins join the stake; the payments pass one of block 1's coins on.
    MinePoS(1);
    nStartHeight = Tip()->nHeight;
    std::vector<COutput> vCoins;
    wallet->AvailableCoinsForStaking(vCoins);
    ASSERT_GE(vCoins.size(), 4u);
    CTransaction txLast = *vCoins[0].ptxWallet;
    unsigned int nLast = vCoins[0].nOutIndex;
    // Seven seconds into each step.
    SetMockTime(((GetTime() + 16) & ~(int64_t)STAKE_TIMESTAMP_MASK) + 7);

    std::set<uint256> setPayments;
    // The next payment, dated 6 seconds into the next step, spending the last one; the
    // first before the thread runs, so that its coin is marked spent before anything
    // stakes.
    auto Pay = [&]() {
        const CTransaction tx = Spend(txLast, nLast, txLast.vout[nLast].nValue - CENT, (uint32_t)GetTime() + 15);
        LOCK(cs_main);
        if (!AcceptToMemoryPool(mempool, tx, false, nullptr))
            return false;
        setPayments.insert(tx.GetHash());
        txLast = tx;
        nLast = 0;
        return true;
    };
    LogCapture log;
    ASSERT_TRUE(Pay());
    StartThread();
    for (int i = 0; i < 1200 && Tip()->nHeight < nStartHeight + 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SetMockTime(GetTime() + 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(Pay()) << i;
    }
    StopThread();
    const std::string strLog = log.Text();

    ASSERT_GE(Tip()->nHeight, nStartHeight + 2) << "no two blocks staked";
    EXPECT_EQ(strLog.find("block not accepted"), std::string::npos) << strLog;
    size_t nFound = 0;
    for (size_t pos = 0; (pos = strLog.find("CheckStake() : new proof-of-stake block found", pos)) != std::string::npos; pos++)
        nFound++;
    EXPECT_EQ(nFound, (size_t)(Tip()->nHeight - nStartHeight)) << strLog;
    // Each staked block carries only payments dated up to itself, and those that came
    // before it did go in.
    size_t nCarried = 0;
    for (const CBlockIndex* pindex = Tip(); pindex->nHeight > nStartHeight; pindex = pindex->pprev) {
        CBlock blockRead;
        {
            LOCK(cs_main);
            ASSERT_TRUE(ReadBlockFromDisk(blockRead, pindex, true));
        }
        EXPECT_TRUE(blockRead.IsProofOfStake());
        for (size_t n = 2; n < blockRead.vtx.size(); n++) {
            EXPECT_LE(blockRead.vtx[n].nTime, blockRead.nTime);
            nCarried += setPayments.count(blockRead.vtx[n].GetHash());
        }
    }
    EXPECT_GT(nCarried, 0u);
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
