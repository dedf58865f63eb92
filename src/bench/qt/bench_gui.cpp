// Benchmarks of the desktop program's amount texts and address box: every amount the
// window shows goes through TovisanUnits::format, every typed amount through parse,
// and every keystroke or paste in an address box through the validator.
#include "tovisanaddressvalidator.h"
#include "tovisanunits.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
