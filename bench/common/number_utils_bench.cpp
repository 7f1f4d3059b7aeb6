/*
 * Times three number conversions on an argument that steps by one each iteration, so the input
 * keeps changing while the result is kept from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "common/number_utils.h"

namespace {

void BM_Uf16ToF32(benchmark::State& state) {
    u16 v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NumberUtils::Uf16ToF32(v++));
    }
}
BENCHMARK(BM_Uf16ToF32);

void BM_Uf11ToF32(benchmark::State& state) {
    u16 v = 0;
    for (auto _ : state) {
        // The mask keeps the argument within 11 bits: after 0x7FF it starts again at 0, while v
        // itself runs on.
        benchmark::DoNotOptimize(NumberUtils::Uf11ToF32(v++ & 0x7FF));
    }
}
BENCHMARK(BM_Uf11ToF32);

void BM_S16ToSnorm(benchmark::State& state) {
    s16 v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NumberUtils::S16ToSnorm(v++));
    }
}
BENCHMARK(BM_S16ToSnorm);

} // namespace
