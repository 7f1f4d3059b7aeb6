/*
 * Counts watchers on guest pages and has a back end, fixed at construction, change memory
 * protection when a count starts or stops mattering. Both kinds of update refuse ranges beyond the
 * tracked address space and hold the locks of the blocks they touch while ApplyToPages changes
 * counts and merges the protection calls. A masked update whose set pages form one run is passed
 * on to the plain range update. Each addition needs a removal with the same `is_read` for its
 * count to fall back.
 */
#include "video_core/page_manager.h"

#include <cstdlib>
#include <stdexcept>

#include "common/bit_array.h"
#include "common/lock_range.h"
#include "common/logging/log.h"
#include "video_core/page_protection.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace VideoCore {
namespace {

std::unique_ptr<PageManager::Impl> CreateBackEnd(Vulkan::Rasterizer* rasterizer) {
    const char* uffd = std::getenv("ZYRN_UFFD");
    // Only the first character counts, so "10" selects userfaultfd as well.
    if (uffd != nullptr && uffd[0] == '1') {
        try {
            auto impl = std::make_unique<UffdImpl>(rasterizer);
            LOG_INFO(Config, "Memory tracking method: userfaultfd");
            return impl;
        } catch (const std::runtime_error&) {
            // Logged by the back end; signals serve instead.
        }
    }
    LOG_INFO(Config, "Memory tracking method: signals");
    return std::make_unique<SignalImpl>(rasterizer);
}

// Applies one watcher change to the pages [first_page, end_page) for which
// `selected(page)` holds, and re-protects the pages whose count crossed
// between 0 and 1. Calls merge over maximal runs of equal permission: a run
// starts at a crossing page, takes in the unchanged pages of the same
// permission after it, ends at the last crossing page before a permission
// change or the end, and never includes unchanged trailing pages.
template <bool track, bool is_read, typename Selected>
void ApplyToPages(PageManager::Impl& impl, u64 first_page, u64 end_page, Selected&& selected) {
    // Only a starting value: if the first page's permission changes below, no run is open yet and
    // nothing is protected with it.
    Core::MemoryPermission perms = impl.State(first_page).Perms();
    u64 run_start = 0;
    u64 run_bytes = 0;
    u64 candidate_bytes = 0;
    const auto release = [&] {
        // Uses `perms` as the run saw it, so a run must be released before `perms` takes the next
        // page's value.
        impl.Protect(run_start << TrackedPageBits, run_bytes, perms);
        run_bytes = 0;
        candidate_bytes = 0;
    };
    for (u64 page = first_page; page < end_page; ++page) {
        PageState& state = impl.State(page);
        const bool changed = selected(page);
        // The 0 for an unselected page is a placeholder; when untracking it equals the crossing
        // value, which is why `changed` is tested again below.
        const u32 new_count = changed ? state.AddDelta<track, is_read>() : 0;
        const Core::MemoryPermission page_perms = state.Perms();
        if (page_perms != perms) {
            if (run_bytes != 0) {
                release();
            }
            perms = page_perms;
        } else if (run_bytes != 0) {
            // Unchanged pages are counted here but join the run only if a later page crosses.
            // Tracking four pages with counts 0, 1, 0, 1 and equal resulting permissions gives one
            // call over the first three.
            candidate_bytes += TrackedPageBytes;
        }
        if (changed && new_count == (track ? 1u : 0u)) {
            if (run_bytes == 0) {
                run_start = page;
                candidate_bytes = TrackedPageBytes;
            }
            run_bytes = candidate_bytes;
        }
    }
    if (run_bytes != 0) {
        release();
    }
}

} // namespace

bool CheckTrackedRange(u64 addr, u64 size) {
    // Comparing `size` with the space left avoids an overflow in `addr + size`; the first test
    // keeps that subtraction from wrapping.
    if (addr < GuestAddressLimit && size <= GuestAddressLimit - addr) {
        return true;
    }
    LOG_ERROR(Render, "Refusing memory region {:#x} + {:#x} beyond the tracked address space",
              addr, size);
    return false;
}

PageManager::PageManager(Vulkan::Rasterizer* rasterizer) : impl{CreateBackEnd(rasterizer)} {}

PageManager::PageManager(std::unique_ptr<Impl> impl_) : impl{std::move(impl_)} {}

