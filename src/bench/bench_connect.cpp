// Connecting a generated chain on the test network, where every input's signature is
// verified: proof-of-stake blocks, each with its coinstake and 20 transactions spending
// the outputs of the block before, added through AddToBlockIndex (stake modifiers, index
// record, SetBestChain, ConnectBlock). The blocks are written to the block files
// beforehand; only filing and connecting them is timed.
//
// BM_ConnectChain: 2,000 blocks of one input per transaction, on the caller's thread.
// BM_ConnectSigHeavyChain: 150 blocks of ten inputs per transaction, each input spending
// an output of a different transaction of the block before, with the script checks on
// -par threads (1: the caller's thread alone; 4; 0: one per core), all in one run, with
// the CPU time of the run and of the connecting thread beside the wall time.
// BM_ConnectSigHeavyChainWarm: the same chain on the caller's thread with every
// signature already in the signature cache, so that what remains is the connecting
// thread's own work beside the signature checks (fetching, records, the script runs up
// to the cache lookup): the part no script thread takes over.
//
// Proof of work is out of reach here (the test network's easiest target costs about
// 65,000 scrypt hashes per block), so the chain is proof of stake: the kernel check
// belongs to block acceptance, not to connecting, and is not part of the figure.
#include "addblock.h"
#include "bench/bench_util.h"
#include "bestchain.h"
#include "checkqueue.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "interpreter.h"
#include "kernel.h"
#include "key.h"
#include "keystore.h"
#include "pow.h"
#include "script.h"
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
#include <map>
#include <sys/resource.h>
#include <memory>
#include <tuple>
#include <vector>

namespace {

const unsigned int nTransactionsPerBlock = 20;
const unsigned int nOutputsPerFunding = 10;
const int64_t nFee = MIN_TX_FEE;
// Block times from here on earn the current stake reward.
const int64_t nTimeStart = 1700000000;

// The shape of a generated chain: nBlocks blocks of nLanes transactions of nInputs
// inputs and nInputs outputs. Input i of lane j spends output i of lane (j + i) mod nLanes
// in the block before, so that each transaction reads nInputs different transactions.
struct ChainShape {
    int nBlocks;
    unsigned int nLanes;
    unsigned int nInputs;
    bool operator<(const ChainShape& other) const
    {
        return std::tie(nBlocks, nLanes, nInputs) < std::tie(other.nBlocks, other.nLanes, other.nInputs);
    }
};

// A key, the funding block's transactions and the signed blocks on it. Generated once per
// shape (signing is slow) and filed anew for each run.
struct GeneratedChain {
    CKey key;
    CScript scriptPubKey;
    std::vector<CTransaction> vtxFunding;
    std::vector<CBlock> vBlocks;
    int64_t nTimeEnd = 0;
};

// The funding block on the genesis block, as WriteAndFileBlock builds it.
uint256 FundingBlockHash(const std::vector<CTransaction>& vtx)
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = Params().GenesisBlock().GetHash();
    block.nTime = (uint32_t)nTimeStart;
    block.nBits = Params().EasiestTarget().GetCompact();
    block.vtx = vtx;
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block.GetHash();
}

