/*
 * Times ECDSA signing, verification and public-key recovery through the key classes, with
 * OpenSSL's own verification as a baseline. Each benchmark builds the fixed key, and where it
 * verifies or recovers also the signature, before its loop, so that only the operation itself is
 * timed. All of them work on one hash computed at start-up and finish by calling SetRate.
 */
#include "key.h"

#include <benchmark/benchmark.h>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <vector>

namespace {

// kIsRate divides the count by the measured time: 10,000 passes in 2 seconds show as 5,000. Call
// it after the loop, when the iteration count is final.
void SetRate(benchmark::State& state)
{
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The secret is the same for both flags; only the public key's encoding differs, 33 bytes
// compressed and 65 uncompressed.
CKey FixedKey(bool fCompressed)
{
    CKey key;
    std::vector<unsigned char> secret(32, 0x42);
    key.SetFromSecret(secret.begin(), secret.end(), fCompressed);
    return key;
}

const uint256 hashBench = Hash(strMessageMagic.begin(), strMessageMagic.end());

void BM_KeySign(benchmark::State& state)
{
    const CKey key = FixedKey(true);
    std::vector<unsigned char> sig;
    for (auto _ : state)
        benchmark::DoNotOptimize(key.Sign(hashBench, sig));
    SetRate(state);
}
BENCHMARK(BM_KeySign);

// CPubKey::Verify parses the encoded key on every call; the argument is the compressed
// flag.
void BM_PubKeyVerify(benchmark::State& state)
{
    const CKey key = FixedKey(state.range(0) != 0);
    const CPubKey pubkey = key.GetPubKey();
    std::vector<unsigned char> sig;
    key.Sign(hashBench, sig);
    for (auto _ : state) {
        if (!pubkey.Verify(hashBench, sig))
            state.SkipWithError("verification failed");
    }
    SetRate(state);
}
BENCHMARK(BM_PubKeyVerify)->Arg(1)->Arg(0);

// The floor for the one above: the library's verification on a key object built once.
void BM_BareECDSAVerify(benchmark::State& state)
{
    const CKey key = FixedKey(state.range(0) != 0);
    const CPubKey pubkey = key.GetPubKey();
    std::vector<unsigned char> sig;
    key.Sign(hashBench, sig);
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    const unsigned char* p = pubkey.begin();
    // Needs the curve already set on pkey, and advances p past the bytes it reads, which is why p
    // is a separate pointer.
    o2i_ECPublicKey(&pkey, &p, pubkey.size());
    for (auto _ : state) {
        // 1 means valid, 0 invalid and -1 an error, so comparing with 1 catches both failures.
        if (ECDSA_verify(0, hashBench.begin(), 32, sig.data(), (int)sig.size(), pkey) != 1)
            state.SkipWithError("verification failed");
    }
    EC_KEY_free(pkey);
    SetRate(state);
}
BENCHMARK(BM_BareECDSAVerify)->Arg(1)->Arg(0);

void BM_KeySignCompact(benchmark::State& state)
{
    const CKey key = FixedKey(true);
    std::vector<unsigned char> sig;
    for (auto _ : state)
        benchmark::DoNotOptimize(key.SignCompact(hashBench, sig));
    SetRate(state);
}
BENCHMARK(BM_KeySignCompact);

void BM_PubKeyRecoverCompact(benchmark::State& state)
{
    const CKey key = FixedKey(true);
    std::vector<unsigned char> sig;
    key.SignCompact(hashBench, sig);
    CPubKey pubkey;
    for (auto _ : state) {
        if (!pubkey.RecoverCompact(hashBench, sig))
            state.SkipWithError("recovery failed");
    }
    SetRate(state);
}
BENCHMARK(BM_PubKeyRecoverCompact);

} // namespace
