// Counts the heap allocations of the whole process through a malloc hook, so
// that a benchmark or a test can show that a steady state allocates nothing.
// The counts need allocation_counter.cpp, the reports allocation_report.cpp
// (and the benchmark library).
#pragma once

#include "common/types.h"

namespace benchmark {
class State;
}

namespace ZyrnBench {

// False in sanitizer builds, whose allocator the hook must not replace.
bool CountingAllocations();

// malloc, calloc and realloc calls since the process started.
u64 Allocations();

// malloc, calloc and realloc calls made by the calling thread.
u64 ThreadAllocations();

// Reports the calling thread's allocations since `since` per iteration as
// "thread_allocs_per_op", apart from what other threads (a driver's) do.
void ReportThreadAllocations(benchmark::State& state, u64 since);

// Reports the allocations made since `since` per iteration as the counter
// "allocs_per_op" (the benchmark's loop must have finished).
void ReportAllocations(benchmark::State& state, u64 since);

} // namespace ZyrnBench
