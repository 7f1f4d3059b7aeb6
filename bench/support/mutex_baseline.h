// The cost of taking and releasing an uncontended mutex, the baseline that
// lock-free or nested lookups are measured against. Programs register it
// with BENCHMARK(ZyrnBench::BM_MutexLockUnlock).
#pragma once

#include <mutex>

#include <benchmark/benchmark.h>

namespace ZyrnBench {

inline void BM_MutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

} // namespace ZyrnBench
