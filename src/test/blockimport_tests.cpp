// Block import: files of block records with any bytes between and around them, message
// starts across the scan's window boundaries, records that are cut short or do not
// decode, blocks before their parents, the import thread with its -loadblock files and
// "bootstrap.dat", its interruption, a second node that imports the first one's block
// files, and damaged files of every kind from a fixed random seed.
#include "blockimport.h"

#include "blockload.h"
#include "test/blockchain_harness.h"
#include "test/blockload_test_util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <sys/prctl.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using blockload_test::BlockFilePath;
using blockload_test::BlockRecord;
using blockload_test::PictureOfTree;
using blockload_test::ReadFileBytes;
using blockload_test::StopNode;
using blockload_test::WriteFileBytes;
using harness::BlockChainHarness;

typedef std::vector<unsigned char> Bytes;

Bytes& operator+=(Bytes& a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Magic()
{
    return Bytes(Params().NetMagic(), Params().NetMagic() + 4);
}

// A message start followed by a size field, with no block behind it.
Bytes FalseRecordHead(unsigned int nSize)
{
    Bytes vch = Magic();
    for (int i = 0; i < 4; i++)
        vch.push_back((unsigned char)(nSize >> (8 * i)));
    return vch;
}

// Random bytes; with fNoMagic none of them is the message start's first byte, so the
// scan reads through them in whole windows.
Bytes Garbage(size_t n, std::mt19937& rng, bool fNoMagic = false)
{
    Bytes vch(n);
    for (unsigned char& ch : vch) {
        do {
            ch = (unsigned char)(rng() & 0xff);
        } while (fNoMagic && ch == Params().NetMagic()[0]);
    }
    return vch;
}

class BlockImportTest : public BlockChainHarness
{
protected:
    explicit BlockImportTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : BlockChainHarness(network)
    {
        fHoldMainLock = false; // the import thread takes cs_main
    }

    // n proof-of-work blocks on the tip that the node has not seen, the clock moved to
    // the last one's time so that none of them lies in the future.
    std::vector<CBlock> Ahead(int n)
    {
        std::vector<CBlock> vBlocks = BuildAhead(n, false);
        SetMockTime(vBlocks.back().nTime);
        return vBlocks;
    }

    boost::filesystem::path FilePath(const std::string& strName) const { return pathDataDir / strName; }

    bool Import(const Bytes& vch)
    {
        const boost::filesystem::path path = FilePath("import.dat");
        WriteFileBytes(path, vch);
        return LoadExternalBlockFile(fopen(path.string().c_str(), "rb"));
    }

    static bool Has(const CBlock& block)
    {
        LOCK(cs_main);
        return mapBlockIndex.count(block.GetHash()) > 0;
    }

    static void RunImportThread(const std::vector<boost::filesystem::path>& vFiles)
    {
        boost::thread thread(ThreadImport, vFiles);
        thread.join();
    }

    std::mt19937 rng{20240611};
};

TEST_F(BlockImportTest, GarbageBetweenRecordsAndFalseRecordsAreSkipped)
{
    const std::vector<CBlock> vBlocks = Ahead(6);
    Bytes vch = Garbage(37, rng);
    vch += BlockRecord(vBlocks[0]);
    vch += Garbage(1000, rng);
    vch += BlockRecord(vBlocks[1]);
    vch += FalseRecordHead(0); // size out of range: the scan goes on after its message start
    vch += BlockRecord(vBlocks[2]);
    vch += FalseRecordHead(1000001);
    vch += Garbage(3, rng);
    vch += BlockRecord(vBlocks[3]);
    vch += BlockRecord(vBlocks[4]);
    vch += FalseRecordHead(0xFFFFFFFF);
    vch += Garbage(10, rng);
    vch += BlockRecord(vBlocks[5]);
    vch += Garbage(5, rng);

    LogCapture capture;
    EXPECT_TRUE(Import(vch));
    for (const CBlock& block : vBlocks)
        EXPECT_TRUE(Has(block));
    EXPECT_EQ(Tip()->GetBlockHash(), vBlocks[5].GetHash());
    EXPECT_TRUE(capture.Contains("Loaded 6 blocks from external file in ")) << capture.Text();
    EXPECT_FALSE(capture.Contains("Deserialize or I/O error"));
}

// The scan reads 64 KiB windows; a message start must be found wherever it lies relative
// to them, also behind a decoy: its first bytes alone, a little before it.
struct WindowCase {
    const char* pszName;
    size_t nGap;          // bytes before each record
    size_t nDecoyPrefix;  // how many leading bytes of the message start the decoy repeats
    size_t nDecoyGap;     // bytes between the decoy and the record
};

class BlockImportWindowTest : public BlockImportTest, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P(BlockImportWindowTest, RecordsAfterAnyGapAreFound)
{
    const WindowCase& c = GetParam();
    const std::vector<CBlock> vBlocks = Ahead(2);
    Bytes vch;
    for (const CBlock& block : vBlocks) {
        Bytes vchGap = Garbage(c.nGap, rng, true);
        ASSERT_LE(c.nDecoyPrefix + c.nDecoyGap, vchGap.size());
        std::copy(Params().NetMagic(), Params().NetMagic() + c.nDecoyPrefix, vchGap.end() - c.nDecoyGap - c.nDecoyPrefix);
        vch += vchGap;
        vch += BlockRecord(block);
    }
    EXPECT_TRUE(Import(vch));
    EXPECT_TRUE(Has(vBlocks[0]));
    EXPECT_TRUE(Has(vBlocks[1]));
}

const WindowCase kWindowCases[] = {
    {"NoGap", 0, 0, 0},
    {"LastFullyInsideFirstWindow", 65532, 0, 0},
    {"FirstByteInOverlap", 65533, 0, 0},
    {"TwoBytesAcross", 65534, 0, 0},
    {"ThreeBytesAcross", 65535, 0, 0},
    {"JustAfterFirstWindow", 65536, 0, 0},
    {"SecondWindowBoundary", 65533 * 2 + 1, 0, 0},
    {"DecoyFirstByteBeforeBoundary", 65533, 1, 1},
    {"DecoyPrefixAcrossBoundary", 65534, 3, 0},
    {"DecoyPrefixRightBefore", 100, 3, 0},
};

INSTANTIATE_TEST_SUITE_P(Windows, BlockImportWindowTest, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.pszName); });

