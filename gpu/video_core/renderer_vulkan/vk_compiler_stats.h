// Process-wide compiler statistics of the pipeline cache, added to with
// relaxed atomic adds and read and reset by the frame statistics.
#pragma once

#include <atomic>
#include <chrono>

#include "common/types.h"

namespace Vulkan {

inline std::atomic<u32> g_zyrn_compiles{0};
inline std::atomic<u64> g_zyrn_compile_ns{0};
inline std::atomic<u32> g_zyrn_pending_draws{0};
inline std::atomic<u64> g_zyrn_async_ns{0};
inline std::atomic<u64> g_zyrn_snapshot_ns{0};
inline std::atomic<u64> g_zyrn_guest_wait_ns{0};
inline std::atomic<u64> g_zyrn_capture_ns{0};
inline std::atomic<u64> g_zyrn_compile_wait_ns{0};
inline std::atomic<u32> g_zyrn_pool_reuses{0};
inline std::atomic<u32> g_zyrn_pipelines_built{0};
inline std::atomic<u64> g_zyrn_pipeline_total_ns{0};
inline std::atomic<u64> g_zyrn_pipeline_driver_ns{0};

// Adds the steady-clock nanoseconds of its lifetime to `counter`, also when
// the scope is left by an exception.
class ScopedNsCounter {
public:
    explicit ScopedNsCounter(std::atomic<u64>& counter_) : counter{counter_} {}
    ~ScopedNsCounter() {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        counter.fetch_add(
            static_cast<u64>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
            std::memory_order_relaxed);
    }
    ScopedNsCounter(const ScopedNsCounter&) = delete;
    ScopedNsCounter& operator=(const ScopedNsCounter&) = delete;

private:
    std::atomic<u64>& counter;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// One compilation on the calling thread: its time and one count.
class ScopedCompileCounter {
public:
    ScopedCompileCounter() = default;
    ~ScopedCompileCounter() {
        g_zyrn_compiles.fetch_add(1, std::memory_order_relaxed);
    }
    ScopedCompileCounter(const ScopedCompileCounter&) = delete;
    ScopedCompileCounter& operator=(const ScopedCompileCounter&) = delete;

private:
    ScopedNsCounter time{g_zyrn_compile_ns};
};

} // namespace Vulkan
