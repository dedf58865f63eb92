// The block files: record layout, positions, reading back, roll-over, damaged records
// and the free-space check.
#include "blockfile.h"

#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "pow.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "test/ui_test_util.h"
#include "ui_interface.h"
#include "util.h"
#include "version.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

using namespace chain_test;

namespace {

CTransaction MakeTx(unsigned int nSeed, bool fCoinBase)
{
    CTransaction tx;
    tx.nTime = 1546400000 + nSeed;
    if (fCoinBase) {
        tx.vin.push_back(CTxIn());
        tx.vin[0].scriptSig = CScript() << (int64_t)nSeed;
    } else {
        tx.vin.push_back(CTxIn(TestBlockHash(nSeed, 3), nSeed % 4, CScript() << OP_TRUE));
    }
    for (unsigned int i = 0; i <= nSeed % 3; i++)
        tx.vout.push_back(CTxOut((int64_t)(i + 1) * COIN, CScript() << OP_TRUE));
    return tx;
}

// A proof-of-work block of nTx transactions whose header meets the regression-test
// target (a few scrypt hashes on average).
CBlock MakePowBlock(unsigned int nTx, unsigned int nSeed = 0)
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = TestBlockHash(nSeed, 9);
    block.nTime = 1546400000 + nSeed;
    block.nBits = 0x207fffff;
    for (unsigned int i = 0; i < nTx; i++)
        block.vtx.push_back(MakeTx(nSeed * 100 + i, i == 0));
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.vchBlockSig = {0x30, 0x01, 0x02};
    GrindProofOfWork(block);
    return block;
}

// A proof-of-stake block whose header would fail any proof-of-work check.
CBlock MakePosBlock()
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = TestBlockHash(1, 9);
    block.nTime = 1546400064;
    block.nBits = 0x1a00ffff;
    CTransaction coinbase = MakeTx(1, true);
    coinbase.vout.clear();
    coinbase.vout.push_back(CTxOut(0, CScript()));
    block.vtx.push_back(coinbase);
    CTransaction coinstake;
    coinstake.nTime = block.nTime;
    coinstake.vin.push_back(CTxIn(TestBlockHash(2, 3), 1));
    coinstake.vout.push_back(CTxOut(0, CScript()));
    coinstake.vout.push_back(CTxOut(10 * COIN, CScript() << OP_TRUE));
    block.vtx.push_back(coinstake);
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.vchBlockSig = {0x30, 0x44};
    return block;
}

std::string Serialized(const CBlock& block)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << block;
    return ss.str();
}

class BlockFileTest : public ChainTestingSetup
{
protected:
    // The files need no cs_main; one test checks that a warning waits on no lock.
    BlockFileTest() { fHoldMainLock = false; }

    boost::filesystem::path BlockFile(unsigned int n) const { return NetDataDir() / strprintf("blk%04u.dat", n); }

    std::string FileBytes(unsigned int n) const
    {
        std::ifstream file(BlockFile(n).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    void WriteFile(unsigned int n, const std::string& str) const
    {
        std::ofstream file(BlockFile(n).string(), std::ios::binary | std::ios::trunc);
        file.write(str.data(), str.size());
    }

    // A sparse file of exactly nSize bytes.
    void MakeFileOfSize(unsigned int n, uint64_t nSize) const
    {
        WriteFile(n, "");
        ASSERT_EQ(truncate(BlockFile(n).string().c_str(), (off_t)nSize), 0);
    }
};

TEST_F(BlockFileTest, FirstRecordGoesToFileOneAtPositionEight)
{
    const CBlock block = MakePowBlock(3);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    EXPECT_EQ(nFile, 1U);
    EXPECT_EQ(nBlockPos, 8U);
    EXPECT_TRUE(boost::filesystem::exists(NetDataDir() / "blk0001.dat"));

    const std::string strBlock = Serialized(block);
    const uint32_t nSize = strBlock.size();
    std::string strExpected("\x7b\x92\xb3\xee", 4); // the regression-test network's message start
    strExpected += std::string((const char*)&nSize, 4);
    strExpected += strBlock;
    EXPECT_EQ(FileBytes(1), strExpected);

    // The next record follows directly.
    const CBlock block2 = MakePowBlock(1, 7);
    unsigned int nFile2 = 0, nBlockPos2 = 0;
    ASSERT_TRUE(WriteBlockToDisk(block2, nFile2, nBlockPos2, /*fSync=*/false));
    EXPECT_EQ(nFile2, 1U);
    EXPECT_EQ(nBlockPos2, 8 + nSize + 8);
}

TEST_F(BlockFileTest, ReadBackWithAndWithoutTransactions)
{
    const CBlock block = MakePowBlock(4, 3);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));

