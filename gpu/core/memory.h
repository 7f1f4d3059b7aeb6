// The library's side of guest memory, which the engine owns: copies that
// respect the engine's region map, writes through the engine's backing
// store and range clamping, and the link from the engine's map, unmap and
// invalidate hooks to the rasterizer. Reached through
// Common::Singleton<Core::MemoryManager>.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Vulkan {
class Rasterizer;
}

namespace Core {

// Copies of this size or more are spread over the host copy pool.
constexpr u64 SparseCopyParallelBytes = 2_MiB;
constexpr u64 SparseCopyChunkBytes = 512_KiB;

class MemoryManager {
public:
    // Attaches the rasterizer and hands the engine the GPU hooks that reach
    // it. Null detaches: returns once no hook is inside the old rasterizer,
    // and later hooks touch nothing (invalidate answers false).
    void SetRasterizer(Vulkan::Rasterizer* rasterizer);
    // The CPU wrote the range: the attached rasterizer's answer, false
    // without one.
    bool InvalidateMemory(u64 address, u64 size);

    // The mapped part, from `address` on, of [address, address + size).
    u64 ClampRangeSize(u64 address, u64 size) const;

    // Copies guest memory into `destination`, region by region; unbacked
    // parts read as zeros.
    void CopySparseMemory(u64 address, u8* destination, u64 size) const;

    // Writes through the engine so that protected pages do not fault. False
    // when the engine did not write; the caller then stores itself.
    bool TryWriteBacking(void* destination, const void* source, u64 size) const;

private:
    friend class RasterizerCall;
    std::atomic<Vulkan::Rasterizer*> rasterizer{nullptr};
    // Hooks inside the attached rasterizer; detaching waits for zero.
    std::atomic<u32> calls_in_flight{0};
};

// Guest memory protection, passed straight to the engine.
enum class MemoryPermission : u32 {
    None = 0,
    Read = 1 << 0,
    Write = 1 << 1,
    ReadWrite = Read | Write,
};

class AddressSpace {
public:
    // Counts the call in the frame statistics and sets the host protection
    // of the guest range through the engine.
    void Protect(u64 address, u64 size, MemoryPermission permission);
};

} // namespace Core
