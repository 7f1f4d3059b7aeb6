/*
 * Carries the engine's map, unmap and invalidate notices to the attached rasterizer and copies or
 * writes guest memory. A hook goes through a RasterizerCall, which raises the count before it
 * loads the pointer, while SetRasterizer stores the pointer before it reads the count; detaching
 * depends on both orders. Sparse copies run region by region, either on the calling thread or in
 * chunks given to ZyrnCopy. Backing writes and protection changes are recorded here and then
 * passed to the runtime_ functions.
 */
#include "core/memory.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/zyrn_stats.h"
#include "common/zyrn_write_log.h"
#include "core/runtime.h"
#include "common/singleton.h"
#include "shim/zyrn_copy.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace Core {
namespace {

constexpr u64 GuestPageBytes = 4096;

// Copies piece by piece as the engine describes its regions.
void CopyRegionAware(u64 address, u8* destination, u64 size) {
    while (size != 0) {
        u64 region_start = 0;
        u64 region_end = 0;
        // Reset for each piece, so a query that fails and leaves it alone makes the piece read as
        // zeros.
        s32 accessible = 0;
        const bool known =
            runtime_memory_region(address, &region_start, &region_end, &accessible) != 0;
        // Without region information (or with a region that ends before the
        // address) the rest of the range is one piece.
        const bool bounded = known && region_end > address;
        // With address 0x1000, size 0x3000 and a region end of 0x2000, this piece is 0x1000 bytes
        // and the loop goes on at 0x2000. Because the end lies above the address, the difference
        // cannot wrap or be zero, so each pass makes progress.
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

// One hook's use of the attached rasterizer. Sequentially consistent on both
// sides: a detach that saw no call in flight is never followed by a call
// that saw the old rasterizer.
class RasterizerCall {
public:
    explicit RasterizerCall(MemoryManager& memory_) : memory{memory_} {
        // In the other order a detach could see a count of zero between the two steps and return
        // while this call still held the old pointer.
        memory.calls_in_flight.fetch_add(1);
        rasterizer = memory.rasterizer.load();
    }
    ~RasterizerCall() {
        memory.calls_in_flight.fetch_sub(1);
    }
    RasterizerCall(const RasterizerCall&) = delete;
    RasterizerCall& operator=(const RasterizerCall&) = delete;

    Vulkan::Rasterizer* Get() const {
        return rasterizer;
    }

private:
    MemoryManager& memory;
    Vulkan::Rasterizer* rasterizer;
};

namespace {

MemoryManager& Memory() {
    return *Common::Singleton<MemoryManager>::Instance();
}

void MapHook(u64 address, u64 size) {
    const RasterizerCall call{Memory()};
    if (Vulkan::Rasterizer* const rasterizer = call.Get()) {
        rasterizer->RegisterMemory(address, size);
        rasterizer->MapMemory(address, size);
    }
}

void UnmapHook(u64 address, u64 size) {
    const RasterizerCall call{Memory()};
    if (Vulkan::Rasterizer* const rasterizer = call.Get()) {
        rasterizer->UnmapMemory(address, size);
    }
}

bool InvalidateHook(u64 address, u64 size) {
    return Memory().InvalidateMemory(address, size);
}

} // namespace

void MemoryManager::SetRasterizer(Vulkan::Rasterizer* rasterizer_) {
    rasterizer.store(rasterizer_);
    if (rasterizer_ != nullptr) {
        runtime_memory_set_gpu_hooks(MapHook, UnmapHook, InvalidateHook);
        return;
    }
    // Only detaching waits. It must not be called from inside a hook, which would wait for its own
    // count to drop.
    while (calls_in_flight.load() != 0) {
        std::this_thread::yield();
    }
}

bool MemoryManager::InvalidateMemory(u64 address, u64 size) {
    const RasterizerCall call{*this};
    Vulkan::Rasterizer* const attached = call.Get();
    return attached != nullptr && attached->InvalidateMemory(address, size, false);
}

u64 MemoryManager::ClampRangeSize(u64 address, u64 size) const {
    return runtime_memory_clamp(address, size);
}

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) const {
    if (size < SparseCopyParallelBytes || !ZyrnCopy::Enabled()) {
        CopyRegionAware(address, destination, size);
        return;
    }
    // Rounds up: 2 MiB plus one byte makes 5 chunks, the last of them one byte long.
    const u64 chunks = (size + SparseCopyChunkBytes - 1) / SparseCopyChunkBytes;
    ZyrnCopy::ParallelFor(chunks, [=](std::size_t i) {
        const u64 offset = i * SparseCopyChunkBytes;
        CopyRegionAware(address + offset, destination + offset,
                        std::min(SparseCopyChunkBytes, size - offset));
    });
}

bool MemoryManager::TryWriteBacking(void* destination, const void* source, u64 size) const {
    const auto address = reinterpret_cast<u64>(destination);
    // Noted before the write, so the log also holds writes that the engine then declines.
    ZyrnWriteLog::Note(address, source, size, ZyrnWriteLog::Source::Backing);
    return runtime_memory_write_backing(address, source, size) != 0;
}

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_protect};
    // Used for the statistics alone and derived from the size, not the address: 4097 bytes count
    // as 2 pages.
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