TEST_F(BlockImportTest, ShortFilesAndRefusedBlocksImportNothing)
{
    const std::vector<CBlock> vBlocks = Ahead(1);
    const Bytes vchRecord = BlockRecord(vBlocks[0]);
    const Bytes vchCases[] = {
        {},
        Bytes(vchRecord.begin(), vchRecord.begin() + 8),
        BlockRecord(Params().GenesisBlock()), // already known: refused
        Garbage(70000, rng),
    };
    for (const Bytes& vch : vchCases) {
        LogCapture capture;
        EXPECT_FALSE(Import(vch)) << vch.size();
        EXPECT_TRUE(capture.Contains("Loaded 0 blocks from external file in ")) << vch.size();
    }
    EXPECT_FALSE(LoadExternalBlockFile(nullptr));
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_FALSE(Has(vBlocks[0]));
}

TEST_F(BlockImportTest, RecordThatCannotBeReadEndsTheFileKeepingEarlierBlocks)
{
    const std::vector<CBlock> vBlocks = Ahead(3);
    const Bytes vchLast = BlockRecord(vBlocks[2]);

    // Cut short: the file ends inside the third block.
    Bytes vchCut = BlockRecord(vBlocks[0]);
    vchCut += BlockRecord(vBlocks[1]);
    vchCut += Bytes(vchLast.begin(), vchLast.begin() + vchLast.size() / 2);
    {
        LogCapture capture;
        EXPECT_TRUE(Import(vchCut));
        EXPECT_TRUE(capture.Contains("LoadExternalBlockFile() : Deserialize or I/O error caught during load\n"));
        EXPECT_TRUE(capture.Contains("Loaded 2 blocks from external file in "));
    }
    EXPECT_EQ(Tip()->GetBlockHash(), vBlocks[1].GetHash());

    // A record whose block does not decode (a transaction count beyond every limit) ends
    // the file too: the good record after it is not reached.
    Bytes vchBad = FalseRecordHead(100);
    vchBad += Bytes(80, 0);
    vchBad += Bytes({0xfe, 0xff, 0xff, 0xff, 0x7f});
    vchBad += Bytes(20, 0);
    vchBad += vchLast;
    {
        LogCapture capture;
        EXPECT_FALSE(Import(vchBad));
        EXPECT_TRUE(capture.Contains("LoadExternalBlockFile() : Deserialize or I/O error caught during load\n"));
    }
    EXPECT_FALSE(Has(vBlocks[2]));
}

