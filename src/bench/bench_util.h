// Shared by the benchmarks that need a node's data directory.
#ifndef QUARNEL_BENCH_BENCH_UTIL_H
#define QUARNEL_BENCH_BENCH_UTIL_H

#include "addblock.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "blockload.h"
#include "chain.h"
#include "chainparams.h"
#include "db.h"
#include "pow.h"
#include "script.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "util.h"
#include "utiltime.h"

#include <boost/filesystem.hpp>

#include <stdexcept>

#include <time.h>

// A scratch data directory for one benchmark (on tmpfs, /dev/shm, with fTmpfs when there
// is one): on creation the network is selected and
// the node's chain state and block files start empty there; on destruction the index is
// closed, the chain state and the memory pool are emptied, the clock and the main network
// are restored and the directory is removed.
class ScratchDataDir
{
public:
    explicit ScratchDataDir(CChainParams::Network network = CChainParams::REGTEST_NETWORK, bool fTmpfs = false)
    {
        boost::system::error_code ec;
        const boost::filesystem::path pathBase = (fTmpfs && boost::filesystem::is_directory("/dev/shm", ec))
                                                     ? boost::filesystem::path("/dev/shm")
                                                     : boost::filesystem::temp_directory_path();
        path = pathBase / boost::filesystem::unique_path("quarnel_bench_%%%%-%%%%-%%%%");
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

// Closes the index and forgets the chain, then points the node at a new data directory
// and starts it there on the regression-test network: the genesis block only, the clock
// at nTime.
inline void StartRegTestNode(const boost::filesystem::path& pathDataDir, int64_t nTime)
{
    CloseTxDBForTests();
    {
        LOCK(cs_main);
        ClearOrphanBlocks();
    }
    UnloadBlockIndexForTests();
    ResetAddToBlockIndexForTests();
    mapArgs["-datadir"] = pathDataDir.string();
    SelectParams(CChainParams::REGTEST_NETWORK);
    ClearDatadirCache();
    SetMockTime(nTime);
    if (!LoadBlockIndex(true))
        throw std::runtime_error("LoadBlockIndex failed");
}

// nBlocks proof-of-work blocks on the tip through ProcessBlock, at the network's target
// (about two scrypt hashes each on the regression-test network), each coinbase paying
// the reward to scriptPubKey; the first is dated nTimeFirst when it follows the genesis
// block, the others the target spacing apart.
inline void MineRegTestChain(int nBlocks, const CScript& scriptPubKey, uint32_t nTimeFirst)
{
    for (int i = 0; i < nBlocks; i++) {
        LOCK(cs_main);
        CBlock block;
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = hashBestChain;
        block.nTime = pindexBest->nHeight == 0 ? nTimeFirst : pindexBest->nTime + nTargetSpacing;
        block.nBits = GetNextTargetRequired(pindexBest, false);
        CTransaction coinbase;
        coinbase.nTime = block.nTime;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << (nBestHeight + 1) << OP_0;
        coinbase.vout.push_back(CTxOut(POW_BLOCK_REWARD, scriptPubKey));
        block.vtx.push_back(coinbase);
        block.hashMerkleRoot = block.BuildMerkleTree();
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
            block.nNonce++;
        SetMockTime(block.nTime);
        if (!ProcessBlock(nullptr, &block) || hashBestChain != block.GetHash())
            throw std::runtime_error("generated block refused");
    }
}

// CPU seconds the calling thread has used: on a loaded machine a figure that wall time
// hides under the waits for a core.
inline double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

#endif // QUARNEL_BENCH_BENCH_UTIL_H
