// Benchmarks of the desktop program's amount texts and address box: every amount the
// window shows goes through TovisanUnits::format, every typed amount through parse,
// and every keystroke or paste in an address box through the validator. Also the client
// model's 250 ms poll when nothing changed, and a page switch of the main window drawn
// to the end. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "clientmodel.h"
#include "qtresources.h"
#include "tovisanaddressvalidator.h"
#include "tovisangui.h"
#include "tovisanunits.h"

#include "chainparams.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QString>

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
