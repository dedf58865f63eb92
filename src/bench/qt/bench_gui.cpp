// Benchmarks of the desktop program's amount texts and address box: every amount the
// window shows goes through TovisanUnits::format, every typed amount through parse,
// and every keystroke or paste in an address box through the validator. Also the client
// model's 250 ms poll when nothing changed, and a page switch of the main window drawn
// to the end. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "clientmodel.h"
#include "peertablemodel.h"
#include "qtresources.h"
#include "rpcconsole.h"
#include "rpcexecutor.h"
#include "tovisanaddressvalidator.h"
#include "tovisangui.h"
#include "tovisanunits.h"
#include "trafficgraphwidget.h"
#include "walletmodel.h"

#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "key.h"
#include "net.h"
#include "rpcserver.h"
#include "standard.h"
#include "wallet.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QString>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

static void BM_TovisanUnitsFormat(benchmark::State& state)
{
    qint64 amount = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TovisanUnits::format(TovisanUnits::QNL, amount, false));
        amount += 1000;
    }
}
BENCHMARK(BM_TovisanUnitsFormat);

static void BM_TovisanUnitsParse(benchmark::State& state)
{
    const QString text = QStringLiteral("1234.5678");
    qint64 amount = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TovisanUnits::parse(TovisanUnits::QNL, text, &amount));
        benchmark::DoNotOptimize(amount);
    }
}
BENCHMARK(BM_TovisanUnitsParse);

// A 35-character paste: an address with the line break that came along.
static void BM_AddressValidatorPaste(benchmark::State& state)
{
    TovisanAddressValidator validator(nullptr);
    const QString paste = QStringLiteral("QZx3vB9n7TqGfWk2LmRyHsJd4Ke6PaUc8E\n");
    for (auto _ : state) {
        QString input = paste;
        int pos = 0;
        benchmark::DoNotOptimize(validator.validate(input, pos));
    }
}
BENCHMARK(BM_AddressValidatorPaste);

// A poll that finds the same height: one try-lock, the height, the traffic signal.
static void BM_ClientModelTickNothingNew(benchmark::State& state)
{
    ClientModel model(nullptr);
    model.updateTimer();
    for (auto _ : state)
        model.updateTimer();
}
BENCHMARK(BM_ClientModelTickNothingNew);

// Switching between the dashboard and the transaction list, with the repaint it causes.
static void BM_MainWindowPageSwitch(benchmark::State& state)
{
    TovisanGUI window;
    window.show();
    QApplication::processEvents();
    QAction* tabs[] = {window.findChild<QAction*>("historyAction"), window.findChild<QAction*>("overviewAction")};
    int i = 0;
    for (auto _ : state) {
        tabs[i++ % 2]->trigger();
        window.repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MainWindowPageSwitch)->Unit(benchmark::kMicrosecond);

// A peer list refresh with 125 peers (a full node's most), on the GUI thread.
static void BM_PeerTableRefresh125(benchmark::State& state)
{
    std::vector<std::unique_ptr<CNode>> nodes;
    for (int i = 0; i < 125; ++i) {
        nodes.emplace_back(new CNode(INVALID_SOCKET, CAddress(), "127.0.0." + std::to_string(i % 250) + ":8333", i % 2));
        nodes.back()->strSubVer = "/Quarnel:1.0." + std::to_string(i) + "/";
    }
    {
        LOCK(cs_vNodes);
        for (const auto& node : nodes)
            vNodes.push_back(node.get());
    }
    {
        ClientModel model(nullptr);
        PeerTableModel* peers = model.getPeerTableModel();
        peers->sort(0, Qt::AscendingOrder);
        for (auto _ : state)
            peers->refresh();
    }
    LOCK(cs_vNodes);
    vNodes.clear();
}
BENCHMARK(BM_PeerTableRefresh125)->Unit(benchmark::kMicrosecond);

// Painting the traffic graph with 800 samples in each series: /0 traffic that rises and
// falls over tens of samples, /1 the worst case, every sample jumping between extremes
// (the fill of such an outline is what costs).
static void BM_TrafficGraphPaint800(benchmark::State& state)
{
    ClientModel model(nullptr);
    TrafficGraphWidget graph;
    graph.resize(700, 300);
    graph.setClientModel(&model);
    graph.setGraphRangeMins(5);
    for (int i = 0; i < 800; ++i) {
        if (state.range(0)) {
            CNode::RecordBytesRecv(1000 + (i * 7919) % 50000);
            CNode::RecordBytesSent(500 + (i * 104729) % 30000);
        } else {
            CNode::RecordBytesRecv(20000 + 400 * (i % 50));
            CNode::RecordBytesSent(5000 + 300 * (i % 37));
        }
        graph.updateRates();
    }
    QImage image(graph.size(), QImage::Format_RGB32);
    for (auto _ : state)
        graph.render(&image);
}
BENCHMARK(BM_TrafficGraphPaint800)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);


