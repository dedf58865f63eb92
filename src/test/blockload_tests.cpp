// Start-up loading: a new data directory gets its genesis block, a restart brings back
// the same tree, the check of recent blocks visits the heights its options ask for and
// finds each kind of damage from its level on, the repair moves the best chain below the
// lowest damage, an old index layout is wiped with block file 1 kept for import, and a
// database that cannot be read stops start-up without deleting anything.
#include "blockload.h"

#include "blockimport.h"
#include "test/blockchain_harness.h"
#include "test/blockload_test_util.h"
#include "test/reset_hooks.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using blockload_test::BlockFilePath;
using blockload_test::BlockRecord;
using blockload_test::PictureOfTree;
using blockload_test::ReadFileBytes;
using blockload_test::StopNode;
using blockload_test::XorFileByte;
using harness::BlockChainHarness;
using harness::kPreminedBlocks;

// Leaves no check option or test-network counter behind for other suites.
void ResetLoadState()
{
    mapArgs.erase("-checklevel");
    mapArgs.erase("-checkblocks");
    nCoinbaseMaturity = 120;
    nStakeMinConfirmations = 120;
}

// The index entries of the main chain by height.
std::vector<CBlockIndex*> MainChain()
{
    LOCK(cs_main);
    std::vector<CBlockIndex*> vChain(nBestHeight + 1);
    for (CBlockIndex* pindex = pindexBest; pindex; pindex = pindex->pprev)
        vChain[pindex->nHeight] = pindex;
    return vChain;
}

CTxIndex ReadRecord(const uint256& hashTx)
{
    CTxDB txdb("r");
    CTxIndex txindex;
    EXPECT_TRUE(txdb.ReadTxIndex(hashTx, txindex)) << hashTx.GetHex();
    return txindex;
}

void WriteRecord(const uint256& hashTx, const CTxIndex& txindex)
{
    CTxDB txdb("r+");
    EXPECT_TRUE(txdb.UpdateTxIndex(hashTx, txindex));
}

CBlock ReadBlock(const CBlockIndex* pindex)
{
    CBlock block;
    EXPECT_TRUE(ReadBlockFromDisk(block, pindex));
    return block;
}

// The check of recent blocks on the loaded tree, as the end of loading runs it.
bool Verify()
{
    LOCK(cs_main);
    CTxDB txdb("r");
    return VerifyBlockIndex(txdb);
}

// A node whose chain is built through ProcessBlock and that can be stopped and started
// again within the test.
class BlockLoadTest : public BlockChainHarness
{
protected:
    explicit BlockLoadTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : BlockChainHarness(network)
    {
        fHoldMainLock = false; // loading takes cs_main itself; the import thread takes it too
    }

    void TearDown() override
    {
        ResetLoadState();
        BlockChainHarness::TearDown();
    }

    static bool Restart()
    {
        StopNode();
        return LoadBlockIndex(true);
    }

    // Flips a bit of the coinbase's time in the block file: the header, and so the
    // block's hash, stay as they were; the merkle root no longer matches.
    static void DamageCoinbase(const CBlockIndex* pindex)
    {
        const CBlock block = ReadBlock(pindex);
        const CTxIndex txindex = ReadRecord(block.vtx[0].GetHash());
        XorFileByte(BlockFilePath(txindex.pos.nFile), txindex.pos.nTxPos + 4);
    }
};

class BlockLoadTestNet : public BlockLoadTest
{
protected:
    BlockLoadTestNet() : BlockLoadTest(CChainParams::TEST_NETWORK) {}

    static const int kStaked = 4;

    void SetUp() override
    {
        BlockLoadTest::SetUp();
        MinePreminedTestNetChain();
        ASSERT_NE(MinePoS(kStaked), nullptr);
        ASSERT_EQ(Tip()->nHeight, kPreminedBlocks + kStaked);
    }
};

