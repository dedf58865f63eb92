// Staking and block assembly on a regression-test chain (data directory on tmpfs when
// there is one):
// - CreateCoinStake over 1,000 stakeable outputs at a step where none has a kernel,
//   against the 1,000 bare CheckKernel calls it makes, taking turns in the same run
//   (target: at most 1.2 times);
// - CreateNewBlock with -blockmaxsize at its maximum over a pool of 1,000 and of 2,000
//   transactions, each spending its own confirmed output (target: 2,000 at most 2.5
//   times 1,000).
#include "bench/bench_util.h"
#include "kernel.h"
#include "key.h"
#include "keystore.h"
#include "miner.h"
#include "sign.h"
#include "standard.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace {

const uint32_t nTimeFirst = 1700000000;
// A target so hard that no output has a kernel: every output is tried.
const unsigned int nBitsNoKernel = 0x03000001;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point tStart, Clock::time_point tEnd)
{
    return std::chrono::duration<double>(tEnd - tStart).count();
}

class BenchNode
{
public:
    BenchNode() : dir(false)
    {
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptKey = CScript() << key.GetPubKey() << OP_CHECKSIG;
        StartRegTestNode(dir.path, nTimeFirst);
    }
    ~BenchNode()
    {
        UnregisterAllWallets();
        mempool.clear();
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        SetMockTime(0);
        mapArgs.erase("-blockmaxsize");
        SelectParams(CChainParams::MAIN_NETWORK);
    }

    // On tmpfs when there is one; removed last.
    WalletScratchDir dir;
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptKey;
};

void CoinStakeAgainstCheckKernel(benchmark::State& state)
{
    const int nOutputs = (int)state.range(0);
    BenchNode node;
    CWallet wallet;
    {
        LOCK(wallet.cs_wallet);
        wallet.AddKeyPubKey(node.key, node.key.GetPubKey());
    }
    RegisterWallet(&wallet);
    // Every coinbase pays the key; the first nOutputs are deep enough to stake.
    MineRegTestChain(nOutputs + nStakeMinConfirmations, node.scriptKey, nTimeFirst);

    std::vector<COutput> vCoins;
    wallet.AvailableCoinsForStaking(vCoins);
    if ((int)vCoins.size() != nOutputs) {
        state.SkipWithError("wrong number of stakeable outputs");
        return;
    }
    std::vector<COutPoint> vPrevouts;
    for (const COutput& out : vCoins)
        vPrevouts.push_back(COutPoint(out.ptxWallet->GetHash(), out.nOutIndex));
    const CBlockIndex* pindexTip;
    {
        LOCK(cs_main);
        pindexTip = pindexBest;
    }
    const uint32_t nTime = (uint32_t)pindexTip->nTime + 16;

    double dCoinStake = 0, dKernel = 0;
    int nRounds = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        CTransaction tx;
        tx.nTime = nTime;
        CKey keyOut;
        if (wallet.CreateCoinStake(wallet, nBitsNoKernel, 1, 0, tx, keyOut))
            state.SkipWithError("a kernel was found");
        const Clock::time_point t1 = Clock::now();
        int nHits = 0;
        for (const COutPoint& prevout : vPrevouts)
            nHits += CheckKernel(pindexTip, nBitsNoKernel, nTime, prevout) ? 1 : 0;
        benchmark::DoNotOptimize(nHits);
        const Clock::time_point t2 = Clock::now();
        dCoinStake += Seconds(t0, t1);
        dKernel += Seconds(t1, t2);
        nRounds++;
    }
    state.counters["coinstake_ms"] = 1000 * dCoinStake / nRounds;
    state.counters["checkkernel_ms"] = 1000 * dKernel / nRounds;
    state.counters["ratio"] = dCoinStake / dKernel;
    UnregisterAllWallets();
}
BENCHMARK(CoinStakeAgainstCheckKernel)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

// A pool of nTx transactions, each spending one output of a confirmed fan-out
// transaction, at a fee that keeps them all above the minimum.
void FillPool(BenchNode& node, int nTx)
{
    LOCK(cs_main);
    mempool.clear();
    CTransaction txFan;
    {
        CTxDB txdb("r");
        // The fan-out transaction is the one with nTx outputs in the tip block.
        CBlock block;
        ReadBlockFromDisk(block, pindexBest);
        for (const CTransaction& tx : block.vtx)
            if ((int)tx.vout.size() >= nTx)
                txFan = tx;
    }
    for (int i = 0; i < nTx; i++) {
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(txFan.GetHash(), i));
        tx.vout.push_back(CTxOut(txFan.vout[i].nValue - (1 + i % 7) * CENT, node.scriptKey));
        SignSignature(node.keystore, txFan, tx, 0);
        mempool.addUnchecked(tx.GetHash(), tx);
    }
}

void AssemblyOfLargePools(benchmark::State& state)
{
    BenchNode node;
    mapArgs["-blockmaxsize"] = "999000";
    const int nMax = 2000;
    // Mature coinbases, one spent into nMax outputs that a block confirms.
    MineRegTestChain(nCoinbaseMaturity + 2, node.scriptKey, nTimeFirst);
    {
        LOCK(cs_main);
        CBlock blockFirst;
        ReadBlockFromDisk(blockFirst, FindBlockByHeight(1));
        const CTransaction& coinbase = blockFirst.vtx[0];
        CTransaction txFan;
        txFan.nTime = (uint32_t)GetTime();
        txFan.vin.push_back(CTxIn(coinbase.GetHash(), 0));
        for (int i = 0; i < nMax; i++)
            txFan.vout.push_back(CTxOut(100 * COIN, node.scriptKey));

        CBlock block;
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = hashBestChain;
        block.nTime = pindexBest->nTime + nTargetSpacing;
        block.nBits = GetNextTargetRequired(pindexBest, false);
        CTransaction coinbaseNew;
        coinbaseNew.nTime = block.nTime;
        coinbaseNew.vin.push_back(CTxIn());
        coinbaseNew.vin[0].scriptSig = CScript() << (nBestHeight + 1) << OP_0;
        coinbaseNew.vout.push_back(CTxOut(POW_BLOCK_REWARD, node.scriptKey));
        txFan.nTime = block.nTime;
        SignSignature(node.keystore, coinbase, txFan, 0);
        block.vtx = {coinbaseNew, txFan};
        block.hashMerkleRoot = block.BuildMerkleTree();
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
            block.nNonce++;
        SetMockTime(block.nTime);
        if (!ProcessBlock(nullptr, &block)) {
            state.SkipWithError("fan-out block refused");
            return;
        }
    }

    std::map<int, double> mapSeconds;
    std::map<int, uint64_t> mapPlaced;
    for (auto _ : state) {
        for (int nTx : {1000, 2000}) {
            FillPool(node, nTx);
            CReserveKey reservekey(nullptr);
            const Clock::time_point t0 = Clock::now();
            std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey, true);
            mapSeconds[nTx] += Seconds(t0, Clock::now());
            mapPlaced[nTx] = nLastBlockTx;
        }
    }
    state.counters["pool1000_ms"] = 1000 * mapSeconds[1000] / state.iterations();
    state.counters["pool2000_ms"] = 1000 * mapSeconds[2000] / state.iterations();
    state.counters["placed1000"] = (double)mapPlaced[1000];
    state.counters["placed2000"] = (double)mapPlaced[2000];
    state.counters["ratio"] = mapSeconds[2000] / mapSeconds[1000];
}
BENCHMARK(AssemblyOfLargePools)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
