// Benchmarks of the send page: adding the 50th payment entry (layout, scrolling and the
// coin control figures included), and the coin control figures recomputed on one
// keystroke in an amount while a coin is chosen. Registered into bench_quarnel_qt.
#include "coincontroldialog.h"
#include "optionsmodel.h"
#include "sendcoinsdialog.h"
#include "sendcoinsentry.h"
#include "tovisanamountfield.h"
#include "walletmodel.h"

#include "coincontrol.h"
#include "key.h"
#include "standard.h"
#include "wallet.h"

#include <benchmark/benchmark.h>

#include <QDoubleSpinBox>
#include <QSettings>
#include <QTimer>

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
