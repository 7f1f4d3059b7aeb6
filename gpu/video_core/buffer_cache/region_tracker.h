// The buffer cache's state of every 4 KiB guest page it mirrors, one record
// per 4 MiB region, made on first use: which pages the CPU wrote since their
// upload (CPU-modified), which the GPU wrote since their readback
// (GPU-modified), and which the page manager watches on the cache's behalf.
// Pages the CPU keeps writing can become hot: they stay CPU-modified and
// unwatched for a while so that they stop faulting.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "common/adaptive_mutex.h"
#include "common/bit_array.h"
#include "common/types.h"
#include "video_core/page_manager.h"

namespace VideoCore {

// Steady-clock nanoseconds, the hot-page clock.
using TrackerClock = s64 (*)();
s64 SteadyClockNs();

// Hot pages expire once their set is older than this.
constexpr s64 HotPagesLifetimeNs = 20'000'000'000;

class RegionManager {
public:
    static constexpr u32 PoolChunk = 32;

    // Hot pages are on when ZYRN_HOT_PAGES begins with '1'; read once.
    static bool HotPagesEnabled();

    // The operations below are called with `lock` held.

    // Makes write_unwatched equal cpu_modified: pages that became clean gain
    // a write watch, pages that became CPU-modified lose theirs.
    void SynchronizeWriteWatches();
    // Makes read_unwatched equal the complement of gpu_modified: GPU-modified
    // pages gain a read watch, pages no longer GPU-modified lose theirs.
    void SynchronizeReadWatches();
    // Counts a CPU write fault on every still write-watched page of
    // [first, end); with hot pages on, a page becomes hot on its third.
    void CountWriteFaults(u32 first, u32 end);
    // The CPU wrote [first, end): counts the faults, marks the pages
    // CPU-modified and drops the write watches of those that had one.
    void MarkCpuModified(u32 first, u32 end);
    // For the pages [first, end) just taken for upload: expires the hot set
    // when hot pages are off or it is older than the lifetime, otherwise
    // keeps the hot pages among them CPU-modified.
    void RefreshHotPages(u32 first, u32 end);
    // Forgets every hot page and fault count.
    void ExpireHotPages();

    // Guards every field below except page_manager, cpu_addr and clock.
    Common::AdaptiveMutex lock;
    // CPU write faults per page counted towards promotion (0 to 2).
    std::array<u8, PagesPerBlock> fault_counts{};
    Common::BitArray hot_pages;
    u32 hot_count = 0;
    // When the first page of the current hot set was promoted.
    s64 hot_since = 0;
    const PageManager* page_manager = nullptr;
    // Guest address of the region's first byte.
    u64 cpu_addr = 0;
    // Nothing is uploaded at first: every page CPU-modified and unwatched.
    Common::BitArray cpu_modified = Common::BitArray::AllSet();
    Common::BitArray gpu_modified;
    Common::BitArray write_unwatched = Common::BitArray::AllSet();
    Common::BitArray read_unwatched = Common::BitArray::AllSet();
    TrackerClock clock = SteadyClockNs;
};

class RegionTracker {
public:
    explicit RegionTracker(const PageManager* page_manager_, TrackerClock clock_ = SteadyClockNs);
    ~RegionTracker();
    RegionTracker(const RegionTracker&) = delete;
    RegionTracker& operator=(const RegionTracker&) = delete;

    // The region holding `address`; null when it was never used or lies
    // beyond the tracked space. Any thread.
    RegionManager* FindRegion(u64 address) const;
    // The region holding `address`, made on first use; null, with a log
    // line, beyond the tracked space. Only on the thread that records GPU work.
    RegionManager* GetOrCreateRegion(u64 address);

    // Cuts [address, address + size) at region boundaries and calls
    // func(region address, first page, end page) for each piece in ascending
    // order; a partial page counts whole. A range reaching past the tracked
    // space is refused (CheckTrackedRange) and calls nothing.
    template <typename Func>
    static void ForEachPiece(u64 address, u64 size, Func&& func) {
        if (!CheckTrackedRange(address, size)) {
            return;
        }
        const u64 end = address + size;
        while (address < end) {
            const u64 region = address & ~(TrackedBlockBytes - 1);
            const u64 piece_end = std::min(end, region + TrackedBlockBytes);
            const u64 offset = address - region;
            func(region, static_cast<u32>(offset >> TrackedPageBits),
                 static_cast<u32>((piece_end - region + TrackedPageBytes - 1) >> TrackedPageBits));
            address = piece_end;
        }
    }

private:
    const PageManager* page_manager;
    TrackerClock clock;
    // Records are handed out from here and never move or return.
    std::deque<std::array<RegionManager, RegionManager::PoolChunk>> region_pool;
    // Not yet handed out; taken from the back.
    std::vector<RegionManager*> free_regions;
    // One entry per 4 MiB of the 2^40-byte space; written only by the
    // recording thread, read by any.
    std::unique_ptr<std::atomic<RegionManager*>[]> regions;
};

} // namespace VideoCore