// Nobody can be asked for a missing parent: a block before its parent is dropped, and so
// is everything built on it, while the rest of the file goes on. A later import of the
// same file picks them up.
TEST_F(BlockImportTest, BlocksBeforeTheirParentsAreDroppedUntilImportedAgain)
{
    const std::vector<CBlock> vBlocks = Ahead(3);
    Bytes vch = BlockRecord(vBlocks[1]);
    vch += BlockRecord(vBlocks[0]);
    vch += BlockRecord(vBlocks[2]);

    EXPECT_TRUE(Import(vch));
    EXPECT_TRUE(Has(vBlocks[0]));
    EXPECT_FALSE(Has(vBlocks[1]));
    EXPECT_FALSE(Has(vBlocks[2]));
    EXPECT_EQ(Tip()->GetBlockHash(), vBlocks[0].GetHash());
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapOrphanBlocks.empty());
    }

    EXPECT_TRUE(Import(vch));
    EXPECT_EQ(Tip()->GetBlockHash(), vBlocks[2].GetHash());
    EXPECT_EQ(nBestHeight, 3);
}

// Hears the connected transactions on whatever thread connects them.
class ImportWatcher : public CWalletInterface
{
public:
    void SyncTransaction(const CTransaction&, const CBlock* pblock, bool fConnect) override
    {
        if (!pblock || !fConnect)
            return;
        char szName[17] = {};
        prctl(PR_GET_NAME, szName, 0, 0, 0);
        std::lock_guard<std::mutex> lock(cs);
        nHeard++;
        if (!fImporting)
            nHeardWithoutFlag++;
        setThreadNames.insert(szName);
    }
    void EraseFromWallet(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void UpdatedTransaction(const uint256&) override {}
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool) override {}

    std::mutex cs;
    int nHeard = 0;
    int nHeardWithoutFlag = 0;
    std::set<std::string> setThreadNames;
};

struct WalletRegistration {
    explicit WalletRegistration(CWalletInterface* pwalletIn) : pwallet(pwalletIn) { RegisterWallet(pwallet); }
    ~WalletRegistration() { UnregisterWallet(pwallet); }
    CWalletInterface* pwallet;
};

TEST_F(BlockImportTest, ImportThreadReadsTheFilesInOrderThenBootstrap)
{
    const std::vector<CBlock> vBlocks = Ahead(5);
    Bytes vchFirst = BlockRecord(vBlocks[0]);
    vchFirst += BlockRecord(vBlocks[1]);
    WriteFileBytes(FilePath("first.dat"), vchFirst);
    // Its block needs the first file's: in the wrong order it would be dropped.
    WriteFileBytes(FilePath("second.dat"), BlockRecord(vBlocks[2]));
    Bytes vchBootstrap = BlockRecord(vBlocks[3]);
    vchBootstrap += BlockRecord(vBlocks[4]);
    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    const boost::filesystem::path pathOld = GetDataDir() / "bootstrap.dat.old";
    WriteFileBytes(pathBootstrap, vchBootstrap);
    WriteFileBytes(pathOld, Bytes({'o', 'l', 'd'}));

    ImportWatcher watcher;
    {
        WalletRegistration registration(&watcher);
        RunImportThread({FilePath("first.dat"), FilePath("missing.dat"), FilePath("second.dat")});
    }

    EXPECT_EQ(Tip()->GetBlockHash(), vBlocks[4].GetHash());
    EXPECT_EQ(nBestHeight, 5);
    EXPECT_EQ(watcher.nHeard, 5);
    EXPECT_EQ(watcher.nHeardWithoutFlag, 0);
    EXPECT_EQ(watcher.setThreadNames, std::set<std::string>({"quarnel-loadblk"}));
    EXPECT_FALSE(fImporting);
    EXPECT_FALSE(boost::filesystem::exists(pathBootstrap));
    EXPECT_EQ(ReadFileBytes(pathOld), vchBootstrap);
    EXPECT_TRUE(boost::filesystem::exists(FilePath("first.dat")));
}