    CBlock full;
    ASSERT_TRUE(ReadBlockFromDisk(full, nFile, nBlockPos));
    EXPECT_EQ(Serialized(full), Serialized(block));
    EXPECT_EQ(full.GetHash(), block.GetHash());

    CBlock header;
    header.vtx.push_back(MakeTx(1, true)); // reset before reading
    ASSERT_TRUE(ReadBlockFromDisk(header, nFile, nBlockPos, false));
    EXPECT_EQ(header.GetHash(), block.GetHash());
    EXPECT_TRUE(header.vtx.empty());
    EXPECT_TRUE(header.vchBlockSig.empty());
}

TEST_F(BlockFileTest, TransactionsByPosition)
{
    const CBlock block = MakePowBlock(3, 5);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    // The first transaction follows the 80-byte header and the count.
    unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
    for (const CTransaction& txExpected : block.vtx) {
        CTransaction tx;
        ASSERT_TRUE(ReadTransactionFromDisk(tx, CDiskTxPos(nFile, nBlockPos, nTxPos)));
        EXPECT_EQ(tx.GetHash(), txExpected.GetHash());
        nTxPos += txExpected.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    }
}

TEST_F(BlockFileTest, ProofOfStakeBlocksSkipTheProofOfWorkCheck)
{
    const CBlock block = MakePosBlock();
    ASSERT_TRUE(block.IsProofOfStake());
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    CBlock read;
    EXPECT_TRUE(ReadBlockFromDisk(read, nFile, nBlockPos));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_TRUE(ReadBlockFromDisk(read, nFile, nBlockPos, false));
    EXPECT_TRUE(read.vtx.empty());
}

TEST_F(BlockFileTest, ProofOfWorkBlockBelowItsTargetFailsOnlyWithTransactions)
{
    CBlock block = MakePowBlock(2, 11);
    block.nBits = 0x1d00ffff; // the header cannot meet this
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));

    CBlock read;
    {
        LogCapture capture;
        EXPECT_FALSE(ReadBlockFromDisk(read, nFile, nBlockPos));
        EXPECT_TRUE(capture.Contains("ERROR: CBlock::ReadFromDisk() : errors in block header\n")) << capture.Text();
    }
    {
        LogCapture capture;
        EXPECT_TRUE(ReadBlockFromDisk(read, nFile, nBlockPos, false));
        EXPECT_EQ(capture.Text(), "");
    }
}

TEST_F(BlockFileTest, GenesisBlockReadsBackOnEveryNetwork)
{
    for (CChainParams::Network network : {CChainParams::REGTEST_NETWORK, CChainParams::TEST_NETWORK, CChainParams::MAIN_NETWORK}) {
        SCOPED_TRACE(network);
        SelectParams(network);
        ClearDatadirCache();
        ResetBlockFilesForTests();
        const CBlock& genesis = Params().GenesisBlock();
        unsigned int nFile = 0, nBlockPos = 0;
        ASSERT_TRUE(WriteBlockToDisk(genesis, nFile, nBlockPos, /*fSync=*/false));
        CBlock read;
        EXPECT_TRUE(ReadBlockFromDisk(read, nFile, nBlockPos));
        EXPECT_EQ(read.GetHash(), Params().GenesisHash());
    }
    SelectParams(networkTest);
    ClearDatadirCache();
}

