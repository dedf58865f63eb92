// Memory-pool admission: 10,000 independent pay-to-public-key-hash transactions accepted
// into an empty pool with a cold signature cache, their inputs read through the index
// and the block files; and how much of that time is ECDSA verification.
#include "bench/bench_util.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "interpreter.h"
#include "key.h"
#include "keystore.h"
#include "mempoolaccept.h"
#include "sigcache.h"
#include "sign.h"
#include "standard.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <vector>

namespace {

const unsigned int nTransactions = 10000;
// Outputs per funding transaction: the inputs come from many transactions, as they
// would in a real pool, not from one huge one.
const unsigned int nOutputsPerFunding = 10;

// A scratch regression-test data directory holding two blocks: a coinbase with one
// output per funding transaction, then the funding transactions; and the signed
// transactions that spend each funding output once.
class MempoolBenchSetup
{
public:
    MempoolBenchSetup()
    {
        SetMockTime(1700000000);

        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPubKey = GetScriptForDestination(key.GetPubKey().GetID());

        LOCK(cs_main);
        CTxDB txdb("cr+");
        const unsigned int nFunding = nTransactions / nOutputsPerFunding;
        CTransaction coinbase;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << OP_0 << OP_0;
        for (unsigned int i = 0; i < nFunding; i++)
            coinbase.vout.push_back(CTxOut(nOutputsPerFunding * COIN, scriptPubKey));
        CBlockIndex* pindex = WriteAndFileBlock({coinbase}, nullptr, GetTime(), 0x207fffff, txdb);

        std::vector<CTransaction> vFunding;
        for (unsigned int i = 0; i < nFunding; i++) {
            CTransaction tx;
            tx.vin.push_back(CTxIn(coinbase.GetHash(), i));
            for (unsigned int j = 0; j < nOutputsPerFunding; j++)
                tx.vout.push_back(CTxOut(COIN, scriptPubKey));
            vFunding.push_back(tx);
        }
        std::vector<CTransaction> vtxBlock = vFunding;
        CTransaction coinbase2 = coinbase;
        coinbase2.vin[0].scriptSig = CScript() << OP_1 << OP_1;
        coinbase2.vout.resize(1);
        vtxBlock.insert(vtxBlock.begin(), coinbase2);
        pindex = WriteAndFileBlock(vtxBlock, pindex, GetTime(), 0x207fffff, txdb);

        // Best chain: the two blocks.
        pindex->pprev->pnext = pindex;
        pindexGenesisBlock = pindex->pprev;
        pindexBest = pindex;
        nBestHeight = pindex->nHeight;
        hashBestChain = pindex->GetBlockHash();

        for (const CTransaction& txFunding : vFunding) {
            for (unsigned int j = 0; j < nOutputsPerFunding; j++) {
                CTransaction tx;
                tx.vin.push_back(CTxIn(txFunding.GetHash(), j));
                tx.vout.push_back(CTxOut(COIN - MIN_TX_FEE, scriptPubKey));
                SignSignature(keystore, txFunding, tx, 0);
                vtx.push_back(tx);
                vPrev.push_back(txFunding);
            }
        }
    }

    ScratchDataDir dir;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPubKey;
    std::vector<CTransaction> vtx;
    std::vector<CTransaction> vPrev;
};

// Accepts every transaction of the set-up once per iteration into an emptied pool; with
// fColdCache the signature cache is emptied too, otherwise it already holds every
// signature and no ECDSA verification runs at all.
void AcceptAll(benchmark::State& state, bool fColdCache)
{
    MempoolBenchSetup setup;
    if (!fColdCache) {
        LOCK(cs_main);
        for (const CTransaction& tx : setup.vtx)
            AcceptToMemoryPool(mempool, tx, false, nullptr);
    }
    double dAcceptSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mempool.clear();
        if (fColdCache)
            GetSignatureCache().clear();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        {
            LOCK(cs_main);
            for (const CTransaction& tx : setup.vtx) {
                if (!AcceptToMemoryPool(mempool, tx, false, nullptr)) {
                    state.SkipWithError("a transaction was refused");
                    return;
                }
            }
        }
        dAcceptSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The ECDSA part alone: the same signatures over the same hashes and keys.
    std::vector<uint256> vHashes;
    std::vector<std::vector<unsigned char>> vSigs;
    std::vector<CPubKey> vKeys;
    for (size_t i = 0; i < setup.vtx.size(); i++) {
        std::vector<std::vector<unsigned char>> stack;
        EvalScript(stack, setup.vtx[i].vin[0].scriptSig, setup.vtx[i], 0, 0, 0);
        std::vector<unsigned char> vchSig = stack[0];
        const int nHashType = vchSig.back();
        vchSig.pop_back();
        vSigs.push_back(vchSig);
        vKeys.push_back(CPubKey(stack[1].begin(), stack[1].end()));
        vHashes.push_back(SignatureHash(setup.vPrev[i].vout[setup.vtx[i].vin[0].prevout.n].scriptPubKey, setup.vtx[i], 0,
                                        nHashType));
    }
    const auto start = std::chrono::steady_clock::now();
    size_t nValid = 0;
    for (size_t i = 0; i < vHashes.size(); i++)
        nValid += vKeys[i].Verify(vHashes[i], vSigs[i]) ? 1 : 0;
    const double dVerifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (nValid != vHashes.size())
        state.SkipWithError("a signature did not verify");

    const double dAcceptPerRun = dAcceptSeconds / state.iterations();
    state.counters["tx/s"] = benchmark::Counter((double)nTransactions * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["us/tx"] = dAcceptPerRun * 1e6 / nTransactions;
    state.counters["ecdsa_us/tx"] = dVerifySeconds * 1e6 / nTransactions;
    if (fColdCache)
        state.counters["ecdsa_share"] = dVerifySeconds / dAcceptPerRun;
}

// The figure asked for: a cold cache, so each signature is verified once.
void BM_AcceptToMemoryPool(benchmark::State& state)
{
    AcceptAll(state, true);
}
BENCHMARK(BM_AcceptToMemoryPool)->Unit(benchmark::kMillisecond)->Iterations(3);

// Everything but ECDSA: the cold figure minus this one is the verification's share.
void BM_AcceptToMemoryPoolWarmCache(benchmark::State& state)
{
    AcceptAll(state, false);
}
BENCHMARK(BM_AcceptToMemoryPoolWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