TEST_F(BlockImportTest, BootstrapIsRenamedEvenWhenNothingWasAccepted)
{
    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    const Bytes vchGarbage = Garbage(5000, rng);
    WriteFileBytes(pathBootstrap, vchGarbage);
    RunImportThread({});
    EXPECT_FALSE(boost::filesystem::exists(pathBootstrap));
    EXPECT_EQ(ReadFileBytes(GetDataDir() / "bootstrap.dat.old"), vchGarbage);
    EXPECT_EQ(nBestHeight, 0);

    // Without a bootstrap file the thread has nothing to do and renames nothing.
    RunImportThread({});
    EXPECT_TRUE(boost::filesystem::exists(GetDataDir() / "bootstrap.dat.old"));
    EXPECT_FALSE(fImporting);
}

// Shutdown interrupts the import: it ends at once, the flag is cleared and
// "bootstrap.dat" stays for the next start.
TEST_F(BlockImportTest, InterruptionEndsTheImportAndKeepsBootstrap)
{
    const std::vector<CBlock> vBlocks = Ahead(3);
    Bytes vch;
    for (const CBlock& block : vBlocks)
        vch += BlockRecord(block);
    const boost::filesystem::path pathBootstrap = GetDataDir() / "bootstrap.dat";
    WriteFileBytes(pathBootstrap, vch);

    boost::thread thread;
    {
        // Holding cs_main keeps the import from finishing before the interruption.
        LOCK(cs_main);
        thread = boost::thread(ThreadImport, std::vector<boost::filesystem::path>());
        for (int i = 0; i < 500 && !fImporting; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fImporting);
        thread.interrupt();
    }
    thread.join();

    EXPECT_FALSE(fImporting);
    EXPECT_TRUE(boost::filesystem::exists(pathBootstrap));
    EXPECT_FALSE(boost::filesystem::exists(GetDataDir() / "bootstrap.dat.old"));
    EXPECT_LT(nBestHeight, 3);
}

// A second node started from nothing imports the first node's block file and ends with
// the same tree, tip, trust and stake data, and the same block file.
class BlockImportSecondNodeTest : public BlockImportTest, public ::testing::WithParamInterface<CChainParams::Network>
{
protected:
    BlockImportSecondNodeTest() : BlockImportTest(GetParam()) {}
};

TEST_P(BlockImportSecondNodeTest, ReachesTheSameTreeFromTheFirstNodesBlockFile)
{
    if (TestNet()) {
        MinePreminedTestNetChain();
        ASSERT_NE(MinePoS(5), nullptr);
    } else {
        MinePoW(20);
        // A losing branch is in the block file as well and comes across with it.
        LOCK(cs_main);
        const CBlockIndex* pindexFork = FindBlockByHeight(17);
        CBlock blockSide = NewPoWBlock(pindexFork, {}, {POW_BLOCK_REWARD}, pindexFork->pnext->nTime + 1);
        ASSERT_TRUE(Submit(blockSide));
    }
    const blockload_test::TreePicture picture = PictureOfTree();
    const Bytes vchBlocks = ReadFileBytes(BlockFilePath(1));
    const boost::filesystem::path pathCopy = FilePath("first-node-blk0001.dat");
    WriteFileBytes(pathCopy, vchBlocks);

    StopNode();
    const boost::filesystem::path pathSecond = pathDataDir / "second-node";
    boost::filesystem::create_directories(pathSecond);
    mapArgs["-datadir"] = pathSecond.string();
    ClearDatadirCache();
    ASSERT_EQ(GetDataDir(false), pathSecond);

    ASSERT_TRUE(LoadBlockIndex(true));
    EXPECT_EQ(nBestHeight, 0);
    RunImportThread({pathCopy});

    EXPECT_EQ(PictureOfTree(), picture);
    EXPECT_EQ(ReadFileBytes(BlockFilePath(1)), vchBlocks);

    // And it starts again from its own files.
    StopNode();
    ASSERT_TRUE(LoadBlockIndex(true));
    EXPECT_EQ(PictureOfTree(), picture);
}

