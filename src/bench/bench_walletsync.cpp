// Rescanning a regression-test chain of 10,000 blocks, each paying the wallet once (its
// coinbase to the wallet's key), into an empty wallet, against importing the same chain
// into a new data directory in the same run; both data directories on tmpfs when there
// is one. Then the wallet's balance over those transactions, cold (caches cleared) and
// warm.
//
// Reported: import and rescan seconds and their ratio (the target is at most 0.2), the
// time to read the same blocks alone (the floor of any rescan), the
// rescan's time for its first and its last 1,000 recorded transactions (the cost per
// transaction must not grow with the wallet), and GetBalance cold and warm (the target:
// warm at most a fifth of cold); the per-transaction and balance figures also in CPU time
// of the scanning thread.
#include "bench/bench_util.h"
#include "blockimport.h"
#include "key.h"
#include "standard.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const uint32_t nTimeFirst = 1700000000;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point tStart, Clock::time_point tEnd)
{
    return std::chrono::duration<double>(tEnd - tStart).count();
}

void RescanAgainstImport(benchmark::State& state)
{
    const int nBlocks = (int)state.range(0);
    CKey key;
    key.MakeNewKey(true);
    const CScript scriptWallet = GetScriptForDestination(key.GetPubKey().GetID());

    // The chain, mined once.
    ScratchDataDir dirSource(CChainParams::REGTEST_NETWORK, true);
    const boost::filesystem::path pathSource = dirSource.path;
    StartRegTestNode(pathSource, nTimeFirst);
    MineRegTestChain(nBlocks, scriptWallet, nTimeFirst);
    const uint256 hashTip = hashBestChain;
    const int64_t nTimeEnd = GetTime();

    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ScratchDataDir> pdir = std::make_unique<ScratchDataDir>(CChainParams::REGTEST_NETWORK, true);
        StartRegTestNode(pdir->path, nTimeEnd);
        FILE* file = fopen((pathSource / "regtest" / "blk0001.dat").string().c_str(), "rb");
        const Clock::time_point tImportStart = Clock::now();
        LoadExternalBlockFile(file);
        const double dImport = Seconds(tImportStart, Clock::now());
        if (hashBestChain != hashTip) {
            state.SkipWithError("the import did not reach the generated tip");
            break;
        }

        std::vector<Clock::time_point> vRecorded;
        std::vector<double> vRecordedCpu;
        vRecorded.reserve(nBlocks);
        vRecordedCpu.reserve(nBlocks);
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        std::unique_ptr<CWallet> pwallet = std::make_unique<CWallet>("wallet.dat");
        {
            LOCK(pwallet->cs_wallet);
            pwallet->AddKeyPubKey(key, key.GetPubKey());
        }
        pwallet->NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType ct) {
            if (ct == CT_NEW) {
                vRecorded.push_back(Clock::now());
                vRecordedCpu.push_back(ThreadCpuSeconds());
            }
        });
        int nUnread = 0;
        state.ResumeTiming();

        const Clock::time_point tRescanStart = Clock::now();
        const double dRescanStartCpu = ThreadCpuSeconds();
        const int nFound = pwallet->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread);
        const double dRescan = Seconds(tRescanStart, Clock::now());

        state.PauseTiming();
        if (nFound != nBlocks || nUnread != 0 || (int)vRecorded.size() != nBlocks) {
            state.SkipWithError("the rescan did not record one transaction per block");
            break;
        }
        // From the start to the 1,000th recorded, and from the one before the last 1,000
        // to the last.
        const double dFirst = Seconds(tRescanStart, vRecorded[999]);
        const double dLast = Seconds(vRecorded[nBlocks - 1001], vRecorded[nBlocks - 1]);
        const double dFirstCpu = vRecordedCpu[999] - dRescanStartCpu;
        const double dLastCpu = vRecordedCpu[nBlocks - 1] - vRecordedCpu[nBlocks - 1001];

        // The floor of any rescan: reading the blocks with their transactions.
        const Clock::time_point tReadStart = Clock::now();
        {
            LOCK(cs_main);
            for (CBlockIndex* pindex = pindexGenesisBlock; pindex; pindex = pindex->pnext) {
                CBlock block;
                ReadAcceptedBlockFromDisk(block, pindex);
            }
        }
        const double dRead = Seconds(tReadStart, Clock::now());

        // Each the least of five calls, in wall and in CPU time: one call that loses its
        // core on a loaded machine says nothing of the work it does.
        double dCold = 1e9, dWarm = 1e9, dColdCpu = 1e9, dWarmCpu = 1e9;
        for (int nRound = 0; nRound < 5; nRound++) {
            pwallet->MarkDirty();
            Clock::time_point t = Clock::now();
            double dCpu = ThreadCpuSeconds();
            const int64_t nBalanceCold = pwallet->GetBalance();
            dCold = std::min(dCold, Seconds(t, Clock::now()));
            dColdCpu = std::min(dColdCpu, ThreadCpuSeconds() - dCpu);
            t = Clock::now();
            dCpu = ThreadCpuSeconds();
            const int64_t nBalanceWarm = pwallet->GetBalance();
            dWarm = std::min(dWarm, Seconds(t, Clock::now()));
            dWarmCpu = std::min(dWarmCpu, ThreadCpuSeconds() - dCpu);
            if (nBalanceCold != nBalanceWarm || nBalanceCold != (int64_t)(nBlocks - nCoinbaseMaturity) * POW_BLOCK_REWARD)
                state.SkipWithError("unexpected balance");
        }

        state.counters["import_s"] = dImport;
        state.counters["rescan_s"] = dRescan;
        state.counters["rescan_over_import"] = dRescan / dImport;
        state.counters["read_blocks_s"] = dRead;
        state.counters["first1000_ms"] = dFirst * 1000;
        state.counters["last1000_ms"] = dLast * 1000;
        state.counters["balance_cold_ms"] = dCold * 1000;
        state.counters["balance_warm_ms"] = dWarm * 1000;
        state.counters["warm_over_cold"] = dWarm / dCold;
        state.counters["first1000_cpu_ms"] = dFirstCpu * 1000;
        state.counters["last1000_cpu_ms"] = dLastCpu * 1000;
        state.counters["last_over_first"] = dLast / dFirst;
        state.counters["last_over_first_cpu"] = dLastCpu / dFirstCpu;
        state.counters["warm_over_cold_cpu"] = dWarmCpu / dColdCpu;

        pwallet.reset();
        bitdb.Flush(true);
        bitdb.Close();
        pdir.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(RescanAgainstImport)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