// Generates the chain; the test network must be selected.
std::unique_ptr<GeneratedChain> GenerateChain(const ChainShape& shape)
{
    std::unique_ptr<GeneratedChain> pchain(new GeneratedChain);
    GeneratedChain& chain = *pchain;
    CBasicKeyStore keystore;
    chain.key.MakeNewKey(true);
    keystore.AddKey(chain.key);
    chain.scriptPubKey = GetScriptForDestination(chain.key.GetPubKey().GetID());
    int64_t nTime = nTimeStart;

    // Funding: one output per coinstake and nInputs per lane, ten outputs per funding
    // transaction so that each spend reads a transaction of common size.
    const unsigned int nOutputs = shape.nBlocks + shape.nLanes * shape.nInputs;
    std::vector<CTransaction> vFund;
    for (unsigned int i = 0; i < nOutputs; i += nOutputsPerFunding) {
        CTransaction txFund;
        txFund.nTime = (uint32_t)nTime;
        txFund.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
        for (unsigned int n = 0; n < nOutputsPerFunding; n++)
            txFund.vout.push_back(CTxOut(1000 * COIN, chain.scriptPubKey));
        vFund.push_back(txFund);
    }
    CTransaction coinbase;
    coinbase.nTime = (uint32_t)nTime;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << (int64_t)1 << OP_0;
    coinbase.vout.push_back(CTxOut(0, CScript() << OP_TRUE));
    chain.vtxFunding = {coinbase};
    chain.vtxFunding.insert(chain.vtxFunding.end(), vFund.begin(), vFund.end());
    // Funding output i: the transaction and the output index.
    auto FundingOutput = [&](unsigned int i) { return std::make_pair(vFund[i / nOutputsPerFunding], i % nOutputsPerFunding); };

    // The spendable outputs of each lane: (transaction, output) per input slot.
    std::vector<std::vector<std::pair<CTransaction, unsigned int>>> vLaneIn(shape.nLanes);
    for (unsigned int j = 0; j < shape.nLanes; j++)
        for (unsigned int i = 0; i < shape.nInputs; i++)
            vLaneIn[j].push_back(FundingOutput(shape.nBlocks + j * shape.nInputs + i));

    uint256 hashPrev = FundingBlockHash(chain.vtxFunding);
    const int nFundingHeight = 1;
    for (int k = 0; k < shape.nBlocks; k++) {
        nTime += nTargetSpacing;
        CBlock block;
        block.nVersion = 7;
        block.hashPrevBlock = hashPrev;
        block.nTime = (uint32_t)nTime;
        block.nBits = bnProofOfStakeLimitV2.GetCompact();

        CTransaction cb;
        cb.nTime = (uint32_t)nTime;
        cb.vin.push_back(CTxIn());
        cb.vin[0].scriptSig = CScript() << (int64_t)(nFundingHeight + 1 + k) << OP_0;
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
            CTxOut(stake.first.vout[stake.second].nValue + shape.nLanes * nFee + POS_BLOCK_REWARD, chain.scriptPubKey));
        SignSignature(keystore, stake.first, coinstake, 0);
        block.vtx.push_back(coinstake);

        std::vector<CTransaction> vLaneTx;
        for (unsigned int j = 0; j < shape.nLanes; j++) {
            CTransaction tx;
            tx.nTime = (uint32_t)nTime;
            int64_t nValueIn = 0;
            for (const std::pair<CTransaction, unsigned int>& in : vLaneIn[j]) {
                tx.vin.push_back(CTxIn(in.first.GetHash(), in.second));
                nValueIn += in.first.vout[in.second].nValue;
            }
            const int64_t nValueOut = nValueIn - nFee;
            for (unsigned int i = 0; i < shape.nInputs; i++)
                tx.vout.push_back(CTxOut(nValueOut / shape.nInputs + (i == 0 ? nValueOut % shape.nInputs : 0), chain.scriptPubKey));
            for (unsigned int i = 0; i < shape.nInputs; i++)
                SignSignature(keystore, vLaneIn[j][i].first, tx, i);
            block.vtx.push_back(tx);
            vLaneTx.push_back(tx);
        }
        for (unsigned int j = 0; j < shape.nLanes; j++)
            for (unsigned int i = 0; i < shape.nInputs; i++)
                vLaneIn[j][i] = std::make_pair(vLaneTx[(j + i) % shape.nLanes], i);

        block.hashMerkleRoot = block.BuildMerkleTree();
        chain.vBlocks.push_back(block);
        hashPrev = block.GetHash();
    }
    chain.nTimeEnd = nTime;
    return pchain;
}

const GeneratedChain& GetChain(const ChainShape& shape)
{
    static std::map<ChainShape, std::unique_ptr<GeneratedChain>> mapChains;
    std::unique_ptr<GeneratedChain>& pchain = mapChains[shape];
    if (!pchain) {
        ScratchDataDir dir(CChainParams::TEST_NETWORK);
        pchain = GenerateChain(shape);
    }
    return *pchain;
}

// A scratch test-network data directory holding the genesis block and the chain's
// funding block (filed and indexed directly, as if connected: the test network's proof
// of work is out of reach), and the chain's blocks written to the block files but not
// yet filed.
class ConnectBenchSetup
{
public:
    explicit ConnectBenchSetup(const GeneratedChain& chainIn) : dir(CChainParams::TEST_NETWORK), chain(chainIn)
    {
        nCoinbaseMaturitySaved = nCoinbaseMaturity;
        nCoinbaseMaturity = 10; // as start-up sets it on the test network
        SetMockTime(nTimeStart);

        LOCK(cs_main);
        {
            CTxDB txdb("cr+");
        }
        const CBlock& genesis = Params().GenesisBlock();
        unsigned int nFile = 0, nBlockPos = 0;
        WriteBlockToDisk(genesis, nFile, nBlockPos, /*fSync=*/false);
        AddToBlockIndex(genesis, nFile, nBlockPos, genesis.GetPoWHash());
        FileFundingBlock(chain.vtxFunding, nTimeStart);
        for (const CBlock& block : chain.vBlocks) {
            WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false);
            vPos.push_back(std::make_pair(nFile, nBlockPos));
        }
        SetMockTime(chain.nTimeEnd);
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
    const GeneratedChain& chain;
    int nCoinbaseMaturitySaved = 0;
    std::vector<std::pair<unsigned int, unsigned int>> vPos;
};

