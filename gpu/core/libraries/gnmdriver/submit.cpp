// Submission of the game's command buffers, with the default-state
// prologue, the flip request and the one-frame-ahead throttle; compute-queue
// mapping and doorbells; GPU interrupts delivered to the game's event queues.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"
#include "common/assert.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {
namespace {

using Kernel::OrbisKernelEvent;
using Platform::InterruptId;

// A DCB or CCB holds at most 2^20 - 1 dwords.
constexpr u32 MaxCmdBufferBytes = 0x3FFFFC;

// The flip request fills the last 64 dwords of the final DCB, and each rewrite in PatchFlipRequest
// must fill the same 64, or the GPU would parse leftovers as packets.
constexpr u32 FlipPacketDwords = 64;
constexpr u32 FlipPacketHeader = 0xC03E1000;
// Found in the second dword of the request; it selects what the rewritten packet does after the
// label write. KnownFlipKind and the switch in PatchFlipRequest must both learn of a kind added
// here.
enum FlipKind : u32 {
    FlipOnly = 0x68750777,
    FlipWithWrite = 0x68750778,
    FlipWithEopInterrupt = 0x68750780,
    FlipWithEopWriteAndInterrupt = 0x68750781,
};
constexpr u32 FlipInterruptPayload = 0x68750776;
constexpr u32 WriteDataToMemory = 0x500;
constexpr u32 EopEventIndex = 0x500; // event index 5 in bits 8-11
constexpr u32 EopWriteValueAndInterrupt = 0x22000000;
constexpr u32 EopInterruptOnly = 0x01000000;
// Keeps six bits of a value the game supplied, so that it cannot spill into neighbouring fields of
// the event dword.
constexpr u32 EventFieldMask = 0x3F;
namespace submit {
// Stride of the label array: the label of buffer n lies 8 * n bytes after the first.
constexpr u32 LabelBytes = 8;
} // namespace submit
constexpr u32 NoDisplayBuffer = 0xFFFFFFFF;

// Both limits are inclusive: pipes 0 to 6 with queues 0 to 7 give 7 * 8 = 56 combinations.
constexpr u32 MaxPipeId = 6;
constexpr u32 MaxQueueId = 7;
// Low bits that must be clear: a ring base is a multiple of 256 bytes, a read pointer a multiple
// of 4.
constexpr u64 RingBaseAlignmentMask = 0xFF;
constexpr u64 ReadPointerAlignmentMask = 0x3;
// Inclusive as well: sceGnmAddEqEvent accepts id 64 and refuses 65.
constexpr u32 MaxInterruptId = 64;

// Cleared by the first submission past its checks, set by every frame end.
bool init_pending = true; // guarded by m_submit_lock

// What the driver keeps of each virtual compute queue (id v at v - 1). Taken
// after m_submit_lock when both are held.
struct MappedQueue {
    bool mapped = false;
    u64 ring_base = 0;
    u32 ring_size_dw = 0;
};
// Mapping and unmapping take this lock alone, so they do not wait for a submission held up at the
// gate; sceGnmDingDong takes it only once it is past the gate.
std::mutex queues_lock;
std::array<MappedQueue, AmdGpu::Liverpool::NumComputeQueues> mapped_queues; // queues_lock
// Ring offset up to which each queue's packets were handed over.
std::array<u32, AmdGpu::Liverpool::NumComputeQueues> queue_offsets_dw{}; // queues_lock

// Every submission, ding-dong and frame end passes here holding m_submit_lock.
void WaitForSubmitGate() {
    // The wait releases m_wait_idle but not the caller's m_submit_lock, so other submitters line
    // up behind that lock. OnGpuIdle must therefore get by without m_submit_lock, or the gate
    // could not open again.
    std::unique_lock lock{m_wait_idle};
    cv_lock.wait(lock, [] { return submits_suspended.load() == 0; });
}

// Sends the prologue at most once between two frame ends. The caller holds m_submit_lock and calls
// this directly before its own buffers, so that they run on top of the default state.
void SendDefaultStateIfPending() {
    if (init_pending) {
        liverpool->SubmitGfx(DefaultStateSequence(compiled_sdk_version), {});
        init_pending = false;
    }
}

// The per-buffer checks, before anything is submitted.
bool BuffersValid(u32 count, const u32* const* dcbs, const u32* dcb_sizes, const u32* const* ccbs,
                  const u32* ccb_sizes) {
    // A count of 0 passes, so a plain submission without buffers succeeds. The callers have
    // already made sure that a non-null ccb_sizes comes with a non-null ccbs, which is why ccbs is
    // indexed here unchecked.
    for (u32 i = 0; i < count; ++i) {
        // A buffer without an address is as null as one without a size.
        if (dcb_sizes[i] == 0 || dcbs[i] == nullptr) {
            LOG_ERROR(Lib_GnmDriver, "Submitting a null DCB {}", i);
            return false;
        }
        // The limit itself is allowed: 0x3FFFFC bytes are 4194300, or 1048575 dwords.
        if (dcb_sizes[i] > MaxCmdBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      dcb_sizes[i]);
            return false;
        }
        if (ccb_sizes != nullptr && ccb_sizes[i] > MaxCmdBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      ccb_sizes[i]);
            return false;
        }
        // A CCB is optional for each DCB: size 0 means there is none, and its address is then not
        // looked at.
        if (ccb_sizes != nullptr && ccb_sizes[i] != 0 && ccbs[i] == nullptr) {
            LOG_ERROR(Lib_GnmDriver, "Submitting a null CCB {}", i);
            return false;
        }
    }
    return true;
}