TEST_F(BlockFileTest, ReadByIndexEntry)
{
    const CBlock block = MakePowBlock(2, 13);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));

    CBlockIndex* pprev = AddIndexEntry(block.hashPrevBlock, nullptr, 1, 0x207fffff);
    const uint256 hash = block.GetHash();
    CBlockIndex* pindex = AddIndexEntry(hash, pprev, block.nTime, block.nBits);
    pindex->nFile = nFile;
    pindex->nBlockPos = nBlockPos;
    pindex->nVersion = block.nVersion;
    pindex->hashMerkleRoot = block.hashMerkleRoot;
    pindex->nNonce = block.nNonce;

    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pindex));
    EXPECT_EQ(read.vtx.size(), 2U);

    // Without transactions no file is read: the header comes from the entry.
    pindex->nFile = 77;
    ASSERT_TRUE(ReadBlockFromDisk(read, pindex, false));
    EXPECT_EQ(read.GetHash(), hash);
    EXPECT_TRUE(read.vtx.empty());
    pindex->nFile = nFile;

    // An entry filed under another hash.
    CBlockIndex* pother = AddIndexEntry(TestBlockHash(5), pprev, block.nTime, block.nBits);
    pother->nFile = nFile;
    pother->nBlockPos = nBlockPos;
    LogCapture capture;
    EXPECT_FALSE(ReadBlockFromDisk(read, pother));
    EXPECT_TRUE(capture.Contains("ERROR: CBlock::ReadFromDisk() : GetHash() doesn't match index\n"));
}

TEST_F(BlockFileTest, AcceptedBlocksAreCheckedAgainstTheirEntryOnly)
{
    // A header below its target reads back as an accepted block (its proof of work is
    // not computed again), but not under another entry's hash, nor from a missing file.
    CBlock block = MakePowBlock(2, 17);
    block.nBits = 0x1d00ffff;
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    CBlockIndex* pprev = AddIndexEntry(block.hashPrevBlock, nullptr, 1, 0x207fffff);
    CBlockIndex* pindexOwn = AddIndexEntry(block.GetHash(), pprev, block.nTime, block.nBits);
    CBlockIndex* pindexOther = AddIndexEntry(TestBlockHash(6), pprev, block.nTime, block.nBits);
    struct Case {
        CBlockIndex* pindex;
        unsigned int nFile;
        bool fRead;
    } cases[] = {{pindexOwn, nFile, true}, {pindexOther, nFile, false}, {pindexOwn, 77, false}};
    for (const Case& c : cases) {
        c.pindex->nFile = c.nFile;
        c.pindex->nBlockPos = nBlockPos;
        CBlock read;
        EXPECT_EQ(ReadAcceptedBlockFromDisk(read, c.pindex), c.fRead) << c.pindex->GetBlockHash().ToString() << " " << c.nFile;
        if (c.fRead) {
            EXPECT_EQ(read.vtx.size(), block.vtx.size());
        }
    }
}

TEST_F(BlockFileTest, OpeningFailures)
{
    EXPECT_EQ(OpenBlockFile(0, 0, "rb"), nullptr);
    EXPECT_EQ(OpenBlockFile(0xFFFFFFFF, 0, "rb"), nullptr);
    EXPECT_EQ(OpenBlockFile(0, 0, "ab"), nullptr);
    EXPECT_EQ(OpenBlockFile(3, 0, "rb"), nullptr); // no such file

    CBlock block;
    CTransaction tx;
    {
        LogCapture capture;
        EXPECT_FALSE(ReadBlockFromDisk(block, 3, 8));
        EXPECT_TRUE(capture.Contains("ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed\n"));
    }
    {
        LogCapture capture;
        EXPECT_FALSE(ReadTransactionFromDisk(tx, CDiskTxPos()));
        EXPECT_TRUE(capture.Contains("ERROR: CTransaction::ReadFromDisk() : OpenBlockFile failed\n"));
    }
    // A directory where the file should be: nothing can be appended.
    boost::filesystem::create_directories(BlockFile(1));
    unsigned int nFile = 5, nBlockPos = 0;
    {
        LogCapture capture;
        EXPECT_FALSE(WriteBlockToDisk(MakePowBlock(1), nFile, nBlockPos, /*fSync=*/false));
        EXPECT_TRUE(capture.Contains("ERROR: CBlock::WriteToDisk() : AppendBlockFile failed\n"));
    }
    EXPECT_EQ(nFile, 0U);
}