PageManager::~PageManager() = default;

void PageManager::OnGpuMap(u64 addr, u64 size) const {
    impl->OnMap(addr, size);
}

void PageManager::OnGpuUnmap(u64 addr, u64 size) const {
    impl->OnUnmap(addr, size);
}

template <bool track, bool is_read>
void PageManager::UpdatePageWatchers(u64 addr, u64 size) const {
    if (!CheckTrackedRange(addr, size)) {
        return;
    }
    const u64 first_page = addr >> TrackedPageBits;
    // Rounds up so that a partly covered last page is included: two bytes starting at the last
    // byte of page 0 give pages 0 and 1, with `end_page` 2.
    const u64 end_page = (addr + size + TrackedPageBytes - 1) >> TrackedPageBits;
    if (first_page == end_page) {
        return;
    }
    Common::AdaptiveMutex* const locks = impl->BlockLocks();
    Common::AdaptiveMutex* const first_lock = locks + (addr >> TrackedBlockBits);
    // Rounded up to one past the last block touched, since the lock range is half open.
    Common::AdaptiveMutex* const end_lock = locks + (end_page + PagesPerBlock - 1) / PagesPerBlock;
    Common::LockRange(first_lock, end_lock);
    const u64 start = first_page << TrackedPageBits;
    const u64 end = end_page << TrackedPageBits;
    // A range that is not fully mapped is only logged; the counts still change, so a later removal
    // finds its matching addition.
    if (!Impl::rasterizer.load(std::memory_order_acquire)->IsMapped(start, end - start)) {
        LOG_WARNING(Render, "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    start, end);
    }
    ApplyToPages<track, is_read>(*impl, first_page, end_page, [](u64) { return true; });
    Common::UnlockRange(first_lock, end_lock);
}

template <bool track, bool is_read>
void PageManager::UpdatePageWatchersForRegion(u64 base, const Common::BitArray& mask) const {
    if (!CheckTrackedRange(base, TrackedBlockBytes)) {
        return;
    }
    const u32 first = mask.FindSet(0);
    const u32 run_end = mask.FindClear(first);
    const u32 end = mask.EndOfLastSet();
    // True when the set bits form a single run: bits 3 to 5 give `run_end` and `end` 6, while bits
    // 3 and 5 give 4 and 6. The range update takes the block locks itself, so it is called before
    // any lock is held here.
    if (run_end == end) {
        UpdatePageWatchers<track, is_read>(base + (u64{first} << TrackedPageBits),
                                           u64{end - first} << TrackedPageBits);
        return;
    }
    // With `base` at a block start, page indices below PagesPerBlock all fall under the one lock
    // taken next.
    ASSERT((base & (TrackedBlockBytes - 1)) == 0);
    Common::AdaptiveMutex& lock = impl->BlockLocks()[base >> TrackedBlockBits];
    std::scoped_lock guard{lock};
    // No page is selected.
    if (first >= end) {
        return;
    }
    const u64 base_page = base >> TrackedPageBits;
    // Clear pages between set ones are visited too: their counts stay, but a protection call may
    // span them when their permission already equals the run's.
    ApplyToPages<track, is_read>(*impl, base_page + first, base_page + end,
                                 [&](u64 page) { return mask.Test(static_cast<u32>(page - base_page)); });
}

// The template bodies live in this unit, so the combinations used elsewhere must be instantiated
// here to link.
template void PageManager::UpdatePageWatchers<true, false>(u64, u64) const;
template void PageManager::UpdatePageWatchers<false, false>(u64, u64) const;
template void PageManager::UpdatePageWatchers<true, true>(u64, u64) const;
template void PageManager::UpdatePageWatchers<false, true>(u64, u64) const;
template void PageManager::UpdatePageWatchersForRegion<true, false>(u64, const Common::BitArray&) const;
template void PageManager::UpdatePageWatchersForRegion<false, false>(u64,
                                                                     const Common::BitArray&) const;
template void PageManager::UpdatePageWatchersForRegion<true, true>(u64, const Common::BitArray&) const;
template void PageManager::UpdatePageWatchersForRegion<false, true>(u64,
                                                                    const Common::BitArray&) const;

} // namespace VideoCore