void SubmitBuffers(u32 count, const u32* const* dcbs, const u32* dcb_sizes, const u32* const* ccbs,
                   const u32* ccb_sizes) {
    for (u32 i = 0; i < count; ++i) {
        // Stays empty when the game passes no CCB array; with an array but no sizes the span gets
        // length 0, which is just as empty.
        std::span<const u32> ccb;
        if (ccbs != nullptr) {
            ccb = {ccbs[i], ccb_sizes != nullptr ? ccb_sizes[i] / 4 : 0};
        }
        // Sizes arrive in bytes and spans count dwords, so 256 bytes become 64 dwords. Each DCB
        // goes out together with the CCB of the same index, in array order.
        liverpool->SubmitGfx({dcbs[i], dcb_sizes[i] / 4}, ccb);
    }
}

bool KnownFlipKind(u32 kind) {
    return kind == FlipOnly || kind == FlipWithWrite || kind == FlipWithEopInterrupt ||
           kind == FlipWithEopWriteAndInterrupt;
}

// Checks the flip request packet at the end of the last DCB, has video out
// arm the flip and rewrites the packet; 0, or the value to return.
s32 PatchFlipRequest(u32* dcb, u32 dcb_bytes, u32 video_out_handle, u32 buffer_index, u32 flip_mode,
                     s64 flip_arg) {
    const u32 dwords = dcb_bytes / 4;
    // A buffer too short for the packet has none to patch.
    if (dwords < FlipPacketDwords || dcb[dwords - FlipPacketDwords] != FlipPacketHeader) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nCan't find `prepareFlip` packet");
        return GnmError::InvalidArgument;
    }
    u32* p = dcb + (dwords - FlipPacketDwords);
    const u32 kind = p[1];
    // A kind the driver cannot rewrite is refused before video out sees the flip.
    if ((kind == FlipWithWrite && (p[2] & 3) != 0) || !KnownFlipKind(kind)) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid flip packet");
        return GnmError::InvalidArgument;
    }
    // The label written lies in the port's array; refuse any index beyond it.
    if (buffer_index == NoDisplayBuffer ||
        buffer_index >= static_cast<u32>(VideoOut::BufferLabelCount)) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid VO buffer index");
        return GnmError::InvalidArgument;
    }
    // Copied out because the label write and the interrupt payload overwrite p[2], p[3], p[4] and
    // p[6], and the NOP header p[5], before the switch reads the game's values.
    const std::array<u32, 5> game{p[2], p[3], p[4], p[5], p[6]};

    // The flip is armed before the packet is touched and before any buffer is submitted. When
    // video out refuses, for instance because its queue is full, the DCB still holds the game's
    // original request.
    const s32 result = VideoOut::sceVideoOutSubmitEopFlip(
        static_cast<s32>(video_out_handle), buffer_index, flip_mode, flip_arg, nullptr);
    if (result != 0) {
        if (result == VideoOut::VideoOutError::FlipQueueFull) {
            LOG_ERROR(Lib_GnmDriver, "Flip queue is full");
            return GnmError::FlipQueueFull;
        }
        LOG_ERROR(Lib_GnmDriver, "Flip request failed");
        return result;
    }
    u64 labels = 0;
    // Success is reported as the number of labels rather than 0, hence the comparison with
    // BufferLabelCount.
    if (VideoOut::sceVideoOutGetBufferLabelAddress(static_cast<s32>(video_out_handle), &labels) !=
        VideoOut::BufferLabelCount) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nsceVideoOutGetBufferLabelAddress call failed");
        return GnmError::InvalidArgument;
    }
    // Buffer 3, for example, has its label at labels + 24. The mask clears the two lowest address
    // bits, as the packet takes a dword address.
    const u64 label = (labels + submit::LabelBytes * buffer_index) & ~u64{3};

    // The buffer's label becomes 1 when the GPU gets here; the NOP after it
    // raises GfxFlip in GPU order.
    p[0] = Pm4::Header(Pm4::WriteData, 5);
    p[1] = WriteDataToMemory;
    p[2] = static_cast<u32>(label);
    p[3] = static_cast<u32>(label >> 32);
    p[4] = 1;
    p[6] = FlipInterruptPayload;
    // Puts one field in bits 0-5, the event index in bits 8-11 and the other field in bits 12-17.
    // With game[3] = 0x14 and game[4] = 0x3B this gives 0x14 | 0x500 | 0x3B000 = 0x3B514.
    const u32 eop_event =
        (game[3] & EventFieldMask) | EopEventIndex | ((game[4] & EventFieldMask) << 12);
    // Every case adds up to 64 dwords, headers included: 5 for the label write, then a NOP that
    // skips what is left of the request, then the optional packet at the very end. Changing one
    // length means changing the others and the indices after it.
    switch (kind) {
    case FlipOnly:
        // 5 + 59 = 64: the NOP runs to the end of the buffer.
        p[5] = Pm4::Header(Pm4::Nop, 59);
        break;
    case FlipWithWrite:
        // 5 + 54 = 59, so the game's own write starts at p[59] and its 5 dwords end at p[63].
        p[5] = Pm4::Header(Pm4::Nop, 54);
        p[59] = Pm4::Header(Pm4::WriteData, 5);
        p[60] = WriteDataToMemory;
        p[61] = game[0] & ~u32{3};
        p[62] = game[1];
        p[63] = game[2];
        break;
    case FlipWithEopWriteAndInterrupt:
        // 5 + 53 = 58, which leaves the last 6 dwords for the end-of-pipe event.
        p[5] = Pm4::Header(Pm4::Nop, 53);
        p[58] = Pm4::Header(Pm4::EventWriteEop, 6);
        p[59] = eop_event;
        p[60] = game[0] & ~u32{3};
        // Only 16 bits of the upper address are kept, because the selectors for write and
        // interrupt share this dword.
        p[61] = (game[1] & 0xFFFF) | EopWriteValueAndInterrupt;
        p[62] = game[2];
        p[63] = 0;
        break;
    case FlipWithEopInterrupt:
        p[5] = Pm4::Header(Pm4::Nop, 53);
        p[58] = Pm4::Header(Pm4::EventWriteEop, 6);
        p[59] = eop_event;
        // No address or value is needed, since this kind only raises the interrupt.
        p[60] = 0;
        p[61] = EopInterruptOnly;
        p[62] = 0;
        p[63] = 0;
        break;
    }
    return 0;
}

