// What the command processor hands to the rasterizer: draws, dispatches,
// guest-memory fills and copies, in-order operations on the draw pipe, and
// the frame and drain points; what guest memory watching asks of it; and the
// engine's map, unmap and invalidate hooks. The Vulkan rasterizer implements
// it; without an attached rasterizer the command processor draws,
// dispatches, drains and flushes nothing.
#pragma once

#include <string_view>

#include "common/types.h"

namespace Vulkan {

class DrawPipe;
class DrawPreparation;
class HostCopySync;
class PipelineCache;
struct PreparedDraw;

class Rasterizer {
public:
    // An operation run in order with the draws: it receives the rasterizer
    // and its own copy of the bytes handed to RunInOrder.
    using InOrderFunc = void (*)(Rasterizer& rasterizer, const u8* data);

    virtual ~Rasterizer() = default;

    // The command processor that held this rasterizer is gone (its thread
    // has ended): the rasterizer must not reach it any more.
    virtual void DetachCommandProcessor() = 0;

    // The scheduler recorded into; always present.
    virtual HostCopySync& GetScheduler() = 0;
    // Null when draw preparation is absent.
    virtual DrawPreparation* GetDrawPreparation() = 0;
    // The pipeline cache the start-up policy warms; null without one.
    virtual PipelineCache* GetPipelineCache() {
        return nullptr;
    }
    // Null when the draw pipe is switched off.
    virtual const DrawPipe* GetDrawPipe() const = 0;
    // Host debug markers around the command processor's draws and dispatches.
    virtual bool HostMarkersEnabled() const = 0;

    // Returns when every record queued on the draw pipe has run; at once
    // without a pipe or off the command-processor thread. Reason, key and
    // name only attribute the stall.
    virtual void DrainDrawPipe(u32 reason, u32 key, const char* name) = 0;
    // Queues `func` with a copy of `length` bytes to run on the draw thread
    // after every earlier record and returns true; or, without a pipe or when
    // `mask` meets the engine's disabled optimisations, drains, runs it at
    // once and returns false.
    virtual bool RunInOrder(InOrderFunc func, const void* data, u32 length, u64 mask) = 0;

    // One direct draw from the current register state.
    virtual void Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) = 0;
    virtual void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                              u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) = 0;
    // A dispatch of the command processor's current compute program.
    virtual void DispatchDirect() = 0;
    // Group counts read at execution time from address + offset.
    virtual void DispatchIndirect(u64 address, u32 offset, u32 size) = 0;
    virtual void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) = 0;
    virtual void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) = 0;
    // Callers call Finish first.
    virtual u32 ReadDataFromGds(u32 index) = 0;
    // Queued GPU work will write [address, address + size).
    virtual void NotePendingGpuWrite(u64 address, u64 size) = 0;
    virtual void ProcessDownloadImages() = 0;
    // Submits the recorded work; returns the tick it signals.
    virtual u64 Flush() = 0;
    virtual void Finish() = 0;
    // Per-frame work after the driver declared a frame done.
    virtual void OnSubmit() = 0;
    // Retires the graphics submission that just ended.
    virtual void RetireSubmission() = 0;

    // The engine's hooks, from game threads. Registered memory is watched by
    // the page manager; mapped memory is what IsMapped answers for.
    virtual void RegisterMemory(u64 address, u64 size) = 0;
    virtual void MapMemory(u64 address, u64 size) = 0;
    // Drops what the caches hold of the range and stops answering for it.
    virtual void UnmapMemory(u64 address, u64 size) = 0;
    // The CPU wrote the range; false when it is not mapped.
    virtual bool InvalidateMemory(u64 address, u64 size, bool gpu_side) = 0;

    // Guest memory, asked by the page manager and its fault paths from any
    // thread, signal handlers included.
    // True when the whole range is GPU-mapped guest memory; false for size 0.
    virtual bool IsMapped(u64 address, u64 size) = 0;
    // A CPU write faulted at `address`; true when it hit tracked memory,
    // whose write watches are then gone so that the write can be retried.
    virtual bool OnWriteFault(u64 address, bool gpu_side) = 0;
    // A CPU read of [address, address + size) faulted: brings GPU-written data
    // back to guest memory. False when the range is not GPU-mapped.
    virtual bool ReadMemory(u64 address, u64 size, bool gpu_side) = 0;
    // Whether the calling thread, or the thread of a kernel thread id, is one
    // of the library's GPU-side threads.
    virtual bool IsGpuSideThread() const = 0;
    virtual bool IsGpuSideThreadId(u32 thread_id) const = 0;

    virtual void ScopeMarkerBegin(std::string_view label, bool from_guest) = 0;
    virtual void ScopeMarkerEnd(bool from_guest) = 0;
    virtual void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) = 0;
};

} // namespace Vulkan