// A data directory with nothing in it yet.
class BlockLoadEmptyDir : public chain_test::ChainTestingSetup
{
protected:
    explicit BlockLoadEmptyDir(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : ChainTestingSetup(network) {}

    void SetUp() override
    {
        ChainTestingSetup::SetUp();
        ResetBlockFilesForTests();
        ResetInitialBlockDownloadForTests();
        ResetAddToBlockIndexForTests();
    }

    void TearDown() override
    {
        ResetLoadState();
        ChainTestingSetup::TearDown();
    }
};

// The same on each network.
class BlockLoadNewNode : public BlockLoadEmptyDir, public ::testing::WithParamInterface<CChainParams::Network>
{
protected:
    BlockLoadNewNode() : BlockLoadEmptyDir(GetParam()) {}
};

TEST_P(BlockLoadNewNode, GenesisBlockIsWrittenAndIndexedOnce)
{
    ASSERT_TRUE(LoadBlockIndex(true));
    {
        LOCK(cs_main);
        ASSERT_EQ(mapBlockIndex.size(), 1u);
        ASSERT_NE(pindexGenesisBlock, nullptr);
        EXPECT_EQ(pindexGenesisBlock->GetBlockHash(), Params().GenesisHash());
        EXPECT_EQ(pindexBest, pindexGenesisBlock);
        EXPECT_EQ(nBestHeight, 0);
        EXPECT_EQ(hashBestChain, Params().GenesisHash());
        EXPECT_EQ(pindexGenesisBlock->nFile, 1u);
        // Its stored copy reads back although the test networks' genesis headers miss
        // their own targets.
        CBlock block;
        ASSERT_TRUE(ReadBlockFromDisk(block, pindexGenesisBlock));
        EXPECT_EQ(block.GetHash(), Params().GenesisHash());
    }
    const std::vector<unsigned char> vchFile = ReadFileBytes(BlockFilePath(1));
    EXPECT_EQ(vchFile, BlockRecord(Params().GenesisBlock()));
    {
        CTxDB txdb("r");
        uint256 hashStored;
        ASSERT_TRUE(txdb.ReadHashBestChain(hashStored));
        EXPECT_EQ(hashStored, Params().GenesisHash());
    }
    const int nExpected = (GetParam() == CChainParams::TEST_NETWORK) ? 10 : 120;
    EXPECT_EQ(nCoinbaseMaturity, nExpected);
    EXPECT_EQ(nStakeMinConfirmations, nExpected);

    // With only the genesis block the check visits nothing: a damaged genesis record
    // would not be noticed.
    const blockload_test::TreePicture picture = PictureOfTree();
    StopNode();
    LogCapture capture;
    ASSERT_TRUE(LoadBlockIndex(true));
    EXPECT_TRUE(capture.Contains("Verifying last 0 blocks at level 1\n"));
    EXPECT_EQ(PictureOfTree(), picture);
    EXPECT_EQ(ReadFileBytes(BlockFilePath(1)), vchFile) << "the genesis block is written once";
}

INSTANTIATE_TEST_SUITE_P(Networks, BlockLoadNewNode,
                         ::testing::Values(CChainParams::MAIN_NETWORK, CChainParams::TEST_NETWORK,
                                           CChainParams::REGTEST_NETWORK),
                         [](const ::testing::TestParamInfo<CChainParams::Network>& info) {
                             return std::string(info.param == CChainParams::MAIN_NETWORK   ? "Main"
                                                : info.param == CChainParams::TEST_NETWORK ? "TestNet"
                                                                                           : "RegTest");
                         });

TEST_F(BlockLoadEmptyDir, WithoutAllowNewNoGenesisIsWritten)
{
    EXPECT_FALSE(LoadBlockIndex(false));
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_FALSE(boost::filesystem::exists(BlockFilePath(1)));
    ASSERT_TRUE(boost::filesystem::is_directory(GetDataDir() / "txleveldb"));
    CTxDB txdb("r");
    int nVersion = 0;
    ASSERT_TRUE(txdb.Read(std::string("version"), nVersion));
    EXPECT_EQ(nVersion, DATABASE_VERSION);
}

// A read error is no evidence of an old layout: start-up must stop with the index and
// the block files as they were, for the user to repair or restore.
TEST_F(BlockLoadEmptyDir, UnreadableVersionRecordStopsWithoutWiping)
{
    ASSERT_TRUE(LoadBlockIndex(true));
    // Reopening moves the records from the log into a table file.
    StopNode();
    ASSERT_TRUE(LoadBlockIndex(true));
    StopNode();

    const boost::filesystem::path pathIndex = GetDataDir() / "txleveldb";
    std::vector<boost::filesystem::path> vTables;
    for (const boost::filesystem::directory_entry& entry : boost::filesystem::directory_iterator(pathIndex))
        if (entry.path().extension() == ".ldb")
            vTables.push_back(entry.path());
    ASSERT_FALSE(vTables.empty());
    for (const boost::filesystem::path& path : vTables) {
        const std::vector<unsigned char> vchZero(boost::filesystem::file_size(path), 0);
        blockload_test::WriteFileBytes(path, vchZero);
    }
    const std::vector<unsigned char> vchBlocks = ReadFileBytes(BlockFilePath(1));

    try {
        LoadBlockIndex(true);
        ADD_FAILURE() << "loading an unreadable index succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("error reading the index version"), std::string::npos) << e.what();
    }

    EXPECT_EQ(ReadFileBytes(BlockFilePath(1)), vchBlocks);
    EXPECT_FALSE(boost::filesystem::exists(GetDataDir() / "bootstrap.dat"));
    for (const boost::filesystem::path& path : vTables) {
        ASSERT_TRUE(boost::filesystem::exists(path));
        const std::vector<unsigned char> vch = ReadFileBytes(path);
        EXPECT_EQ(vch, std::vector<unsigned char>(vch.size(), 0)) << path.string();
    }
    EXPECT_TRUE(mapBlockIndex.empty());
}

TEST_F(BlockLoadTest, RestartKeepsTheTree)
{
    MinePoW(12);
    // A branch that lost: the tree keeps it beside the main chain.
    const std::vector<CBlockIndex*> vChain = MainChain();
    CBlock blockSide = NewPoWBlock(vChain[10], {}, {POW_BLOCK_REWARD}, vChain[11]->nTime + 1);
    ASSERT_TRUE(Submit(blockSide));
    const blockload_test::TreePicture picture = PictureOfTree();
    ASSERT_EQ(picture.nHeight, 12);
    ASSERT_EQ(picture.mapEntries.size(), 14u);

    ASSERT_TRUE(Restart());
    EXPECT_EQ(PictureOfTree(), picture);
}

TEST_F(BlockLoadTestNet, RestartKeepsTrustAndStakeData)
{
    const blockload_test::TreePicture picture = PictureOfTree();
    ASSERT_EQ(picture.setStakes.size(), (size_t)kStaked);
    nCoinbaseMaturity = 120;
    nStakeMinConfirmations = 120;

    ASSERT_TRUE(Restart());
    EXPECT_EQ(PictureOfTree(), picture);
    EXPECT_EQ(nCoinbaseMaturity, 10);
    EXPECT_EQ(nStakeMinConfirmations, 10);

    // The restored stake data carry the chain on: one more staked block is accepted.
    ASSERT_NE(MinePoS(1), nullptr);
    EXPECT_EQ(Tip()->nHeight, kPreminedBlocks + kStaked + 1);
}

// Which heights the check reads: every visited block is read, so an entry that points
// at the wrong place in its file makes the load fail exactly when it is visited.
struct DepthCase {
    const char* pszName;
    const char* pszCheckBlocks; // null: the default
    int nDepthLogged;
    int nLowestVisited; // above the tip: nothing is visited
};

class BlockLoadDepthTest : public BlockLoadTest, public ::testing::WithParamInterface<DepthCase>
{
};

bool VerifyWithUnreadable(CBlockIndex* pindex)
{
    LOCK(cs_main);
    const unsigned int nBlockPos = pindex->nBlockPos;
    pindex->nBlockPos += 1;
    const bool fResult = Verify();
    pindex->nBlockPos = nBlockPos;
    return fResult;
}

TEST_P(BlockLoadDepthTest, VisitsFromTheTipDownToTheDepth)
{
    const DepthCase& c = GetParam();
    const int nTip = 12;
    MinePoW(nTip);
    if (c.pszCheckBlocks)
        mapArgs["-checkblocks"] = c.pszCheckBlocks;
    const std::vector<CBlockIndex*> vChain = MainChain();
    ASSERT_EQ((int)vChain.size(), nTip + 1);

    {
        LogCapture capture;
        EXPECT_TRUE(Verify());
        EXPECT_TRUE(capture.Contains(strprintf("Verifying last %d blocks at level 1\n", c.nDepthLogged))) << capture.Text();
    }
    if (c.nLowestVisited <= nTip) {
        LogCapture capture;
        EXPECT_FALSE(VerifyWithUnreadable(vChain[c.nLowestVisited])) << "height " << c.nLowestVisited;
        EXPECT_TRUE(capture.Contains("ERROR: LoadBlockIndex() : block.ReadFromDisk failed\n"));
        EXPECT_FALSE(VerifyWithUnreadable(vChain[nTip]));
    }
    // The genesis block is never visited.
    EXPECT_TRUE(VerifyWithUnreadable(vChain[std::min(c.nLowestVisited, nTip + 1) - 1]));
    EXPECT_EQ(Tip(), vChain[nTip]) << "an unreadable block leads to no repair";
}

const DepthCase kDepthCases[] = {
    {"Default", nullptr, 12, 1},     {"Zero", "0", 12, 1},     {"AboveHeight", "100", 12, 1},
    {"Height", "12", 12, 1},         {"BelowHeight", "11", 11, 1}, {"Five", "5", 5, 7},
    {"One", "1", 1, 11},             {"Negative", "-1", -1, 13},
    // The lowest height is worked out without overflow.
    {"MostNegative", "-2147483648", -2147483647 - 1, 13},
};

INSTANTIATE_TEST_SUITE_P(CheckBlocks, BlockLoadDepthTest, ::testing::ValuesIn(kDepthCases),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.pszName); });

