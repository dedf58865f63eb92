// The transaction table over a wallet of 20,000 received payments, each confirmed in one
// of 200 blocks: the full load against the wallet's own listing of the same transactions
// (listtransactions in process), the memory the rows take beyond the wallet's, one new
// transaction into the table, every status after a new block, and a filter change over
// rows whose statuses are stale. Then the transaction page over the same wallet: ready to
// use (shown, laid out and painted), one keystroke in its search box, scrolling a page
// down, and the export of every row.
#include "csvmodelwriter.h"
#include "optionsmodel.h"
#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "transactiontablemodel.h"
#include "transactionview.h"
#include "walletmodel.h"

#include "bench/bench_util.h"
#include "json.h"
#include "key.h"
#include "rpcserver.h"
#include "wallet.h"
#include "walletdb.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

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

// The wallet's models as the window holds them, their polls stopped.
struct PageModels {
    OptionsModel options;
    WalletModel model;
    explicit PageModels(CWallet* wallet) : model(wallet, &options)
    {
        for (QTimer* timer : model.findChildren<QTimer*>())
            timer->stop();
    }
};

// A page over the models, shown at the window's size and painted.
struct ShownPage {
    TransactionView view;
    explicit ShownPage(WalletModel* model)
    {
        view.resize(945, 500);
        view.setModel(model);
        view.show();
        QApplication::processEvents();
        view.repaint();
    }
    QTableView* Table() { return view.findChild<QTableView*>(); }
    QLineEdit* Search() { return view.findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly).at(0); }
};

// From a new page given the models to the page shown, sorted, totalled and painted.
void BM_TransactionPageReady(benchmark::State& state)
{
    TxWallet& f = Fixture();
    PageModels m(f.wallet.get());
    for (auto _ : state) {
        ShownPage page(&m.model);
        benchmark::DoNotOptimize(page.Table()->model()->rowCount());
        state.PauseTiming();
        page.view.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransactionPageReady)->Unit(benchmark::kMillisecond)->Iterations(10);

// One more letter typed in the search box (then taken away, also timed: two keystrokes
// per iteration), with the repaint it causes. The text matches no address or label, so
// every row is searched whole.
void BM_TransactionPageSearchKeystroke(benchmark::State& state)
{
    TxWallet& f = Fixture();
    PageModels m(f.wallet.get());
    ShownPage page(&m.model);
    QLineEdit* search = page.Search();
    search->setText("zz");
    for (auto _ : state) {
        search->setText("zzz");
        page.Table()->viewport()->repaint();
        search->setText("zz");
        page.Table()->viewport()->repaint();
    }
    state.counters["rows_shown"] = page.Table()->model()->rowCount();
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TransactionPageSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(10);

// A page of rows down (then back to the top, untimed), painted.
void BM_TransactionPageScroll(benchmark::State& state)
{
    TxWallet& f = Fixture();
    PageModels m(f.wallet.get());
    ShownPage page(&m.model);
    QScrollBar* bar = page.Table()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() + bar->pageStep() > bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            page.Table()->viewport()->repaint();
            state.ResumeTiming();
        }
        bar->setValue(bar->value() + bar->pageStep());
        page.Table()->viewport()->repaint();
    }
}
BENCHMARK(BM_TransactionPageScroll)->Unit(benchmark::kMicrosecond);

// The export of every row the page shows, with the page's columns and roles.
void BM_TransactionPageExport(benchmark::State& state)
{
    TxWallet& f = Fixture();
    PageModels m(f.wallet.get());
    ShownPage page(&m.model);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("transactions.csv");
    for (auto _ : state) {
        CSVModelWriter writer(path);
        writer.setModel(page.Table()->model());
        writer.addColumn("Confirmed", 0, TransactionTableModel::CountsTowardBalanceRole);
        writer.addColumn("Date", 0, TransactionTableModel::DateTimeRole);
        writer.addColumn("Type", TransactionTableModel::TypeColumn, Qt::EditRole);
        writer.addColumn("Label", 0, TransactionTableModel::AddressLabelRole);
        writer.addColumn("Address", 0, TransactionTableModel::AddressTextRole);
        writer.addColumn("Amount", 0, TransactionTableModel::AmountTextRole);
        writer.addColumn("ID", 0, TransactionTableModel::TxHashRole);
        if (!writer.write())
            state.SkipWithError("export failed");
    }
    state.SetItemsProcessed(int64_t(kWalletTransactions) * state.iterations());
}
BENCHMARK(BM_TransactionPageExport)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
