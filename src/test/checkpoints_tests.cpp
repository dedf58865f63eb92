// Hard checkpoints, the sync checkpoint and the initial-download test.
#include "checkpoints.h"

#include "chain.h"
#include "chainparams.h"
#include "test/chain_test_util.h"
#include "utiltime.h"

#include <gtest/gtest.h>

using namespace chain_test;

namespace {

// The three fixtures differ in the network given to ChainTestingSetup. This one takes the default,
// which its tests need to be the regression-test network.
class CheckpointsRegTest : public ChainTestingSetup
{
};

class CheckpointsMainTest : public ChainTestingSetup
{
protected:
    CheckpointsMainTest() : ChainTestingSetup(CChainParams::MAIN_NETWORK) {}
};

class CheckpointsTestNetTest : public ChainTestingSetup
{
protected:
    CheckpointsTestNetTest() : ChainTestingSetup(CChainParams::TEST_NETWORK) {}
};

TEST_F(CheckpointsMainTest, MainTable)
{
    const Checkpoints::MapCheckpoints& table = Checkpoints::GetCheckpoints();
    ASSERT_EQ(table.size(), 3U);
    EXPECT_EQ(table.begin()->first, 0);
    EXPECT_EQ(table.at(0), Params().GenesisHash());
    EXPECT_EQ(table.count(13500), 1U);
    EXPECT_EQ(table.count(29780), 1U);
    // The estimate is the height of the last checkpoint; the tests below expect 0 for an empty
    // table.
    EXPECT_EQ(Checkpoints::GetTotalBlocksEstimate(), 29780);
}

TEST_F(CheckpointsMainTest, Hardened)
{
    const Checkpoints::MapCheckpoints& table = Checkpoints::GetCheckpoints();
    // A made-up hash that differs from the real checkpoint at 13500, used wherever a row needs a
    // wrong or arbitrary hash.
    const uint256 hashOther = TestBlockHash(13500);
    struct Case {
        int nHeight;
        uint256 hash;
        bool fExpected;
    };
    // Only heights in the table are bound to a hash. The neighbours 13499 and 13501, and even -1,
    // accept any hash. The row pairing 29780 with the hash of 13500 shows that a genuine
    // checkpoint hash is still refused at another height.
    const Case cases[] = {
        {0, Params().GenesisHash(), true},
        {0, hashOther, false},
        {13500, table.at(13500), true},
        {13500, hashOther, false},
        {13501, hashOther, true},
        {13499, hashOther, true},
        {29780, table.at(29780), true},
        {29780, table.at(13500), false},
        {-1, hashOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nHeight);
        EXPECT_EQ(Checkpoints::CheckHardened(c.nHeight, c.hash), c.fExpected);
    }
}

TEST_F(CheckpointsRegTest, RegressionTestNetworkHasAnEmptyTableOfItsOwn)
{
    // Addresses are compared, not contents: both test networks' tables are empty and would compare
    // equal even if the wrong one were returned.
    EXPECT_EQ(&Checkpoints::GetCheckpoints(), &Checkpoints::RegTestCheckpoints());
    EXPECT_NE(&Checkpoints::GetCheckpoints(), &Checkpoints::TestNetCheckpoints());
    EXPECT_TRUE(Checkpoints::GetCheckpoints().empty());
    EXPECT_EQ(Checkpoints::GetTotalBlocksEstimate(), 0);
    // No height is locked in, the main chain's 13500 and 29780 included.
    for (int nHeight : {0, 1, 13500, 29780})
        EXPECT_TRUE(Checkpoints::CheckHardened(nHeight, TestBlockHash(nHeight)));
    EXPECT_TRUE(Checkpoints::CheckHardened(0, Params().GenesisHash()));
    // Blocks that carry the main table's hashes are no checkpoints here.
    CBlockIndex genesis, at13500;
    std::map<uint256, CBlockIndex*> map;
    map[Checkpoints::MainCheckpoints().at(0)] = &genesis;
    map[Checkpoints::MainCheckpoints().at(13500)] = &at13500;
    // The lookup goes through the current network's table, so blocks known under main's checkpoint
    // hashes are not found.
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), nullptr);
    // The main network keeps its table.
    EXPECT_EQ(Checkpoints::MainCheckpoints().size(), 3U);
}