// The default depth on a chain longer than it: heights 500 to 1000, 501 blocks.
TEST_F(BlockLoadTest, DefaultDepthOnALongChainReads501Blocks)
{
    MinePoW(1000);
    const std::vector<CBlockIndex*> vChain = MainChain();
    ASSERT_EQ(vChain.size(), 1001u);
    EXPECT_FALSE(VerifyWithUnreadable(vChain[500]));
    EXPECT_TRUE(VerifyWithUnreadable(vChain[499]));
}

// One kind of damage per case: the check level from which it is found and the height
// the best chain then moves back to. The damage is made to the tip block or its records
// unless the case says otherwise; each returns the height expected after the repair.
struct DamageCase {
    const char* pszName;
    std::function<int(const std::vector<CBlockIndex*>&)> damage;
    int nLevelFound; // 8: never
    const char* pszLog;
    // Empty when the best chain moves back; otherwise the error that stops the move,
    // which leaves the tip where it was (loading still succeeds).
    const char* pszRepairError = "";
};

class BlockLoadLevelTest : public BlockLoadTestNet, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(BlockLoadLevelTest, FoundFromItsLevelOnAndRepaired)
{
    const DamageCase& c = GetParam();
    mapArgs["-checkblocks"] = "0";
    const std::vector<CBlockIndex*> vChain = MainChain();
    const int nTip = (int)vChain.size() - 1;
    const int nForkExpected = c.damage(vChain);

