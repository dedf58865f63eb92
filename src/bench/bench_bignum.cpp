#include "bignum.h"

#include <benchmark/benchmark.h>

// Every header's nBits is expanded to a target, and retargeting compresses one back.
static void BM_BigNumSetCompact(benchmark::State& state)
{
    unsigned int nBits = 0x1d00ffff;
    CBigNum bn;
    for (auto _ : state) {
        bn.SetCompact(nBits);
        benchmark::DoNotOptimize(bn.get());
        nBits ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumSetCompact);

static void BM_BigNumGetCompact(benchmark::State& state)
{
    CBigNum bn;
    bn.SetCompact(0x1c0ffff0);
    for (auto _ : state) {
        const unsigned int n = bn.GetCompact();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumGetCompact);

// The target of a header checked against its hash: compact to number to uint256.
static void BM_BigNumCompactToUint256(benchmark::State& state)
{
    unsigned int nBits = 0x1e0fffff;
    for (auto _ : state) {
        CBigNum bn;
        bn.SetCompact(nBits);
        const uint256 target = bn.getuint256();
        benchmark::DoNotOptimize(target);
        nBits ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumCompactToUint256);
