#include "version.h"

#include <benchmark/benchmark.h>

// The user agent is built for every version message the node sends.
static void BM_FormatSubVersion(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, {}));
}
BENCHMARK(BM_FormatSubVersion);