    for (int nLevel = 0; nLevel < std::min(c.nLevelFound, 8); nLevel++) {
        mapArgs["-checklevel"] = strprintf("%d", nLevel);
        LogCapture capture;
        EXPECT_TRUE(Verify());
        EXPECT_EQ(Tip()->nHeight, nTip) << "level " << nLevel;
        EXPECT_FALSE(capture.Contains("***")) << "level " << nLevel << "\n" << capture.Text();
    }
    if (c.nLevelFound > 7)
        return;

    mapArgs["-checklevel"] = strprintf("%d", c.nLevelFound);
    LogCapture capture;
    EXPECT_TRUE(Verify());
    EXPECT_TRUE(capture.Contains(c.pszLog)) << capture.Text();
    EXPECT_TRUE(capture.Contains(strprintf("LoadBlockIndex() : *** moving best chain pointer back to block %d\n", nForkExpected)));
    const bool fMoves = std::string(c.pszRepairError).empty();
    const CBlockIndex* pindexExpected = vChain[fMoves ? nForkExpected : nTip];
    EXPECT_EQ(Tip(), pindexExpected);
    if (!fMoves) {
        EXPECT_TRUE(capture.Contains(c.pszRepairError)) << capture.Text();
    }
    CTxDB txdb("r");
    uint256 hashStored;
    ASSERT_TRUE(txdb.ReadHashBestChain(hashStored));
    EXPECT_EQ(hashStored, pindexExpected->GetBlockHash());
}