bool IsPowerOfTwo(u32 value) {
    // Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, while 48 & 47 is
    // 32. Zero needs its own test, because it would pass the second one.
    return value != 0 && (value & (value - 1)) == 0;
}

// A kernel event queue's event for a GPU interrupt.
Kernel::EqueueEvent GraphicsCoreEvent(u64 id, void* udata) {
    // The id serves as both ident and data: the ident is what triggering and removal look for, the
    // data is what sceGnmGetEqEventType reads back.
    Kernel::EqueueEvent event;
    event.event.ident = id;
    event.event.filter = OrbisKernelEvent::Filter::GraphicsCore;
    event.event.flags = OrbisKernelEvent::Flags::Add;
    event.event.data = id;
    event.event.udata = udata;
    return event;
}

bool TriggersGraphicsEvent(InterruptId id) {
    // Accepts the ids from 0 up to Compute6RelMem, and GfxEop apart from them; this relies on the
    // numeric order of InterruptId.
    return static_cast<u32>(id) <= static_cast<u32>(InterruptId::Compute6RelMem) ||
           id == InterruptId::GfxEop;
}

} // namespace

void OnGpuIdle(InterruptId) {
    {
        // The store happens under the mutex the waiter uses. Otherwise it could fall between the
        // waiter's test and its sleep, and the wake-up would be lost.
        std::scoped_lock lock{m_wait_idle};
        submits_suspended = 0;
    }
    cv_lock.notify_all();
}