TEST_F(CheckpointsTestNetTest, TestNetworkHasNoCheckpoints)
{
    EXPECT_TRUE(Checkpoints::GetCheckpoints().empty());
    EXPECT_EQ(Checkpoints::GetTotalBlocksEstimate(), 0);
    for (int nHeight : {0, 1, 13500, 29780})
        EXPECT_TRUE(Checkpoints::CheckHardened(nHeight, TestBlockHash(nHeight)));
    std::map<uint256, CBlockIndex*> mapEmpty;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(mapEmpty), nullptr);
}

TEST_F(CheckpointsMainTest, LastCheckpoint)
{
    const Checkpoints::MapCheckpoints& table = Checkpoints::GetCheckpoints();
    // The entries stay default-built, without height or hash, because the lookup goes by the keys
    // of the map and the heights of the table.
    CBlockIndex genesis, at13500, at29780;
    std::map<uint256, CBlockIndex*> map;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), nullptr);
    map[TestBlockHash(1)] = &at29780; // no checkpoint hash
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), nullptr);
    map[table.at(0)] = &genesis;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), &genesis);
    // Checkpoints are added from the lowest up and the answer moves with them. While 29780 is
    // absent the search falls back to 13500, so a partly synced node still gets the highest
    // checkpoint it has.
    map[table.at(13500)] = &at13500;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), &at13500);
    map[table.at(29780)] = &at29780;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(map), &at29780);
}

TEST_F(CheckpointsRegTest, SyncCheckpoint)
{
    // Without a chain there is no sync checkpoint, and then even height 0 passes.
    EXPECT_EQ(Checkpoints::AutoSelectSyncCheckpoint(), nullptr);
    EXPECT_TRUE(Checkpoints::CheckSync(0));

    std::vector<CBlockIndex*> vChain = BuildTestChain(1001);
    // The chain has heights 0 to 1000 and the checkpoint lies 500 below the tip, at 1000 - 500 =
    // 500. A height passes CheckSync only when it is above the checkpoint, so 501 passes and 500
    // does not.
    EXPECT_EQ(Checkpoints::AutoSelectSyncCheckpoint(), vChain[500]);
    EXPECT_TRUE(Checkpoints::CheckSync(501));
    EXPECT_FALSE(Checkpoints::CheckSync(500));
    EXPECT_TRUE(Checkpoints::CheckSync(1001));

    // With fewer than 500 blocks below the tip the walk back stops at genesis. Tips 499 and 500
    // both give block 0, and 501 is the first to give block 1.
    SetTestBestChain(vChain[499]);
    EXPECT_EQ(Checkpoints::AutoSelectSyncCheckpoint(), vChain[0]);
    EXPECT_TRUE(Checkpoints::CheckSync(1));
    EXPECT_FALSE(Checkpoints::CheckSync(0));

    SetTestBestChain(vChain[500]);
    EXPECT_EQ(Checkpoints::AutoSelectSyncCheckpoint(), vChain[0]);
    SetTestBestChain(vChain[501]);
    EXPECT_EQ(Checkpoints::AutoSelectSyncCheckpoint(), vChain[1]);
}

