/*
 * Gives the statistics counters their storage and adds scope durations to them. The counter list
 * is expanded here as in the header, so a name added to it gets both declaration and definition.
 */
#include "common/zyrn_stats.h"

#include <chrono>

namespace ZyrnStats {

std::atomic<s32> gpu_thread_clock{-1};
std::atomic<s64> hot_pages{0};

#define ZYRN_STATS_DEFINE(name) std::atomic<u64> name{0};
ZYRN_STATS_COUNTERS(ZYRN_STATS_DEFINE)
#undef ZYRN_STATS_DEFINE

namespace {
s64 SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// The start is 0 when statistics are off; the destructor tests the same flag before using it.
ScopedTimer::ScopedTimer(std::atomic<u64>& counter_)
    : counter{&counter_}, start_ns{enabled ? SteadyNowNs() : 0} {}

ScopedTimer::~ScopedTimer() {
    if (enabled) {
        counter->fetch_add(static_cast<u64>(SteadyNowNs() - start_ns), std::memory_order_relaxed);
    }
}

} // namespace ZyrnStats
