// The constant engine: interprets a submission's constant command buffer,
// filling and dumping the constant RAM and keeping the counter the draw
// engine synchronises with.
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace AmdGpu {

namespace {

// Passed to DrainDrawPipe as the reason when a constant RAM dump drains the draw pipe.
constexpr u32 DrainReasonDumpConstRam = 256;
constexpr u32 ConstRamOffsetMask = 0xFFFF;
// Keeps bits 2 to 16 of a byte count, so a dump is a whole number of dwords and at most 0x1FFFC
// bytes. A size dword of 0x8001 becomes 0x20004 bytes and is masked down to 4.
constexpr u32 DumpBytesMask = 0x1FFFC;

// True when [offset, offset + bytes) lies in the constant RAM.
bool InConstantRam(u32 offset, u32 bytes) {
    // The second test subtracts instead of adding because offset + bytes could wrap in 32 bits:
    // offset 4 with 0xFFFFFFFC bytes would sum to 0 and pass. The first test keeps the subtraction
    // from going below zero.
    return offset <= Liverpool::ConstantRamBytes && bytes <= Liverpool::ConstantRamBytes - offset;
}

} // namespace

Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, const OpenBuffer* outer) {
    // Lives in the coroutine frame, so the pointer handed to a nested call stays valid while this
    // call waits for it. The chain through outer is what MayOpenIndirectBuffer gets to judge a
    // nested buffer by.
    const OpenBuffer open{ccb.data(), outer ? outer->depth + 1 : 0, outer};
    auto& heap = ConstantEngine::constants_heap;
    while (!ccb.empty()) {
        ProcessCommands();
        const PM4Header header{ccb[0]};
        if (header.Type() != 3) {
            LOG_CRITICAL(Debug, "Unreachable code!\nInvalid PM4 type {}", header.Type());
            break;
        }
        const u32 n = header.BodyDwords();
        // The header is not part of n, so a packet takes n + 1 dwords. One that runs past the
        // buffer ends the walk before its body is read.
        if (ccb.size() < n + 1) {
            NextPacket(ccb, n + 1);
            break;
        }
        const u32* packet = ccb.data();
        // Must come before the switch, since the cases read body dwords without checking the
        // length themselves.
        if (!Detail::HasBodyFor(header)) {
            ccb = ccb.subspan(n + 1);
            continue;
        }
        switch (header.Opcode()) {
        case PM4ItOpcode::Nop:
            break;
        case PM4ItOpcode::IndirectBufferConst: {
            const PM4CmdIndirectBuffer ib{packet};
            if (ib.IbAddress() == 0 && ib.IbSize() != 0) {
                LOG_ERROR(Render, "Constant indirect buffer at address 0 refused");
                break;
            }
            const auto* target = reinterpret_cast<const u32*>(ib.IbAddress());
            if (!MayOpenIndirectBuffer(open, target)) {
                break;
            }
            // The child is driven by hand: whenever it suspends, this task suspends too, so a wait
            // deep in nested buffers hands control back to whoever resumed the outermost one. The
            // next resume travels down the same way.
            Task child = ProcessCeUpdate({target, ib.IbSize()}, &open);
            child.Resume();
            while (!child.Done()) {
                co_await std::suspend_always{};
                child.Resume();
            }
            break;
        }
        case PM4ItOpcode::WriteConstRam: {
            const PM4CmdWriteConstRam write{packet};
            const u32 offset = write.Offset();
            const u32 bytes = write.DataBytes();
            if (!InConstantRam(offset, bytes)) {
                LOG_ERROR(Render, "WriteConstRam refused: {} bytes at offset {:#x} pass the "
                                  "constant RAM",
                          bytes, offset);
                break;
            }
            std::memcpy(heap.data() + offset, write.Data(), bytes);
            break;
        }
        case PM4ItOpcode::DumpConstRam: {
            const PM4CmdDumpConstRam dump{packet};
            const u32 offset = dump.Offset() & ConstRamOffsetMask;
            // The byte count is formed from the raw dword and then masked, so the bounds check
            // below sees the size that is really copied.
            const u32 bytes = (packet[2] * 4) & DumpBytesMask;
            if (!InConstantRam(offset, bytes)) {
                LOG_ERROR(Render, "DumpConstRam refused: {} bytes at offset {:#x} pass the "
                                  "constant RAM",
                          bytes, offset);
                break;
            }
            // The drain precedes the store, so guest memory changes only after the call has
            // returned.
            if (rasterizer) {
                rasterizer->DrainDrawPipe(DrainReasonDumpConstRam, 0, "ProcessCeUpdate");
            }
            Detail::GuestStore(dump.DstAddress(), heap.data() + offset, bytes);
            break;
        }
        case PM4ItOpcode::IncrementCeCounter:
            ++ce_counter;
            break;
        case PM4ItOpcode::WaitOnDeCounterDiff: {
            const u32 diff = PM4CmdWaitOnDeCounterDiff{packet}.Diff();
            // Both counters are read again after each resume. With diff 2, a gap of 2 suspends and
            // a gap of 1 lets the packet pass.
            while (de_counter - ce_counter >= diff) {
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            LOG_CRITICAL(Debug, "Unreachable code!\nUnknown PM4 type 3 opcode {:#x} with count {}",
                         static_cast<u32>(header.Opcode()), n);
            break;
        }
        // A break inside the switch leaves only the switch, so a refused packet is stepped over
        // here like an executed one.
        ccb = NextPacket(ccb, n + 1);
    }
}

// Runs the constant engine until it suspends or ends. A task that suspends after moving ce_counter
// has made progress and is kept; one that suspends with the counter unchanged is destroyed, as
// resuming it again would not help.
void Liverpool::ResumeConstantEngine(Task& ce_task) {
    const u32 before = ce_counter;
    ce_task.Resume();
    if (!ce_task.Done() && ce_counter == before) {
        // Only the draw engine moves the counters a constant-engine wait
        // tests, and it waits for this one or is done.
        LOG_ERROR(Render, "Constant engine refused: its wait on the draw engine can never pass; "
                          "the rest of its buffer is dropped");
        ce_task.Destroy();
    }
}

} // namespace AmdGpu
