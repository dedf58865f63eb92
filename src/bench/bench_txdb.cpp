// The block index database: writing and loading an index of 100,000 block entries, and
// reading through an open batch as it grows.
#include "bench/bench_util.h"
#include "blockload.h"
#include "chain.h"
#include "chainparams.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

const int nEntries = 100000;


// Heap bytes in use: the tree's own cost, whatever the allocator keeps resident.
int64_t HeapInUse()
{
    return (int64_t)mallinfo2().uordblks;
}

int64_t ResidentBytes()
{
    long nPages = 0, nResident = 0;
    FILE* file = fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    if (fscanf(file, "%ld %ld", &nPages, &nResident) != 2)
        nResident = 0;
    fclose(file);
    return (int64_t)nResident * sysconf(_SC_PAGESIZE);
}

// A chain of nEntries entries, every third proof of stake, each record stored as a block
// acceptance stores it: a batch of one record, committed.
void WriteIndex(int nCount)
{
    CTxDB txdb("cr+");
    CDiskBlockIndex disk;
    uint256 hashPrev;
    for (int i = 0; i < nCount; i++) {
        disk.hashBlock = uint256();
        disk.hashPrevBlock = hashPrev;
        disk.hashNextBlock = uint256();
        disk.nFile = 1 + i / 2000;
        disk.nBlockPos = 8 + (i % 2000) * 1000;
        disk.nHeight = i;
        disk.nMint = 5 * 100000000LL;
        disk.nMoneySupply = (int64_t)i * 5 * 100000000LL;
        disk.nFlags = (i % 3 == 0) ? 1 : 0;
        disk.nStakeModifier = 0x1234567890ULL + i;
        disk.nStakeModifierV2 = uint256((uint64_t)i * 0x9E3779B97F4A7C15ULL);
        if (disk.nFlags & 1) {
            disk.prevoutStake = COutPoint(uint256((uint64_t)i + 7), 1);
            disk.nStakeTime = 1546400000 + i * 64;
        } else {
            disk.prevoutStake.SetNull();
            disk.nStakeTime = 0;
        }
        disk.hashProof = uint256((uint64_t)i + 3);
        disk.nVersion = 7;
        disk.hashMerkleRoot = uint256((uint64_t)i * 31 + 1);
        disk.nTime = 1546400000 + i * 64;
        disk.nBits = 0x1b00ffff;
        disk.nNonce = 0;
        txdb.TxnBegin();
        txdb.WriteBlockIndex(disk);
        txdb.TxnCommit();
        hashPrev = disk.GetBlockHash();
    }
    txdb.WriteHashBestChain(hashPrev);
}

void BM_TxDBWriteIndex(benchmark::State& state)
{
    for (auto _ : state) {
        ScratchDataDir dir;
        WriteIndex(nEntries);
    }
    state.counters["entries/s"] = benchmark::Counter((double)nEntries * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TxDBWriteIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TxDBLoadIndex(benchmark::State& state)
{
    ScratchDataDir dir;
    WriteIndex(nEntries);
    CloseTxDBForTests();
    malloc_trim(0);
    const int64_t nResidentStart = ResidentBytes();
    double nHeapPerEntry = 0, nHeapPerEntryOpen = 0, nResidentPerEntry = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UnloadBlockIndexForTests();
        CloseTxDBForTests();
        malloc_trim(0);
        const int64_t nHeapBefore = HeapInUse();
        state.ResumeTiming();
        {
            LOCK(cs_main);
            CTxDB txdb("cr+");
            if (!LoadBlockTree(txdb) || (int)mapBlockIndex.size() != nEntries)
                state.SkipWithError("load failed");
        }
        state.PauseTiming();
        nHeapPerEntryOpen = (double)(HeapInUse() - nHeapBefore) / nEntries;
        // Without the database and its cache: what the tree itself holds.
        CloseTxDBForTests();
        nHeapPerEntry = (double)(HeapInUse() - nHeapBefore) / nEntries;
        nResidentPerEntry = (double)(ResidentBytes() - nResidentStart) / nEntries;
        state.ResumeTiming();
    }
    state.counters["entries/s"] = benchmark::Counter((double)nEntries * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["heap_B/entry"] = nHeapPerEntry;
    state.counters["heap_B/entry_db_open"] = nHeapPerEntryOpen;
    state.counters["rss_B/entry"] = nResidentPerEntry;
    state.counters["sizeof_entry"] = sizeof(CBlockIndex);
}
BENCHMARK(BM_TxDBLoadIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads through an open batch of state.range(0) pending writes: the cost per read should
// not grow with the batch.
void BM_TxDBReadThroughBatch(benchmark::State& state)
{
    ScratchDataDir dir;
    CTxDB txdb("cr+");
    txdb.TxnBegin();
    const int nPending = (int)state.range(0);
    for (int i = 0; i < nPending; i++)
        txdb.UpdateTxIndex(uint256((uint64_t)i + 1), CTxIndex(CDiskTxPos(1, i, i), 2));
    uint64_t n = 0;
    CTxIndex txindex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(txdb.ReadTxIndex(uint256(n % nPending + 1), txindex));
        n += 7919;
    }
    txdb.TxnDiscard();
}
BENCHMARK(BM_TxDBReadThroughBatch)->Arg(100)->Arg(10000)->Arg(100000);

} // namespace
