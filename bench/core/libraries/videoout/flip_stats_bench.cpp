// What the frame statistics add to a flip on the vblank thread: with them
// off a flip only tests the switch; with them on it reads the counters, the
// process's resource usage and the command-processor thread's clock. Target:
// under 10 us per recorded flip.
#include <chrono>

#include <benchmark/benchmark.h>

#include "core/libraries/videoout/flip_stats.h"
#include "launcher/quiet_stdout.h"

namespace {

using Libraries::VideoOut::FlipStats;

void BM_FlipWithStatisticsOff(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Libraries::VideoOut::FlipStatsEnabled());
    }
}
BENCHMARK(BM_FlipWithStatisticsOff);

// 60 flips a second of steady-clock time, so each five-second summary (and
// its printing) is paid for in proportion.
void BM_FlipWithStatisticsOn(benchmark::State& state) {
    // The summaries go to standard output, which would flood the report.
    LauncherBench::QuietStdout quiet;
    FlipStats stats{60, nullptr};
    auto now = FlipStats::Clock::now();
    constexpr auto Frame = std::chrono::microseconds{16'667};
    for (auto _ : state) {
        stats.RecordFlip(now += Frame);
    }
}
BENCHMARK(BM_FlipWithStatisticsOn);

} // namespace
