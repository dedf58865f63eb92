// Wallet encryption of 10,000 keys on tmpfs, taken apart: EncryptWallet on a wallet of
// 10,000 keys against one of no keys (the difference is the per-key work: encrypting,
// the "ckey" record, erasing the "key" record, inside the one transaction), with the
// new pool (-keypool 0 during encryption, a 100-key NewKeyPool timed alone afterwards),
// the derivations and the rewrite of the file timed apart; the yardstick, in the same
// run, is a bare EncryptSecret plus one "ckey" record write per key. A second benchmark
// encrypts ever larger wallets in child processes, to find the largest one Berkeley
// DB's lock limit lets the single transaction carry.
#include "bench/bench_util.h"
#include "crypter.h"
#include "key.h"
#include "random.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const SecureString PASSPHRASE("bench passphrase");

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A wallet of its own file with nKeys plain keys.
std::unique_ptr<CWallet> MakeWallet(const std::string& strFile, int nKeys)
{
    { CWalletDB walletdb(strFile, "cr+"); }
    auto pwallet = std::make_unique<CWallet>(strFile);
    pwallet->SetMaxVersion(WALLET_FEATURE_LATEST);
    LOCK(pwallet->cs_wallet);
    for (int i = 0; i < nKeys; i++)
        pwallet->GenerateNewKey();
    return pwallet;
}

void BM_WalletEncrypt(benchmark::State& state)
{
    const int nKeys = (int)state.range(0);
    double dEncryptKeys = 0, dEncryptEmpty = 0, dBare = 0, dDerive = 0, dNewPool = 0, dRewrite = 0;
    for (auto _ : state) {
        WalletScratchDir dir(false);
        mapArgs["-keypool"] = "0";
        auto pwallet = MakeWallet("keys.dat", nKeys);
        auto pwalletEmpty = MakeWallet("empty.dat", 0);

        // The yardstick: what each key needs at the least.
        {
            CKeyingMaterial vMasterKey(WALLET_CRYPTO_KEY_SIZE);
            GetRandBytes(vMasterKey.data(), WALLET_CRYPTO_KEY_SIZE);
            std::vector<CKey> vKeys(nKeys);
            std::vector<CPubKey> vPubKeys;
            for (CKey& key : vKeys) {
                key.MakeNewKey(true);
                vPubKeys.push_back(key.GetPubKey());
            }
            { CWalletDB walletdb("bare.dat", "cr+"); }
            CWalletDB walletdb("bare.dat");
            const auto start = std::chrono::steady_clock::now();
            walletdb.TxnBegin();
            for (size_t i = 0; i < vKeys.size(); i++) {
                const CKey& key = vKeys[i];
                const CPubKey& pubkey = vPubKeys[i];
                std::vector<unsigned char> vchCrypted;
                if (!EncryptSecret(vMasterKey, CKeyingMaterial(key.begin(), key.end()), pubkey.GetHash(), vchCrypted) ||
                    !walletdb.WriteCryptedKey(pubkey, vchCrypted, CKeyMetadata(0)))
                    throw std::runtime_error("bare encryption failed");
            }
            walletdb.TxnCommit();
            dBare += Seconds(start);
        }

        auto start = std::chrono::steady_clock::now();
        if (!pwalletEmpty->EncryptWallet(PASSPHRASE))
            throw std::runtime_error("EncryptWallet failed");
        dEncryptEmpty += Seconds(start);
        start = std::chrono::steady_clock::now();
        if (!pwallet->EncryptWallet(PASSPHRASE))
            throw std::runtime_error("EncryptWallet failed");
        dEncryptKeys += Seconds(start);

        // The three derivations of an encryption: one at the minimum count, two at the
        // count it settles on.
        {
            LOCK(pwallet->cs_wallet);
            const CMasterKey& kMasterKey = pwallet->mapMasterKeyRecords.begin()->second;
            CCrypter crypter;
            start = std::chrono::steady_clock::now();
            crypter.SetKeyFromPassphrase(PASSPHRASE, kMasterKey.vchKeySalt, MIN_DERIVE_ITERATIONS, 0);
            crypter.SetKeyFromPassphrase(PASSPHRASE, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations, 0);
            crypter.SetKeyFromPassphrase(PASSPHRASE, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations, 0);
            dDerive += Seconds(start);
        }
        if (!pwallet->Unlock(PASSPHRASE))
            throw std::runtime_error("Unlock failed");
        mapArgs["-keypool"] = "100";
        start = std::chrono::steady_clock::now();
        pwallet->NewKeyPool();
        dNewPool += Seconds(start);
        pwallet->Lock();
        start = std::chrono::steady_clock::now();
        CDB::Rewrite("keys.dat");
        dRewrite += Seconds(start);
        mapArgs.erase("-keypool");
    }
    const double n = state.iterations();
    const double dPerKey = (dEncryptKeys - dEncryptEmpty - dRewrite) / n / nKeys;
    const double dBarePerKey = dBare / n / nKeys;
    state.counters["encrypt_ms"] = dEncryptKeys / n * 1e3;
    state.counters["encrypt_nokeys_ms"] = dEncryptEmpty / n * 1e3;
    state.counters["derivations_ms"] = dDerive / n * 1e3;
    state.counters["newpool100_ms"] = dNewPool / n * 1e3;
    state.counters["rewrite_ms"] = dRewrite / n * 1e3;
    state.counters["per_key_us"] = dPerKey * 1e6;
    state.counters["bare_per_key_us"] = dBarePerKey * 1e6;
    state.counters["ratio"] = dPerKey / dBarePerKey;
}
BENCHMARK(BM_WalletEncrypt)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Whether a child process can encrypt a wallet of nKeys keys: the encryption ends the
// process when its transaction fails, e.g. out of Berkeley DB locks.
bool EncryptsInChild(int nKeys)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int nStatus = 3;
        try {
            WalletScratchDir dir(false);
            mapArgs["-keypool"] = "0";
            auto pwallet = MakeWallet("wallet.dat", nKeys);
            nStatus = pwallet->EncryptWallet(PASSPHRASE) ? 0 : 2;
        } catch (...) {
        }
        _exit(nStatus);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WalletEncryptLockLimit(benchmark::State& state)
{
    int nLargest = 0, nSmallestFailing = 0;
    for (auto _ : state) {
        // Doubling, then halving the gap, to about 5%.
        int nLow = 0, nHigh = 0;
        for (int n = 10000; n <= 160000; n *= 2) {
            if (EncryptsInChild(n)) {
                nLow = n;
            } else {
                nHigh = n;
                break;
            }
        }
        while (nHigh != 0 && nHigh - nLow > nHigh / 20) {
            const int nMid = (nLow + nHigh) / 2;
            (EncryptsInChild(nMid) ? nLow : nHigh) = nMid;
        }
        nLargest = nLow;
        nSmallestFailing = nHigh;
    }
    state.counters["largest_encrypted_keys"] = nLargest;
    state.counters["smallest_failing_keys"] = nSmallestFailing;
}
BENCHMARK(BM_WalletEncryptLockLimit)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
