// Script verification and signature hashing: a pay-to-public-key-hash input verified with
// the signature cache cold (every run verifies the ECDSA signature) and warm (the run is
// answered by the cache), and SignatureHash over transactions of 1, 10 and 100 inputs.
#include "core.h"
#include "interpreter.h"
#include "key.h"
#include "script.h"
#include "sigcache.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void SetRate(benchmark::State& state)
{
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

CKey FixedKey()
{
    CKey key;
    const std::vector<unsigned char> secret(32, 0x42);
    key.SetFromSecret(secret.begin(), secret.end(), true);
    return key;
}

// A transaction spending a pay-to-public-key-hash output, signed; nInputs inputs and two
// outputs, as a wallet payment with change looks.
struct P2PKHSpend {
    CTransaction txFrom;
    CTransaction txTo;

    explicit P2PKHSpend(int nInputs)
    {
        const CKey key = FixedKey();
        const CPubKey pubkey = key.GetPubKey();
        CScript scriptPubKey;
        scriptPubKey << OP_DUP << OP_HASH160 << pubkey.GetID() << OP_EQUALVERIFY << OP_CHECKSIG;
        txFrom.vin.push_back(CTxIn(uint256(1), 0));
        for (int i = 0; i < nInputs; i++)
            txFrom.vout.push_back(CTxOut(COIN, scriptPubKey));
        for (int i = 0; i < nInputs; i++)
            txTo.vin.push_back(CTxIn(txFrom.GetHash(), i));
        txTo.vout.push_back(CTxOut(nInputs * COIN / 2, scriptPubKey));
        txTo.vout.push_back(CTxOut(nInputs * COIN / 3, scriptPubKey));
        for (int i = 0; i < nInputs; i++) {
            std::vector<unsigned char> vchSig;
            key.Sign(SignatureHash(scriptPubKey, txTo, i, HASHTYPE_ALL), vchSig);
            vchSig.push_back(HASHTYPE_ALL);
            txTo.vin[i].scriptSig = CScript() << vchSig << std::vector<unsigned char>(pubkey.begin(), pubkey.end());
        }
    }
};

// Cold: the block-connection flags store nothing, so every run verifies the signature.
void BM_VerifyP2PKHColdCache(benchmark::State& state)
{
    const P2PKHSpend spend(1);
    GetSignatureCache().clear();
    for (auto _ : state) {
        if (!VerifySignature(spend.txFrom, spend.txTo, 0, EVAL_BLOCK_FLAGS, 0))
            state.SkipWithError("verification failed");
    }
    SetRate(state);
}
BENCHMARK(BM_VerifyP2PKHColdCache);

// Warm: verified once with the memory-pool flags, then answered from the cache.
void BM_VerifyP2PKHWarmCache(benchmark::State& state)
{
    const P2PKHSpend spend(1);
    GetSignatureCache().clear();
    VerifySignature(spend.txFrom, spend.txTo, 0, EVAL_STANDARD_FLAGS, 0);
    for (auto _ : state) {
        if (!VerifySignature(spend.txFrom, spend.txTo, 0, EVAL_BLOCK_FLAGS, 0))
            state.SkipWithError("verification failed");
    }
    SetRate(state);
}
BENCHMARK(BM_VerifyP2PKHWarmCache);

void BM_SignatureHash(benchmark::State& state)
{
    const P2PKHSpend spend((int)state.range(0));
    const CScript scriptCode = spend.txFrom.vout[0].scriptPubKey;
    for (auto _ : state)
        benchmark::DoNotOptimize(SignatureHash(scriptCode, spend.txTo, 0, HASHTYPE_ALL));
    SetRate(state);
}
BENCHMARK(BM_SignatureHash)->Arg(1)->Arg(10)->Arg(100);

} // namespace