CDiskTxPos CoinbasePos(const CBlockIndex* pindex)
{
    return ReadRecord(ReadBlock(pindex).vtx[0].GetHash()).pos;
}

// The outpoint the tip's coinstake spends.
COutPoint TipStake(const std::vector<CBlockIndex*>& vChain)
{
    return ReadBlock(vChain.back()).vtx[1].vin[0].prevout;
}

const DamageCase kDamageCases[] = {
    {"NothingDamaged", [](const std::vector<CBlockIndex*>&) { return 0; }, 8, ""},
    {"TransactionBytes",
     [](const std::vector<CBlockIndex*>& v) {
         const CTxIndex txindex = ReadRecord(ReadBlock(v.back()).vtx[0].GetHash());
         XorFileByte(BlockFilePath(txindex.pos.nFile), txindex.pos.nTxPos + 4);
         return (int)v.size() - 2;
     },
     1, "LoadBlockIndex() : *** found bad block at 14, hash="},
    {"RecordInAnotherBlock",
     [](const std::vector<CBlockIndex*>& v) {
         const uint256 hashTx = ReadBlock(v.back()).vtx[0].GetHash();
         CTxIndex txindex = ReadRecord(hashTx);
         txindex.pos = CoinbasePos(v[v.size() - 2]);
         WriteRecord(hashTx, txindex);
         return (int)v.size() - 2;
     },
     2, "LoadBlockIndex(): *** invalid tx position for "},
    {"RecordAtAnotherOffsetOfItsBlock",
     [](const std::vector<CBlockIndex*>& v) {
         const uint256 hashTx = ReadBlock(v.back()).vtx[0].GetHash();
         CTxIndex txindex = ReadRecord(hashTx);
         txindex.pos.nTxPos = CoinbasePos(v[v.size() - 2]).nTxPos;
         WriteRecord(hashTx, txindex);
         return (int)v.size() - 2;
     },
     3, "LoadBlockIndex(): *** invalid tx position for "},
    // The same transaction really lies at the recorded offset, as a transaction id that
    // occurs in two blocks would: no finding at any level.
    {"RecordNamingAnotherBlockAtTheRightOffset",
     [](const std::vector<CBlockIndex*>& v) {
         const uint256 hashTx = ReadBlock(v.back()).vtx[0].GetHash();
         CTxIndex txindex = ReadRecord(hashTx);
         txindex.pos.nBlockPos = v[v.size() - 2]->nBlockPos;
         WriteRecord(hashTx, txindex);
         return 0;
     },
     8, ""},
    {"SpendOutsideTheChain",
     [](const std::vector<CBlockIndex*>& v) {
         const uint256 hashTx = ReadBlock(v.back()).vtx[1].GetHash();
         CTxIndex txindex = ReadRecord(hashTx);
         txindex.vSpent[1] = CDiskTxPos(txindex.pos.nFile, 7, 7);
         WriteRecord(hashTx, txindex);
         return (int)v.size() - 2;
     },
     4, "LoadBlockIndex(): *** found bad spend at 14, hashBlock="},
    {"SpentMarkCleared",
     [](const std::vector<CBlockIndex*>& v) {
         const COutPoint prevout = TipStake(v);
         CTxIndex txindex = ReadRecord(prevout.hash);
         txindex.vSpent[prevout.n].SetNull();
         WriteRecord(prevout.hash, txindex);
         return (int)v.size() - 2;
     },
     5, "LoadBlockIndex(): *** found unspent prevout "},
    {"SpentMarksCutShort",
     [](const std::vector<CBlockIndex*>& v) {
         const COutPoint prevout = TipStake(v);
         CTxIndex txindex = ReadRecord(prevout.hash);
         txindex.vSpent.resize(prevout.n);
         WriteRecord(prevout.hash, txindex);
         return (int)v.size() - 2;
     },
     5, "LoadBlockIndex(): *** found unspent prevout ",
     // Disconnecting the tip cannot release a spend whose mark is missing.
     "ERROR: DisconnectInputs() : prevout.n out of range\n"},
    // The spend is recorded in a visited block, but at a transaction that spends
    // something else; found while visiting the spent output's block.
    {"SpenderDoesNotSpend",
     [](const std::vector<CBlockIndex*>& v) {
         const COutPoint prevout = TipStake(v);
         CTxIndex txindex = ReadRecord(prevout.hash);
         txindex.vSpent[prevout.n] = CoinbasePos(v.back());
         WriteRecord(prevout.hash, txindex);
         int nHeightSpent = -1;
         for (const CBlockIndex* pindex : v)
             if (pindex->nBlockPos == txindex.pos.nBlockPos)
                 nHeightSpent = pindex->nHeight;
         EXPECT_GT(nHeightSpent, 0);
         return nHeightSpent - 1;
     },
     6, "does not spend it\n"},
    // The last byte of a block's encoding is the last byte of its signature, which the
    // block hash does not cover.
    {"BlockSignature",
     [](const std::vector<CBlockIndex*>& v) {
         const CBlock block = ReadBlock(v.back());
         const unsigned int nSize = GetSerializeSizeOf(block, STREAM_DISK, CLIENT_VERSION);
         XorFileByte(BlockFilePath(v.back()->nFile), v.back()->nBlockPos + nSize - 1);
         return (int)v.size() - 2;
     },
     7, "LoadBlockIndex() : *** found bad block at 14, hash="},
};

