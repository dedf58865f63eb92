// The mining and raw-transaction commands through the command table, on a
// regression-test chain with a file-backed wallet (data directory on tmpfs when there is
// one):
// - getwork calls per second between rebuilds, with an empty pool and with 1,000 pool
//   transactions in the block (targets: 5,000/s and 1,000/s);
// - getblocktemplate over a pool of 2,000 transactions: the call that builds the
//   template and the calls between rebuilds (target: under 100 ms);
// - signrawtransaction of a transaction of 100 inputs with a given key, with -par=1 and
//   with one thread per core (target: under 100 ms).
// The chain is built on the regression-test network; the work commands then run with
// the test network's parameters on a tip one second old, as on a synchronised node. The
// clock stands still, so no rebuild falls due within a run.
#include "bench/bench_chain_util.h"
#include "bench/bench_util.h"
#include "base58.h"
#include "json.h"
#include "miner.h"
#include "net.h"
#include "rpcserver.h"
#include "sign.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace bench_chain;
using namespace json;

typedef std::chrono::steady_clock Clock;

CCriticalSection* MainWalletLock()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

// The node's wallet as start-up leaves it, one peer, and the test network's parameters.
class MiningNode
{
public:
    explicit MiningNode(BenchNode& node) : peer(INVALID_SOCKET, CAddress(CService("10.0.0.1", 17867)))
    {
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        wallet = std::make_unique<CWallet>("wallet.dat");
        wallet->SetMaxVersion(WALLET_FEATURE_LATEST);
        {
            LOCK(wallet->cs_wallet);
            wallet->AddKeyPubKey(node.key, node.key.GetPubKey());
        }
        pwalletMain = wallet.get();
        SetRPCWalletLock(&MainWalletLock);
        InitRPCMining();
        LOCK(cs_vNodes);
        vNodes.push_back(&peer);
    }
    ~MiningNode()
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        ResetRPCMiningForTests();
        ShutdownRPCMining();
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        wallet.reset();
    }

    // After the chain is built: past its download window. The test network's data
    // directory is made a link to the regression-test one, where the block files are.
    static void LeaveInitialDownload()
    {
        const boost::filesystem::path pathRegTest = GetDataDir(true);
        SelectParams(CChainParams::TEST_NETWORK);
        const boost::filesystem::path pathTestNet = GetDataDir(true);
        boost::filesystem::remove(pathTestNet);
        boost::filesystem::create_directory_symlink(pathRegTest, pathTestNet);
        LOCK(cs_main);
        SetMockTime(pindexBest->GetBlockTime() + 1);
    }

    CNode peer;
    std::unique_ptr<CWallet> wallet;
};

void GetworkBetweenRebuilds(benchmark::State& state)
{
    const int nPool = (int)state.range(0);
    BenchNode node;
    mapArgs["-blockmaxsize"] = "999000";
    FanOut fan;
    try {
        fan = MineFanOut(node, std::max(nPool, 1), 100);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FillPool(node, fan, nPool);
    MiningNode mining(node);
    MiningNode::LeaveInitialDownload();

    // The first call builds the block.
    tableRPC.execute("getwork", Array());
    if (nLastBlockTx != (uint64_t)nPool) {
        state.SkipWithError("the block does not hold the pool");
        return;
    }
    int64_t nCalls = 0;
    const Clock::time_point t0 = Clock::now();
    for (auto _ : state) {
        Value unit = tableRPC.execute("getwork", Array());
        benchmark::DoNotOptimize(unit);
        nCalls++;
    }
    const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["calls_per_s"] = nCalls / dSeconds;
    state.counters["block_tx"] = (double)nLastBlockTx.load();
}
BENCHMARK(GetworkBetweenRebuilds)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void GetBlockTemplateOfLargePool(benchmark::State& state)
{
    const int nPool = 2000;
    BenchNode node;
    mapArgs["-blockmaxsize"] = "999000";
    // Parents of 100 outputs each, as pool transactions' parents are small.
    FanOut fan;
    try {
        fan = MineFanOut(node, nPool, 100);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FillPool(node, fan, nPool);
    MiningNode mining(node);
    MiningNode::LeaveInitialDownload();

    const Clock::time_point tBuild = Clock::now();
    const Value first = tableRPC.execute("getblocktemplate", Array());
    state.counters["build_ms"] = 1000 * std::chrono::duration<double>(Clock::now() - tBuild).count();
    state.counters["tx"] = (double)find_value(first.get_obj(), "transactions").get_array().size();
    for (auto _ : state) {
        Value tmpl = tableRPC.execute("getblocktemplate", Array());
        benchmark::DoNotOptimize(tmpl);
    }
}
BENCHMARK(GetBlockTemplateOfLargePool)->Iterations(10)->Unit(benchmark::kMillisecond);

// CPU seconds of every thread of the process: the command's helper threads included.
double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// range(0): -par (1: the caller's thread alone; 0: one thread per core).
void SignRawTransactionOf100Inputs(benchmark::State& state)
{
    const int nInputs = 100;
    BenchNode node;
    FanOut fan;
    try {
        fan = MineFanOut(node, nInputs);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const CTransaction& txFan = fan.vtx[0];
    CTransaction tx;
    for (int i = 0; i < nInputs; i++)
        tx.vin.push_back(CTxIn(txFan.GetHash(), i));
    tx.vout.push_back(CTxOut(nInputs * 99 * COIN, node.scriptKey));
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << tx;
    const Array params{Value(HexStr(ss.begin(), ss.end())), Value(), Value(Array{Value(CTovisanSecret(node.key).ToString())})};

    const int nThreads = ScriptCheckThreadsFromOption(state.range(0));
    StartScriptCheckThreads(nThreads);
    // The bare signing (and its verification) of the same inputs, taking turns.
    double dCommand = 0, dBare = 0, dCommandCpu = 0, dCommandProcessCpu = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const double dCpu0 = ThreadCpuSeconds();
        const double dProcessCpu0 = ProcessCpuSeconds();
        const Value result = tableRPC.execute("signrawtransaction", params);
        dCommandCpu += ThreadCpuSeconds() - dCpu0;
        dCommandProcessCpu += ProcessCpuSeconds() - dProcessCpu0;
        const Clock::time_point t1 = Clock::now();
        CTransaction txBare = tx;
        for (int i = 0; i < nInputs; i++)
            SignSignature(node.keystore, txFan, txBare, i);
        const Clock::time_point t2 = Clock::now();
        dCommand += std::chrono::duration<double>(t1 - t0).count();
        dBare += std::chrono::duration<double>(t2 - t1).count();
        if (!find_value(result.get_obj(), "complete").get_bool())
            state.SkipWithError("not signed");
    }
    StopScriptCheckThreads();
    state.counters["threads"] = nThreads;
    state.counters["command_ms"] = 1000 * dCommand / state.iterations();
    state.counters["bare_sign_ms"] = 1000 * dBare / state.iterations();
    // The calling thread's CPU time, and that of every thread while the command ran.
    state.counters["command_cpu_ms"] = 1000 * dCommandCpu / state.iterations();
    state.counters["command_all_cpu_ms"] = 1000 * dCommandProcessCpu / state.iterations();
}
BENCHMARK(SignRawTransactionOf100Inputs)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
