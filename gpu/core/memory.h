// The library's side of guest memory, which the engine owns: copies that
// respect the engine's region map, writes through the engine's backing
// store and range clamping. Reached through Common::Singleton<Core::MemoryManager>.
#pragma once

#include "common/types.h"

namespace Core {

// Copies of this size or more are spread over the host copy pool.
constexpr u64 SparseCopyParallelBytes = 2_MiB;
constexpr u64 SparseCopyChunkBytes = 512_KiB;

class MemoryManager {
public:
    // The mapped part, from `address` on, of [address, address + size).
    u64 ClampRangeSize(u64 address, u64 size) const;

    // Copies guest memory into `destination`, region by region; unbacked
    // parts read as zeros.
    void CopySparseMemory(u64 address, u8* destination, u64 size) const;

    // Writes through the engine so that protected pages do not fault. False
    // when the engine did not write; the caller then stores itself.
    bool TryWriteBacking(void* destination, const void* source, u64 size) const;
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
