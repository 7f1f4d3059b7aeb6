/*
 * Turns performance counters into printed stall reports and periodic summaries, driven by one call
 * per flip. RecordFlipStats owns the single FlipStats object and gives it the current time;
 * RecordFlip measures the frame, compares the counters with the snapshots of the flip before, and
 * closes the window when it is long enough. Some counters are only read and subtracted, while
 * WriteSummary takes others and resets them to 0. Five counters are used both ways, so their
 * snapshots must be zeroed whenever they are taken.
 */
#include "core/libraries/videoout/flip_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>

#include <sys/resource.h>

#include "common/emulator_settings.h"
#include "common/zyrn_stats.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/videoout/wait_profile.h"
#include "video_core/renderer_vulkan/vk_compiler_stats.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Libraries::VideoOut {
namespace {

constexpr f64 NsPerMs = 1'000'000.0;
constexpr f64 UsPerMs = 1'000.0;
// Decimal megabytes: 2,500,000 bytes print as 2.5 MB.
constexpr f64 BytesPerMb = 1'000'000.0;
// A frame this many times the median is counted as over in the pacing line.
constexpr f64 PacingOverFactor = 1.5;

// Relaxed order is enough because the counters are only reported, not used to guard other data.
// Two of them read in a row need not describe the same moment.
u64 Read(const std::atomic<u64>& counter) {
    return counter.load(std::memory_order_relaxed);
}

f64 Ms(u64 ns) {
    return static_cast<f64>(ns) / NsPerMs;
}

f64 UsAsMs(u64 us) {
    return static_cast<f64>(us) / UsPerMs;
}

f64 Mb(u64 bytes) {
    return static_cast<f64>(bytes) / BytesPerMb;
}

// RUSAGE_SELF covers all threads of the process, unlike the GPU thread's own fault counter printed
// beside it.
u64 ProcessMinorFaults() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<u64>(usage.ru_minflt) : 0;
}

// Reads the CPU time of another thread through its clock id. An id of -1 means there is no clock
// to read, and gives 0.
u64 GpuThreadCpuNs() {
    const s32 clock = ZyrnStats::gpu_thread_clock.load(std::memory_order_relaxed);
    timespec time{};
    if (clock == -1 || clock_gettime(static_cast<clockid_t>(clock), &time) != 0) {
        return 0;
    }
    return static_cast<u64>(time.tv_sec) * 1'000'000'000ull + static_cast<u64>(time.tv_nsec);
}

// Reads absolute values; the reports print differences from the previous flip. WriteSummary resets
// the sources of tick_wait_ns, sync_recording_ns, host_copies_wait_ns, compile_ns and compiles. A
// field added here whose counter is also taken there needs its snapshot zeroed there too.
FlipStats::StallCounters ReadStallCounters() {
    using namespace ZyrnStats;
    return {
        .readback_wait_ns = Read(t_readback_wait),
        .tick_wait_ns = Read(tick_wait_ns),
        .sync_recording_ns = Read(sync_recording_ns),
        .host_copies_wait_ns = Read(host_copies_wait_ns),
        .compile_ns = Vulkan::g_zyrn_compile_ns.load(std::memory_order_relaxed),
        .compiles = Vulkan::g_zyrn_compiles.load(std::memory_order_relaxed),
        .gc_ns = Read(t_gc),
        .read_faults = Read(read_faults),
        .read_faults_ns = Read(t_read_faults),
        .write_faults_ns = Read(t_write_faults),
    };
}

