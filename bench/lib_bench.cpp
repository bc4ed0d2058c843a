// Cost per call of the library steps that sit in payroll loops.
#include "gnlibre/dtmgnlibre.h"

#include <benchmark/benchmark.h>

namespace {

using Lib = qv::TDtmGnLibre;

// Each benchmark calls one static function of the library in a tight loop on prepared dates, texts
// or numbers, and DoNotOptimize keeps the compiler from dropping the unused result. The captured
// variants run the same loop with another kind or unit.
const qv::TDateTime kStart = qv::EncodeDate(2021, 1, 31);
const qv::TDateTime kEnd = qv::EncodeDate(2024, 2, 28);

void BM_DiasEntre(benchmark::State& state, const char* kind) {
    const QString k = QString::fromLatin1(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(Lib::DiasEntre(kStart, kEnd, k));
}
BENCHMARK_CAPTURE(BM_DiasEntre, actual, "A");
BENCHMARK_CAPTURE(BM_DiasEntre, commercial, "C");

void BM_DiasEntreFebruaryAnniversary(benchmark::State& state) {
    const QString k = QStringLiteral("C");
    // From 28 February 2021 to 28 February 2024 is exactly three years, 1,095 days, since the leap
    // day of 2024 falls after the end.
    const qv::TDateTime start = qv::EncodeDate(2021, 2, 28);
    for (auto _ : state)
        benchmark::DoNotOptimize(Lib::DiasEntre(start, kEnd, k));
}
BENCHMARK(BM_DiasEntreFebruaryAnniversary);

void BM_SumaAFecha(benchmark::State& state, char16_t unit) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Lib::SumaAFecha(1, unit, kStart, false));
}
BENCHMARK_CAPTURE(BM_SumaAFecha, days, u'D');
BENCHMARK_CAPTURE(BM_SumaAFecha, months, u'M');
BENCHMARK_CAPTURE(BM_SumaAFecha, years, u'A');

void BM_SumaAFechaComerc(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Lib::SumaAFechaComerc(30, u'D', kStart, false, u'C'));
}
BENCHMARK(BM_SumaAFechaComerc);

void BM_RedondearVenez(benchmark::State& state) {
    // The value grows a little on each pass, so the calls do not all round the same number; after
    // 10,000 passes it is about 1235.5649. The addition is timed too.
    double x = 1234.5649;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lib::RedondearVenez(x));
        x += 0.0001;
    }
}
BENCHMARK(BM_RedondearVenez);

} // namespace

BENCHMARK_MAIN();