TEST_F(BlockFileTest, DamagedRecordsFailCleanly)
{
    const CBlock block = MakePowBlock(3, 17);
    const std::string strBlock = Serialized(block);

    struct Case {
        const char* name;
        std::string strFile;
        unsigned int nBlockPos;
    };
    const Case cases[] = {
        {"empty file", "", 0},
        {"position beyond the end", strBlock, 100000},
        {"header cut short", strBlock.substr(0, 50), 0},
        {"transactions cut short", strBlock.substr(0, strBlock.size() - 40), 0},
        {"signature missing", strBlock.substr(0, strBlock.size() - 4), 0},
        {"count beyond the size limit", strBlock.substr(0, 80) + std::string("\xfe\xff\xff\xff\x7f", 5), 0},
        {"count without transactions", strBlock.substr(0, 80) + std::string("\xfd\xff\xff", 3), 0},
        {"non-minimal count", strBlock.substr(0, 80) + std::string("\xfd\x03\x00", 3) + strBlock.substr(81), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(1, c.strFile);
        CBlock read;
        LogCapture capture;
        EXPECT_FALSE(ReadBlockFromDisk(read, 1, c.nBlockPos));
        EXPECT_TRUE(capture.Contains("ERROR: CBlock::ReadFromDisk() : deserialize or I/O error\n")) << capture.Text();
    }

    WriteFile(1, strBlock.substr(0, 100));
    CTransaction tx;
    LogCapture capture;
    EXPECT_FALSE(ReadTransactionFromDisk(tx, CDiskTxPos(1, 0, 81)));
    EXPECT_TRUE(capture.Contains("ERROR: CTransaction::ReadFromDisk() : deserialize or I/O error\n"));
}

// One reader kept across a block's inputs: it switches files, survives failed reads and
// sees records appended to a file it holds open, always reading what a fresh read does.
TEST_F(BlockFileTest, ReaderKeepsFilesOpenAndReadsAsAFreshRead)
{
    const CBlock blockA = MakePowBlock(4, 1);
    const CBlock blockB = MakePowBlock(5, 2);
    unsigned int nFileA = 0, nPosA = 0, nFileB = 0, nPosB = 0;
    ASSERT_TRUE(WriteBlockToDisk(blockA, nFileA, nPosA, /*fSync=*/false));
    // File 1 made full, sparsely, behind block A: block B goes to file 2.
    ASSERT_EQ(truncate(BlockFile(1).string().c_str(), (off_t)2097152000), 0);
    ASSERT_TRUE(WriteBlockToDisk(blockB, nFileB, nPosB, /*fSync=*/false));
    ASSERT_EQ(nFileA, 1U);
    ASSERT_EQ(nFileB, 2U);

    // Every transaction's position, and the transaction.
    std::vector<std::pair<CDiskTxPos, CTransaction>> vTx;
    auto AddPositions = [&](const CBlock& block, unsigned int nFile, unsigned int nBlockPos) {
        unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
        for (const CTransaction& tx : block.vtx) {
            vTx.push_back(std::make_pair(CDiskTxPos(nFile, nBlockPos, nTxPos), tx));
            nTxPos += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
        }
    };
    AddPositions(blockA, nFileA, nPosA);
    AddPositions(blockB, nFileB, nPosB);

    CBlockFileReader reader;
    // Alternating between the files, and back and forth within one.
    const size_t nA = blockA.vtx.size();
    for (size_t i : {nA, (size_t)0, nA + 4, (size_t)3, (size_t)1, nA + 2, nA + 1, nA + 3}) {
        CTransaction tx;
        ASSERT_TRUE(reader.ReadTransaction(tx, vTx[i].first)) << i;
        EXPECT_EQ(tx.GetHash(), vTx[i].second.GetHash()) << i;
    }

    // Each failure answers as a fresh read does, and the next good read still succeeds.
    const std::vector<CDiskTxPos> vBad = {
        CDiskTxPos(7, 0, 8),                                    // no such file
        CDiskTxPos(),                                           // the null position
        CDiskTxPos(2, nPosB, (unsigned int)FileBytes(2).size()), // at the end of file 2
        CDiskTxPos(1, 0, 2097151990),                           // zeros near the end of file 1
    };
    for (const CDiskTxPos& pos : vBad) {
        CTransaction tx, txFresh;
        EXPECT_EQ(reader.ReadTransaction(tx, pos), ReadTransactionFromDisk(txFresh, pos)) << pos.ToString();
        EXPECT_FALSE(reader.ReadTransaction(tx, pos)) << pos.ToString();
        ASSERT_TRUE(reader.ReadTransaction(tx, vTx[nA + 1].first)) << pos.ToString();
        EXPECT_EQ(tx.GetHash(), vTx[nA + 1].second.GetHash());
        ASSERT_TRUE(reader.ReadTransaction(tx, vTx[2].first)) << pos.ToString();
        EXPECT_EQ(tx.GetHash(), vTx[2].second.GetHash());
    }

    // A record appended to file 2 while the reader holds it open reads back through it.
    CTransaction tx;
    ASSERT_TRUE(reader.ReadTransaction(tx, vTx[nA].first));
    const CBlock blockC = MakePowBlock(3, 3);
    unsigned int nFileC = 0, nPosC = 0;
    ASSERT_TRUE(WriteBlockToDisk(blockC, nFileC, nPosC, /*fSync=*/false));
    ASSERT_EQ(nFileC, 2U);
    const size_t nBefore = vTx.size();
    AddPositions(blockC, nFileC, nPosC);
    for (size_t i = nBefore; i < vTx.size(); i++) {
        ASSERT_TRUE(reader.ReadTransaction(tx, vTx[i].first)) << i;
        EXPECT_EQ(tx.GetHash(), vTx[i].second.GetHash()) << i;
    }
}

TEST_F(BlockFileTest, FullFileRollsOver)
{
    const CBlock block = MakePowBlock(1, 19);
    const unsigned int nRecord = 8 + Serialized(block).size();

    // Exactly at the limit: full, the record goes to the next file.
    MakeFileOfSize(1, 2097152000);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    EXPECT_EQ(nFile, 2U);
    EXPECT_EQ(nBlockPos, 8U);
    EXPECT_EQ(boost::filesystem::file_size(BlockFile(1)), 2097152000U);

    // One byte below: the file takes one more record and ends beyond the limit. The
    // writer does not go back to file 1 within the process...
    MakeFileOfSize(3, 2097151999);
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    EXPECT_EQ(nFile, 2U);

    // ...but a new process starts at file 1 again and skips what is full.
    ResetBlockFilesForTests();
    boost::filesystem::remove(BlockFile(2));
    MakeFileOfSize(2, 2097151999);
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    EXPECT_EQ(nFile, 2U);
    EXPECT_EQ(nBlockPos, 2097151999U + 8);
    EXPECT_EQ(boost::filesystem::file_size(BlockFile(2)), 2097151999U + nRecord);

    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, nFile, nBlockPos));
    EXPECT_EQ(read.GetHash(), block.GetHash());

    // Now file 2 is full as well.
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    EXPECT_EQ(nFile, 3U);
    EXPECT_EQ(nBlockPos, 2097151999U + 8);
}

