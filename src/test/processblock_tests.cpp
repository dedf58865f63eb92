// Chains built end to end through ProcessBlock: proof of work on the regression-test
// network, and on the test network the pre-mined proof-of-work blocks followed by
// proof-of-stake blocks with real kernels, coinstakes and block signatures; competing
// branches and blocks that arrive out of order.
#include "test/blockchain_harness.h"

#include <gtest/gtest.h>

namespace {

using harness::BlockChainHarness;
using harness::kPreminedBlocks;

// Every entry from the genesis block to pindexTip is on the main chain, linked forward.
void ExpectMainChain(const CBlockIndex* pindexTip)
{
    LOCK(cs_main);
    ASSERT_EQ(pindexBest, pindexTip);
    EXPECT_EQ(nBestHeight, pindexTip->nHeight);
    EXPECT_EQ(hashBestChain, pindexTip->GetBlockHash());
    EXPECT_EQ(nBestChainTrust, pindexTip->nCumulativeTrust);
    EXPECT_EQ(pindexTip->pnext, nullptr);
    for (const CBlockIndex* pindex = pindexTip; pindex->pprev; pindex = pindex->pprev) {
        EXPECT_EQ(pindex->pprev->pnext, pindex) << "height " << pindex->nHeight;
        EXPECT_TRUE(pindex->IsInMainChain());
    }
    CTxDB txdb("r");
    uint256 hashStored;
    ASSERT_TRUE(txdb.ReadHashBestChain(hashStored));
    EXPECT_EQ(hashStored, pindexTip->GetBlockHash());
}

class ProcessBlockRegTest : public BlockChainHarness
{
};

TEST_F(ProcessBlockRegTest, ProofOfWorkChainFromNoPeer)
{
    CBlockIndex* pindexTip = MinePoW(20);
    ASSERT_NE(pindexTip, nullptr);
    EXPECT_EQ(pindexTip->nHeight, 20);
    ExpectMainChain(pindexTip);

    // Stored as built: the tip reads back from the block files with its transactions,
    // which the transaction index knows.
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, pindexTip));
    EXPECT_EQ(block.GetHash(), pindexTip->GetBlockHash());
    CTxDB txdb("r");
    CTxIndex txindex;
    EXPECT_TRUE(txdb.ReadTxIndex(block.vtx[0].GetHash(), txindex));
    EXPECT_EQ(pindexTip->nMoneySupply, 20 * POW_BLOCK_REWARD);
}

TEST_F(ProcessBlockRegTest, LongerBranchTakesOver)
{
    CBlockIndex* pindexOld = MinePoW(10);
    ASSERT_NE(pindexOld, nullptr);
    const CBlockIndex* pindexFork = pindexOld->pprev->pprev->pprev->pprev; // height 6

    // A branch of equal length does not take over; one block more does.
    const CBlockIndex* pindex = pindexFork;
    for (int i = 0; i < 4; i++) {
        CBlock block = NewPoWBlock(pindex, {}, {POW_BLOCK_REWARD - 1});
        ASSERT_TRUE(Submit(block));
        pindex = Index(block);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(Tip(), pindexOld);
    }
    CBlock block = NewPoWBlock(pindex, {}, {POW_BLOCK_REWARD - 1});
    ASSERT_TRUE(Submit(block));
    const CBlockIndex* pindexNew = Index(block);
    ASSERT_NE(pindexNew, nullptr);
    EXPECT_EQ(pindexNew->nHeight, 11);
    ExpectMainChain(pindexNew);
    LOCK(cs_main);
    for (const CBlockIndex* p = pindexOld; p != pindexFork; p = p->pprev)
        EXPECT_FALSE(p->IsInMainChain()) << "height " << p->nHeight;
    EXPECT_EQ(pindexNew->nMoneySupply, 6 * POW_BLOCK_REWARD + 5 * (POW_BLOCK_REWARD - 1));
}

TEST_F(ProcessBlockRegTest, ChainOfOrphansFollowsItsParentIn)
{
    MinePoW(2);
    const std::vector<CBlock> vBlocks = BuildAhead(4, false);
    CNode* pnode = AddPeer();
    // The node is in its initial download: its tip, a day old, was first seen now.
    SetMockTime(Tip()->GetBlockTime() + 24 * 60 * 60);
    ResetInitialBlockDownloadForTests();
    ASSERT_TRUE(IsInitialBlockDownload());

    // Children first, youngest first: each is kept and the peer is asked for the blocks
    // up to the oldest orphan of its chain.
    for (int i = 3; i >= 1; i--) {
        CBlock block = vBlocks[i];
        LogCapture log;
        ASSERT_TRUE(Submit(block, pnode));
        EXPECT_TRUE(log.Contains(strprintf("ProcessBlock: ORPHAN BLOCK %d, prev=%s\n", 3 - i, block.hashPrevBlock.ToString())));
        EXPECT_EQ(Index(block), nullptr);
        LOCK(cs_main);
        EXPECT_EQ(pnode->hashLastGetBlocksEnd, block.GetHash());
        EXPECT_EQ(pnode->pindexLastGetBlocksBegin, pindexBest);
    }
    {
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocks.size(), 3u);
        EXPECT_EQ(GetOrphanRoot(vBlocks[3].GetHash()), vBlocks[1].GetHash());
        EXPECT_EQ(WantedByOrphan(mapOrphanBlocks[vBlocks[3].GetHash()]), vBlocks[0].GetHash());
    }
    // In initial download nothing is asked for directly.
    EXPECT_TRUE(pnode->mapAskFor.empty());

    CBlock parent = vBlocks[0];
    ASSERT_TRUE(Submit(parent, pnode));
    const CBlockIndex* pindexTip = Index(vBlocks[3]);
    ASSERT_NE(pindexTip, nullptr);
    ExpectMainChain(pindexTip);
    LOCK(cs_main);
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    EXPECT_EQ(nOrphanBlocksSize, 0u);
}

