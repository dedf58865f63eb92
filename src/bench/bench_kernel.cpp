// The proof-of-stake kernel: the staking loop's inner work (one coin's kernel hash tried
// at successive timestamps) and the stake modifier computed along a chain of 10,000
// index entries.
#include "kernel.h"

#include "chain.h"
#include "core.h"
#include "hash.h"
#include "script.h"
#include "test/reset_hooks.h"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {

const int nChainEntries = 10000;
const unsigned int nTimeStart = 1546400000;

uint256 BenchBlockHash(unsigned int n)
{
    uint256 hash(((uint64_t)0xBE7C << 32) | n);
    return Hash(hash.begin(), hash.end());
}

// Files an entry on pprev with its modifiers as a new block would get them.
CBlockIndex* AddEntry(const uint256& hash, CBlockIndex* pprev, unsigned int nTime, bool fProofOfStake)
{
    uint64_t nModifier = 0;
    bool fGenerated = false;
    if (!ComputeNextStakeModifier(pprev, nModifier, fGenerated))
        return nullptr;
    CBlockIndex* pindex = new CBlockIndex();
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    pindex->nTime = nTime;
    pindex->nBits = 0x1b00ffff;
    if (fProofOfStake)
        pindex->SetProofOfStake();
    pindex->hashProof = Hash(hash.begin(), hash.end());
    pindex->SetStakeEntropyBit(hash.begin()[0] & 1);
    pindex->SetStakeModifier(nModifier, fGenerated);
    pindex->nStakeModifierV2 = ComputeStakeModifierV2(pprev, hash);
    pindex->phashKey = &mapBlockIndex.insert(std::make_pair(hash, pindex)).first->first;
    return pindex;
}

// A chain of nEntries at 64-second spacing, every other block proof of stake.
CBlockIndex* BuildChain(int nEntries)
{
    CBlockIndex* pindex = nullptr;
    for (int i = 0; i < nEntries; i++)
        pindex = AddEntry(BenchBlockHash(i), pindex, nTimeStart + 64 * i, i % 2 == 1);
    return pindex;
}

void BM_KernelHashSuccessiveTimestamps(benchmark::State& state)
{
    CBlockIndex prev;
    const uint256 hashPrev = BenchBlockHash(1);
    prev.phashKey = &hashPrev;
    prev.nHeight = 5000;
    prev.nTime = nTimeStart;
    prev.nStakeModifier = 0x0123456789abcdefULL;
    prev.nStakeModifierV2 = BenchBlockHash(2);
    CBlock blockFrom;
    blockFrom.nTime = nTimeStart - 100000;
    CTransaction txPrev;
    txPrev.nTime = blockFrom.nTime;
    txPrev.vout.push_back(CTxOut(1000 * COIN, CScript() << OP_TRUE));
    const COutPoint prevout(txPrev.GetHash(), 0);

    unsigned int nTimeTx = nTimeStart;
    int64_t nFound = 0;
    for (auto _ : state) {
        uint256 hash, target;
        nFound += CheckStakeKernelHash(&prev, 0x1b00ffff, blockFrom, txPrev, prevout, nTimeTx, hash, target);
        benchmark::DoNotOptimize(hash);
        nTimeTx += 16;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = (double)nFound;
}
BENCHMARK(BM_KernelHashSuccessiveTimestamps);

// Every entry of a 10,000-entry chain computes its modifier as it joins.
void BM_ComputeNextStakeModifierChain(benchmark::State& state)
{
    for (auto _ : state) {
        CBlockIndex* pindexTip = BuildChain(nChainEntries);
        benchmark::DoNotOptimize(pindexTip);
        if (!pindexTip)
            state.SkipWithError("modifier computation failed");
        state.PauseTiming();
        UnloadBlockIndexForTests();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nChainEntries);
}
BENCHMARK(BM_ComputeNextStakeModifierChain)->Unit(benchmark::kMillisecond);

// One new modifier drawn on the tip of a 10,000-entry chain.
void BM_ComputeNextStakeModifierAtTip(benchmark::State& state)
{
    CBlockIndex* pindex = BuildChain(nChainEntries);
    // A parent at the next interval start, so the next block generates.
    pindex = AddEntry(BenchBlockHash(nChainEntries), pindex, (pindex->nTime / 600 + 1) * 600, false);
    for (auto _ : state) {
        uint64_t nModifier = 0;
        bool fGenerated = false;
        if (!ComputeNextStakeModifier(pindex, nModifier, fGenerated) || !fGenerated)
            state.SkipWithError("no modifier generated");
        benchmark::DoNotOptimize(nModifier);
    }
    UnloadBlockIndexForTests();
}
BENCHMARK(BM_ComputeNextStakeModifierAtTip)->Unit(benchmark::kMicrosecond);

} // namespace
