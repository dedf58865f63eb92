// The block files: appending 1 MB blocks and reading them back.
#include "blockfile.h"

#include "bench/bench_util.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "core.h"
#include "pow.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "version.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <vector>

namespace {


// About 1 MB: 4000 transactions of one input and two outputs, the header meeting the
// selected network's easiest target.
CBlock MakeLargeBlock()
{
    CBlock block;
    block.nVersion = 7;
    block.nTime = 1546400000;
    block.nBits = Params().EasiestTarget().GetCompact();
    for (int i = 0; i < 4000; i++) {
        CTransaction tx;
        tx.nTime = 1546400000 + i;
        // Counting from i + 1 gives each transaction its own nonzero previous hash, so no two
        // spend the same output. The three scripts come to 107 + 25 + 25 = 157 bytes, or 628,000
        // over the block.
        tx.vin.push_back(CTxIn(uint256((uint64_t)i + 1), 0, CScript(std::vector<unsigned char>(107, (unsigned char)i))));
        tx.vout.push_back(CTxOut(COIN, CScript(std::vector<unsigned char>(25, 0x76))));
        tx.vout.push_back(CTxOut(2 * COIN, CScript(std::vector<unsigned char>(25, 0xa9))));
        block.vtx.push_back(tx);
    }
    // The root is part of the header being hashed, so it must be final before the nonce search.
    block.hashMerkleRoot = block.BuildMerkleTree();
    while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
        block.nNonce++;
    return block;
}

// A tip for IsInitialBlockDownload: a years-old one, seen for the first time (initial
// download, so blocks are flushed but forced to disk only every 500th height), or a recent
// one (every block forced to disk).
void SetTip(CBlockIndex& tip, uint256& hash, bool fInitialDownload)
{
    ResetInitialBlockDownloadForTests();
    hash = uint256(1);
    // Only pointers are stored: the caller's tip and hash must outlive their use through
    // pindexBest, and the caller clears the globals before they go out of scope.
    tip.phashKey = &hash;
    tip.nHeight = 1;
    tip.nTime = fInitialDownload ? 1546400000 : (unsigned int)GetTime();
    pindexBest = &tip;
    nBestHeight = 1;
}

void RunAppend(benchmark::State& state, bool fInitialDownload)
{
    // Set up before the block is made, since MakeLargeBlock takes its target from the selected
    // network.
    ScratchDataDir dir(fInitialDownload ? CChainParams::REGTEST_NETWORK : CChainParams::TEST_NETWORK);
    const CBlock block = MakeLargeBlock();
    const int64_t nSize = block.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    CBlockIndex tip;
    uint256 hash;
    SetTip(tip, hash, fInitialDownload);
    bool fSync;
    {
        LOCK(cs_main);
        // Decided once, under the lock and outside the timed loop, so that every append takes the
        // same path and the decision itself is not measured.
        fSync = IsBlockFileSyncDue();
    }
    for (auto _ : state) {
        unsigned int nFile = 0, nBlockPos = 0;
        if (!WriteBlockToDisk(block, nFile, nBlockPos, fSync))
            state.SkipWithError("write failed");
    }
    // The tip is a local variable; leaving the global set would make it dangle after the return.
    pindexBest = nullptr;
    nBestHeight = -1;
    state.SetBytesProcessed(state.iterations() * nSize);
    state.counters["block_bytes"] = (double)nSize;
}

void BM_BlockFileAppendInitialDownload(benchmark::State& state)
{
    RunAppend(state, true);
}
// A fixed count bounds the disk space to about 64 blocks, and real time is used because waiting
// for the disk does not show up as CPU time.
BENCHMARK(BM_BlockFileAppendInitialDownload)->Unit(benchmark::kMillisecond)->Iterations(64)->UseRealTime();

void BM_BlockFileAppendCommitted(benchmark::State& state)
{
    RunAppend(state, false);
}
BENCHMARK(BM_BlockFileAppendCommitted)->Unit(benchmark::kMillisecond)->Iterations(32)->UseRealTime();

void BM_BlockFileReadBack(benchmark::State& state)
{
    ScratchDataDir dir(CChainParams::REGTEST_NETWORK);
    const CBlock block = MakeLargeBlock();
    const int64_t nSize = block.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    CBlockIndex tip;
    uint256 hash;
    SetTip(tip, hash, true);
    std::vector<std::pair<unsigned int, unsigned int>> vPos;
    for (int i = 0; i < 32; i++) {
        unsigned int nFile = 0, nBlockPos = 0;
        // These writes only prepare the data, so they skip the forced flush.
        WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false);
        vPos.push_back(std::make_pair(nFile, nBlockPos));
    }
    pindexBest = nullptr;
    nBestHeight = -1;
    size_t n = 0;
    CBlock read;
    for (auto _ : state) {
        // Cycles through the 32 stored positions: the 33rd read has n = 32 and returns to the
        // first block.
        const std::pair<unsigned int, unsigned int>& pos = vPos[n++ % vPos.size()];
        if (!ReadBlockFromDisk(read, pos.first, pos.second))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * nSize);
}
BENCHMARK(BM_BlockFileReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