class ProcessBlockTestNet : public BlockChainHarness
{
protected:
    ProcessBlockTestNet() : BlockChainHarness(CChainParams::TEST_NETWORK) {}
};

TEST_F(ProcessBlockTestNet, ProofOfWorkThenProofOfStake)
{
    MinePreminedTestNetChain();
    ASSERT_EQ(Tip()->nHeight, kPreminedBlocks);
    ExpectMainChain(Tip());

    const int nStaked = 25;
    CBlockIndex* pindexTip = MinePoS(nStaked);
    ASSERT_NE(pindexTip, nullptr);
    EXPECT_EQ(pindexTip->nHeight, kPreminedBlocks + nStaked);
    ExpectMainChain(pindexTip);

    LOCK(cs_main);
    int nProofOfStake = 0;
    for (const CBlockIndex* p = pindexTip; p->pprev; p = p->pprev) {
        if (p->IsProofOfStake()) {
            nProofOfStake++;
            EXPECT_TRUE(setStakeSeen.count(std::make_pair(p->prevoutStake, p->nStakeTime)));
        }
    }
    EXPECT_EQ(nProofOfStake, nStaked);
    EXPECT_EQ(setStakeSeen.size(), (size_t)nStaked);
    EXPECT_EQ(pindexTip->nMoneySupply, kPreminedBlocks * POW_BLOCK_REWARD + nStaked * POS_BLOCK_REWARD);
}

TEST_F(ProcessBlockTestNet, StakedBranchWithMoreTrustTakesOver)
{
    MinePreminedTestNetChain();
    CBlockIndex* pindexOld = MinePoS(12);
    ASSERT_NE(pindexOld, nullptr);
    const CBlockIndex* pindexFork = pindexOld->pprev->pprev->pprev;

    // Staked after the old tip's time, so no stake of the old branch is used again.
    const CBlockIndex* pindex = pindexFork;
    for (int i = 0; i < 12 && pindex->nCumulativeTrust <= pindexOld->nCumulativeTrust; i++) {
        CBlock block = NewPoSBlock(pindex, {}, std::max(pindex->nTime, pindexOld->nTime) + 16);
        ASSERT_TRUE(Submit(block));
        pindex = Index(block);
        ASSERT_NE(pindex, nullptr);
        if (pindex->nCumulativeTrust <= pindexOld->nCumulativeTrust) {
            EXPECT_EQ(Tip(), pindexOld);
        }
    }
    ASSERT_GT(pindex->nCumulativeTrust, pindexOld->nCumulativeTrust);
    ExpectMainChain(pindex);
    LOCK(cs_main);
    for (const CBlockIndex* p = pindexOld; p != pindexFork; p = p->pprev)
        EXPECT_FALSE(p->IsInMainChain());
}

TEST_F(ProcessBlockTestNet, BlockSignedByAnotherKeyIsRefused)
{
    MinePreminedTestNetChain();
    const CBlockIndex* pindexTip = MinePoS(1);
    ASSERT_NE(pindexTip, nullptr);

    CBlock block = NewPoSBlock();
    CKey keyOther;
    keyOther.MakeNewKey(true);
    ASSERT_TRUE(keyOther.Sign(block.GetHash(), block.vchBlockSig));
    LogCapture log;
    EXPECT_FALSE(Submit(block));
    EXPECT_TRUE(log.Contains("ERROR: CheckBlock() : bad proof-of-stake block signature\n"));
    EXPECT_EQ(block.nDoSScore, 100);
    EXPECT_EQ(Tip(), pindexTip);

    // The same block signed by the staking key goes in.
    Finish(block);
    EXPECT_TRUE(Submit(block));
    EXPECT_EQ(Tip(), Index(block));
}

TEST_F(ProcessBlockTestNet, StakedOrphansAreRequestedAndFollowTheirParent)
{
    MinePreminedTestNetChain();
    MinePoS(2);
    const std::vector<CBlock> vBlocks = BuildAhead(2, true);
    CNode* pnode = AddPeer();

    CBlock child = vBlocks[1];
    ASSERT_TRUE(Submit(child, pnode));
    EXPECT_EQ(Index(child), nullptr);
    {
        LOCK(cs_main);
        EXPECT_EQ(setStakeSeenOrphan.count(child.GetProofOfStake()), 1u);
    }
    // Outside initial download the missing block itself is requested from the peer.
    {
        LOCK(pnode->cs_inventory);
        ASSERT_EQ(pnode->mapAskFor.size(), 1u);
        EXPECT_EQ(pnode->mapAskFor.begin()->second, CInv(MSG_BLOCK, vBlocks[0].GetHash()));
    }

    CBlock parent = vBlocks[0];
    ASSERT_TRUE(Submit(parent, pnode));
    ExpectMainChain(Index(vBlocks[1]));
    LOCK(cs_main);
    EXPECT_TRUE(setStakeSeenOrphan.empty());
    EXPECT_TRUE(mapOrphanBlocks.empty());
}

} // namespace