// The in-process execute of getblockcount, and the same command typed into the console:
// Return to the reply shown in the output.
static void BM_ConsoleExecute(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tableRPC.execute("getblockcount", json::Array()));
}
BENCHMARK(BM_ConsoleExecute)->Unit(benchmark::kMicrosecond);

static void BM_ConsoleReturnToReply(benchmark::State& state)
{
    RPCConsole console;
    QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
    QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
    int lines = 0;
    for (auto _ : state) {
        if (++lines % 50 == 0) { // a console as a person fills it, not one of thousands of rows
            state.PauseTiming();
            console.clear();
            state.ResumeTiming();
        }
        const int blocks = output->document()->blockCount();
        edit->setText("getblockcount");
        Q_EMIT edit->returnPressed();
        // The echo adds its rows at once; the reply adds more.
        const int afterEcho = output->document()->blockCount();
        while (output->document()->blockCount() == afterEcho)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_ConsoleReturnToReply)->Unit(benchmark::kMicrosecond);
// A wallet without a file holding nTx transactions that pay its key (none in the chain:
// the balances walk every one of them all the same).
std::unique_ptr<CWallet> WalletWithTransactions(int nTx)
{
    std::unique_ptr<CWallet> wallet(new CWallet());
    CKey key;
    key.MakeNewKey(true);
    LOCK(wallet->cs_wallet);
    wallet->AddKeyPubKey(key, key.GetPubKey());
    const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
    for (int i = 0; i < nTx; i++) {
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
        tx.vout.push_back(CTxOut(100000 + i, script));
        CWalletTx wtx(wallet.get(), tx);
        wallet->mapWallet.insert(std::make_pair(tx.GetHash(), wtx));
    }
    return wallet;
}

static void StopPolling(WalletModel& model)
{
    for (QTimer* timer : model.findChildren<QTimer*>())
        timer->stop();
}

// A poll tick with nothing new: two try-locks and the height comparison.
static void BM_WalletModelTickNothingNew(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet(new CWallet());
    WalletModel model(wallet.get(), nullptr);
    StopPolling(model);
    model.pollBalanceChanged();
    for (auto _ : state)
        model.pollBalanceChanged();
}
BENCHMARK(BM_WalletModelTickNothingNew);

// The poll's balance check over 20,000 wallet transactions (a notification forces it)
// against the wallet's four balance calls alone; the ratio is reported as a counter.
static void BM_WalletModelBalanceCheck(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet = WalletWithTransactions(20000);
    WalletModel model(wallet.get(), nullptr);
    StopPolling(model);
    typedef std::chrono::steady_clock Clock;
    double checkSeconds = 0, fourSeconds = 0;
    int64_t nSink = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        model.updateTransaction(QString(), 1);
        model.pollBalanceChanged();
        const Clock::time_point t1 = Clock::now();
        {
            LOCK2(cs_main, wallet->cs_wallet);
            nSink += wallet->GetBalance() + wallet->GetStake() + wallet->GetUnconfirmedBalance() +
                     wallet->GetImmatureBalance();
        }
        const Clock::time_point t2 = Clock::now();
        checkSeconds += std::chrono::duration<double>(t1 - t0).count();
        fourSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(nSink);
    state.counters["check_ms"] = 1000 * checkSeconds / state.iterations();
    state.counters["four_calls_ms"] = 1000 * fourSeconds / state.iterations();
    state.counters["ratio"] = checkSeconds / fourSeconds;
}
BENCHMARK(BM_WalletModelBalanceCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    InitQuarnelResources();
    QApplication app(argc, argv);
    SelectParams(CChainParams::REGTEST_NETWORK);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