// CPU seconds used so far by the whole process or by the calling thread alone.
double CpuSeconds(int who)
{
    struct rusage usage;
    if (getrusage(who, &usage) != 0)
        return 0;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per run spent while connecting: by every thread, and by the connecting
// thread alone (its share is what the script threads cannot take over).
struct CpuPerRun {
    double dProcess = 0;
    double dConnecting = 0;
};

// Puts every signature of the chain's blocks into the signature cache (block connection
// itself stores none).
void WarmSignatureCache(const GeneratedChain& chain)
{
    std::map<uint256, const CTransaction*> mapTx;
    for (const CTransaction& tx : chain.vtxFunding)
        mapTx[tx.GetHash()] = &tx;
    for (const CBlock& block : chain.vBlocks)
        for (const CTransaction& tx : block.vtx)
            mapTx[tx.GetHash()] = &tx;
    for (const CBlock& block : chain.vBlocks) {
        for (const CTransaction& tx : block.vtx) {
            if (tx.IsCoinBase())
                continue;
            for (unsigned int i = 0; i < tx.vin.size(); i++)
                VerifySignature(*mapTx.at(tx.vin[i].prevout.hash), tx, i, EVAL_BLOCK_FLAGS & ~EVAL_NO_CACHE_STORE, 0);
        }
    }
}

// Files and connects the whole chain once per iteration; the set-up is rebuilt for each.
// The figures are taken around the connecting alone (the set-up's teardown falls inside
// the library's own timing). Answers the seconds per run; 0 after a failure.
double ConnectChainRuns(benchmark::State& state, const ChainShape& shape, CpuPerRun* pcpu = nullptr,
                        bool fWarmSignatures = false)
{
    const GeneratedChain& chain = GetChain(shape);
    double dSeconds = 0;
    double dProcessCpu = 0;
    double dConnectingCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ConnectBenchSetup setup(chain);
        GetSignatureCache().clear();
        if (fWarmSignatures)
            WarmSignatureCache(chain);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const double dProcessStart = CpuSeconds(RUSAGE_SELF);
        const double dThreadStart = CpuSeconds(RUSAGE_THREAD);
        {
            LOCK(cs_main);
            for (size_t k = 0; k < chain.vBlocks.size(); k++) {
                const CBlock& block = chain.vBlocks[k];
                if (!AddToBlockIndex(block, setup.vPos[k].first, setup.vPos[k].second, block.GetHash()) ||
                    hashBestChain != block.GetHash()) {
                    state.SkipWithError("a block did not connect");
                    return 0;
                }
            }
        }
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dProcessCpu += CpuSeconds(RUSAGE_SELF) - dProcessStart;
        dConnectingCpu += CpuSeconds(RUSAGE_THREAD) - dThreadStart;
    }
    if (pcpu) {
        pcpu->dProcess = dProcessCpu / state.iterations();
        pcpu->dConnecting = dConnectingCpu / state.iterations();
    }
    return dSeconds / state.iterations();
}

void BM_ConnectChain(benchmark::State& state)
{
    const ChainShape shape{(int)state.range(0), nTransactionsPerBlock, 1};
    const double dPerRun = ConnectChainRuns(state, shape);
    if (dPerRun <= 0)
        return;
    const double nTx = (double)shape.nBlocks * (shape.nLanes + 2);
    state.counters["blocks/s"] = shape.nBlocks / dPerRun;
    state.counters["tx/s"] = nTx / dPerRun;
    state.counters["inputs_verified/s"] = shape.nBlocks * (shape.nLanes + 1) / dPerRun;
}
BENCHMARK(BM_ConnectChain)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// range(0): -par (0: one thread per core).
void BM_ConnectSigHeavyChain(benchmark::State& state)
{
    const ChainShape shape{150, nTransactionsPerBlock, 10};
    const int nThreads = ScriptCheckThreadsFromOption(state.range(0));
    GetChain(shape); // generated outside the threads' lifetime
    StartScriptCheckThreads(nThreads);
    CpuPerRun cpu;
    const double dPerRun = ConnectChainRuns(state, shape, &cpu);
    StopScriptCheckThreads();
    if (dPerRun <= 0)
        return;
    const double nInputs = (double)shape.nBlocks * (shape.nLanes * shape.nInputs + 1);
    state.counters["threads"] = nThreads;
    state.counters["blocks/s"] = shape.nBlocks / dPerRun;
    state.counters["inputs_verified/s"] = nInputs / dPerRun;
    // On a shared machine the wall time alone hides whether the threads got cores: the
    // CPU seconds of every thread, and of the connecting thread, per run.
    state.counters["cpu_s"] = cpu.dProcess;
    state.counters["connecting_cpu_s"] = cpu.dConnecting;
}
BENCHMARK(BM_ConnectSigHeavyChain)->ArgName("par")->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ConnectSigHeavyChainWarm(benchmark::State& state)
{
    const ChainShape shape{150, nTransactionsPerBlock, 10};
    StartScriptCheckThreads(1);
    CpuPerRun cpu;
    const double dPerRun = ConnectChainRuns(state, shape, &cpu, /*fWarmSignatures=*/true);
    if (dPerRun <= 0)
        return;
    state.counters["blocks/s"] = shape.nBlocks / dPerRun;
    state.counters["connecting_cpu_s"] = cpu.dConnecting;
}
BENCHMARK(BM_ConnectSigHeavyChainWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