// WriteSummary takes none of these counters, so flip_snapshot stays valid across windows. It reads
// draws and the GPU thread's times as well, but keeps its own baselines for them.
FlipStats::FlipCounters ReadFlipCounters() {
    using namespace ZyrnStats;
    return {
        .protect_calls = Read(protect_calls),
        .protect_pages = Read(protect_pages),
        .protect_revoke_calls = Read(protect_revoke_calls),
        .protect_revoke_pages = Read(protect_revoke_pages),
        .gpu_minor_faults = Read(gpu_minor_faults),
        .gpu_signal_faults = Read(gpu_signal_faults),
        .process_minor_faults = ProcessMinorFaults(),
        .copy_cpu_ns = Read(t_copy_cpu),
        .copy_sys_us = Read(copy_sys_us),
        .copy_minflt = Read(copy_minflt),
        .copy_ns = Read(t_copy),
        .copy_bytes = Read(copy_bytes),
        .resident_ns = Read(t_resident),
        .protect_ns = Read(t_protect),
        .image_create_ns = Read(t_image_create),
        .refresh_ns = Read(t_refresh),
        .staging_ns = Read(t_staging),
        .host_wait_ns = Read(t_host_wait),
        .draws = Read(draws),
        .dispatches = Read(dispatches),
        .submissions = Read(submissions),
        .gpu_sys_us = Read(gpu_sys_us),
        .gpu_user_us = Read(gpu_user_us),
        .gpu_invol_switches = Read(gpu_invol_switches),
        .gpu_vol_switches = Read(gpu_vol_switches),
        .gpu_thread_cpu_ns = GpuThreadCpuNs(),
        .images_registered = Read(images_registered),
        .image_upload_bytes = Read(image_upload_bytes),
        .buffer_upload_bytes = Read(buffer_upload_bytes),
    };
}

// Reads and resets in one atomic step. A separate load and store would lose what other threads add
// between the two.
template <typename T>
T Take(std::atomic<T>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}

} // namespace

bool FlipStatsEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_FRAME_STATS");
        // The match is on the first character and is case-sensitive: "true" and "1" turn the
        // statistics on, while "on", "Y" and an empty value do not.
        return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
    }();
    return enabled;
}

bool IsStall(bool have_snapshot, f64 frame_ms) {
    // The comparison is strict, so a frame of exactly 40.0 ms is no stall.
    return have_snapshot && frame_ms > StallFrameMs;
}