// Runs on the test network because its estimate is 0: height cannot hold the node in initial
// download, which leaves the rules about the tip's age.
TEST_F(CheckpointsTestNetTest, InitialDownloadTable)
{
    EXPECT_TRUE(IsInitialBlockDownload()); // no tip

    const unsigned int nTipTime = 1600000000;
    // Ten blocks 64 seconds apart, so the start is set back by nine steps to put the tip exactly
    // at nTipTime.
    std::vector<CBlockIndex*> vChain = BuildTestChain(10, nTipTime - 9 * 64, 64);
    ASSERT_EQ(pindexBest->nTime, nTipTime);

    struct Step {
        int64_t nNow;
        bool fExpected;
    };
    // A tip older than 8 hours counts as caught up once it has stood for 15 seconds.
    const int64_t nOld = nTipTime + 8 * 60 * 60 + 1;
    // The order of the steps matters. The first call to see this tip, at nOld, starts the 15
    // seconds; 14 seconds later they are still running, and at 15 they are over.
    const Step steps[] = {
        {nOld, true},
        {nOld + 14, true},
        {nOld + 15, false},
        {nOld + 1000, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nNow - nOld);
        SetMockTime(step.nNow);
        EXPECT_EQ(IsInitialBlockDownload(), step.fExpected);
    }

    // A new tip restarts the 15 seconds.
    CBlockIndex* pnew = AddIndexEntry(TestBlockHash(10), vChain[9], nTipTime + 1, 0x1f00ffff);
    SetTestBestChain(pnew);
    SetMockTime(nOld + 2000);
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(nOld + 2015);
    EXPECT_FALSE(IsInitialBlockDownload());

    // A tip from the last 8 hours is never initial download.
    CBlockIndex* precent = AddIndexEntry(TestBlockHash(11), pnew, 1700000000, 0x1f00ffff);
    SetTestBestChain(precent);
    // Exactly 8 hours after the tip's time, the oldest age that still counts as recent. The answer
    // is false at the first call, without the 15-second wait.
    SetMockTime(1700000000 + 8 * 60 * 60);
    EXPECT_FALSE(IsInitialBlockDownload());
}

TEST_F(CheckpointsMainTest, InitialDownloadBelowTheEstimate)
{
    // Heights 0 to 29779, one short of the estimate of 29780.
    std::vector<CBlockIndex*> vChain = BuildTestChain(29780, 1500000000, 1);
    ASSERT_EQ(nBestHeight, 29779);
    SetMockTime(1600000000);
    EXPECT_TRUE(IsInitialBlockDownload());
    // 1000 seconds on the same tip is far beyond the 15-second wait, so it is the height that
    // keeps the answer true.
    SetMockTime(1600001000);
    EXPECT_TRUE(IsInitialBlockDownload());

    // At the estimate the age rule decides.
    CBlockIndex* ptip = AddIndexEntry(TestBlockHash(29780), vChain.back(), 1500100000, 0x207fffff);
    SetTestBestChain(ptip);
    // The clock still stands at 1600001000 when the new tip is first seen, so its wait ends at
    // 1600001015, the time set next.
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(1600001015);
    EXPECT_FALSE(IsInitialBlockDownload());
}

// A short regression-test chain with an old tip: nothing holds it in initial download
// but the 15 seconds after its tip was first seen; a fresh tip ends it at once.
TEST_F(CheckpointsRegTest, InitialDownloadEndsByTheTipAlone)
{
    // Repeats the arithmetic of the next line: 200 blocks have 199 steps of 64 seconds between the
    // first and the last.
    const unsigned int nTipTime = 1700000000 + 199 * 64;
    std::vector<CBlockIndex*> vChain = BuildTestChain(200, 1700000000, 64);
    ASSERT_EQ(nBestHeight, 199);
    ASSERT_EQ(pindexBest->nTime, nTipTime);
    const int64_t nNow = 1800000000;
    SetMockTime(nNow);
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(nNow + 14);
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(nNow + 15);
    EXPECT_FALSE(IsInitialBlockDownload());

    // The clock stands at nNow + 15, so this tip is 5 seconds old. It has only just become the
    // tip, yet the wait does not apply to it.
    CBlockIndex* pfresh = AddIndexEntry(TestBlockHash(200), vChain.back(), (unsigned int)(nNow + 10), 0x207fffff);
    SetTestBestChain(pfresh);
    EXPECT_FALSE(IsInitialBlockDownload());
}

} // namespace
