// Vulkan::GpuProfiler: measures how the GPU's time is spent between labelled
// points of one scheduler's command stream. Callers write timestamps tagged
// with 64-bit label ids; a frame's timestamps are read back three frames
// later, the time from each timestamp to the next is added to the label of
// the first, and the most expensive labels are printed every five seconds.
//
// Switched on by ZYRN_GPU_PROFILE; exists at most once per process and is
// never destroyed. While it is off `instance_ptr` stays null and callers skip
// all profiling after testing it.
//
// Threads: no lock. Every caller records into the profiled scheduler, on the
// thread that records into it at that moment; calls must not overlap.
#pragma once

#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

class GpuProfiler {
public:
    static constexpr u32 NumSlots = 4;
    static constexpr u32 QueriesPerSlot = 4096;
    // One query of each slot is kept for the frame's end timestamp.
    static constexpr u32 MaxLabelledTimestamps = QueriesPerSlot - 1;
    static constexpr u64 ReportIntervalNs = 5'000'000'000;
    static constexpr std::size_t ReportLines = 30;

    struct Stat {
        double total_ms = 0.0;
        u64 intervals = 0;
    };
    using Stats = std::unordered_map<u64, Stat>;

    // The one profiler of the process; null while profiling is off.
    static inline GpuProfiler* instance_ptr = nullptr;

    // Creates the profiler on `instance` and `scheduler` when ZYRN_GPU_PROFILE
    // begins with '1' and none exists yet.
    static void Init(const Instance& instance, Scheduler& scheduler);

    GpuProfiler(const Instance& instance, Scheduler& scheduler);
    GpuProfiler(const GpuProfiler&) = delete;
    GpuProfiler& operator=(const GpuProfiler&) = delete;

    // Writes a timestamp tagged `label` into the current frame and makes it
    // the last label; dropped once the frame holds MaxLabelledTimestamps.
    void WriteTimestamp(u64 label);
    // Closes the current frame with an end timestamp, moves to the next slot,
    // collects the frame closed three calls ago and prints a due report.
    void BeginFrame();
    // Adds the intervals of a closed slot to the statistics.
    void Collect(u32 slot);
    // Prints and clears the statistics once five seconds have passed since the
    // last report and a frame was collected.
    void Print();
    // As Print, with `now_ns` read from the monotonic clock.
    void Print(u64 now_ns);

    // Adds interval i, from ticks[i] to ticks[i + 1] (an unsigned difference),
    // to labels[i], converted to milliseconds with `period` ns per tick.
    static void AddIntervals(std::span<const u64> ticks, std::span<const u64> labels,
                             double period, Stats& stats);
    // The monotonic clock in nanoseconds.
    static u64 MonotonicNs();

    const vk::Device device;
    Scheduler& scheduler;
    vk::UniqueQueryPool query_pool;
    double period = 1.0; // nanoseconds per tick
    u32 slot = 0;        // the slot being filled
    std::array<std::vector<u64>, NumSlots> labels; // label of each labelled timestamp
    std::array<u32, NumSlots> counts{};            // timestamps written, end included
    std::array<bool, NumSlots> closed{};           // closed, waiting for collection
    std::array<u64, NumSlots> close_ticks{};       // scheduler tick holding the end timestamp
    std::unordered_map<u64, std::string> names;    // filled by callers before a label's first use
    Stats stats;
    u64 frames = 0; // collected since the last report
    u64 last_label = 0;
    u64 last_report = 0; // monotonic nanoseconds

private:
    void RecordTimestamp(u32 query);
};

} // namespace Vulkan