INSTANTIATE_TEST_SUITE_P(Damage, BlockLoadLevelTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.pszName); });

TEST_F(BlockLoadTest, RepairMovesBelowTheLowestDamagedBlock)
{
    MinePoW(10);
    const std::vector<CBlockIndex*> vChain = MainChain();
    DamageCoinbase(vChain[8]);
    DamageCoinbase(vChain[5]);
    const uint256 hashFork = vChain[4]->GetBlockHash();
    const std::string strHash8 = vChain[8]->GetBlockHash().ToString();
    const std::string strHash5 = vChain[5]->GetBlockHash().ToString();

    {
        LogCapture capture;
        ASSERT_TRUE(Restart());
        EXPECT_TRUE(capture.Contains("LoadBlockIndex() : *** found bad block at 8, hash=" + strHash8));
        EXPECT_TRUE(capture.Contains("LoadBlockIndex() : *** found bad block at 5, hash=" + strHash5));
        EXPECT_TRUE(capture.Contains("LoadBlockIndex() : *** moving best chain pointer back to block 4\n"));
    }
    EXPECT_EQ(Tip()->GetBlockHash(), hashFork);
    EXPECT_EQ(Tip()->pnext, nullptr);

    // The repair is stored: the next start finds the shorter chain and nothing to mend.
    LogCapture capture;
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Tip()->GetBlockHash(), hashFork);
    EXPECT_EQ(nBestHeight, 4);
    EXPECT_FALSE(capture.Contains("***"));
}

TEST_F(BlockLoadTest, UnreadableRecentBlockFailsTheLoad)
{
    MinePoW(3);
    const uint256 hashTip = Tip()->GetBlockHash();
    StopNode();
    const boost::filesystem::path path = BlockFilePath(1);
    boost::filesystem::resize_file(path, boost::filesystem::file_size(path) - 10);

    LogCapture capture;
    EXPECT_FALSE(LoadBlockIndex(true));
    EXPECT_TRUE(capture.Contains("ERROR: LoadBlockIndex() : block.ReadFromDisk failed\n"));
    EXPECT_FALSE(capture.Contains("moving best chain pointer back"));
    EXPECT_EQ(hashBestChain, hashTip);
}

