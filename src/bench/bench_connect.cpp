// Connecting a generated chain on the test network, where every input's signature is
// verified: 2,000 proof-of-stake blocks, each with its coinstake and 20 transactions
// spending the outputs of the block before, added through AddToBlockIndex (stake
// modifiers, index record, SetBestChain, ConnectBlock). The blocks are written to the
// block files beforehand; only filing and connecting them is timed.
//
// Proof of work is out of reach here (the test network's easiest target costs about
// 65,000 scrypt hashes per block), so the chain is proof of stake: the kernel check
// belongs to block acceptance, not to connecting, and is not part of the figure.
#include "addblock.h"
#include "bench/bench_util.h"
#include "bestchain.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "kernel.h"
#include "key.h"
#include "keystore.h"
#include "pow.h"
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

const unsigned int nTransactionsPerBlock = 20;
const unsigned int nOutputsPerFunding = 10;
const int64_t nFee = MIN_TX_FEE;
// Block times from here on earn the current stake reward.
const int64_t nTimeStart = 1700000000;

// A scratch test-network data directory holding the genesis block and a funding block
// (filed and indexed directly, as if connected: the test network's proof of work is out
// of reach), and nBlocks signed blocks written to the block files but not yet filed.
class ConnectBenchSetup
{
public:
    explicit ConnectBenchSetup(int nBlocks) : dir(CChainParams::TEST_NETWORK)
    {
        nCoinbaseMaturitySaved = nCoinbaseMaturity;
        nCoinbaseMaturity = 10; // as start-up sets it on the test network
        int64_t nTime = nTimeStart;
        SetMockTime(nTime);

        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPubKey = GetScriptForDestination(key.GetPubKey().GetID());

        LOCK(cs_main);
        {
            CTxDB txdb("cr+");
        }
        const CBlock& genesis = Params().GenesisBlock();
        unsigned int nFile = 0, nBlockPos = 0;
        WriteBlockToDisk(genesis, nFile, nBlockPos, /*fSync=*/false);
        AddToBlockIndex(genesis, nFile, nBlockPos, genesis.GetPoWHash());

        // Funding: one output per coinstake and one per transaction lane, ten outputs
        // per funding transaction so that each spend reads a transaction of common size.
        const unsigned int nOutputs = nBlocks + nTransactionsPerBlock;
        std::vector<CTransaction> vFund;
        for (unsigned int i = 0; i < nOutputs; i += nOutputsPerFunding) {
            CTransaction txFund;
            txFund.nTime = (uint32_t)nTime;
            txFund.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
            for (unsigned int n = 0; n < nOutputsPerFunding; n++)
                txFund.vout.push_back(CTxOut(1000 * COIN, scriptPubKey));
            vFund.push_back(txFund);
        }
        CTransaction coinbase;
        coinbase.nTime = (uint32_t)nTime;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << (int64_t)1 << OP_0;
        coinbase.vout.push_back(CTxOut(0, CScript() << OP_TRUE));
        std::vector<CTransaction> vtxFunding{coinbase};
        vtxFunding.insert(vtxFunding.end(), vFund.begin(), vFund.end());
        FileFundingBlock(vtxFunding, nTime);
        // Funding output i: the transaction and the output index.
        auto FundingOutput = [&](unsigned int i) { return std::make_pair(vFund[i / nOutputsPerFunding], i % nOutputsPerFunding); };

        // The chain: block k stakes funding output k and moves each lane on by one spend.
        std::vector<CTransaction> vLane;
        std::vector<unsigned int> vLaneOut;
        for (unsigned int j = 0; j < nTransactionsPerBlock; j++) {
            vLane.push_back(FundingOutput(nBlocks + j).first);
            vLaneOut.push_back(FundingOutput(nBlocks + j).second);
        }
        uint256 hashPrev = hashBestChain;
        const CBlockIndex* pindexFunding = pindexBest;
        for (int k = 0; k < nBlocks; k++) {
            nTime += nTargetSpacing;
            CBlock block;
            block.nVersion = 7;
            block.hashPrevBlock = hashPrev;
            block.nTime = (uint32_t)nTime;
            block.nBits = bnProofOfStakeLimitV2.GetCompact();

            CTransaction cb;
            cb.nTime = (uint32_t)nTime;
            cb.vin.push_back(CTxIn());
            cb.vin[0].scriptSig = CScript() << (int64_t)(pindexFunding->nHeight + 1 + k) << OP_0;
            cb.vout.push_back(CTxOut());
            cb.vout[0].SetEmpty();
            block.vtx.push_back(cb);

            const std::pair<CTransaction, unsigned int> stake = FundingOutput(k);
            CTransaction coinstake;
            coinstake.nTime = (uint32_t)nTime;
            coinstake.vin.push_back(CTxIn(stake.first.GetHash(), stake.second));
            coinstake.vout.push_back(CTxOut());
            coinstake.vout[0].SetEmpty();
            // Fees plus the current reward (every parent is after the reward switch).
            coinstake.vout.push_back(
                CTxOut(stake.first.vout[stake.second].nValue + nTransactionsPerBlock * nFee + POS_BLOCK_REWARD, scriptPubKey));
            SignSignature(keystore, stake.first, coinstake, 0);
            block.vtx.push_back(coinstake);

            for (unsigned int j = 0; j < nTransactionsPerBlock; j++) {
                CTransaction tx;
                tx.nTime = (uint32_t)nTime;
                tx.vin.push_back(CTxIn(vLane[j].GetHash(), vLaneOut[j]));
                tx.vout.push_back(CTxOut(vLane[j].vout[vLaneOut[j]].nValue - nFee, scriptPubKey));
                SignSignature(keystore, vLane[j], tx, 0);
                block.vtx.push_back(tx);
                vLane[j] = tx;
                vLaneOut[j] = 0;
            }
            block.hashMerkleRoot = block.BuildMerkleTree();
            WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false);
            vBlocks.push_back(block);
            vPos.push_back(std::make_pair(nFile, nBlockPos));
            hashPrev = block.GetHash();
        }
        SetMockTime(nTime);
    }

    ~ConnectBenchSetup()
    {
        nCoinbaseMaturity = nCoinbaseMaturitySaved;
    }

    // Writes the block, files its entry on the tip with its stake modifiers, indexes its
    // transactions and makes it the tip, storing all of it: what connecting would leave.
    void FileFundingBlock(const std::vector<CTransaction>& vtx, int64_t nTime)
    {
        CTxDB txdb("r+");
        CBlockIndex* pindex = WriteAndFileBlock(vtx, pindexBest, nTime, Params().EasiestTarget().GetCompact(), txdb);
        pindex->nCumulativeTrust = pindexBest->nCumulativeTrust + pindex->GetBlockTrust();
        uint64_t nModifier = 0;
        bool fGenerated = false;
        ComputeNextStakeModifier(pindexBest, nModifier, fGenerated);
        pindex->SetStakeModifier(nModifier, fGenerated);
        pindex->nStakeModifierV2 = ComputeStakeModifierV2(pindexBest, pindex->GetBlockHash());
        txdb.WriteBlockIndex(CDiskBlockIndex(pindex));
        txdb.WriteHashBestChain(pindex->GetBlockHash());
        pindexBest->pnext = pindex;
        pindexBest = pindex;
        hashBestChain = pindex->GetBlockHash();
        nBestHeight = pindex->nHeight;
        nBestChainTrust = pindex->nCumulativeTrust;
    }

    ScratchDataDir dir;
    int nCoinbaseMaturitySaved = 0;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPubKey;
    std::vector<CBlock> vBlocks;
    std::vector<std::pair<unsigned int, unsigned int>> vPos;
};

// One run files and connects the whole chain; the set-up is rebuilt for each run. The
// figures are taken around the connecting alone (the set-up's teardown falls inside the
// library's own timing).
void BM_ConnectChain(benchmark::State& state)
{
    const int nBlocks = (int)state.range(0);
    double dSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ConnectBenchSetup setup(nBlocks);
        GetSignatureCache().clear();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        {
            LOCK(cs_main);
            for (int k = 0; k < nBlocks; k++) {
                const CBlock& block = setup.vBlocks[k];
                if (!AddToBlockIndex(block, setup.vPos[k].first, setup.vPos[k].second, block.GetHash()) ||
                    hashBestChain != block.GetHash()) {
                    state.SkipWithError("a block did not connect");
                    return;
                }
            }
        }
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double dPerRun = dSeconds / state.iterations();
    const double nTx = (double)nBlocks * (nTransactionsPerBlock + 2);
    state.counters["blocks/s"] = nBlocks / dPerRun;
    state.counters["tx/s"] = nTx / dPerRun;
    state.counters["inputs_verified/s"] = nBlocks * (nTransactionsPerBlock + 1) / dPerRun;
}
BENCHMARK(BM_ConnectChain)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
