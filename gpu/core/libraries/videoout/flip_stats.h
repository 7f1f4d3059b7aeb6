// Frame statistics gathered at each flip when ZYRN_FRAME_STATS is on: a stall
// report after a slow frame and, every five seconds, a summary of the
// performance counters, the compiler statistics, the wait profile and the
// frame pacing, all printed to standard output. Only the vblank thread
// records flips, so the report state has no lock; the counters it reads are
// written by other threads and may be a little stale.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"

namespace Libraries::VideoOut {

// ZYRN_FRAME_STATS begins with 1, y or t; read once per process.
bool FlipStatsEnabled();

// A frame longer than this, after the first flip, is a stall.
constexpr f64 StallFrameMs = 40.0;
// Stall reports printed per summary window at most.
constexpr u32 MaxStallReports = 10;
// Length of a summary window.
constexpr f64 SummaryWindowSeconds = 5.0;

// Whether a frame of `frame_ms` is reported as a stall; never before a
// previous flip left counter snapshots.
bool IsStall(bool have_snapshot, f64 frame_ms);

struct FramePacing {
    f64 median_ms;
    f64 stddev_ms;
    f64 p99_ms;
    u32 frames_over; // frame times above 1.5 times the median
};

// Pacing figures of a window's frame times; none for fewer than three.
std::optional<FramePacing> ComputeFramePacing(std::span<const f64> frame_times_ms);

class FlipStats {
public:
    using Clock = std::chrono::steady_clock;

    // `vblank_hz` is shown in the summary; `report_compiler_stats` prints the
    // pipeline cache's compiler statistics after it.
    FlipStats(u32 vblank_hz, std::function<void()> report_compiler_stats);

    // One flip performed at `now`; prints what is due.
    void RecordFlip(Clock::time_point now);

    // Counters read at every flip; differences between flips are reported.
    struct StallCounters {
        u64 readback_wait_ns, tick_wait_ns, sync_recording_ns, host_copies_wait_ns;
        u64 compile_ns, compiles, gc_ns;
        u64 read_faults, read_faults_ns, write_faults_ns;
    };
    struct FlipCounters {
        u64 protect_calls, protect_pages, protect_revoke_calls, protect_revoke_pages;
        u64 gpu_minor_faults, gpu_signal_faults, process_minor_faults;
        u64 copy_cpu_ns, copy_sys_us, copy_minflt, copy_ns, copy_bytes;
        u64 resident_ns, protect_ns, image_create_ns, refresh_ns, staging_ns, host_wait_ns;
        u64 draws, dispatches, submissions;
        u64 gpu_sys_us, gpu_user_us, gpu_invol_switches, gpu_vol_switches, gpu_thread_cpu_ns;
        u64 images_registered, image_upload_bytes, buffer_upload_bytes;
    };

private:
    void PrintStallHead(f64 ms, const StallCounters& now) const;
    void PrintStallTail(const FlipCounters& now) const;
    void WriteSummary(Clock::time_point now);

    const u32 vblank_hz;
    const std::function<void()> report_compiler_stats;

    bool started = false;
    Clock::time_point window_start;
    Clock::time_point last_flip;
    f64 worst_ms = 0.0;
    std::vector<f64> frame_times_ms;
    u32 frames = 0;
    bool have_snapshot = false;
    u32 stall_reports = 0;
    StallCounters stall_snapshot{};
    FlipCounters flip_snapshot{};
    u64 window_draws = 0;
    u64 window_gpu_us = 0;
};

// The process-wide statistics, shown with the process's vblank rate and the
// presenter's pipeline cache; the vblank thread calls it for every flip it
// performs while FlipStatsEnabled().
void RecordFlipStats();

} // namespace Libraries::VideoOut
