/*
 * Measures GPU time per label with timestamp queries and prints averages at intervals.
 * WriteTimestamp marks where a label's work starts, and that work lasts until the next timestamp.
 * BeginFrame closes the current slot with one final timestamp, moves to the next slot of a ring,
 * and collects and resets what that slot held from its earlier use. Collected intervals add up in
 * the statistics until Print reports and clears them.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Slot s owns the queries from s * QueriesPerSlot up to the start of slot s + 1.
constexpr u32 TotalQueries = GpuProfiler::NumSlots * GpuProfiler::QueriesPerSlot;
constexpr double NanosecondsPerMillisecond = 1000000.0;

// Only the first character counts, so "1" and "10" both turn profiling on, while an unset variable
// or "0" leaves it off.
bool ProfilingWanted() {
    const char* value = std::getenv("ZYRN_GPU_PROFILE");
    return value != nullptr && value[0] == '1';
}

} // namespace

void GpuProfiler::Init(const Instance& instance, Scheduler& scheduler) {
    // A second call keeps the profiler that already exists.
    if (!ProfilingWanted() || instance_ptr != nullptr) {
        return;
    }
    // The device enables host query reset whenever it has it; without it the
    // slots could not be reused.
    if (!instance.GetVulkan12Features().hostQueryReset) {
        LOG_WARNING(Render_Vulkan, "GPU profile: the device cannot reset queries from the host");
        return;
    }
    instance_ptr = new GpuProfiler(instance, scheduler);
}

GpuProfiler::GpuProfiler(const Instance& instance, Scheduler& scheduler_)
    : device{instance.GetDevice()}, scheduler{scheduler_}, last_report{MonotonicNs()} {
    auto [result, pool] = device.createQueryPoolUnique(
        vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, TotalQueries});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create timestamp query pool", vk::to_string(result));
    query_pool = std::move(pool);
    // Queries of a new pool must be reset before their first use.
    device.resetQueryPool(*query_pool, 0, TotalQueries);
    period = static_cast<double>(instance.GetProperties().limits.timestampPeriod);
    for (std::vector<u64>& list : labels) {
        list.reserve(QueriesPerSlot);
    }
    std::printf("GPU profile: on (timestamp period %.2f ns)\n", period);
}

// The pool handle and the index are captured by value, so the command does not depend on the slot
// that is current when it runs. With eAllCommands the time is taken after all earlier commands
// have finished.
void GpuProfiler::RecordTimestamp(u32 query) {
    scheduler.Record([pool = *query_pool, query](vk::CommandBuffer cmdbuf) {
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, pool, query);
    });
}

void GpuProfiler::WriteTimestamp(u64 label) {
    const u32 s = slot;
    // Labels beyond the limit are dropped, and their work counts towards the last label kept.
    // BeginFrame still writes its closing timestamp at index counts[s], so a slot needs room for
    // one query more than this limit.
    if (counts[s] + 1 > MaxLabelledTimestamps) {
        return;
    }
    scheduler.EndRendering();
    const u32 query = counts[s]++;
    // Entry i of the labels names query i of the slot, so the count and the list must grow
    // together.
    labels[s].push_back(label);
    last_label = label;
    RecordTimestamp(s * QueriesPerSlot + query);
}

void GpuProfiler::BeginFrame() {
    const u32 s = slot;
    const u32 next = (s + 1) % NumSlots;
    // Results of timestamps still waiting for submission would never become
    // available, and the read below waits for them.
    if (closed[next] && close_ticks[next] >= scheduler.CurrentTick()) {
        scheduler.Flush();
    }
    // A frame without labels gets no closing timestamp and stays unclosed, so it is not collected.
    // Otherwise three labels give four timestamps and three intervals.
    if (counts[s] >= 1 && counts[s] <= MaxLabelledTimestamps) {
        scheduler.EndRendering();
        RecordTimestamp(s * QueriesPerSlot + counts[s]);
        ++counts[s];
        closed[s] = true;
        close_ticks[s] = scheduler.CurrentTick();
    }
    slot = next;
    if (closed[next]) {
        Collect(next);
    }
    // Has to follow Collect, which reads these queries and waits for the commands that wrote them.
    // The count is still needed here, so it is zeroed afterwards.
    if (counts[next] != 0) {
        device.resetQueryPool(*query_pool, next * QueriesPerSlot, counts[next]);
    }
    counts[next] = 0;
    labels[next].clear();
    closed[next] = false;
    Print();
}

void GpuProfiler::Collect(u32 collected) {
    // The queries are reset after this, which needs the command buffer that
    // wrote them to have completed, not only their results.
    scheduler.Wait(close_ticks[collected]);
    const u32 n = counts[collected];
    std::vector<u64> ticks(n);
    const vk::Result result = device.getQueryPoolResults(
        *query_pool, collected * QueriesPerSlot, n, n * sizeof(u64), ticks.data(), sizeof(u64),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait);
    // A failed read also leaves the frame count alone, so the averages cover only frames that were
    // measured.
    if (result != vk::Result::eSuccess) {
        return;
    }
    AddIntervals(ticks, labels[collected], period, stats);
    ++frames;
}

void GpuProfiler::AddIntervals(std::span<const u64> ticks, std::span<const u64> labels,
                               double period, Stats& stats) {
    // Ticks 100, 350, 400 with labels A, B and a period of 10 ns add 0.0025 ms to A and 0.0005 ms
    // to B. The last tick only ends an interval, and a label used twice sums both. Writing the
    // bound as i + 1 avoids unsigned wrap when there are no ticks.
    for (std::size_t i = 0; i + 1 < ticks.size(); ++i) {
        const u64 delta = ticks[i + 1] - ticks[i];
        Stat& stat = stats[labels[i]];
        stat.total_ms += static_cast<double>(delta) * period / NanosecondsPerMillisecond;
        ++stat.intervals;
    }
}

void GpuProfiler::Print() {
    Print(MonotonicNs());
}

void GpuProfiler::Print(u64 now_ns) {
    // The test for zero frames also protects the divisions below; the report time then stays as it
    // was, so the report comes with the first frame collected.
    if (now_ns < last_report + ReportIntervalNs || frames == 0) {
        return;
    }
    last_report = now_ns;
    struct Entry {
        u64 label;
        Stat stat;
    };
    std::vector<Entry> entries;
    entries.reserve(stats.size());
    double sum_ms = 0.0;
    for (const auto& [label, stat] : stats) {
        entries.push_back({label, stat});
        sum_ms += stat.total_ms;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.stat.total_ms > b.stat.total_ms; });
    const double frame_count = static_cast<double>(frames);
    std::printf("GPU profile: %.2f ms/frame over %llu frames, %zu labels\n", sum_ms / frame_count,
                static_cast<unsigned long long>(frames), entries.size());
    // Only the costliest labels are listed, but the total printed above covers all of them.
    for (std::size_t i = 0; i < std::min(entries.size(), ReportLines); ++i) {
        const Entry& entry = entries[i];
        std::printf("  %6.3f ms/frame %5.1f/frame  %s\n", entry.stat.total_ms / frame_count,
                    static_cast<double>(entry.stat.intervals) / frame_count,
                    names[entry.label].c_str());
    }
    // Each report starts from nothing, so its averages describe only the frames since the one
    // before.
    stats.clear();
    frames = 0;
}

u64 GpuProfiler::MonotonicNs() {
    // The steady clock does not go backwards, which the interval test in Print relies on.
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

} // namespace Vulkan
