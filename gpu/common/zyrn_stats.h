// Process-wide performance counters for the frame-statistics report.
// Counters are added to atomically from any thread and read without locks;
// a report may mix values from slightly different moments. Writers skip
// clock and resource-usage reads unless `enabled` is true.
#pragma once

#include <atomic>
#include <cstdlib>

#include "common/types.h"

// Unsigned 64-bit counters. Names beginning with t_ or ending in _ns are
// nanoseconds, _us microseconds, _bytes bytes; the rest are counts.
#define ZYRN_STATS_COUNTERS(X)                                                                 \
    X(gpu_idle_ns)                                                                             \
    X(submissions)                                                                             \
    X(gpu_user_us)                                                                             \
    X(gpu_sys_us)                                                                              \
    X(gpu_minor_faults)                                                                        \
    X(gpu_vol_switches)                                                                        \
    X(gpu_invol_switches)                                                                      \
    X(draws)                                                                                   \
    X(dispatches)                                                                              \
    X(scene_draws)                                                                             \
    X(reduced_draws)                                                                           \
    X(gpu_frames)                                                                              \
    X(protect_calls)                                                                           \
    X(protect_pages)                                                                           \
    X(protect_revoke_calls)                                                                    \
    X(protect_revoke_pages)                                                                    \
    X(t_protect)                                                                               \
    X(t_resident)                                                                              \
    X(buffer_upload_bytes)                                                                     \
    X(tracker_faults)                                                                          \
    X(gpu_signal_faults)                                                                       \
    X(read_faults)                                                                             \
    X(t_read_faults)                                                                           \
    X(t_write_faults)                                                                          \
    X(tick_wait_ns)                                                                            \
    X(sync_recording_ns)                                                                       \
    X(host_copy_waits)                                                                         \
    X(host_copies_wait_ns)                                                                     \
    X(copy_threads_wait_ns)                                                                    \
    X(t_image_create)                                                                          \
    X(t_refresh)                                                                               \
    X(t_readback_wait)                                                                         \
    X(t_gc)                                                                                    \
    X(image_upload_bytes)                                                                      \
    X(images_registered)                                                                       \
    X(copy_bytes)                                                                              \
    X(t_copy)                                                                                  \
    X(t_copy_cpu)                                                                              \
    X(copy_sys_us)                                                                             \
    X(copy_minflt)                                                                             \
    X(t_staging)                                                                               \
    X(t_host_wait)

namespace ZyrnStats {

namespace Detail {
// On only when ZYRN_FRAME_STATS begins with "1".
inline bool ReadEnabled() {
    const char* value = std::getenv("ZYRN_FRAME_STATS");
    return value != nullptr && value[0] == '1';
}
} // namespace Detail

// Fixed while the library loads: the first unit to initialise computes it.
inline bool enabled = Detail::ReadEnabled();

// Identifier of the command-processor thread's CPU-time clock; -1 until set.
extern std::atomic<s32> gpu_thread_clock;
// Gauge: guest pages currently treated as often written.
extern std::atomic<s64> hot_pages;

#define ZYRN_STATS_DECLARE(name) extern std::atomic<u64> name;
ZYRN_STATS_COUNTERS(ZYRN_STATS_DECLARE)
#undef ZYRN_STATS_DECLARE

// Adds the steady-clock nanoseconds of its scope to a counter; reads no clock
// unless statistics are enabled.
class ScopedTimer {
public:
    explicit ScopedTimer(std::atomic<u64>& counter_);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    std::atomic<u64>* counter;
    s64 start_ns;
};

} // namespace ZyrnStats
