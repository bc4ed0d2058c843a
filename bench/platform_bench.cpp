/*
 * Measures one fixed date turned into its encoded form and back to year, month and day.
 */
#include "platform/datetime.h"

#include <benchmark/benchmark.h>

static void BM_EncodeDecodeDate(benchmark::State& state) {
    uint16_t y = 0, m = 0, d = 0;
    for (auto _ : state) {
        qv::DecodeDate(qv::EncodeDate(2020, 3, 5), y, m, d);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_EncodeDecodeDate);

BENCHMARK_MAIN();
