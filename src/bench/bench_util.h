// Shared by the benchmarks that need a node's data directory.
#ifndef QUARNEL_BENCH_BENCH_UTIL_H
#define QUARNEL_BENCH_BENCH_UTIL_H

#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "db.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "util.h"
#include "utiltime.h"

#include <boost/filesystem.hpp>

// A scratch data directory for one benchmark: on creation the network is selected and
// the node's chain state and block files start empty there; on destruction the index is
// closed, the chain state and the memory pool are emptied, the clock and the main network
// are restored and the directory is removed.
class ScratchDataDir
{
public:
    explicit ScratchDataDir(CChainParams::Network network = CChainParams::REGTEST_NETWORK)
    {
        path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_bench_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path);
        mapArgs["-datadir"] = path.string();
        SelectParams(network);
        ClearDatadirCache();
        UnloadBlockIndexForTests();
        ResetBlockFilesForTests();
    }
    ~ScratchDataDir()
    {
        mempool.clear();
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        SetMockTime(0);
        mapArgs.erase("-datadir");
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    ScratchDataDir(const ScratchDataDir&) = delete;
    ScratchDataDir& operator=(const ScratchDataDir&) = delete;

    boost::filesystem::path path;
};

// A data directory for one wallet benchmark run, on tmpfs (/dev/shm, when there is one)
// or, with fDisk, in the temporary directory on the disk. At the end the database
// environment is flushed and closed and the directory removed.
class WalletScratchDir
{
public:
    explicit WalletScratchDir(bool fDisk)
    {
        boost::system::error_code ec;
        const boost::filesystem::path pathBase = (!fDisk && boost::filesystem::is_directory("/dev/shm", ec))
                                                     ? boost::filesystem::path("/dev/shm")
                                                     : boost::filesystem::temp_directory_path();
        path = pathBase / boost::filesystem::unique_path("quarnel_bench_wallet_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path);
        mapArgs["-datadir"] = path.string();
        ClearDatadirCache();
    }
    ~WalletScratchDir()
    {
        bitdb.Flush(true);
        bitdb.Close();
        mapArgs.erase("-datadir");
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    WalletScratchDir(const WalletScratchDir&) = delete;
    WalletScratchDir& operator=(const WalletScratchDir&) = delete;

    boost::filesystem::path path;
};

// Writes a version-7 block of vtx on top of pprev to the block files, files its entry in
// the block tree and indexes its transactions in txdb, as connecting it would; the entry's
// trust and stake data are the caller's.
inline CBlockIndex* WriteAndFileBlock(const std::vector<CTransaction>& vtx, CBlockIndex* pprev, int64_t nTime, unsigned int nBits, CTxDB& txdb)
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
    block.nTime = (uint32_t)nTime;
    block.nBits = nBits;
    block.vtx = vtx;
    block.hashMerkleRoot = block.BuildMerkleTree();
    unsigned int nFile = 0, nBlockPos = 0;
    WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false);
    CBlockIndex* pindex = new CBlockIndex(nFile, nBlockPos, block);
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    pindex->phashKey = &mapBlockIndex.insert(std::make_pair(block.GetHash(), pindex)).first->first;
    unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
    for (const CTransaction& tx : block.vtx) {
        txdb.AddTxIndex(tx, CDiskTxPos(nFile, nBlockPos, nTxPos), pindex->nHeight);
        nTxPos += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    }
    return pindex;
}

#endif // QUARNEL_BENCH_BENCH_UTIL_H
