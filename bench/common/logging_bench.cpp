// A filtered log call must cost a comparison: no formatting, no allocation.
#include <string>

#include <benchmark/benchmark.h>

#include "common/logging/log.h"

namespace {

void BM_FilteredLogCall(benchmark::State& state) {
    // The default threshold is warning, so trace is filtered.
    std::string argument(64, 'x');
    for (auto _ : state) {
        LOG_TRACE(Lib_GnmDriver, "packet {} at {:#x}", argument, state.iterations());
    }
}
BENCHMARK(BM_FilteredLogCall);

} // namespace