TEST_F(BlockFileTest, DiskSpace)
{
    boost::signals2::connection connection;
    std::shared_ptr<MessageBoxRecorder> recorder = ConnectMessageBoxRecorder(connection);
    strMiscWarning = "";
    fRequestShutdown = false;

    // Exactly 2 MiB free: enough for the start-up check, not for any block.
    EXPECT_TRUE(CheckDiskSpace(0, 2097152));
    EXPECT_TRUE(CheckDiskSpace(100, 2097252));
    EXPECT_TRUE(CheckDiskSpace(0, UINT64_MAX));
    EXPECT_FALSE(fRequestShutdown);

    {
        LogCapture capture;
        EXPECT_FALSE(CheckDiskSpace(Serialized(MakePowBlock(1)).size(), 2097152));
        EXPECT_TRUE(capture.Contains("*** Error: Disk space is low!\n"));
    }
    EXPECT_EQ(strMiscWarning.get(), "Error: Disk space is low!");
    EXPECT_TRUE(fRequestShutdown);
    ASSERT_TRUE(recorder->WaitForCalls(1));
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        EXPECT_EQ(recorder->strMessage, "Error: Disk space is low!");
        EXPECT_EQ(recorder->strCaption, "");
        EXPECT_EQ(recorder->nStyle, 0x10000402U);
    }

    fRequestShutdown = false;
    EXPECT_FALSE(CheckDiskSpace(0, 2097151));
    EXPECT_FALSE(CheckDiskSpace(UINT64_MAX, UINT64_MAX)); // no overflow into a pass
    EXPECT_TRUE(fRequestShutdown);
    EXPECT_TRUE(recorder->WaitForCalls(3));

    // The real volume of the test directory has room.
    fRequestShutdown = false;
    EXPECT_TRUE(CheckDiskSpace(0));
    EXPECT_FALSE(fRequestShutdown);
    EXPECT_EQ(recorder->Calls(), 3);
    strMiscWarning = "";
    connection.disconnect();
}

