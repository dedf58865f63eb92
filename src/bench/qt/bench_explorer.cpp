// Benchmarks of the block explorer and the statistics page on a block tree of 10,000
// entries built in memory (the pages read only the index for blocks): a block shown at
// height 10,000, a transaction of 100 inputs looked up in the memory pool with its
// inputs, fee and remark, and a statistics update (difficulty, supply, the network's
// stake weight over the last proof-of-stake blocks).
#include "blockbrowser.h"
#include "statisticspage.h"

#include "chain.h"
#include "core.h"
#include "script.h"
#include "standard.h"
#include "sync.h"
#include "txmempool.h"

#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QSpinBox>

namespace {

const int TREE_BLOCKS = 10001; // heights 0 to 10,000

// Every second block is a proof-of-stake block, as on a chain past its first phase.
void BuildTreeOnce()
{
    LOCK(cs_main);
    if (pindexBest && pindexBest->nHeight == TREE_BLOCKS - 1)
        return;
    CBlockIndex* pprev = nullptr;
    for (int h = 0; h < TREE_BLOCKS; h++) {
        CBlockIndex* pindex = new CBlockIndex();
        pindex->pprev = pprev;
        pindex->nHeight = h;
        pindex->nTime = 1700000000 + 64 * h;
        pindex->nBits = 0x1e0fffff;
        pindex->nNonce = h;
        pindex->nMint = 150000000;
        pindex->nMoneySupply = (int64_t)h * 150000000;
        if (h % 2)
            pindex->nFlags |= CBlockIndex::BLOCK_PROOF_OF_STAKE;
        uint256 hash;
        *reinterpret_cast<uint32_t*>(hash.begin()) = 0x51ed270bu ^ (uint32_t)h;
        *reinterpret_cast<uint32_t*>(hash.begin() + 4) = (uint32_t)h + 1;
        pindex->phashKey = &mapBlockIndex.insert(std::make_pair(hash, pindex)).first->first;
        pprev = pindex;
    }
    pindexBest = pprev;
    nBestHeight = pprev->nHeight;
    hashBestChain = pprev->GetBlockHash();
}

// A transaction of 100 inputs, each spending the first output of a pooled transaction,
// with a remark output; its id.
std::string PoolTransactionOf100Inputs()
{
    CTransaction tx;
    const CScript script = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 7) << OP_EQUALVERIFY
                                     << OP_CHECKSIG;
    for (int i = 0; i < 100; i++) {
        CTransaction prev;
        prev.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
        prev.vout.push_back(CTxOut(100000000 + i, script));
        mempool.addUnchecked(prev.GetHash(), prev);
        tx.vin.push_back(CTxIn(COutPoint(prev.GetHash(), 0)));
    }
    tx.vout.push_back(CTxOut(9900000000LL, script));
    const std::string remark = "a remark of some length";
    tx.vout.push_back(CTxOut(0, CScript() << OP_RETURN << std::vector<unsigned char>(remark.begin(), remark.end())));
    mempool.addUnchecked(tx.GetHash(), tx);
    return tx.GetHash().GetHex();
}

} // namespace

static void BM_ExplorerBlockAtHeight10000(benchmark::State& state)
{
    BuildTreeOnce();
    BlockBrowser page;
    QSpinBox* heightBox = page.findChild<QSpinBox*>("heightBox");
    const int height = state.range(0);
    heightBox->setValue(height);
    for (auto _ : state)
        page.blockClicked();
}
BENCHMARK(BM_ExplorerBlockAtHeight10000)->Arg(10000)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_ExplorerTransaction100Inputs(benchmark::State& state)
{
    BuildTreeOnce();
    const std::string txid = PoolTransactionOf100Inputs();
    BlockBrowser page;
    page.findChild<QLineEdit*>("txBox")->setText(QString::fromStdString(txid));
    // The remark's log lines go to the debug log as they would in the program.
    for (auto _ : state)
        page.txClicked();
    mempool.clear();
}
BENCHMARK(BM_ExplorerTransaction100Inputs)->Unit(benchmark::kMillisecond);

static void BM_StatisticsUpdate10000(benchmark::State& state)
{
    BuildTreeOnce();
    StatisticsPage page;
    for (auto _ : state)
        page.updateStatistics();
}
BENCHMARK(BM_StatisticsUpdate10000)->Unit(benchmark::kMillisecond);