INSTANTIATE_TEST_SUITE_P(Networks, BlockImportSecondNodeTest,
                         ::testing::Values(CChainParams::REGTEST_NETWORK, CChainParams::TEST_NETWORK),
                         [](const ::testing::TestParamInfo<CChainParams::Network>& info) {
                             return std::string(info.param == CChainParams::TEST_NETWORK ? "TestNetProofOfStake"
                                                                                         : "RegTestProofOfWork");
                         });

// Damaged files of every kind, from a fixed seed: nothing crashes or throws, the tree
// stays whole, and a clean import afterwards still brings in every block.
TEST_F(BlockImportTest, RandomlyDamagedFilesAreHandled)
{
    const std::vector<CBlock> vBlocks = Ahead(5);
    std::vector<size_t> vRecordStarts;
    Bytes vchClean;
    for (const CBlock& block : vBlocks) {
        vchClean += Garbage(rng() % 40, rng);
        vRecordStarts.push_back(vchClean.size());
        vchClean += BlockRecord(block);
    }

    const int kRounds = 400;
    for (int nRound = 0; nRound < kRounds; nRound++) {
        Bytes vch = vchClean;
        const int nChanges = 1 + (int)(rng() % 4);
        for (int n = 0; n < nChanges && !vch.empty(); n++) {
            const size_t nAt = rng() % vch.size();
            switch (rng() % 7) {
            case 0: // flipped bits
                vch[nAt] ^= (unsigned char)(1 + rng() % 255);
                break;
            case 1: { // overwritten span
                const Bytes vchNew = Garbage(1 + rng() % 64, rng);
                for (size_t i = 0; i < vchNew.size() && nAt + i < vch.size(); i++)
                    vch[nAt + i] = vchNew[i];
                break;
            }
            case 2: // cut short
                vch.resize(nAt);
                break;
            case 3: { // inserted bytes, sometimes with a message start in them
                Bytes vchNew = Garbage(1 + rng() % 100, rng);
                if (rng() % 2)
                    vchNew += FalseRecordHead((unsigned int)rng());
                vch.insert(vch.begin() + nAt, vchNew.begin(), vchNew.end());
                break;
            }
            case 4: // removed span
                vch.erase(vch.begin() + nAt, vch.begin() + std::min(vch.size(), nAt + 1 + rng() % 200));
                break;
            case 5: { // a size field changed: 0, beyond the limit, small, or off by a little
                const size_t nStart = vRecordStarts[rng() % vRecordStarts.size()] + 4;
                if (nStart + 4 > vch.size())
                    break;
                const unsigned int nOld = vch[nStart] | (vch[nStart + 1] << 8) | (vch[nStart + 2] << 16) | ((unsigned)vch[nStart + 3] << 24);
                const unsigned int nChoices[] = {0, 1000001, 0xFFFFFFFF, 1 + (unsigned)(rng() % 100), nOld + 1, nOld - 1};
                const unsigned int nSize = nChoices[rng() % 6];
                for (int i = 0; i < 4; i++)
                    vch[nStart + i] = (unsigned char)(nSize >> (8 * i));
                break;
            }
            default: { // a record repeated somewhere else
                const size_t nStart = vRecordStarts[rng() % vRecordStarts.size()];
                if (nStart >= vch.size())
                    break;
                const size_t nLen = std::min<size_t>(vch.size() - nStart, 300 + rng() % 400);
                const Bytes vchCopy(vch.begin() + nStart, vch.begin() + nStart + nLen);
                vch.insert(vch.begin() + nAt, vchCopy.begin(), vchCopy.end());
                break;
            }
            }
        }

        EXPECT_NO_THROW(Import(vch)) << "round " << nRound;
        LOCK(cs_main);
        ASSERT_NE(pindexBest, nullptr) << "round " << nRound;
        ASSERT_TRUE(mapBlockIndex.count(hashBestChain)) << "round " << nRound;
        ASSERT_EQ(mapBlockIndex[hashBestChain], pindexBest);
        ASSERT_EQ(nBestHeight, pindexBest->nHeight);
        ASSERT_LE(nBestHeight, 5);
        ASSERT_TRUE(mapOrphanBlocks.empty());
    }

    EXPECT_NO_THROW(Import(vchClean));
    for (const CBlock& block : vBlocks)
        EXPECT_TRUE(Has(block));
    EXPECT_EQ(nBestHeight, 5);
}

