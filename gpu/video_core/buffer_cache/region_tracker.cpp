/*
 * Keeps the page bits of each region in step with the watches set at the page manager, and hands
 * out the region records. Callers change cpu_modified or gpu_modified first and then synchronise,
 * which passes on only the pages whose watch must change. Faults are counted on the way, and pages
 * that fault repeatedly are held CPU-modified until their region's hot set expires. Records are
 * made by one thread and published through atomic pointers, so other threads can look them up
 * without a lock.
 */
#include "video_core/buffer_cache/region_tracker.h"

#include <chrono>
#include <cstdlib>

#include "common/zyrn_stats.h"
#include "core/runtime.h"

namespace VideoCore {
namespace {

constexpr u64 RegionCount = GuestAddressLimit >> TrackedBlockBits;

// The environment setting is fixed for the process, but the optimization switch is asked on each
// call, so hot pages can go inactive while some exist; RefreshHotPages then expires them.
bool HotPagesActive() {
    return RegionManager::HotPagesEnabled() &&
           !Core::IsOptimizationDisabled(Core::DisabledOptimization::HotPages);
}

} // namespace

s64 SteadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool RegionManager::HotPagesEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_HOT_PAGES");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

void RegionManager::SynchronizeWriteWatches() {
    // With cpu_modified 0011 and write_unwatched 0110, changed is 0101: page 2 became clean and
    // gains a watch, page 0 was modified and loses its watch, and page 1 is left alone.
    const Common::BitArray changed = cpu_modified ^ write_unwatched;
    if (changed.None()) {
        return;
    }
    write_unwatched = cpu_modified;
    const Common::BitArray now_clean = changed & ~cpu_modified;
    const Common::BitArray now_modified = changed & cpu_modified;
    if (!now_clean.None()) {
        page_manager->UpdatePageWatchersForRegion<true, false>(cpu_addr, now_clean);
    }
    if (!now_modified.None()) {
        page_manager->UpdatePageWatchersForRegion<false, false>(cpu_addr, now_modified);
    }
}

void RegionManager::SynchronizeReadWatches() {
    const Common::BitArray unwatched = ~gpu_modified;
    const Common::BitArray changed = unwatched ^ read_unwatched;
    if (changed.None()) {
        return;
    }
    read_unwatched = unwatched;
    const Common::BitArray now_gpu_modified = changed & gpu_modified;
    const Common::BitArray now_current = changed & unwatched;
    if (!now_gpu_modified.None()) {
        page_manager->UpdatePageWatchersForRegion<true, true>(cpu_addr, now_gpu_modified);
    }
    if (!now_current.None()) {
        page_manager->UpdatePageWatchersForRegion<false, true>(cpu_addr, now_current);
    }
}

void RegionManager::CountWriteFaults(u32 first, u32 end) {
    if (end > PagesPerBlock) {
        return;
    }
    const bool promote = HotPagesActive();
    for (u32 page = first; page < end; ++page) {
        // An unwatched page cannot have faulted, so it is not counted.
        if (write_unwatched.Test(page)) {
            continue;
        }
        ZyrnStats::tracker_faults.fetch_add(1, std::memory_order_relaxed);
        if (!promote) {
            continue;
        }
        // The first two faults raise the count to 1 and 2; the third finds 2 and promotes the
        // page. The count then stays at 2.
        if (fault_counts[page] < 2) {
            ++fault_counts[page];
            continue;
        }
        // Counting a hot page again would put hot_count out of step with the bits, and
        // ExpireHotPages subtracts that count from the global statistic.
        if (hot_pages.Test(page)) {
            continue;
        }
        if (hot_count == 0) {
            hot_since = clock();
        }
        hot_pages.Set(page);
        ++hot_count;
        ZyrnStats::hot_pages.fetch_add(1, std::memory_order_relaxed);
    }
}

void RegionManager::MarkCpuModified(u32 first, u32 end) {
    // Faults must be counted first: the synchronisation below marks these pages unwatched, and
    // CountWriteFaults would then skip them all.
    CountWriteFaults(first, end);
    cpu_modified.SetRange(first, end);
    SynchronizeWriteWatches();
}

void RegionManager::RefreshHotPages(u32 first, u32 end) {
    if (hot_count == 0) {
        return;
    }
    // The age is that of the whole set: a page promoted 19 s after the first one is dropped with
    // it once 20 s are exceeded.
    if (!HotPagesActive() || clock() - hot_since > HotPagesLifetimeNs) {
        ExpireHotPages();
        return;
    }
    // Sets the bits only. The caller has to synchronise the write watches after this, not before,
    // or the hot pages would gain a watch and fault again.
    cpu_modified |= hot_pages.ExtractRange(first, end);
}

void RegionManager::ExpireHotPages() {
    ZyrnStats::hot_pages.fetch_sub(hot_count, std::memory_order_relaxed);
    hot_pages = {};
    // Zeroed counts mean that a page needs three new faults to become hot again.
    fault_counts.fill(0);
    hot_count = 0;
}

RegionTracker::RegionTracker(const PageManager* page_manager_, TrackerClock clock_)
    : page_manager{page_manager_}, clock{clock_},
      regions{std::make_unique<std::atomic<RegionManager*>[]>(RegionCount)} {}

RegionTracker::~RegionTracker() = default;

RegionManager* RegionTracker::FindRegion(u64 address) const {
    if (address >= GuestAddressLimit) {
        return nullptr;
    }
    // Pairs with the release store in GetOrCreateRegion, so a thread that sees the pointer also
    // sees the record's cpu_addr, page_manager and clock.
    return regions[address >> TrackedBlockBits].load(std::memory_order_acquire);
}

RegionManager* RegionTracker::GetOrCreateRegion(u64 address) {
    if (!CheckTrackedRange(address, 1)) {
        return nullptr;
    }
    std::atomic<RegionManager*>& entry = regions[address >> TrackedBlockBits];
    // Relaxed is enough because only this thread stores entries.
    RegionManager* region = entry.load(std::memory_order_relaxed);
    if (region != nullptr) {
        return region;
    }
    if (free_regions.empty()) {
        // Growing a deque at its end leaves existing elements in place, so pointers already handed
        // out stay valid.
        auto& chunk = region_pool.emplace_back();
        for (RegionManager& record : chunk) {
            record.page_manager = page_manager;
            record.clock = clock;
            free_regions.push_back(&record);
        }
    }
    region = free_regions.back();
    free_regions.pop_back();
    region->cpu_addr = address & ~(TrackedBlockBytes - 1);
    entry.store(region, std::memory_order_release);
    return region;
}

} // namespace VideoCore
