// The transaction table over a wallet of 20,000 received payments, each confirmed in one
// of 200 blocks: the full load against the wallet's own listing of the same transactions
// (listtransactions in process), the memory the rows take beyond the wallet's, one new
// transaction into the table, every status after a new block, and a filter change over
// rows whose statuses are stale.
#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "transactiontablemodel.h"

#include "bench/bench_util.h"
#include "json.h"
#include "key.h"
#include "rpcserver.h"
#include "wallet.h"
#include "walletdb.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace {

const int kWalletTransactions = 20000;
const int kBlocks = 200;

// Built once for every benchmark of this file.
struct TxWallet {
    std::unique_ptr<ScratchDataDir> dir;
    std::unique_ptr<CWallet> wallet;
    CScript script;
    std::vector<uint256> blockHashes;
    int nNext = 0;

    TxWallet()
    {
        dir = std::make_unique<ScratchDataDir>(CChainParams::REGTEST_NETWORK, true);
        StartRegTestNode(dir->path, 1700000000);
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        wallet = std::make_unique<CWallet>("wallet.dat");
        CKey key;
        key.MakeNewKey(true);
        {
            LOCK(wallet->cs_wallet);
            wallet->AddKeyPubKey(key, key.GetPubKey());
        }
        script = GetScriptForDestination(key.GetPubKey().GetID());
        MineRegTestChain(kBlocks, CScript() << OP_TRUE, 1700000000);
        LOCK2(cs_main, wallet->cs_wallet);
        for (CBlockIndex* p = pindexBest; p && p->nHeight > 0; p = p->pprev)
            blockHashes.push_back(p->GetBlockHash());
        for (int i = 0; i < kWalletTransactions; ++i)
            Add(blockHashes[i % blockHashes.size()]);
        pwalletMain = wallet.get();
    }

    ~TxWallet()
    {
        pwalletMain = nullptr;
        wallet.reset();
        bitdb.Flush(true);
        bitdb.Close();
    }

    // A payment to the wallet's key; confirmed in the block given, else unconfirmed.
    uint256 Add(const uint256& hashBlock)
    {
        AssertLockHeld(cs_main);
        CTransaction tx;
        tx.nTime = static_cast<uint32_t>(GetTime());
        tx.vin.push_back(CTxIn(COutPoint(uint256(static_cast<uint64_t>(++nNext)), 0)));
        tx.vout.push_back(CTxOut(100000000 + nNext, script));
        CWalletTx wtx(wallet.get(), tx);
        wtx.hashBlock = hashBlock;
        wtx.nIndex = hashBlock == 0 ? -1 : 1;
        // The branch is not what is measured here: the block holds the payment.
        wtx.fMerkleVerified = hashBlock != 0;
        wallet->AddToWallet(wtx);
        return tx.GetHash();
    }
};

TxWallet& Fixture()
{
    static TxWallet fixture;
    return fixture;
}

size_t HeapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void BM_TableFullLoad(benchmark::State& state)
{
    TxWallet& f = Fixture();
    for (auto _ : state) {
        TransactionTableModel table(f.wallet.get(), nullptr);
        benchmark::DoNotOptimize(table.rowCount());
    }
    const size_t before = HeapInUse();
    {
        auto table = std::make_unique<TransactionTableModel>(f.wallet.get(), nullptr);
        const size_t after = HeapInUse();
        state.counters["rows"] = table->rowCount();
        state.counters["bytes_per_row"] = double(after - before) / table->rowCount();
    }
}
BENCHMARK(BM_TableFullLoad)->Unit(benchmark::kMillisecond);

void BM_ListTransactionsInProcess(benchmark::State& state)
{
    TxWallet& f = Fixture();
    json::Array params;
    params.emplace_back(std::string("*"));
    params.emplace_back(kWalletTransactions);
    for (auto _ : state) {
        LOCK2(cs_main, f.wallet->cs_wallet);
        json::Value result = listtransactions(params, false);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ListTransactionsInProcess)->Unit(benchmark::kMillisecond);

void BM_OneNewTransaction(benchmark::State& state)
{
    TxWallet& f = Fixture();
    TransactionTableModel table(f.wallet.get(), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        uint256 hash;
        {
            LOCK2(cs_main, f.wallet->cs_wallet);
            hash = f.Add(0);
        }
        const QString hex = QString::fromStdString(hash.GetHex());
        state.ResumeTiming();
        table.updateTransaction(hex, CT_NEW);
        state.PauseTiming();
        {
            LOCK(f.wallet->cs_wallet);
            f.wallet->mapWallet.erase(hash);
        }
        table.updateTransaction(hex, CT_DELETED);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OneNewTransaction)->Unit(benchmark::kMicrosecond);

// The best height moves (as a block would) and a view reads every row's status.
void BM_AllStatusesAfterNewBlock(benchmark::State& state)
{
    TxWallet& f = Fixture();
    TransactionTableModel table(f.wallet.get(), nullptr);
    int nDelta = 1;
    for (auto _ : state) {
        state.PauseTiming();
        {
            LOCK(cs_main);
            nBestHeight += nDelta;
            nDelta = -nDelta;
        }
        // A row read keeps its status until the event loop runs, as between two blocks.
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (int r = 0; r < table.rowCount(); ++r)
            benchmark::DoNotOptimize(table.index(r, 0).data(TransactionTableModel::StatusCodeRole));
    }
}
BENCHMARK(BM_AllStatusesAfterNewBlock)->Unit(benchmark::kMillisecond);

// A new search text over rows whose statuses are stale, so the filter refreshes them.
void BM_FilterChangeFreshRows(benchmark::State& state)
{
    TxWallet& f = Fixture();
    TransactionTableModel table(f.wallet.get(), nullptr);
    TransactionFilterProxy proxy;
    proxy.setSourceModel(&table);
    int nDelta = 1, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            LOCK(cs_main);
            nBestHeight += nDelta;
            nDelta = -nDelta;
        }
        // A row read keeps its status until the event loop runs, as between two blocks.
        QCoreApplication::processEvents();
        state.ResumeTiming();
        proxy.setAddressPrefix(n++ % 2 ? "Q" : "q");
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}
BENCHMARK(BM_FilterChangeFreshRows)->Unit(benchmark::kMillisecond);

// A date range over the same rows: each row's local date-time is built and compared.
void BM_FilterDateRangeFreshRows(benchmark::State& state)
{
    TxWallet& f = Fixture();
    TransactionTableModel table(f.wallet.get(), nullptr);
    TransactionFilterProxy proxy;
    proxy.setSourceModel(&table);
    int nDelta = 1, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            LOCK(cs_main);
            nBestHeight += nDelta;
            nDelta = -nDelta;
        }
        // A row read keeps its status until the event loop runs, as between two blocks.
        QCoreApplication::processEvents();
        state.ResumeTiming();
        proxy.setDateRange(QDateTime::fromSecsSinceEpoch(n++ % 2), TransactionFilterProxy::MAX_DATE);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}
BENCHMARK(BM_FilterDateRangeFreshRows)->Unit(benchmark::kMillisecond);

} // namespace
