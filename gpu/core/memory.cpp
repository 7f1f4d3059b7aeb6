#include "core/memory.h"

#include <algorithm>
#include <cstring>

#include "common/zyrn_stats.h"
#include "common/zyrn_write_log.h"
#include "core/runtime.h"
#include "shim/zyrn_copy.h"

namespace Core {
namespace {

constexpr u64 GuestPageBytes = 4096;

// Copies piece by piece as the engine describes its regions.
void CopyRegionAware(u64 address, u8* destination, u64 size) {
    while (size != 0) {
        u64 region_start = 0;
        u64 region_end = 0;
        s32 accessible = 0;
        const bool known =
            runtime_memory_region(address, &region_start, &region_end, &accessible) != 0;
        // Without region information (or with a region that ends before the
        // address) the rest of the range is one piece.
        const bool bounded = known && region_end > address;
        const u64 chunk = bounded ? std::min(size, region_end - address) : size;
        if (accessible != 0) {
            std::memcpy(destination, reinterpret_cast<const void*>(address), chunk);
        } else {
            std::memset(destination, 0, chunk);
        }
        address += chunk;
        destination += chunk;
        size -= chunk;
    }
}

} // namespace

u64 MemoryManager::ClampRangeSize(u64 address, u64 size) const {
    return runtime_memory_clamp(address, size);
}

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) const {
    if (size < SparseCopyParallelBytes || !ZyrnCopy::Enabled()) {
        CopyRegionAware(address, destination, size);
        return;
    }
    const u64 chunks = (size + SparseCopyChunkBytes - 1) / SparseCopyChunkBytes;
    ZyrnCopy::ParallelFor(chunks, [=](std::size_t i) {
        const u64 offset = i * SparseCopyChunkBytes;
        CopyRegionAware(address + offset, destination + offset,
                        std::min(SparseCopyChunkBytes, size - offset));
    });
}

bool MemoryManager::TryWriteBacking(void* destination, const void* source, u64 size) const {
    const auto address = reinterpret_cast<u64>(destination);
    ZyrnWriteLog::Note(address, source, size, ZyrnWriteLog::Source::Backing);
    return runtime_memory_write_backing(address, source, size) != 0;
}

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_protect};
    const u64 pages = (size + GuestPageBytes - 1) / GuestPageBytes;
    const auto bits = static_cast<u32>(permission);
    const bool read = (bits & static_cast<u32>(MemoryPermission::Read)) != 0;
    const bool write = (bits & static_cast<u32>(MemoryPermission::Write)) != 0;
    ZyrnStats::protect_calls.fetch_add(1, std::memory_order_relaxed);
    ZyrnStats::protect_pages.fetch_add(pages, std::memory_order_relaxed);
    if (!write) {
        ZyrnStats::protect_revoke_calls.fetch_add(1, std::memory_order_relaxed);
        ZyrnStats::protect_revoke_pages.fetch_add(pages, std::memory_order_relaxed);
    }
    runtime_memory_gpu_protect(address, size, read ? 1 : 0, write ? 1 : 0);
}

} // namespace Core
