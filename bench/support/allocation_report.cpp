/*
 * Turns a count taken before a benchmark's loop into allocations per iteration: kAvgIterations
 * divides the difference, so 30 new allocations over 10 iterations show as 3.
 */
#include <benchmark/benchmark.h>

#include "support/allocation_counter.h"

namespace ZyrnBench {

void ReportThreadAllocations(benchmark::State& state, u64 since) {
    // Without the hook the difference would be a misleading zero.
    if (!CountingAllocations()) {
        return;
    }
    state.counters["thread_allocs_per_op"] = benchmark::Counter(
        static_cast<double>(ThreadAllocations() - since), benchmark::Counter::kAvgIterations);
}

void ReportAllocations(benchmark::State& state, u64 since) {
    if (!CountingAllocations()) {
        state.SetLabel("allocations not counted in sanitizer builds");
        return;
    }
    state.counters["allocs_per_op"] = benchmark::Counter(
        static_cast<double>(Allocations() - since), benchmark::Counter::kAvgIterations);
}

} // namespace ZyrnBench
