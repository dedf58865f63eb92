// Coin selection over 10,000 confirmed small outputs (0.5 to 1.5 coins) for a target
// that needs about 50 of them: one confirmation policy's whole selection (shuffle,
// eligibility, sorting, the subset search or searches) against the subset search
// alone on the same candidates, sorted as the selection sorts them; the two take turns
// in the same run.
#include "coinselection.h"
#include "wallettx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Builds one fixed set of outputs in two forms, the unsorted list that SelectCoinsFromOutputs
// takes and the descending candidates that ApproximateBestSubset takes, and times both on it. Each
// iteration runs both sides once and adds their seconds to two running sums. The counters come
// from these sums, because the library's own time for an iteration covers both sides together.
const int64_t COIN_ = 100000000;
const int64_t CENT_ = 1000000;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SelectCoinsSmallOutputs(benchmark::State& state)
{
    const int nOutputs = 10000;
    std::mt19937_64 rng(42);
    std::vector<std::unique_ptr<CWalletTx>> vtx;
    std::vector<COutput> vCoins;
    std::vector<CCoinCandidate> vCandidates;
    int64_t nTotal = 0;
    for (int i = 0; i < nOutputs; i++) {
        auto ptx = std::make_unique<CWalletTx>();
        ptx->vout.resize(1);
        // Amounts run from 50,000,000 to 149,999,999, and the fixed seed repeats them in each run.
        ptx->vout[0].nValue = COIN_ / 2 + (int64_t)(rng() % (uint64_t)COIN_);
        ptx->nTime = 0;
        vCoins.emplace_back(ptx.get(), 0, 20);
        vCandidates.push_back({ptx->vout[0].nValue, {ptx.get(), 0}});
        nTotal += ptx->vout[0].nValue;
        // Moving the unique_ptr leaves the transaction where it is, so the raw pointers stored
        // above stay valid as long as vtx lives.
        vtx.push_back(std::move(ptx));
    }
    std::sort(vCandidates.begin(), vCandidates.end(),
              [](const CCoinCandidate& a, const CCoinCandidate& b) { return a.first > b.first; });
    const int64_t nTarget = 50 * COIN_ + 12345;
    const auto fnNotFromMe = [](const CWalletTx&) { return false; };

    double dSelect = 0, dSubset = 0;
    size_t nSelected = 0;
    int nRound = 0;
    for (auto _ : state) {
        nRound++;
        for (int nTurn = 0; nTurn < 2; nTurn++) {
            const auto start = std::chrono::steady_clock::now();
            // Round 1 runs the subset search first, round 2 the selection, so neither side always
            // gets the caches the other warmed.
            if ((nTurn + nRound) % 2 == 0) {
                CSelectedCoinSet setCoins;
                int64_t nValue = 0;
                if (!SelectCoinsFromOutputs(nTarget, 0xffffffff, 1, 10, vCoins, fnNotFromMe, setCoins, nValue))
                    throw std::runtime_error("selection failed");
                nSelected += setCoins.size();
                dSelect += Seconds(start);
            } else {
                std::vector<char> vfBest;
                int64_t nBest = 0;
                ApproximateBestSubset(vCandidates, nTotal, nTarget, vfBest, nBest);
                // Missing the exact target leads to a second search for 5,001,012,345. The total
                // is at least 10,000 * 0.5 = 5,000 coins, so the second condition always holds
                // here.
                if (nBest != nTarget && nTotal >= nTarget + CENT_)
                    ApproximateBestSubset(vCandidates, nTotal, nTarget + CENT_, vfBest, nBest);
                benchmark::DoNotOptimize(nBest);
                dSubset += Seconds(start);
            }
        }
    }
    const double n = state.iterations();
    state.counters["select_ms"] = dSelect / n * 1e3;
    state.counters["subset_only_ms"] = dSubset / n * 1e3;
    state.counters["ratio"] = dSelect / dSubset;
    state.counters["coins_selected"] = nSelected / n;
}
// An even count gives each side the first turn five times.
BENCHMARK(BM_SelectCoinsSmallOutputs)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