// Block acceptance checks the space with cs_main held: the (modal) box is shown from a
// thread of its own, so it waits on no lock of the caller's.
TEST_F(BlockFileTest, LowDiskSpaceBoxWaitsOnNoLockOfTheCaller)
{
    boost::signals2::connection connection;
    std::shared_ptr<MessageBoxRecorder> recorder = ConnectMessageBoxRecorder(connection);
    recorder->fHoldOpen = true;
    {
        LOCK(cs_main);
        EXPECT_FALSE(CheckDiskSpace(1, 2097152));
    }
    // CheckDiskSpace returned although the box is still open, and cs_main is free.
    ASSERT_TRUE(recorder->WaitForCalls(1));
    bool fOtherThreadGotIt = false;
    std::thread([&] {
        TRY_LOCK(cs_main, lockMain);
        fOtherThreadGotIt = lockMain;
    }).join();
    EXPECT_TRUE(fOtherThreadGotIt);
    recorder->Close();
    connection.disconnect();
    fRequestShutdown = false;
    strMiscWarning = "";
}

// Random damage to stored records: a read either fails cleanly or yields exactly the
// bytes that lie at that position (the encoding has one form per value).
TEST_F(BlockFileTest, RandomDamageFuzz)
{
    std::mt19937 rng(0x5eed07);
    std::vector<std::string> vBlocks;
    for (unsigned int i = 0; i < 4; i++)
        vBlocks.push_back(Serialized(MakePowBlock(1 + i * 2, 40 + i)));
    vBlocks.push_back(Serialized(MakePosBlock()));

    for (int nRound = 0; nRound < 400; nRound++) {
        std::string strFile = vBlocks[rng() % vBlocks.size()];
        switch (rng() % 4) {
        case 0: // flip some bytes
            for (unsigned int n = 1 + rng() % 4; n > 0; n--)
                strFile[rng() % strFile.size()] ^= (char)(1 + rng() % 255);
            break;
        case 1: // cut
            strFile.resize(rng() % strFile.size());
            break;
        case 2: // a large size field where a count or length may be
            strFile.replace(80 + rng() % (strFile.size() - 80), 1, std::string("\xfe\xff\xff\xff\x01", 5));
            break;
        default: // random bytes after the header
            for (size_t i = 80; i < strFile.size(); i++)
                if (rng() % 8 == 0)
                    strFile[i] = (char)rng();
        }
        WriteFile(1, strFile);
        const unsigned int nPos = (rng() % 8 == 0) ? rng() % (strFile.size() + 1) : 0;

        CBlock block;
        const bool fWithTx = rng() % 2;
        if (ReadBlockFromDisk(block, 1, nPos, fWithTx)) {
            CDataStream ss(STREAM_DISK | (fWithTx ? 0 : STREAM_HEADER_ONLY), CLIENT_VERSION);
            ss << block;
            ASSERT_LE(nPos + ss.size(), strFile.size());
            EXPECT_EQ(ss.str(), strFile.substr(nPos, ss.size()));
        }
        CTransaction tx;
        const unsigned int nTxPos = 81 + rng() % 40;
        if (ReadTransactionFromDisk(tx, CDiskTxPos(1, 0, nTxPos))) {
            CDataStream ss(STREAM_DISK, CLIENT_VERSION);
            ss << tx;
            ASSERT_LE(nTxPos + ss.size(), strFile.size());
            EXPECT_EQ(ss.str(), strFile.substr(nTxPos, ss.size()));
        }
    }
}

TEST(DiskTxPosTest, NullAndText)
{
    CDiskTxPos pos;
    EXPECT_TRUE(pos.IsNull());
    EXPECT_EQ(pos.nFile, 0xFFFFFFFFU);
    EXPECT_EQ(pos.nBlockPos, 0U);
    EXPECT_EQ(pos.nTxPos, 0U);
    CDiskTxPos pos2(1, 8, 89);
    EXPECT_FALSE(pos2.IsNull());
    EXPECT_EQ(pos2.ToString(), "(nFile=1, nBlockPos=8, nTxPos=89)");
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << pos2;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "010000000800000059000000");
    EXPECT_FALSE(pos == pos2);
}

} // namespace