// A stream that reads as a file of nSize bytes, zeros except for the given pieces, with
// no disk behind it; fclose frees it.
class VirtualFile
{
public:
    static FILE* Open(uint64_t nSize, std::vector<std::pair<uint64_t, Bytes>> vPieces)
    {
        VirtualFile* pfile = new VirtualFile(nSize, std::move(vPieces));
        cookie_io_functions_t functions = {Read, nullptr, Seek, Close};
        return fopencookie(pfile, "rb", functions);
    }

private:
    uint64_t nSize;
    std::vector<std::pair<uint64_t, Bytes>> vPieces;
    uint64_t nPos = 0;

    VirtualFile(uint64_t nSizeIn, std::vector<std::pair<uint64_t, Bytes>> vPiecesIn) : nSize(nSizeIn), vPieces(std::move(vPiecesIn)) {}

    static ssize_t Read(void* cookie, char* buf, size_t nWanted)
    {
        VirtualFile* pfile = static_cast<VirtualFile*>(cookie);
        const size_t n = (size_t)std::min<uint64_t>(nWanted, pfile->nSize - std::min(pfile->nSize, pfile->nPos));
        memset(buf, 0, n);
        for (const std::pair<uint64_t, Bytes>& piece : pfile->vPieces) {
            const uint64_t nBegin = std::max(piece.first, pfile->nPos);
            const uint64_t nEnd = std::min<uint64_t>(piece.first + piece.second.size(), pfile->nPos + n);
            if (nBegin < nEnd)
                memcpy(buf + (nBegin - pfile->nPos), piece.second.data() + (nBegin - piece.first), nEnd - nBegin);
        }
        pfile->nPos += n;
        return (ssize_t)n;
    }

    static int Seek(void* cookie, off64_t* pnOffset, int nWhence)
    {
        VirtualFile* pfile = static_cast<VirtualFile*>(cookie);
        const int64_t nBase = nWhence == SEEK_SET ? 0 : nWhence == SEEK_CUR ? (int64_t)pfile->nPos : (int64_t)pfile->nSize;
        if (nBase + *pnOffset < 0)
            return -1;
        pfile->nPos = (uint64_t)(nBase + *pnOffset);
        *pnOffset = (off64_t)pfile->nPos;
        return 0;
    }

    static int Close(void* cookie)
    {
        delete static_cast<VirtualFile*>(cookie);
        return 0;
    }
};

// A file beyond 4 GiB: positions past the 32-bit range are reached rather than wrapping
// back to the start of the file, which would scan it again without end. A watchdog
// interrupts a scan that does not end.
TEST_F(BlockImportTest, FileBeyondFourGiBIsReadToItsEnd)
{
    const std::vector<CBlock> vBlocks = Ahead(2);
    const uint64_t nSecondAt = 0x100000000ULL + 1000;
    const Bytes vchSecond = BlockRecord(vBlocks[1]);
    FILE* file = VirtualFile::Open(nSecondAt + vchSecond.size() + 100, {{0, BlockRecord(vBlocks[0])}, {nSecondAt, vchSecond}});
    ASSERT_NE(file, nullptr);

    std::atomic<bool> fResult(false);
    boost::thread thread([&fResult, file]() { fResult = LoadExternalBlockFile(file); });
    const bool fEnded = thread.try_join_for(boost::chrono::seconds(120));
    if (!fEnded) {
        thread.interrupt();
        thread.join();
    }
    ASSERT_TRUE(fEnded) << "the scan did not end";
    EXPECT_TRUE(fResult);
    EXPECT_TRUE(Has(vBlocks[0]));
    EXPECT_TRUE(Has(vBlocks[1]));
}

} // namespace
