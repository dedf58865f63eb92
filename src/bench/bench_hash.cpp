// Hashes the node computes for every header, transaction and key: the block hash
// (scrypt), double SHA-256, Hash160 and HMAC-SHA512. The OpenSSL baselines run in the
// same program so that the ratios come from one run on one machine.
#include "hash.h"
#include "scrypt.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace {

struct Header80 {
    unsigned char data[80];
    Header80()
    {
        for (int i = 0; i < 80; i++)
            data[i] = (unsigned char)(i * 7 + 1);
    }
};

} // namespace

// The proof-of-work hash of one block header.
static void BM_ScryptBlockhash(benchmark::State& state)
{
    Header80 header;
    for (auto _ : state) {
        const uint256 h = scrypt_blockhash(header.data);
        benchmark::DoNotOptimize(h);
        header.data[76]++; // a new nonce each time
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScryptBlockhash);

// OpenSSL's own scrypt with the same parameters and input: the baseline.
static void BM_OpenSSLScrypt(benchmark::State& state)
{
    Header80 header;
    unsigned char out[32];
    for (auto _ : state) {
        if (EVP_PBE_scrypt((const char*)header.data, 80, header.data, 80, 1024, 1, 1, 0, out, sizeof(out)) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(out);
        header.data[76]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLScrypt);

static void BM_Hash80(benchmark::State& state)
{
    Header80 header;
    for (auto _ : state) {
        const uint256 h = Hash(header.data, header.data + 80);
        benchmark::DoNotOptimize(h);
        header.data[76]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Hash80);

// Bare SHA256_Init/Update/Final twice over the same 80 bytes: Hash's baseline.
static void BM_BareSha256Twice80(benchmark::State& state)
{
    Header80 header;
    unsigned char hash1[32], hash2[32];
    for (auto _ : state) {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, header.data, 80);
        SHA256_Final(hash1, &ctx);
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, hash1, 32);
        SHA256_Final(hash2, &ctx);
        benchmark::DoNotOptimize(hash2);
        header.data[76]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSha256Twice80);

static void BM_Hash1MB(benchmark::State& state)
{
    std::vector<unsigned char> data(1000000, 0x5a);
    for (auto _ : state) {
        const uint256 h = Hash(data.begin(), data.end());
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Hash1MB);

// A compressed public key's identifier.
static void BM_Hash160(benchmark::State& state)
{
    std::vector<unsigned char> pubkey(33, 0x02);
    for (auto _ : state) {
        const uint160 h = Hash160(pubkey);
        benchmark::DoNotOptimize(h);
        pubkey[1]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Hash160);

// One extended-key derivation step: a 32-byte chain code keys HMAC-SHA512 over 37 bytes.
static void BM_HmacSha512(benchmark::State& state)
{
    unsigned char key[32], data[37], mac[64];
    for (int i = 0; i < 32; i++)
        key[i] = (unsigned char)i;
    for (int i = 0; i < 37; i++)
        data[i] = (unsigned char)(3 * i);
    for (auto _ : state) {
        HMAC_SHA512_CTX ctx;
        HMAC_SHA512_Init(&ctx, key, sizeof(key));
        HMAC_SHA512_Update(&ctx, data, sizeof(data));
        HMAC_SHA512_Final(mac, &ctx);
        benchmark::DoNotOptimize(mac);
        data[0]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HmacSha512);
