// Benchmarks of the send page: adding the 50th payment entry (layout, scrolling and the
// coin control figures included), the coin control figures recomputed on one keystroke in
// an amount while a coin is chosen, and ten payments sent from the page against sendmany
// of ten payments on the same wallet. Registered into bench_quarnel_qt.
#include "coincontroldialog.h"
#include "optionsmodel.h"
#include "sendcoinsdialog.h"
#include "sendcoinsentry.h"
#include "tovisanamountfield.h"
#include "walletmodel.h"

#include "bench/bench_util.h"
#include "base58.h"
#include "coincontrol.h"
#include "key.h"
#include "rpcserver.h"
#include "standard.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <memory>

// bench_gui.cpp: a memory wallet with nTx outputs of its own key, none in the chain.
std::unique_ptr<CWallet> WalletWithTransactions(int nTx);

namespace {

struct SendPage {
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;

    explicit SendPage(bool fCoinControl)
    {
        QSettings().setValue("fCoinControlFeatures", fCoinControl);
        wallet = WalletWithTransactions(10);
        options.reset(new OptionsModel);
        model.reset(new WalletModel(wallet.get(), options.get()));
        for (QTimer* timer : model->findChildren<QTimer*>())
            timer->stop();
        page.reset(new SendCoinsDialog);
        page->setModel(model.get());
        page->resize(850, 400);
        page->show();
    }
    ~SendPage()
    {
        page.reset();
        model.reset();
        QSettings().remove("fCoinControlFeatures");
    }
};

} // namespace

// The 50th entry: 49 are there, one more is added (timed), then the page is cleared
// (not timed).
static void BM_SendPageAddFiftiethEntry(benchmark::State& state)
{
    SendPage send(true);
    for (auto _ : state) {
        state.PauseTiming();
        send.page->clear();
        for (int i = 1; i < 49; i++)
            send.page->addEntry();
        state.ResumeTiming();
        benchmark::DoNotOptimize(send.page->addEntry());
    }
}
BENCHMARK(BM_SendPageAddFiftiethEntry)->Unit(benchmark::kMillisecond)->Iterations(20);

// One keystroke in an amount with three coins chosen: the entry's change signal, the
// page's pay amounts and the figures of the chosen coins.
static void BM_SendPageCoinControlKeystroke(benchmark::State& state)
{
    SendPage send(true);
    CoinControlDialog::coinControl->SetNull();
    int nChosen = 0;
    for (const auto& item : send.wallet->mapWallet) {
        if (nChosen++ == 3)
            break;
        CoinControlDialog::coinControl->Choose(COutPoint(item.first, 0));
    }
    QDoubleSpinBox* amount = send.page->findChild<SendCoinsEntry*>()->findChild<TovisanAmountField*>("payAmount")
                                 ->findChild<QDoubleSpinBox*>();
    double value = 1.0;
    for (auto _ : state) {
        amount->setValue(value);
        value += 0.01;
    }
    CoinControlDialog::coinControl->SetNull();
}
BENCHMARK(BM_SendPageCoinControlKeystroke)->Unit(benchmark::kMicrosecond);

namespace {

CCriticalSection* SendBenchWalletLock()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

// An address no wallet here holds: its key id is the number n.
QString PayeeAddress(unsigned int n)
{
    uint160 id;
    memset(id.begin(), 0, id.size());
    memcpy(id.begin(), &n, sizeof(n));
    return QString::fromStdString(CTovisanAddress(CKeyID(id)).ToString());
}

// Answers every question box with Yes as soon as an event loop runs with it shown.
class YesAnswerer : public QObject
{
public:
    YesAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
                return;
            }
            other = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        });
        timer.start(0);
    }
    // The text of the last box that asked no question (an error).
    std::string other;

private:
    QTimer timer;
};

} // namespace