// The check raises a pending interruption (shutdown during start-up) instead of going on.
TEST_F(BlockLoadTest, InterruptionEndsTheLoad)
{
    MinePoW(2);
    StopNode();
    std::atomic<bool> fInterrupted(false);
    boost::thread thread;
    {
        // The loader waits for cs_main, so the interruption is pending before it starts.
        LOCK(cs_main);
        thread = boost::thread([&fInterrupted]() {
            try {
                LoadBlockIndex(true);
            } catch (const boost::thread_interrupted&) {
                fInterrupted = true;
            }
        });
        thread.interrupt();
    }
    thread.join();
    EXPECT_TRUE(fInterrupted);
}

// An index of an older layout is wiped at start-up; block file 1 stays as
// "bootstrap.dat", and the import at start-up rebuilds the same tree from it.
TEST_F(BlockLoadTest, OldLayoutKeepsBlockFileOneForImport)
{
    MinePoW(6);
    const blockload_test::TreePicture picture = PictureOfTree();
    const std::vector<unsigned char> vchBlocks = ReadFileBytes(BlockFilePath(1));
    {
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.WriteVersion(DATABASE_VERSION - 1));
    }
    StopNode();

    ASSERT_TRUE(LoadBlockIndex(true));
    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    EXPECT_EQ(ReadFileBytes(pathBootstrap), vchBlocks);
    EXPECT_EQ(ReadFileBytes(BlockFilePath(1)), BlockRecord(Params().GenesisBlock()));
    EXPECT_EQ(nBestHeight, 0);
    {
        CTxDB txdb("r");
        int nVersion = 0;
        ASSERT_TRUE(txdb.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, DATABASE_VERSION);
    }

    boost::thread thread(ThreadImport, std::vector<boost::filesystem::path>());
    thread.join();
    EXPECT_EQ(PictureOfTree(), picture);
    EXPECT_FALSE(boost::filesystem::exists(pathBootstrap));
    EXPECT_EQ(ReadFileBytes(GetDataDir() / "bootstrap.dat.old"), vchBlocks);
    EXPECT_EQ(ReadFileBytes(BlockFilePath(1)), vchBlocks) << "the chain is filed again in the same order";
}

TEST_F(BlockLoadTest, PrintBlockTreeShowsSideBranchesBeforeTheMainChain)
{
    MinePoW(3);
    const std::vector<CBlockIndex*> vChain = MainChain();
    CBlock blockSide = NewPoWBlock(vChain[1], {}, {POW_BLOCK_REWARD}, vChain[2]->nTime + 1);
    ASSERT_TRUE(Submit(blockSide));
    CBlockIndex* pindexSide = Index(blockSide);
    ASSERT_NE(pindexSide, nullptr);
    ASSERT_EQ(Tip(), vChain[3]);

    auto line = [](const CBlockIndex* pindex) {
        const CBlock block = ReadBlock(pindex);
        return strprintf("%d (%u,%u) %s  %08x  %s  mint %7s  tx %u\n", pindex->nHeight, pindex->nFile, pindex->nBlockPos,
                         block.GetHash().ToString(), block.nBits, DateTimeStrFormat("%x %H:%M:%S", block.GetBlockTime()),
                         FormatMoney(pindex->nMint), (unsigned int)block.vtx.size());
    };
    const std::string strExpected = line(vChain[0]) + line(vChain[1]) + "|\\\n" + "| " + line(pindexSide) + "|\n" +
                                    line(vChain[2]) + line(vChain[3]);

    LogCapture capture;
    PrintBlockTree();
    // Reading the genesis block back, whose header misses its target on this network,
    // logs no error: the tree is all the log receives.
    EXPECT_EQ(capture.Text(), strExpected);
    EXPECT_NE(strExpected.find("mint 227333.00  tx 1"), std::string::npos);
}

} // namespace
