// Executing draw-pipe records on the draw thread. A record's register blocks
// and stage snapshots bring the thread's register copy and per-stage state
// to the command processor's state at posting; then the record becomes the
// recording call it stands for. The calls go through DrawRecordTarget, which
// the rasterizer implements over its recording members.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_draw_packet.h"

namespace Vulkan {

struct RegisterMirror;

// What executing a record calls, in the order the record asks for it.
class DrawRecordTarget {
public:
    // A kind-1 record: function(rasterizer, payload).
    virtual void CallInOrder(DrawPacket::Function function, const u8* payload) = 0;
    virtual void Draw(const Pipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                      u32 index_offset) = 0;
    virtual void DrawIndirect(const Pipeline* pipeline, bool indexed,
                              const DrawPacket::IndirectDraw& indirect) = 0;
    // The record's compute program is in stage_cs during both dispatch calls.
    virtual void Dispatch(const Pipeline* pipeline) = 0;
    virtual void DispatchIndirect(const Pipeline* pipeline, u64 address, u32 size) = 0;
    // A filter-only record: the scheduler's due pending operations, then the
    // draw filter.
    virtual void PopPendingOperations() = 0;
    virtual void FilterDraw() = 0;

protected:
    ~DrawRecordTarget() = default;
};

// Differences reported by record verification over the life of the process.
// Only the draw thread writes them; each kind stops being reported past 31.
struct PipeVerifyCounters {
    u32 registers = 0;
    u32 resource_tables = 0;
};
PipeVerifyCounters& VerifyCounters();

// The constant-ring position a record was posted at, for the ring's
// retirement bookkeeping. In-order calls carry none. (Not an optional: that
// is returned through memory, and reading it back stalls every record.)
struct RecordRingUse {
    u64 position = 0;
    bool carried = false;
};

// Executes one record of `length` bytes (the bytes after the packet's size
// words) against the draw thread's state in `thread`. A record that does not
// parse to exactly `length` bytes, or has more than DrawPacket::MaxStages
// stages, is a broken invariant of the pipe.
RecordRingUse RunDrawPacket(RegisterMirror& thread, DrawRecordTarget& target, const u8* record,
                            u32 length);

} // namespace Vulkan
