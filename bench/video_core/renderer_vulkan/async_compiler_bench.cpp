// Latency from Enqueue on an idle pool to the start of the task, beside the
// wake of a plain thread sleeping on a condition variable, measured the same
// way in the same run. Before each sample the worker is given time to fall
// asleep. Target: the pool at most 2x the plain wake.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_async_compiler.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SettleTime = std::chrono::microseconds(200);

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void BM_AsyncCompilerEnqueueToStart(benchmark::State& state) {
    Vulkan::AsyncCompiler pool{1, 64, {}};
    std::atomic<Clock::rep> started{0};
    for (auto _ : state) {
        std::this_thread::sleep_for(SettleTime);
        started.store(0, std::memory_order_relaxed);
        const Clock::time_point enqueued = Clock::now();
        pool.Enqueue(
            [&] { started.store(Clock::now().time_since_epoch().count(), std::memory_order_release); },
            false);
        while (started.load(std::memory_order_acquire) == 0) {
        }
        const Clock::time_point start{Clock::duration{started.load()}};
        state.SetIterationTime(Seconds(enqueued, start));
    }
}
BENCHMARK(BM_AsyncCompilerEnqueueToStart)->UseManualTime();

void BM_ConditionVariableWake(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool requested = false;
    bool quit = false;
    std::atomic<Clock::rep> started{0};
    std::thread worker{[&] {
        std::unique_lock lock{mutex};
        while (true) {
            cv.wait(lock, [&] { return requested || quit; });
            if (quit) {
                return;
            }
            requested = false;
            started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
    }};
    for (auto _ : state) {
        std::this_thread::sleep_for(SettleTime);
        started.store(0, std::memory_order_relaxed);
        const Clock::time_point woken = Clock::now();
        {
            std::scoped_lock lock{mutex};
            requested = true;
        }
        cv.notify_one();
        while (started.load(std::memory_order_acquire) == 0) {
        }
        const Clock::time_point start{Clock::duration{started.load()}};
        state.SetIterationTime(Seconds(woken, start));
    }
    {
        std::scoped_lock lock{mutex};
        quit = true;
    }
    cv.notify_one();
    worker.join();
}
BENCHMARK(BM_ConditionVariableWake)->UseManualTime();

} // namespace
