// CPU-side coherence of the buffer cache: CPU writes invalidate the GPU
// copies of their pages, and CPU reads of GPU-written memory download it.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>

#include <boost/container/small_vector.hpp>

#include "common/emulator_settings.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace VideoCore {
namespace {

// Staging offsets of downloaded intervals.
constexpr u64 DownloadAlignment = 64;

// A window this small is the faulting page itself: no widening.
constexpr u64 SmallestFaultWindow = 4_KiB;

// Rounds the setting, in KiB, up to a power of two: for 100, bit_width(99) is 7 and the window is
// 128 KiB. Text without a leading number parses as 0 and clamps to 4, which turns the widening
// off.
u64 FaultWindowBytes() {
    static const u64 bytes = [] {
        const char* const text = std::getenv("ZYRN_FAULT_WINDOW");
        if (text == nullptr) {
            return u64{256_KiB};
        }
        const u64 kib = std::clamp<u64>(std::strtoull(text, nullptr, 10), 4, 1024);
        return u64{1_KiB} << std::bit_width(kib - 1);
    }();
    return bytes;
}

} // namespace

// Each piece is handled under its own region's lock, so a range over several regions does not
// change in one atomic step. A region that was never made has no uploaded pages and starts out all
// CPU-modified, so skipping it loses nothing.
void BufferCache::InvalidateMemory(u64 address, u64 size, bool on_gpu_thread) {
    if (size == 0) {
        return;
    }
    const bool readbacks = EmulatorSettingsImpl::GetReadbacksMode() != 0;
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        RegionManager* const region = region_tracker.FindRegion(region_addr);
        if (region == nullptr) {
            return;
        }
        region->lock.lock();
        if (readbacks && region->gpu_modified.AnyInRange(first, end)) {
            // ReadMemory takes this lock again, possibly on another thread, so keeping it here
            // would deadlock. It is given the whole request, not just this piece, and marks the
            // pages CPU-modified itself, hence the early return.
            region->lock.unlock();
            // The CPU's write may cover part of what the GPU wrote: bring the
            // GPU's bytes back before the page counts as the CPU's.
            ReadMemory(address, size, true, on_gpu_thread);
            return;
        }
        region->MarkCpuModified(first, end);
        region->lock.unlock();
    });
}

void BufferCache::ReadMemory(u64 address, u64 size, bool mark_modified, bool on_gpu_thread) {
    const auto read = [this, address, size, mark_modified] {
        // With a size of 0, max() keeps the last page equal to the first; address - 1 could fall
        // into the page before.
        const Buffer* const arena = GetArena(address >> sparse_page_bits,
                                             (address + std::max<u64>(size, 1) - 1) >>
                                                 sparse_page_bits);
        if (arena != nullptr) {
            const u64 arena_end = arena->CpuAddr() + arena->SizeBytes();
            // Widens the request to at least one readback window, held inside the arena. If the
            // window were 64 KiB, a read of 0x100 bytes at 0x12345 would fetch [0x10000, 0x20000).
            // The mask needs a power of two.
            const u64 start = std::max(address & ~(ReadbackWindowBytes - 1), arena->CpuAddr());
            const u64 stop =
                std::min(std::max(address + size, start + ReadbackWindowBytes), arena_end);
            DownloadMemory(arena, start, stop - start);
        }
        if (!mark_modified) {
            return;
        }
        // Marking must follow the download: it drops the write watches, and a CPU write let
        // through earlier could be overwritten by the downloaded bytes.
        RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
            RegionManager* const region = region_tracker.FindRegion(region_addr);
            if (region == nullptr) {
                return;
            }
            std::scoped_lock lock{region->lock};
            region->MarkCpuModified(first, end);
        });
    };
    // Without a command processor the caller is the only thread that
    // records GPU work.
    if (on_gpu_thread || liverpool == nullptr) {
        read();
        return;
    }
    liverpool->SendCommand<true>(read);
}

