// Loading the wallet file: CWalletDB::LoadWallet of a file of 100,000 transactions against
// a bare cursor scan that decodes the same records (type, hash, CWalletTx) in the same
// run, with the heap each loaded transaction takes; and LoadWallet of a file of 10,000
// keys with their metadata against CKey::Load of the same keys alone. Argument 0 puts the
// data directory on tmpfs (/dev/shm), 1 on the disk (the temporary directory).
#include "bench/bench_util.h"
#include "db.h"
#include "key.h"
#include "test/wallettx_test_util.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes of heap in use (glibc's count of allocated chunks).
size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

const int nTxRecords = 100000;

// The file of nTxRecords transactions, each with its order position (so that loading
// reorders nothing) and "orderposnext".
void WriteTxFile()
{
    CWalletDB walletdb("wallet.dat", "cr+");
    for (int i = 0; i < nTxRecords; i++) {
        CWalletTx wtx = NumberedTx(i);
        wtx.nOrderIndex = i;
        if (!walletdb.WriteTx(wtx.GetHash(), wtx))
            throw std::runtime_error("WriteTx failed");
    }
    walletdb.WriteOrderPosNext(nTxRecords);
}

// One cursor pass over the file decoding every "tx" record into a map of wallet
// transactions, as loading does, without the wallet around it.
size_t BareScan()
{
    std::map<uint256, CWalletTx> mapTx;
    CWalletDB walletdb("wallet.dat", "r");
    Dbc* pcursor = walletdb.GetCursor();
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        if (walletdb.ReadAtCursor(pcursor, ssKey, ssValue, DB_NEXT) != 0)
            break;
        std::string strType;
        ssKey >> strType;
        if (strType != "tx")
            continue;
        uint256 hash;
        ssKey >> hash;
        ssValue >> mapTx[hash];
    }
    pcursor->close();
    return mapTx.size();
}

void BM_LoadWalletTransactions(benchmark::State& state)
{
    WalletScratchDir dir(state.range(0) == 1);
    WriteTxFile();
    double nLoad = 0, nBare = 0, nHeapPerTx = 0;
    int nRound = 0;
    for (auto _ : state) {
        // The two ways take turns going first.
        for (int nWay = 0; nWay < 2; nWay++) {
            if ((nWay == 0) == (nRound % 2 == 0)) {
                const size_t nHeapBefore = HeapInUse();
                const auto start = std::chrono::steady_clock::now();
                auto pwallet = std::make_unique<CWallet>("wallet.dat");
                CWalletDB walletdb("wallet.dat", "cr+");
                if (walletdb.LoadWallet(pwallet.get()) != WALLET_LOAD_OK || pwallet->mapWallet.size() != (size_t)nTxRecords)
                    state.SkipWithError("LoadWallet failed");
                nLoad += Seconds(start);
                nHeapPerTx += (double)(HeapInUse() - nHeapBefore) / nTxRecords;
            } else {
                const auto start = std::chrono::steady_clock::now();
                if (BareScan() != (size_t)nTxRecords)
                    state.SkipWithError("scan failed");
                nBare += Seconds(start);
            }
        }
        nRound++;
    }
    state.counters["load_ms"] = nLoad / nRound * 1e3;
    state.counters["scan_ms"] = nBare / nRound * 1e3;
    state.counters["load/scan"] = nLoad / nBare;
    state.counters["heap_bytes/tx"] = nHeapPerTx / nRound;
}
BENCHMARK(BM_LoadWalletTransactions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

const int nKeyRecords = 10000;

struct KeyPair {
    CPrivKey privkey;
    CPubKey pubkey;
};

const std::vector<KeyPair>& GetKeys()
{
    static std::vector<KeyPair> vKeys;
    if (!vKeys.empty())
        return vKeys;
    for (int i = 0; i < nKeyRecords; i++) {
        CKey key;
        key.MakeNewKey(true);
        vKeys.push_back({key.GetPrivKey(), key.GetPubKey()});
    }
    return vKeys;
}

void BM_LoadWalletKeys(benchmark::State& state)
{
    const std::vector<KeyPair>& vKeys = GetKeys();
    WalletScratchDir dir(state.range(0) == 1);
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        for (const KeyPair& k : vKeys)
            if (!walletdb.WriteKey(k.pubkey, k.privkey, CKeyMetadata(1700000000)))
                throw std::runtime_error("WriteKey failed");
    }
    double nLoad = 0, nKeyLoad = 0;
    int nRound = 0;
    for (auto _ : state) {
        for (int nWay = 0; nWay < 2; nWay++) {
            if ((nWay == 0) == (nRound % 2 == 0)) {
                const auto start = std::chrono::steady_clock::now();
                auto pwallet = std::make_unique<CWallet>("wallet.dat");
                CWalletDB walletdb("wallet.dat", "cr+");
                if (walletdb.LoadWallet(pwallet.get()) != WALLET_LOAD_OK)
                    state.SkipWithError("LoadWallet failed");
                nLoad += Seconds(start);
            } else {
                // The stored check hash lets loading skip the key's own check, as here.
                const auto start = std::chrono::steady_clock::now();
                for (const KeyPair& k : vKeys) {
                    CKey key;
                    if (!key.Load(k.privkey, k.pubkey, true))
                        state.SkipWithError("CKey::Load failed");
                    benchmark::DoNotOptimize(key);
                }
                nKeyLoad += Seconds(start);
            }
        }
        nRound++;
    }
    state.counters["load_ms"] = nLoad / nRound * 1e3;
    state.counters["ckey_load_ms"] = nKeyLoad / nRound * 1e3;
    state.counters["beyond_ckey_load"] = (nLoad - nKeyLoad) / nKeyLoad;
}
BENCHMARK(BM_LoadWalletKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
