// Staking and block assembly on a regression-test chain (data directory on tmpfs when
// there is one):
// - CreateCoinStake over 1,000 stakeable outputs at a step where none has a kernel,
//   against the 1,000 bare CheckKernel calls it makes, taking turns in the same run
//   (target: at most 1.2 times);
// - CreateNewBlock with -blockmaxsize at its maximum over a pool of 1,000 and of 2,000
//   transactions, each spending its own confirmed output (target: 2,000 at most 2.5
//   times 1,000).
#include "bench/bench_chain_util.h"
#include "bench/bench_util.h"
#include "kernel.h"
#include "key.h"
#include "keystore.h"
#include "miner.h"
#include "sign.h"
#include "standard.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace bench_chain;

// A target so hard that no output has a kernel: every output is tried.
const unsigned int nBitsNoKernel = 0x03000001;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point tStart, Clock::time_point tEnd)
{
    return std::chrono::duration<double>(tEnd - tStart).count();
}

void CoinStakeAgainstCheckKernel(benchmark::State& state)
{
    const int nOutputs = (int)state.range(0);
    BenchNode node;
    CWallet wallet;
    {
        LOCK(wallet.cs_wallet);
        wallet.AddKeyPubKey(node.key, node.key.GetPubKey());
    }
    RegisterWallet(&wallet);
    // Every coinbase pays the key; the first nOutputs are deep enough to stake.
    MineRegTestChain(nOutputs + nStakeMinConfirmations, node.scriptKey, nTimeFirst);

    std::vector<COutput> vCoins;
    wallet.AvailableCoinsForStaking(vCoins);
    if ((int)vCoins.size() != nOutputs) {
        state.SkipWithError("wrong number of stakeable outputs");
        return;
    }
    std::vector<COutPoint> vPrevouts;
    for (const COutput& out : vCoins)
        vPrevouts.push_back(COutPoint(out.ptxWallet->GetHash(), out.nOutIndex));
    const CBlockIndex* pindexTip;
    {
        LOCK(cs_main);
        pindexTip = pindexBest;
    }
    const uint32_t nTime = (uint32_t)pindexTip->nTime + 16;

    double dCoinStake = 0, dKernel = 0;
    int nRounds = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        CTransaction tx;
        tx.nTime = nTime;
        CKey keyOut;
        if (wallet.CreateCoinStake(wallet, nBitsNoKernel, 1, 0, tx, keyOut))
            state.SkipWithError("a kernel was found");
        const Clock::time_point t1 = Clock::now();
        int nHits = 0;
        for (const COutPoint& prevout : vPrevouts)
            nHits += CheckKernel(pindexTip, nBitsNoKernel, nTime, prevout) ? 1 : 0;
        benchmark::DoNotOptimize(nHits);
        const Clock::time_point t2 = Clock::now();
        dCoinStake += Seconds(t0, t1);
        dKernel += Seconds(t1, t2);
        nRounds++;
    }
    state.counters["coinstake_ms"] = 1000 * dCoinStake / nRounds;
    state.counters["checkkernel_ms"] = 1000 * dKernel / nRounds;
    state.counters["ratio"] = dCoinStake / dKernel;
    UnregisterAllWallets();
}
BENCHMARK(CoinStakeAgainstCheckKernel)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

void AssemblyOfLargePools(benchmark::State& state)
{
    BenchNode node;
    mapArgs["-blockmaxsize"] = "999000";
    const int nMax = 2000;
    // Mature coinbases, one spent into nMax outputs that a block confirms.
    FanOut txFan;
    try {
        txFan = MineFanOut(node, nMax);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::map<int, double> mapSeconds;
    std::map<int, uint64_t> mapPlaced;
    for (auto _ : state) {
        for (int nTx : {1000, 2000}) {
            FillPool(node, txFan, nTx);
            CReserveKey reservekey(nullptr);
            const Clock::time_point t0 = Clock::now();
            std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, true);
            mapSeconds[nTx] += Seconds(t0, Clock::now());
            mapPlaced[nTx] = nLastBlockTx;
        }
    }
    state.counters["pool1000_ms"] = 1000 * mapSeconds[1000] / state.iterations();
    state.counters["pool2000_ms"] = 1000 * mapSeconds[2000] / state.iterations();
    state.counters["placed1000"] = (double)mapPlaced[1000];
    state.counters["placed2000"] = (double)mapPlaced[2000];
    state.counters["ratio"] = mapSeconds[2000] / mapSeconds[1000];
}
BENCHMARK(AssemblyOfLargePools)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
