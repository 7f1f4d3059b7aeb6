// Per-page watch counts over the guest GPU address space. Cached objects add
// and remove write and read watchers on guest pages; the page manager turns
// the counts into host protection, in as few protection calls as it can, so
// that CPU writes to write-watched pages and any CPU access to read-watched
// pages fault into the rasterizer. The protection itself is carried out by a
// back end (page_protection.h): signals, or userfaultfd for write watching.
#pragma once

#include <memory>

#include "common/types.h"

namespace Common {
class BitArray;
}

namespace Vulkan {
class Rasterizer;
}

namespace VideoCore {

// Tracked guest addresses lie below 2^40.
constexpr u64 GuestAddressLimit = u64{1} << 40;
constexpr u32 TrackedPageBits = 12;
constexpr u64 TrackedPageBytes = u64{1} << TrackedPageBits;
// A block of 4 MiB: one lock of the page manager, one region of the buffer
// cache's region tracker, one Common::BitArray of pages.
constexpr u32 TrackedBlockBits = 22;
constexpr u64 TrackedBlockBytes = u64{1} << TrackedBlockBits;
constexpr u32 PagesPerBlock = 1024;

// True when [addr, addr + size) lies below 2^40. Ranges come from guest
// descriptors; one reaching further is logged as refused.
bool CheckTrackedRange(u64 addr, u64 size);

class PageManager {
public:
    class Impl;

    // Picks the back end: userfaultfd when ZYRN_UFFD begins with '1' and the
    // kernel grants it, signals otherwise.
    explicit PageManager(Vulkan::Rasterizer* rasterizer);
    // Uses the given back end.
    explicit PageManager(std::unique_ptr<Impl> impl);
    ~PageManager();
    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    // A guest range became, or stopped being, GPU-mapped.
    void OnGpuMap(u64 addr, u64 size) const;
    void OnGpuUnmap(u64 addr, u64 size) const;

    // Adds (track) or removes one watcher of one kind (is_read: read watcher,
    // else write watcher) on every page overlapping [addr, addr + size) and
    // re-protects the pages whose count crossed between 0 and 1. A range
    // reaching past the tracked space is refused with a log line. Removing a
    // watcher that is not there ends the process.
    template <bool track, bool is_read>
    void UpdatePageWatchers(u64 addr, u64 size) const;

    // The same for the pages of the 4 MiB block at `base` whose bit is set in
    // `mask`. Unless the set bits form one run, `base` must start a block.
    template <bool track, bool is_read>
    void UpdatePageWatchersForRegion(u64 base, const Common::BitArray& mask) const;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace VideoCore