// Copies back only what the GPU wrote: gpu_modified picks the pages, gpu_written_ranges the exact
// bytes in them. The regions are visited twice, with the GPU wait in between, so that no region
// lock is held while waiting.
void BufferCache::DownloadMemory(const Buffer* arena, u64 address, u64 size) {
    if (size == 0) {
        return;
    }
    boost::container::small_vector<vk::BufferCopy, 16> copies;
    u64 total = 0;
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        RegionManager* const region = region_tracker.FindRegion(region_addr);
        if (region == nullptr) {
            return;
        }
        std::scoped_lock lock{region->lock};
        region->gpu_modified.ExtractRange(first, end).ForEachRun([&](u32 v, u32 w) {
            const u64 a = region->cpu_addr + (u64{v} << TrackedPageBits);
            const u64 b = region->cpu_addr + (u64{w} << TrackedPageBits);
            const RangeSet::Interval pages = RangeSet::Interval::right_open(a, b);
            // Written intervals are cut to the run of pages: for the run [0x3000, 0x5000) and a
            // written range [0x4F00, 0x6000), 0x100 bytes are copied. The erase below removes just
            // that part, and [0x5000, 0x6000) stays for a later download.
            const auto [begin, stop] = gpu_written_ranges->set.equal_range(pages);
            for (auto it = begin; it != stop; ++it) {
                const u64 lo = std::max(a, it->lower());
                const u64 hi = std::min(b, it->upper());
                copies.push_back({lo - arena->CpuAddr(), total, hi - lo});
                total += (hi - lo + DownloadAlignment - 1) & ~(DownloadAlignment - 1);
            }
            gpu_written_ranges->set.erase(pages);
        });
    });
    if (total == 0) {
        return;
    }
    const Vulkan::StagingBufferRef staging =
        staging_pool.Request(total, MemoryType::HostCached, 0, false);
    // Offsets were counted from 0 while the total was still unknown; this moves them to the
    // block's place in the staging buffer. The mapped pointer already stands at the block's start,
    // so the write-back subtracts the offset again.
    for (vk::BufferCopy& copy : copies) {
        copy.dstOffset += staging.offset;
    }
    runtime.CopyBuffer(arena, staging.buffer, {copies.data(), copies.size()});
    // The bytes are there only once the GPU has run the copy, and the host-cached mapping has to
    // be invalidated before the CPU reads it.
    scheduler.Finish();
    staging.buffer->Invalidate(staging.offset, total);
    for (const vk::BufferCopy& copy : copies) {
        memory->TryWriteBacking(reinterpret_cast<void*>(arena->CpuAddr() + copy.srcOffset),
                                staging.mapped + (copy.dstOffset - staging.offset), copy.size);
    }
    const bool read_watches = EmulatorSettingsImpl::GetReadbacksMode() == 2;
    // The GPU-modified bits go only now that guest memory is current. Clearing and synchronising
    // them earlier would, in mode 2, lift the read watches while the memory still held old bytes.
    RegionTracker::ForEachPiece(address, size, [&](u64 region_addr, u32 first, u32 end) {
        RegionManager* const region = region_tracker.FindRegion(region_addr);
        if (region == nullptr) {
            return;
        }
        std::scoped_lock lock{region->lock};
        region->gpu_modified.ClearRange(first, end);
        if (read_watches) {
            region->SynchronizeReadWatches();
        }
    });
}

// Marks the clean, watched pages around a fault CPU-modified at once, so that writes to them do
// not fault one by one; the price is that unwritten pages count as changed too. It bypasses
// CountWriteFaults, so these pages come no nearer to being hot.
void BufferCache::ExtendWriteFault(u64 address) {
    const u64 window = FaultWindowBytes();
    if (window <= SmallestFaultWindow ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::WriteFaultWidening)) {
        return;
    }
    // The window is a power of two of at most 1 MiB: one region holds it.
    const u64 base = address & ~(window - 1);
    RegionManager* const region = region_tracker.FindRegion(base);
    if (region == nullptr) {
        return;
    }
    // With a 256 KiB window, a fault at 0x12345000 gives base 0x12340000, which is pages 832 to
    // 895 of the region at 0x12000000.
    const auto first = static_cast<u32>((base - region->cpu_addr) >> TrackedPageBits);
    const auto end = first + static_cast<u32>(window >> TrackedPageBits);
    std::scoped_lock lock{region->lock};
    // GPU-modified pages are left out and keep their watch: their next CPU write must still fault
    // so that InvalidateMemory can bring the GPU's bytes back first.
    const Common::BitArray clean_watched =
        (~(region->gpu_modified | region->write_unwatched)).ExtractRange(first, end);
    if (clean_watched.None()) {
        return;
    }
    region->cpu_modified |= clean_watched;
    region->SynchronizeWriteWatches();
}

} // namespace VideoCore