// The workload id is ignored. Arguments are checked before the lock is taken, so a bad call
// returns without waiting for the GPU and without using up the pending default state.
s32 sceGnmSubmitCommandBuffersForWorkload(u32, u32 count, const u32* dcb_gpu_addrs[],
                                          const u32* dcb_sizes_in_bytes, const u32* ccb_gpu_addrs[],
                                          const u32* ccb_sizes_in_bytes) {
    LOG_DEBUG(Lib_GnmDriver, "called");
    if (dcb_gpu_addrs == nullptr || dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return GnmError::InvalidArgument;
    }
    if (ccb_sizes_in_bytes != nullptr && ccb_gpu_addrs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return GnmError::InvalidArgument;
    }
    if (!BuffersValid(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                      ccb_sizes_in_bytes)) {
        return GnmError::InvalidArgument;
    }
    // Held until the last buffer is handed over, so that the buffers of two threads do not mix and
    // the prologue stays directly ahead of the first of them.
    std::scoped_lock lock{m_submit_lock};
    WaitForSubmitGate();
    SendDefaultStateIfPending();
    SubmitBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

s32 sceGnmSubmitCommandBuffers(u32 count, const u32* dcb_gpu_addrs[], const u32* dcb_sizes_in_bytes,
                               const u32* ccb_gpu_addrs[], const u32* ccb_sizes_in_bytes) {
    // The count fills the workload parameter, which the callee does not use.
    return sceGnmSubmitCommandBuffersForWorkload(count, count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                 ccb_gpu_addrs, ccb_sizes_in_bytes);
}

s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32, u32 count, u32* dcb_gpu_addrs[],
                                                 u32* dcb_sizes_in_bytes, u32* ccb_gpu_addrs[],
                                                 u32* ccb_sizes_in_bytes, u32 video_out_handle,
                                                 u32 display_buffer_index, u32 flip_mode,
                                                 s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", display_buffer_index);
    // The flip request travels in the last DCB: without one there is nothing to carry it.
    if (count == 0) {
        LOG_ERROR(Lib_GnmDriver, "A flip needs at least one DCB");
        return GnmError::InvalidArgument;
    }
    if (dcb_gpu_addrs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs must not be NULL");
        return GnmError::InvalidArgument;
    }
    if (dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes must not be NULL");
        return GnmError::InvalidArgument;
    }
    if (ccb_sizes_in_bytes != nullptr && ccb_gpu_addrs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return GnmError::InvalidArgument;
    }
    if (!BuffersValid(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                      ccb_sizes_in_bytes)) {
        return GnmError::InvalidArgument;
    }
    std::scoped_lock lock{m_submit_lock};
    WaitForSubmitGate();
    // Patching precedes the default state and the buffers: if the flip is refused, nothing has
    // been submitted and init_pending is unchanged, so the game can try again.
    const s32 flip = PatchFlipRequest(dcb_gpu_addrs[count - 1], dcb_sizes_in_bytes[count - 1],
                                      video_out_handle, display_buffer_index, flip_mode, flip_arg);
    if (flip != 0) {
        return flip;
    }
    SendDefaultStateIfPending();
    SubmitBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes,
                                      u32* ccb_gpu_addrs[], u32* ccb_sizes_in_bytes,
                                      u32 video_out_handle, u32 display_buffer_index, u32 flip_mode,
                                      s64 flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(
        count, count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes,
        video_out_handle, display_buffer_index, flip_mode, flip_arg);
}

