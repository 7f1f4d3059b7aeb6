/*
 * Gathers counters per guest region and a histogram of how many frames pass before a block is
 * requested again, and prints both as rates per second. Callers add to the record that Region
 * returns, while CountCall decides when a report is due. Region keys come in two sizes, 1 MiB
 * inside the hot window and 256 MiB elsewhere, and share one map. A report clears the region
 * records and the histogram but keeps each block's last frame, so reuse is also measured across
 * reports.
 */
#include <cstdlib>

#include "video_core/buffer_cache/obtain_statistics.h"
#include "video_core/buffer_cache/region_tracker.h"

namespace VideoCore {
namespace {

constexpr u64 ReportEveryCalls = 4096;
constexpr s64 ReportPeriodNs = 5'000'000'000;
constexpr u32 RegionKeyBits = 28;
constexpr u64 HotWindowKey = 0x104;
constexpr u32 HotKeyBits = 20;
// Keeps fine keys apart from coarse ones: a 64-bit address shifted right by 28 has at most 36
// bits, so a coarse key cannot have bit 40 set.
constexpr u64 HotKeyMarker = u64{1} << 40;
constexpr u32 BlockBits = 16;
constexpr double BytesPerMegabyte = 1e6;

bool InHotWindow(u64 address) {
    return (address >> RegionKeyBits) == HotWindowKey;
}

u64 RegionKey(u64 address) {
    return InHotWindow(address) ? (address >> HotKeyBits) | HotKeyMarker
                                : address >> RegionKeyBits;
}

// Frames between two requests of a block: 1, 2, 3, 4, 5-8, 9-16, 17 and more.
std::size_t ReuseBucket(u64 distance) {
    // The distance must be at least 1, since 0 would wrap to a huge index; NoteBlocks skips
    // repeats within a frame before calling.
    if (distance <= 4) {
        return distance - 1;
    }
    return distance <= 8 ? 4 : distance <= 16 ? 5 : 6;
}

} // namespace

bool ObtainStatistics::Enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_BUFFER_STATS");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

ObtainStatistics& ObtainStatistics::Get() {
    static ObtainStatistics statistics{SteadyClockNs, stdout};
    return statistics;
}

ObtainStatistics::ObtainStatistics(Clock clock_, std::FILE* out_)
    : clock{clock_}, out{out_}, last_report_ns{clock_()} {}

void ObtainStatistics::CountCall() {
    ++calls;
    // The clock is read only on every 4096th call. If 5 s have not passed by then, the next check
    // comes 4096 calls later.
    if (calls % ReportEveryCalls == 0 && clock() - last_report_ns >= ReportPeriodNs) {
        Report();
    }
}

void ObtainStatistics::NoteBlocks(u64 address, u64 size, u64 frame) {
    if (!InHotWindow(address) || size == 0) {
        return;
    }
    // Only the start address is tested against the hot window, so a request may run past its end.
    // A block last seen in frame 10 and again in frame 16 has distance 6 and lands in bucket 4.
    for (u64 block = address >> BlockBits; block <= (address + size - 1) >> BlockBits; ++block) {
        const auto [entry, inserted] = block_frames.try_emplace(block, frame);
        if (inserted || entry->second == frame) {
            continue;
        }
        ++reuse_histogram[ReuseBucket(frame - entry->second)];
        entry->second = frame;
    }
}

// A new region starts with zero counters. The reference is good only until the next Report, which
// CountCall may trigger, because that clears the map.
RegionStats& ObtainStatistics::Region(u64 address) {
    return regions[RegionKey(address)];
}

void ObtainStatistics::Report() {
    const s64 now = clock();
    const double seconds = static_cast<double>(now - last_report_ns) / 1e9;
    std::fprintf(out,
                 "Buffer stats (%.1f s, per second): region, stream copies/bytes, arena "
                 "bindings, re-uploaded bytes\n",
                 seconds);
    const auto& h = reuse_histogram;
    std::fprintf(out,
                 "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): %llu %llu %llu "
                 "%llu %llu %llu %llu\n",
                 static_cast<unsigned long long>(h[0]), static_cast<unsigned long long>(h[1]),
                 static_cast<unsigned long long>(h[2]), static_cast<unsigned long long>(h[3]),
                 static_cast<unsigned long long>(h[4]), static_cast<unsigned long long>(h[5]),
                 static_cast<unsigned long long>(h[6]));
    reuse_histogram.fill(0);
    for (const auto& [key, stats] : regions) {
        const bool hot = (key & HotKeyMarker) != 0;
        const double bytes_per_second =
            static_cast<double>(stats.copy_bytes + stats.reupload_bytes) / seconds;
        // Bytes merely bound from an arena do not count here, so a hot-window region with many
        // bindings but under 1 MB/s of copies and uploads is not listed.
        if (hot && bytes_per_second < BytesPerMegabyte) {
            continue;
        }
        const u64 start = hot ? (key & ~HotKeyMarker) << HotKeyBits : key << RegionKeyBits;
        std::fprintf(out,
                     "  %#012llx: %8.0f copies %8.2f MB, %8.0f arena %8.2f MB bound, %8.2f MB "
                     "uploads\n",
                     static_cast<unsigned long long>(start),
                     static_cast<double>(stats.copies) / seconds,
                     static_cast<double>(stats.copy_bytes) / seconds / BytesPerMegabyte,
                     static_cast<double>(stats.arena_uses) / seconds,
                     static_cast<double>(stats.arena_bytes) / seconds / BytesPerMegabyte,
                     static_cast<double>(stats.reupload_bytes) / seconds / BytesPerMegabyte);
    }
    std::fflush(out);
    regions.clear();
    last_report_ns = now;
}

} // namespace VideoCore