// Works on a sorted copy, so the caller's order is kept. For 10, 10, 10 and 40 ms the median is
// 10, the mean 17.5 and the deviation sqrt(1900 / 4 - 306.25), about 12.99. The p99 is 40, and one
// frame lies over 15 ms.
std::optional<FramePacing> ComputeFramePacing(std::span<const f64> frame_times_ms) {
    if (frame_times_ms.size() < 3) {
        return std::nullopt;
    }
    std::vector<f64> sorted(frame_times_ms.begin(), frame_times_ms.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const f64 count = static_cast<f64>(n);
    const f64 sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
    // The product of the list with itself is the sum of squares, used below for the variance.
    const f64 squares = std::inner_product(sorted.begin(), sorted.end(), sorted.begin(), 0.0);
    const f64 mean = sum / count;
    // An even count takes the upper of the two middle values, not their average.
    const f64 median = sorted[n / 2];
    const auto over = std::count_if(sorted.begin(), sorted.end(),
                                    [&](f64 ms) { return ms > PacingOverFactor * median; });
    // Rounding can push the variance of nearly equal times just below 0, where sqrt would give
    // NaN, hence the max. The p99 index rounds down: 300 frames give index 297.
    return FramePacing{
        .median_ms = median,
        .stddev_ms = std::sqrt(std::max(0.0, squares / count - mean * mean)),
        .p99_ms = sorted[std::min(n - 1, n * 99 / 100)],
        .frames_over = static_cast<u32>(over),
    };
}

FlipStats::FlipStats(u32 vblank_hz_, std::function<void()> report_compiler_stats_)
    : vblank_hz{vblank_hz_}, report_compiler_stats{std::move(report_compiler_stats_)} {}

// The first flip has no predecessor, so it enters the list as a frame of 0 ms and only sets the
// baselines. Later flips measure the time since the last one.
void FlipStats::RecordFlip(Clock::time_point now) {
    if (!started) {
        started = true;
        window_start = now;
        last_flip = now;
    }
    const f64 ms = std::chrono::duration<f64, std::milli>(now - last_flip).count();
    worst_ms = std::max(worst_ms, ms);
    frame_times_ms.push_back(ms);
    last_flip = now;

    const StallCounters stall = ReadStallCounters();
    // Reports beyond the cap are suppressed until the next summary, though the frame still counts
    // towards the worst time and the pacing.
    const bool report = IsStall(have_snapshot, ms) && stall_reports < MaxStallReports;
    if (report) {
        ++stall_reports;
        PrintStallHead(ms, stall);
    }
    // Stored at every flip, reported or not, so a later report covers just one frame.
    // PrintStallHead has to run before this, since it reads the old snapshot.
    stall_snapshot = stall;
    have_snapshot = true;

    const FlipCounters flip = ReadFlipCounters();
    if (report) {
        PrintStallTail(flip);
        std::fflush(stdout);
    }
    // Replaced only after PrintStallTail has compared against the old values.
    flip_snapshot = flip;

    ++frames;
    // The summary comes last because it zeroes parts of the stall snapshot stored above. If that
    // store came after it, a baseline of 500 could meet a reset counter at 20, and the unsigned
    // difference would wrap to a huge number.
    if (std::chrono::duration<f64>(now - window_start).count() >= SummaryWindowSeconds) {
        WriteSummary(now);
    }
}

// The differences are unsigned, so each counter must be at least its value in stall_snapshot.
void FlipStats::PrintStallHead(f64 ms, const StallCounters& now) const {
    const StallCounters& then = stall_snapshot;
    std::printf("Stall: %.1f ms frame; waits: readback %.1f ms, GPU ticks %.1f ms, recorder %.1f "
                "ms, host copies %.1f ms; %llu compiles %.1f ms; GC %.1f ms\n",
                ms, Ms(now.readback_wait_ns - then.readback_wait_ns),
                Ms(now.tick_wait_ns - then.tick_wait_ns),
                Ms(now.sync_recording_ns - then.sync_recording_ns),
                Ms(now.host_copies_wait_ns - then.host_copies_wait_ns),
                static_cast<unsigned long long>(now.compiles - then.compiles),
                Ms(now.compile_ns - then.compile_ns), Ms(now.gc_ns - then.gc_ns));
    std::printf("       fault handlers: %llu read faults %.1f ms, write faults %.1f ms\n",
                static_cast<unsigned long long>(now.read_faults - then.read_faults),
                Ms(now.read_faults_ns - then.read_faults_ns),
                Ms(now.write_faults_ns - then.write_faults_ns));
}

void FlipStats::PrintStallTail(const FlipCounters& now) const {
    using ull = unsigned long long;
    const FlipCounters& then = flip_snapshot;
    std::printf("       GPU thread on CPU %.1f ms; %llu images registered, %.1f MB image uploads, "
                "%.1f MB buffer uploads\n",
                Ms(now.gpu_thread_cpu_ns - then.gpu_thread_cpu_ns),
                static_cast<ull>(now.images_registered - then.images_registered),
                Mb(now.image_upload_bytes - then.image_upload_bytes),
                Mb(now.buffer_upload_bytes - then.buffer_upload_bytes));
    std::printf("       %llu draws, %llu dispatches, %llu submissions; GPU thread user %.1f ms, "
                "kernel %.1f ms, %llu preempted, %llu waits\n",
                static_cast<ull>(now.draws - then.draws),
                static_cast<ull>(now.dispatches - then.dispatches),
                static_cast<ull>(now.submissions - then.submissions),
                UsAsMs(now.gpu_user_us - then.gpu_user_us),
                UsAsMs(now.gpu_sys_us - then.gpu_sys_us),
                static_cast<ull>(now.gpu_invol_switches - then.gpu_invol_switches),
                static_cast<ull>(now.gpu_vol_switches - then.gpu_vol_switches));
    std::printf("       ms in: resident %.1f, protect %.1f, image create %.1f, image refresh %.1f, "
                "staging %.1f, waiting for host copies %.1f\n",
                Ms(now.resident_ns - then.resident_ns), Ms(now.protect_ns - then.protect_ns),
                Ms(now.image_create_ns - then.image_create_ns),
                Ms(now.refresh_ns - then.refresh_ns), Ms(now.staging_ns - then.staging_ns),
                Ms(now.host_wait_ns - then.host_wait_ns));
    std::printf("       GPU thread page faults %llu (process %llu), protection faults %llu; "
                "protect calls %llu (%llu pages), of which write-revoking %llu (%llu pages)\n",
                static_cast<ull>(now.gpu_minor_faults - then.gpu_minor_faults),
                static_cast<ull>(now.process_minor_faults - then.process_minor_faults),
                static_cast<ull>(now.gpu_signal_faults - then.gpu_signal_faults),
                static_cast<ull>(now.protect_calls - then.protect_calls),
                static_cast<ull>(now.protect_pages - then.protect_pages),
                static_cast<ull>(now.protect_revoke_calls - then.protect_revoke_calls),
                static_cast<ull>(now.protect_revoke_pages - then.protect_revoke_pages));
    const u64 copy_ns = now.copy_ns - then.copy_ns;
    // Without copy time the rate would divide by 0, so the line is left out. Bytes per nanosecond
    // equal GB per second: 6,000,000 bytes in 2,000,000 ns print as 3.00 GB/s.
    if (copy_ns > 0) {
        const u64 copy_bytes = now.copy_bytes - then.copy_bytes;
        std::printf("       guest copies %.1f MB in %.1f thread-ms, %.1f ms on CPU (kernel %.1f "
                    "ms, %llu page faults in large copies) (%.2f GB/s per thread)\n",
                    Mb(copy_bytes), Ms(copy_ns), Ms(now.copy_cpu_ns - then.copy_cpu_ns),
                    UsAsMs(now.copy_sys_us - then.copy_sys_us),
                    static_cast<ull>(now.copy_minflt - then.copy_minflt),
                    static_cast<f64>(copy_bytes) / static_cast<f64>(copy_ns));
    }
}

// Takes the window's counters, prints the summary and the optional reports, then resets the state
// for the next window.
void FlipStats::WriteSummary(Clock::time_point now) {
    using namespace ZyrnStats;
    const f64 seconds = std::chrono::duration<f64>(now - window_start).count();
    // Share of the window's wall time: 250,000,000 ns in a window of 5 s is 250,000,000 /
    // 50,000,000 = 5%. Time summed over several threads could pass 100%.
    const auto percent = [seconds](u64 ns) {
        return static_cast<f64>(ns) / (10'000'000.0 * seconds);
    };

    // Taken together before anything is printed, so what is counted during the slow output falls
    // into the next window.
    const u32 compiles = Take(Vulkan::g_zyrn_compiles);
    const u64 compile_ns = Take(Vulkan::g_zyrn_compile_ns);
    const u64 capture_ns = Take(Vulkan::g_zyrn_capture_ns);
    const u64 async_ns = Take(Vulkan::g_zyrn_async_ns);
    const u64 compile_wait_ns = Take(Vulkan::g_zyrn_compile_wait_ns);
    const u64 snapshot_ns = Take(Vulkan::g_zyrn_snapshot_ns);
    const u64 guest_wait_ns = Take(Vulkan::g_zyrn_guest_wait_ns);
    const u32 pending_draws = Take(Vulkan::g_zyrn_pending_draws);
    const u64 recorder_syncs = Take(Vulkan::Scheduler::direct_recordings);
    const u64 faults = Take(tracker_faults);
    const u64 scene = Take(scene_draws);
    const u64 reduced = Take(reduced_draws);
    const u64 tick_wait = Take(tick_wait_ns);
    const u64 copy_threads_wait = Take(copy_threads_wait_ns);
    const u64 copy_waits = Take(host_copy_waits);
    const u64 host_copies_wait = Take(host_copies_wait_ns);
    const u64 sync_recording = Take(sync_recording_ns);
    const u64 idle = Take(gpu_idle_ns);
    // Loaded without a reset, since it is printed as a current level and not as a sum over the
    // window.
    const s64 hot = hot_pages.load(std::memory_order_relaxed);

    // These counters also feed the per-flip snapshots, so they are read and compared with the
    // window's baseline. Taking them would make the next stall report's differences wrap.
    const u64 draws_now = Read(draws);
    const u64 gpu_us_now = Read(gpu_user_us) + Read(gpu_sys_us);
    const u64 window_draw_count = draws_now - window_draws;
    // A window without draws prints 0 instead of dividing by 0. With 30,000 us for 10,000 draws
    // the result is 3.00 us per draw.
    const f64 us_per_draw = window_draw_count > 0 ? static_cast<f64>(gpu_us_now - window_gpu_us) /
                                                        static_cast<f64>(window_draw_count)
                                                  : 0.0;
    // At least 1 here, because RecordFlip counts the frame before it calls this; the per-frame
    // figures below divide by it.
    const f64 frame_count = static_cast<f64>(frames);
    window_draws = draws_now;
    window_gpu_us = gpu_us_now;

    std::printf(
        "Frame stats: %.1f FPS, worst frame %.1f ms (vblank %u Hz); %u shader/pipeline compiles, "
        "%.1f ms; async: capture %.1f ms, workers %.1f ms, sync wait %.1f ms, snapshots %.1f ms, "
        "GPU capture wait %.1f ms, %u pending draws; %llu recorder syncs; %.0f write faults/s, "
        "%lld hot pages; GPU thread %.2f us/draw, %.0f draws/frame, idle %.1f%%; blocked: "
        "recorder %.1f%%, host copies %.1f%% (%.0f/frame), copy threads %.1f%%, GPU ticks "
        "%.1f%%; reduced-size draws %.0f/frame of %.0f in the scene\n",
        frame_count / seconds, worst_ms, vblank_hz, compiles, Ms(compile_ns), Ms(capture_ns),
        Ms(async_ns), Ms(compile_wait_ns), Ms(snapshot_ns), Ms(guest_wait_ns), pending_draws,
        static_cast<unsigned long long>(recorder_syncs), static_cast<f64>(faults) / seconds,
        static_cast<long long>(hot), us_per_draw,
        static_cast<f64>(window_draw_count) / frame_count, percent(idle), percent(sync_recording),
        percent(host_copies_wait), static_cast<f64>(copy_waits) / frame_count,
        percent(copy_threads_wait), percent(tick_wait), static_cast<f64>(reduced) / frame_count,
        static_cast<f64>(scene) / frame_count);
    std::fflush(stdout);

    // The callback may be empty, and calling an empty std::function would throw.
    if (report_compiler_stats) {
        report_compiler_stats();
    }
    if (Vulkan::WaitDiagnostics::Enabled()) {
        PrintWaitProfile(Vulkan::WaitDiagnostics::Get());
    }
    // Very slow frames can fill a window with fewer than three frame times; the pacing line is
    // then left out.
    if (const auto pacing = ComputeFramePacing(frame_times_ms)) {
        std::printf("Frame pacing: median %.2f ms, stddev %.2f ms, p99 %.2f ms, %u frames over "
                    "1.5x median\n",
                    pacing->median_ms, pacing->stddev_ms, pacing->p99_ms, pacing->frames_over);
    }
    std::fflush(stdout);

    frame_times_ms.clear();
    frames = 0;
    worst_ms = 0.0;
    // The new window starts at this flip, not exactly five seconds after the last start. Windows
    // therefore vary in length, and the rates divide by the measured seconds.
    window_start = now;
    stall_reports = 0;
    // Those counters were just taken and reset.
    stall_snapshot.tick_wait_ns = 0;
    stall_snapshot.sync_recording_ns = 0;
    stall_snapshot.host_copies_wait_ns = 0;
    stall_snapshot.compile_ns = 0;
    stall_snapshot.compiles = 0;
}

// The object is built on the first call and keeps the vblank rate read then.
void RecordFlipStats() {
    static FlipStats stats{EmulatorSettingsImpl::GetVblankFrequency(), [] {
                               // The presenter is looked up at each summary instead of being
                               // captured, so a missing one is skipped and a replaced one is not
                               // kept by mistake.
                               Vulkan::PipelineCache* const cache =
                                   presenter ? presenter->GetPipelineCache() : nullptr;
                               if (cache != nullptr) {
                                   cache->ReportCompilerStats();
                               }
                           }};
    stats.RecordFlip(FlipStats::Clock::now());
}

} // namespace Libraries::VideoOut