s32 sceGnmSubmitDone() {
    LOG_DEBUG(Lib_GnmDriver, "called");
    std::scoped_lock lock{m_submit_lock};
    // A frame end waits as well, so a second one cannot pass while the gate is still closed from
    // the first.
    WaitForSubmitGate();
    // With work outstanding the gate closes, and the next submission, ding-dong or frame end waits
    // for OnGpuIdle to open it. An idle GPU has nothing to wait for.
    if (!liverpool->IsGpuIdle()) {
        submits_suspended = 1;
    }
    liverpool->NotifySubmitDone();
    // Makes the first submission of the next frame send the default state again.
    init_pending = true;
    return 0;
}

void sceGnmDingDong(u32 gnm_vqid, u32 next_offset_dw) {
    LOG_DEBUG(Lib_GnmDriver, "vqid {}, offset_dw {}", gnm_vqid, next_offset_dw);
    // Queue ids start at 1, so 0 names no queue and is dropped without a log entry. It also has to
    // be caught before the id is used as gnm_vqid - 1.
    if (gnm_vqid == 0) {
        return;
    }
    std::scoped_lock lock{m_submit_lock};
    WaitForSubmitGate();
    std::scoped_lock queues{queues_lock};
    // Only a mapped queue may be rung, and only inside its ring.
    if (gnm_vqid > mapped_queues.size() || !mapped_queues[gnm_vqid - 1].mapped ||
        next_offset_dw > mapped_queues[gnm_vqid - 1].ring_size_dw) {
        LOG_ERROR(Lib_GnmDriver,
                  "Ding-dong refused: vqid {} is not mapped or offset {} is "
                  "outside its ring",
                  gnm_vqid, next_offset_dw);
        return;
    }
    const MappedQueue& queue = mapped_queues[gnm_vqid - 1];
    u32& offset = queue_offsets_dw[gnm_vqid - 1];
    // Nothing was added since the last ding-dong.
    if (next_offset_dw == offset) {
        return;
    }
    const auto* ring = reinterpret_cast<const u32*>(queue.ring_base);
    // Without a wrap one span is enough: going from offset 16 to 48 hands over 32 dwords starting
    // at ring + 16.
    if (next_offset_dw > offset) {
        liverpool->SubmitAsc(gnm_vqid, {ring + offset, next_offset_dw - offset});
    } else {
        // The game filled the ring to its end, and wrapped when the new offset is not 0.
        liverpool->SubmitAsc(gnm_vqid, {ring + offset, queue.ring_size_dw - offset});
        if (next_offset_dw != 0) {
            liverpool->SubmitAsc(gnm_vqid, {ring, next_offset_dw});
        }
    }
    // The next ding-dong starts from here. An offset equal to the ring size is stored as it is,
    // not turned into 0.
    offset = next_offset_dw;
}

void sceGnmDingDongForWorkload(u32 gnm_vqid, u32 next_offset_dw, u64) {
    LOG_DEBUG(Lib_GnmDriver, "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(gnm_vqid, next_offset_dw);
}

// On success returns the virtual queue id that sceGnmDingDong and sceGnmUnmapComputeQueue expect.
// The queue_id is only range checked and logged; the ring is mapped by pipe.
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (pipe_id > MaxPipeId) {
        return GnmError::BadPipeId;
    }
    if (queue_id > MaxQueueId) {
        return GnmError::BadQueueId;
    }
    if ((ring_base_addr & RingBaseAlignmentMask) != 0) {
        return GnmError::MisalignedRingBase;
    }
    // This also refuses a ring of size 0.
    if (!IsPowerOfTwo(ring_size_dw)) {
        return GnmError::BadRingSize;
    }
    // A null pointer counts as aligned and is accepted; the reset of the read pointer below skips
    // it.
    if ((reinterpret_cast<u64>(read_ptr_addr) & ReadPointerAlignmentMask) != 0) {
        return GnmError::MisalignedReadPointer;
    }
    std::scoped_lock lock{queues_lock};
    const auto slot =
        liverpool->MapComputeRing(ring_base_addr, read_ptr_addr, ring_size_dw, pipe_id);
    // Only 56 virtual queues exist; a mapping beyond them is refused.
    if (!slot || *slot >= mapped_queues.size()) {
        // A slot was handed out but lies outside the driver's table, so it is given back before
        // the call fails.
        if (slot) {
            liverpool->UnmapComputeRing(*slot);
        }
        LOG_ERROR(Lib_GnmDriver, "All {} compute queues are mapped", mapped_queues.size());
        return GnmError::BadQueueId;
    }
    mapped_queues[*slot] = {true, ring_base_addr, ring_size_dw};
    // Unmapping leaves the old offset behind, so a reused slot must start again from 0, or the
    // first ding-dong would read from the middle of the new ring.
    queue_offsets_dw[*slot] = 0;
    LOG_INFO(Lib_GnmDriver, "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id,
             *slot + 1);
    if (read_ptr_addr != nullptr) {
        *read_ptr_addr = 0;
    }
    // Slots count from 0 and ids from 1: slot 0 is returned as 1, which keeps 0 free to mean no
    // queue.
    return static_cast<s32>(*slot + 1);
}