// Ten payments (one transaction of ten outputs, each to a new address, so the page files
// ten address-book entries) from the page: the click on Send to the transaction in the
// pool, the question answered at once; against sendmany of ten new addresses on the same
// wallet, in turn, on a wallet file on the disk. The ratios (wall and the thread's CPU
// time) are counters.
static void BM_SendPageTenPaymentsAgainstSendmany(benchmark::State& state)
{
    const int nCoins = 60;
    ScratchDataDir dir(CChainParams::REGTEST_NETWORK, false);
    StartRegTestNode(dir.path, 1700000000);
    {
        CWalletDB walletdb("wallet.dat", "cr+");
    }
    std::unique_ptr<CWallet> wallet(new CWallet("wallet.dat"));
    CKey key;
    key.MakeNewKey(true);
    {
        LOCK(wallet->cs_wallet);
        wallet->AddKeyPubKey(key, key.GetPubKey());
        // A full key pool, as any wallet that has run has: otherwise the first payment,
        // the page's, would pay for filling it.
        wallet->TopUpKeyPool();
    }
    RegisterWallet(wallet.get());
    MineRegTestChain(nCoinbaseMaturity + nCoins + 2, GetScriptForDestination(key.GetPubKey().GetID()), 1700000000);
    boost::signals2::scoped_connection fee =
        uiInterface.ThreadSafeAskFee.connect([](int64_t, const std::string&) { return true; });
    QSettings().setValue("fCoinControlFeatures", false);
    double pageSeconds = 0, rpcSeconds = 0, pageCpu = 0, rpcCpu = 0;
    {
        OptionsModel options;
        WalletModel model(wallet.get(), &options);
        for (QTimer* timer : model.findChildren<QTimer*>())
            timer->stop();
        SendCoinsDialog page;
        page.setModel(&model);
        QPushButton* send = page.findChild<QPushButton*>("sendButton");
        YesAnswerer answerer;
        typedef std::chrono::steady_clock Clock;
        unsigned int nPayee = 1;
        for (auto _ : state) {
            for (int i = 0; i < 10; ++i) {
                SendCoinsRecipient rcp;
                rcp.address = PayeeAddress(nPayee++);
                rcp.amount = 10000000 + i;
                (i == 0 ? page.findChild<SendCoinsEntry*>() : page.addEntry())->setValue(rcp);
            }
            const size_t nPool = mempool.size();
            const double dCpu0 = ThreadCpuSeconds();
            const Clock::time_point t0 = Clock::now();
            send->click();
            const Clock::time_point t1 = Clock::now();
            pageCpu += ThreadCpuSeconds() - dCpu0;
            if (mempool.size() != nPool + 1)
                state.SkipWithError(("the page sent nothing: " + answerer.other).c_str());

            json::Object to;
            for (int i = 0; i < 10; ++i)
                to.push_back(json::Pair(PayeeAddress(nPayee++).toStdString(), 0.1 + i * 1e-8));
            json::Array params;
            params.push_back(std::string(""));
            params.push_back(to);
            pwalletMain = wallet.get();
            SetRPCWalletLock(&SendBenchWalletLock);
            const double dCpu2 = ThreadCpuSeconds();
            const Clock::time_point t2 = Clock::now();
            try {
                tableRPC.execute("sendmany", params);
            } catch (const json::Object&) {
                state.SkipWithError("sendmany failed");
            }
            const Clock::time_point t3 = Clock::now();
            rpcCpu += ThreadCpuSeconds() - dCpu2;
            pwalletMain = nullptr;
            SetRPCWalletLock(nullptr);
            if (mempool.size() != nPool + 2)
                state.SkipWithError("sendmany sent nothing");
            // What the page queued for its models (new rows, new book entries) is done
            // before the next round, outside the figures.
            QApplication::processEvents();
            pageSeconds += std::chrono::duration<double>(t1 - t0).count();
            rpcSeconds += std::chrono::duration<double>(t3 - t2).count();
        }
    }
    QSettings().remove("fCoinControlFeatures");
    state.counters["page_ms"] = 1000 * pageSeconds / state.iterations();
    state.counters["sendmany_ms"] = 1000 * rpcSeconds / state.iterations();
    state.counters["ratio"] = pageSeconds / rpcSeconds;
    // The calling thread's CPU time: what the load of a busy machine does not stretch.
    state.counters["page_cpu_ms"] = 1000 * pageCpu / state.iterations();
    state.counters["sendmany_cpu_ms"] = 1000 * rpcCpu / state.iterations();
    state.counters["cpu_ratio"] = pageCpu / rpcCpu;
    UnregisterAllWallets();
    wallet.reset();
    bitdb.Flush(true);
    bitdb.Close();
}
BENCHMARK(BM_SendPageTenPaymentsAgainstSendmany)->Unit(benchmark::kMillisecond)->Iterations(20);
