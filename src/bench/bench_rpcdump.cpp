// The wallet dump file over RPC: dumpwallet of an unlocked encrypted wallet of 10,000
// keys, then importwallet of that file into a fresh wallet on a regression-test chain of
// 200 blocks that pay one of the keys. The import's rescan is timed again on its own
// (the same start block, nothing new to record) to give its share of the import. The
// second argument is -par: the import derives public keys on as many threads as the
// node's script threads (0: one a core), started here as start-up would.
#include "bench/bench_util.h"
#include "chain.h"
#include "json.h"
#include "main.h"
#include "rpcserver.h"
#include "script.h"
#include "standard.h"
#include "txvalidation.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <vector>
#include <stdexcept>

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of every thread of the process: the import derives public keys on threads
// of its own.
double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void RunLocked(json::Value (*handler)(const json::Array&, bool), const json::Array& params)
{
    LOCK2(cs_main, pwalletMain->cs_wallet);
    handler(params, false);
}

void BM_DumpAndImportWallet(benchmark::State& state)
{
    const int nKeys = (int)state.range(0);
    const int nScriptThreads = ScriptCheckThreadsFromOption(state.range(1));
    state.counters["threads"] = nScriptThreads;
    StartScriptCheckThreads(nScriptThreads);
    const int nBlocks = 200;
    const uint32_t nTimeFirst = 1700000000;
    double dDump = 0, dImport = 0, dRescan = 0, dSetUp = 0, dPubKey = 0, dAdd = 0;
    double dImportCpu = 0, dImportProcessCpu = 0, dRescanCpu = 0;
    for (auto _ : state) {
        const auto startSetUp = std::chrono::steady_clock::now();
        ScratchDataDir dir(CChainParams::REGTEST_NETWORK, /*fTmpfs=*/true);
        StartRegTestNode(dir.path, nTimeFirst);
        mapArgs["-keypool"] = "0";

        { CWalletDB walletdb("a.dat", "cr+"); }
        auto walletA = std::make_unique<CWallet>("a.dat");
        walletA->SetMaxVersion(WALLET_FEATURE_LATEST);
        CPubKey pubkeyPaid;
        {
            LOCK(walletA->cs_wallet);
            for (int i = 0; i < nKeys; i++)
                pubkeyPaid = walletA->GenerateNewKey();
        }
        MineRegTestChain(nBlocks, GetScriptForDestination(pubkeyPaid.GetID()), nTimeFirst);
        if (!walletA->EncryptWallet(SecureString("bench passphrase")) ||
            !walletA->Unlock(SecureString("bench passphrase")))
            throw std::runtime_error("encryption failed");
        dSetUp += Seconds(startSetUp);

        const std::string strDump = (dir.path / "dump.txt").string();
        pwalletMain = walletA.get();
        auto start = std::chrono::steady_clock::now();
        RunLocked(&dumpwallet, json::Array{json::Value(strDump)});
        dDump += Seconds(start);

        { CWalletDB walletdb("b.dat", "cr+"); }
        auto walletB = std::make_unique<CWallet>("b.dat");
        walletB->SetMaxVersion(WALLET_FEATURE_LATEST);
        pwalletMain = walletB.get();
        start = std::chrono::steady_clock::now();
        double dCpu = ThreadCpuSeconds();
        const double dProcessCpu = ProcessCpuSeconds();
        RunLocked(&importwallet, json::Array{json::Value(strDump)});
        dImport += Seconds(start);
        dImportCpu += ThreadCpuSeconds() - dCpu;
        dImportProcessCpu += ProcessCpuSeconds() - dProcessCpu;

        // The start block importwallet chose: two hours before the earliest key time.
        {
            LOCK2(cs_main, walletB->cs_wallet);
            CBlockIndex* pindex = pindexBest;
            while (pindex->pprev && pindex->nTime > walletB->nFirstKeyTime - RESCAN_KEY_TIME_MARGIN)
                pindex = pindex->pprev;
            int nUnread = 0;
            start = std::chrono::steady_clock::now();
            dCpu = ThreadCpuSeconds();
            walletB->ScanForWalletTransactions(pindex, false, nUnread);
            dRescan += Seconds(start);
            dRescanCpu += ThreadCpuSeconds() - dCpu;
            if (walletB->mapWallet.size() != (size_t)nBlocks)
                throw std::runtime_error("the import did not find the payments");
        }
        // Where an imported key's time goes: the key from its text with its public key
        // (one curve multiplication), and the wallet's add (the "key" record holds the
        // DER form, which derives the public point again, written through a handle of
        // its own).
        {
            std::vector<CKey> vKeys;
            std::vector<CPubKey> vPubKeys;
            {
                LOCK(walletA->cs_wallet);
                std::set<CKeyID> setIds;
                walletA->GetKeys(setIds);
                for (const CKeyID& id : setIds) {
                    CKey k;
                    walletA->GetKey(id, k);
                    vKeys.push_back(k);
                }
            }
            start = std::chrono::steady_clock::now();
            for (const CKey& k : vKeys)
                vPubKeys.push_back(k.GetPubKey());
            dPubKey += Seconds(start);
            { CWalletDB walletdb("c.dat", "cr+"); }
            auto walletC = std::make_unique<CWallet>("c.dat");
            walletC->SetMaxVersion(WALLET_FEATURE_LATEST);
            start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < vKeys.size(); i++)
                walletC->AddKeyPubKey(vKeys[i], vPubKeys[i]);
            dAdd += Seconds(start);
        }
        pwalletMain = nullptr;
        walletB.reset();
        walletA.reset();
        bitdb.Flush(true);
        bitdb.Close();
        mapArgs.erase("-keypool");
    }
    StopScriptCheckThreads();
    const double n = (double)state.iterations();
    state.counters["setup_s"] = dSetUp / n;
    state.counters["dump_s"] = dDump / n;
    state.counters["dump_keys_per_s"] = nKeys * n / dDump;
    state.counters["import_s"] = dImport / n;
    state.counters["import_keys_per_s"] = nKeys * n / (dImport - dRescan);
    state.counters["rescan_s"] = dRescan / n;
    state.counters["rescan_share"] = dRescan / dImport;
    state.counters["import_cpu_s"] = dImportCpu / n;
    state.counters["import_less_rescan_cpu_s"] = (dImportCpu - dRescanCpu) / n;
    state.counters["import_process_cpu_s"] = dImportProcessCpu / n;
    state.counters["pubkey_us_per_key"] = dPubKey * 1e6 / (nKeys * n);
    state.counters["add_us_per_key"] = dAdd * 1e6 / (nKeys * n);
}
BENCHMARK(BM_DumpAndImportWallet)->Args({10000, 0})->Args({10000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
