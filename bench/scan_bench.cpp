/*
 * Times text::format_duration turning one fixed 15 250 µs duration into text.
 */
#include <benchmark/benchmark.h>

#include "text.hpp"

static void BM_format_duration(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(text::format_duration(std::chrono::microseconds(15250)));
}
BENCHMARK(BM_format_duration);
