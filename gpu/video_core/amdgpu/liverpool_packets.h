// Internal to the command processor: the least body each packet must carry
// for the fields its interpretation reads, and the shared helpers of the
// graphics, compute and constant-engine packet loops.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace Vulkan {
class Rasterizer;
}

namespace AmdGpu::Detail {

// The reason a wait for the host's copies gives when it drains the draw pipe.
inline constexpr u32 DrainReasonHostCopies = 261;
// DmaData whose destination low dword is this is a no-op the SDK emits.
inline constexpr u32 DmaNoopDestination = 0x3022C;

// X(opcode, body dwords): packets whose interpretation reads body fields.
#define AMDGPU_MIN_BODY_DWORDS(X)                                                              \
    X(SetBase, 3)                                                                              \
    X(IndexBufferSize, 1)                                                                      \
    X(DispatchDirect, 4)                                                                       \
    X(DispatchIndirect, 2)                                                                     \
    X(CondExec, 3)                                                                             \
    X(DrawIndirect, 3)                                                                         \
    X(DrawIndexIndirect, 3)                                                                    \
    X(IndexBase, 2)                                                                            \
    X(DrawIndex2, 5)                                                                           \
    X(IndexType, 1)                                                                            \
    X(DrawIndirectMulti, 5)                                                                    \
    X(DrawIndexAuto, 2)                                                                        \
    X(NumInstances, 1)                                                                         \
    X(IndirectBufferConst, 3)                                                                  \
    X(StrmoutBufferUpdate, 1)                                                                  \
    X(DrawIndexOffset2, 4)                                                                     \
    X(WriteData, 3)                                                                            \
    X(DrawIndexIndirectMulti, 5)                                                               \
    X(MemSemaphore, 2)                                                                         \
    X(WaitRegMem, 5)                                                                           \
    X(IndirectBuffer, 3)                                                                       \
    X(CopyData, 1)                                                                             \
    X(EventWrite, 1)                                                                           \
    X(EventWriteEop, 5)                                                                        \
    X(EventWriteEos, 4)                                                                        \
    X(ReleaseMem, 6)                                                                           \
    X(DmaData, 6)                                                                              \
    X(Rewind, 1)                                                                               \
    X(SetConfigReg, 1)                                                                         \
    X(SetContextReg, 1)                                                                        \
    X(SetShReg, 1)                                                                             \
    X(SetQueueReg, 1)                                                                          \
    X(SetUconfigReg, 1)                                                                        \
    X(WriteConstRam, 1)                                                                        \
    X(DumpConstRam, 4)                                                                         \
    X(WaitOnDeCounterDiff, 1)                                                                  \
    X(DrawIndexIndirectCountMulti, 8)

inline constexpr std::array<u8, 256> MinBodyDwordsTable = [] {
    std::array<u8, 256> table{};
#define AMDGPU_MIN_BODY_ENTRY(name, dwords) table[static_cast<u32>(PM4ItOpcode::name)] = dwords;
    AMDGPU_MIN_BODY_DWORDS(AMDGPU_MIN_BODY_ENTRY)
#undef AMDGPU_MIN_BODY_ENTRY
    return table;
}();

// Logs the refusal of a packet whose body is too short.
void RefuseShortBody(PM4Header header);

// True when the packet's body holds the fields its interpretation reads;
// otherwise logs the refusal.
inline bool HasBodyFor(PM4Header header) {
    if (header.BodyDwords() >= MinBodyDwordsTable[static_cast<u32>(header.Opcode())]) {
        return true;
    }
    RefuseShortBody(header);
    return false;
}

// Reads guest memory that game threads may write concurrently.
template <typename T>
T GuestLoad(const T* address) {
    return __atomic_load_n(address, __ATOMIC_ACQUIRE);
}

// Writes guest memory that game threads may poll concurrently, in the widest
// aligned atomic stores that fit: a reader never sees a torn dword, nor a
// torn aligned qword such as a 64-bit fence label.
void GuestStore(u64 address, const void* source, u64 bytes);

// The GPU clock now: the time-stamp counter scaled to the GPU core clock.
u64 GpuClockNow();
// The host's system clock in nanoseconds since the epoch.
u64 SystemClockNow();

// In-order operations handed to Vulkan::Rasterizer::RunInOrder; each takes
// its own copy of the packet bytes.
void RunEventWriteEop(Vulkan::Rasterizer& rasterizer, const u8* packet);
void RunEventWriteEos(Vulkan::Rasterizer& rasterizer, const u8* packet);
void RunWriteData(Vulkan::Rasterizer& rasterizer, const u8* packet);
void RunFlipInterrupt(Vulkan::Rasterizer& rasterizer, const u8* packet);
void RunDmaData(Vulkan::Rasterizer& rasterizer, const u8* packet);

// The fill or copy of a DmaData packet (28 bytes), without the dispatch-patch
// test of compute rings.
void ExecuteDmaData(Vulkan::Rasterizer& rasterizer, const PM4CmdDmaData& packet);

// Stores `size` bytes of `value` at a guest address as the fences do: noted
// in the write log, written through the engine's backing, else directly.
void WriteFenceValue(u64 address, u64 value, u32 size);

} // namespace AmdGpu::Detail