s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The priority is accepted but has no effect.
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw, read_ptr_addr);
}

s32 sceGnmUnmapComputeQueue(u32 vqid) {
    std::scoped_lock lock{queues_lock};
    // The test for 0 comes first, since vqid - 1 would otherwise wrap. Unmapping the same id twice
    // fails the second time.
    if (vqid == 0 || vqid > mapped_queues.size() || !mapped_queues[vqid - 1].mapped) {
        LOG_ERROR(Lib_GnmDriver, "vqid {} is not mapped", vqid);
        return GnmError::BadQueueId;
    }
    // Both steps happen under queues_lock, so a ding-dong sees the queue either mapped or gone,
    // and is refused once it is gone.
    mapped_queues[vqid - 1] = {};
    liverpool->UnmapComputeRing(vqid - 1);
    return 0;
}

s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    LOG_TRACE(Lib_GnmDriver, "called");
    const std::shared_ptr<Kernel::EqueueInternal> queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return Kernel::KernelError::BadHandle;
    }
    // No interrupt has a larger id; nothing could ever trigger the event.
    if (id > MaxInterruptId) {
        LOG_ERROR(Lib_GnmDriver, "Invalid IRQ number {}", id);
        return Kernel::KernelError::InvalidArgument;
    }
    Kernel::EqueueEvent event = GraphicsCoreEvent(id, udata);
    // Added before the handler is registered, so that an interrupt arriving at once finds its
    // event in the queue.
    queue->AddEvent(event);
    // The handler reaches the queue only while it exists: a queue the game
    // deletes without deleting its GPU events is left alone.
    const std::weak_ptr<Kernel::EqueueInternal> weak_queue = queue;
    const auto expected = static_cast<InterruptId>(id);
    // The queue's address is the key under which the handler is registered; sceGnmDeleteEqEvent
    // passes the same address to remove it.
    Common::Singleton<Platform::IrqController>::Instance()->Register(
        expected,
        [weak_queue, expected](InterruptId raised) {
            ASSERT_MSG(raised == expected, "An unexpected IRQ occured");
            // An id within range but outside this set still registers successfully; its interrupts
            // just do not trigger the event.
            if (!TriggersGraphicsEvent(raised)) {
                return;
            }
            // Locking yields a shared pointer that keeps the queue alive until TriggerEvent
            // returns, even if the game deletes it meanwhile.
            if (const auto target = weak_queue.lock()) {
                const u64 ident = static_cast<u64>(raised);
                target->TriggerEvent(ident, OrbisKernelEvent::Filter::GraphicsCore,
                                     reinterpret_cast<void*>(ident));
            }
        },
        queue.get());
    return 0;
}

s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    LOG_TRACE(Lib_GnmDriver, "called");
    const std::shared_ptr<Kernel::EqueueInternal> queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return Kernel::KernelError::BadHandle;
    }
    queue->RemoveEvent(id, OrbisKernelEvent::Filter::GraphicsCore);
    // Larger ids were refused by sceGnmAddEqEvent, so they have no handler to unregister.
    if (id <= MaxInterruptId) {
        Common::Singleton<Platform::IrqController>::Instance()->Unregister(
            static_cast<InterruptId>(id), queue.get());
    }
    // The outcome of the removal is not reported: deleting an event that was not added also
    // returns 0.
    return 0;
}

u64 sceGnmGetEqEventType(const OrbisKernelEvent* ev) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The data is the interrupt id, put there by GraphicsCoreEvent and again by the handler at
    // each trigger.
    return Kernel::sceKernelGetEventData(ev);
}

} // namespace Libraries::GnmDriver
