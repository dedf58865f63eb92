// The key pool: TopUpKeyPool making 1,000 compressed keys in a file-backed wallet against
// bare key generation (CKey::MakeNewKey and GetPubKey) in the same run, with where the
// difference goes: the wallet's work in memory (a memory-only wallet's GenerateNewKey),
// the private key's stored form (CKey::GetPrivKey, which derives the public key again),
// the records of a pool key ("keymeta", "key", "pool") written through one handle as the
// top-up writes them, and the same records with the key written through a handle of its
// own that checkpoints the file when it closes, as a key made outside a top-up is.
// Argument 0 puts the data directory on tmpfs (/dev/shm), 1 on the disk (the temporary
// directory).
#include "bench/bench_util.h"
#include "key.h"
#include "sync.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

const int nKeys = 1000;
// The ways take turns chunk by chunk, so that all see the same load of the machine.
const int nChunk = 100;

enum Way { BARE, TOPUP, MEMORY, PRIVKEY, WRITES_ONE_HANDLE, WRITES_HANDLE_PER_KEY, WAYS };

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WalletTopUpKeyPool(benchmark::State& state)
{
    double vSeconds[WAYS] = {};
    for (auto _ : state) {
        WalletScratchDir dir(state.range(0) == 1);
        {
            CWalletDB walletdb("wallet.dat", "cr+");
            CWalletDB walletdbWrites("writes.dat", "cr+");
            CWalletDB walletdbPerKey("perkey.dat", "cr+");
        }
        CWallet wallet("wallet.dat");
        CWallet walletMemory;
        for (CWallet* pwallet : {&wallet, &walletMemory}) {
            pwallet->SetMaxVersion(WALLET_FEATURE_LATEST);
            pwallet->SetMinVersion(WALLET_FEATURE_COMPRESSED_KEYS);
        }
        // Keys in their stored forms for the ways that only write, made outside the clock.
        std::vector<CKey> vKeys(nKeys);
        std::vector<CPubKey> vPubKeys;
        std::vector<CPrivKey> vPrivKeys;
        for (CKey& key : vKeys) {
            key.MakeNewKey(true);
            vPubKeys.push_back(key.GetPubKey());
            vPrivKeys.push_back(key.GetPrivKey());
        }
        CWalletDB walletdbWrites("writes.dat");
        CWalletDB walletdbPool("perkey.dat");

        for (int nFirst = 0; nFirst < nKeys; nFirst += nChunk) {
            for (int nTurn = 0; nTurn < WAYS; nTurn++) {
                const Way way = (Way)((nTurn + nFirst / nChunk) % WAYS);
                const auto start = std::chrono::steady_clock::now();
                switch (way) {
                case BARE:
                    for (int i = 0; i < nChunk; i++) {
                        CKey key;
                        key.MakeNewKey(true);
                        benchmark::DoNotOptimize(key.GetPubKey());
                    }
                    break;
                case TOPUP:
                    // The pool grows by nChunk entries to nFirst + nChunk.
                    if (!wallet.TopUpKeyPool(nFirst + nChunk - 1))
                        throw std::runtime_error("TopUpKeyPool failed");
                    break;
                case MEMORY: {
                    LOCK(walletMemory.cs_wallet);
                    for (int i = 0; i < nChunk; i++)
                        benchmark::DoNotOptimize(walletMemory.GenerateNewKey());
                    break;
                }
                case PRIVKEY:
                    for (int i = nFirst; i < nFirst + nChunk; i++)
                        benchmark::DoNotOptimize(vKeys[i].GetPrivKey());
                    break;
                case WRITES_ONE_HANDLE:
                    for (int i = nFirst; i < nFirst + nChunk; i++) {
                        if (!walletdbWrites.WriteKey(vPubKeys[i], vPrivKeys[i], CKeyMetadata(GetTime())) ||
                            !walletdbWrites.WritePool(i + 1, CKeyPool(vPubKeys[i])))
                            throw std::runtime_error("write failed");
                    }
                    break;
                case WRITES_HANDLE_PER_KEY:
                    for (int i = nFirst; i < nFirst + nChunk; i++) {
                        if (!CWalletDB("perkey.dat").WriteKey(vPubKeys[i], vPrivKeys[i], CKeyMetadata(GetTime())) ||
                            !walletdbPool.WritePool(i + 1, CKeyPool(vPubKeys[i])))
                            throw std::runtime_error("write failed");
                    }
                    break;
                case WAYS:
                    break;
                }
                vSeconds[way] += Seconds(start);
            }
        }
        if (wallet.setKeyPool.size() != (size_t)nKeys)
            throw std::runtime_error("the pool does not hold the keys made");
    }
    const double nCount = (double)nKeys * state.iterations();
    state.counters["bare_keys/s"] = nCount / vSeconds[BARE];
    state.counters["topup_keys/s"] = nCount / vSeconds[TOPUP];
    state.counters["rate_ratio"] = vSeconds[BARE] / vSeconds[TOPUP];
    state.counters["bare_us/key"] = vSeconds[BARE] / nCount * 1e6;
    state.counters["topup_us/key"] = vSeconds[TOPUP] / nCount * 1e6;
    state.counters["memwallet_us/key"] = vSeconds[MEMORY] / nCount * 1e6;
    state.counters["privkey_us/key"] = vSeconds[PRIVKEY] / nCount * 1e6;
    state.counters["writes_1handle_us/key"] = vSeconds[WRITES_ONE_HANDLE] / nCount * 1e6;
    state.counters["writes_handle_per_key_us/key"] = vSeconds[WRITES_HANDLE_PER_KEY] / nCount * 1e6;
}
BENCHMARK(BM_WalletTopUpKeyPool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
