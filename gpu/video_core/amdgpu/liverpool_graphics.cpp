// The graphics task: walks a draw command buffer (or an indirect buffer
// reached from one) and turns its packets into register state, rasterizer
// calls, guest writes, interrupts and waits.
#include <atomic>
#include <cstring>

#include <sys/resource.h>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "common/zyrn_write_log.h"
#include "core/libraries/videoout/video_out_port.h"
#include "core/platform.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"

namespace AmdGpu {

using Detail::DmaNoopDestination;
using Detail::GuestLoad;
using Detail::GuestStore;

namespace {

using Core::DisabledOptimization;
using Core::OptimizationMask;

// Walks a command buffer packet by packet in a coroutine that suspends when a wait is not yet met
// and goes on when it is resumed. Each packet first updates the register file, then may drain the
// draw pipe, and then reaches its handler, which draws, dispatches or queues an in-order operation
// with the rasterizer. Writes that were queued are noted as pending, and a later WaitRegMem
// consults those notes before it polls memory. Indirect buffers run as child coroutines whose
// suspensions pass up through the parent. The constant engine runs as a second coroutine, kept in
// step through two counters.
constexpr u32 DmaPacketBytes = 28;
constexpr u32 EopPacketBytes = 24;
constexpr u32 EosPacketBytes = 20;
constexpr u32 FlipPacketBytes = 4;

// The occlusion-count emulation: a ZpassDone dump of the pixel-pipe statistics.
constexpr u32 ZpassDumpEvent = 0x139;
// Bits 6, 7 and those from 12 up are ignored in the comparison, so an event dword that differs
// just there still counts as the dump.
constexpr u32 ZpassDumpEventMask = 0xF3F;
constexpr u64 OcclusionValidBit = u64{1} << 63;
constexpr u64 OcclusionStep = 0x2FFFFFF;
constexpr u32 OcclusionSlotBytes = 16;

// Render-target hint layout after a colour or depth target set-up.
constexpr u32 DepthSetupCount = 8;
// Counted in dwords from the header of the SetContextReg packet, as is ColorCmaskNopDword. The
// hint value is the dword after it.
constexpr u32 DepthHintNopDword = 22;
// Registers from one colour target to the next; dividing a relative offset by it gives the target,
// and the remainder gives the register within that target.
constexpr u32 ColorStride = 15;
constexpr u32 ColorCmaskReg = 7;
constexpr u32 ColorCmaskCount = 4;
constexpr u32 ColorCmaskNopDword = 6;

bool ShouldCountDcbStats() {
    // Decided once, at the first call, from the first character alone; an upper-case Y or T does
    // not turn it on.
    static const bool on = [] {
        const char* value = std::getenv("ZYRN_DCB_STATS");
        return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
    }();
    return on;
}

void RecordGpuThreadUsage() {
    // Counted before the usage query, so a submission is still included when that query fails.
    ZyrnStats::submissions.fetch_add(1);
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) {
        return;
    }
    const auto micros = [](const timeval& t) {
        return static_cast<u64>(t.tv_sec) * 1'000'000 + static_cast<u64>(t.tv_usec);
    };
    // These are the calling thread's running totals, not the cost of one submission, so each store
    // replaces the previous figure instead of adding to it.
    ZyrnStats::gpu_user_us.store(micros(usage.ru_utime), std::memory_order_relaxed);
    ZyrnStats::gpu_sys_us.store(micros(usage.ru_stime), std::memory_order_relaxed);
    ZyrnStats::gpu_invol_switches.store(usage.ru_nivcsw, std::memory_order_relaxed);
    ZyrnStats::gpu_vol_switches.store(usage.ru_nvcsw, std::memory_order_relaxed);
    ZyrnStats::gpu_minor_faults.store(usage.ru_minflt, std::memory_order_relaxed);
}

// Wraps a command-processor call in a host debug scope when markers are on;
// the label names the ring (with the compute queue), the packet and its kind.
template <typename Call>
void WithMarker(Vulkan::Rasterizer& rasterizer, std::optional<u32> asc_index, const void* packet,
                const char* name, Call&& call) {
    // The label is formatted just when markers are on, which spares each draw a string. The call
    // runs once on either path.
    if (!rasterizer.HostMarkersEnabled()) {
        call();
        return;
    }
    rasterizer.ScopeMarkerBegin(asc_index ? fmt::format("asc[{}]:{}:{}", *asc_index, packet, name)
                                          : fmt::format("gfx:{}:{}", packet, name),
                                false);
    call();
    rasterizer.ScopeMarkerEnd(false);
}

} // namespace

void Detail::RefuseShortBody(PM4Header header) {
    LOG_ERROR(Render, "Packet {} refused: {} body dwords are too few", header.Opcode(),
              header.BodyDwords());
}

void Detail::RunDmaData(Vulkan::Rasterizer& rasterizer, const u8* bytes) {
    std::array<u32, DmaPacketBytes / 4> copy;
    // The queued bytes are copied into a dword array because the packet view reads through a u32
    // pointer.
    std::memcpy(copy.data(), bytes, DmaPacketBytes);
    ExecuteDmaData(rasterizer, PM4CmdDmaData{copy.data()});
}

// Picks a fill or a copy from the source and destination selects. The trailing flags tell the
// rasterizer which side is GDS; such a side is given as an offset, not as a guest address. Pairs
// outside the five handled ones, such as GDS to GDS, are logged and do nothing.
void Detail::ExecuteDmaData(Vulkan::Rasterizer& rasterizer, const PM4CmdDmaData& packet) {
    using Dst = PM4CmdDmaData::Dst;
    using Src = PM4CmdDmaData::Src;
    if (packet.Bit27() != 0) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return;
    }
    const u32 bytes = packet.NumBytes();
    const Dst dst = packet.DstSel();
    const Src src = packet.SrcSel();
    const bool dst_memory = dst == Dst::Memory || dst == Dst::MemoryUsingL2;
    const bool src_memory = src == Src::Memory || src == Src::MemoryUsingL2;
    if (src == Src::Data && dst == Dst::Gds) {
        rasterizer.FillBuffer(packet.DstAddressLo(), bytes, packet.Data(), true);
    } else if (src == Src::Data && dst_memory) {
        rasterizer.FillBuffer(packet.DstAddress(), bytes, packet.Data(), false);
    } else if (src_memory && dst == Dst::Gds) {
        rasterizer.CopyBuffer(packet.DstAddressLo(), packet.SrcAddress(), bytes, true, false);
    } else if (src_memory && dst_memory) {
        rasterizer.CopyBuffer(packet.DstAddress(), packet.SrcAddress(), bytes, false, false);
    } else if (src == Src::Gds && dst_memory) {
        // With GDS as the source, the packet's data dword serves as the GDS offset.
        rasterizer.CopyBuffer(packet.DstAddress(), packet.Data(), bytes, false, true);
    } else {
        LOG_CRITICAL(Debug, "Unreachable code!\nWriteData src_sel = {}, dst_sel = {}",
                     static_cast<u32>(src), static_cast<u32>(dst));
    }
}

// The spans are not copied, so the buffers must stay in place until the task is done. A null outer
// marks the outermost buffer. NoDrawSubmission as seq leaves out the steps that belong to a whole
// submission: draw preparation, retiring and usage statistics.
Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u64 seq, const OpenBuffer* outer) {
    // Links this buffer to the ones that led to it, with a depth one above its parent's, for the
    // check before opening another indirect buffer. It lives in the coroutine frame, which
    // outlasts the children because the parent waits for them.
    const OpenBuffer open{dcb.data(), outer ? outer->depth + 1 : 0, outer};
    Vulkan::DrawPreparation* prep = nullptr;
    if (seq != NoDrawSubmission && rasterizer) {
        prep = rasterizer->GetDrawPreparation();
        if (prep) {
            prep->BeginSubmission(seq, register_file, register_hash);
        }
    }
    if (ShouldCountDcbStats()) {
        NoteDcbStats(dcb.data(), static_cast<u32>(dcb.size()), ib_depth);
    }
    ce_counter = 0;
    de_counter = 0;
    Task ce_task;
    // The constant engine gets a first run before any draw packet is read. WaitOnCeCounter resumes
    // it when it has to get ahead, and whatever is left runs after the loop.
    if (!ccb.empty()) {
        ce_task = ProcessCeUpdate(ccb);
        ce_task.Resume();
    }

    // A cursor pair, not a span: the loop's state lives in the coroutine
    // frame, and scalar stores forward to the next iteration's loads.
    const u32* pos = dcb.data();
    const u32* const end = pos + dcb.size();
    // The remaining buffer after a skip; its end when the skip ran past.
    const auto skip_to = [end](std::span<const u32> after) {
        return after.empty() ? end : after.data();
    };
    while (pos != end) {
        const std::span<const u32> rest{pos, end};
        // Checked before each packet, so commands queued from elsewhere run between packets even
        // in a long buffer. The relaxed load keeps the common empty case cheap.
        if (pending_commands.load(std::memory_order_relaxed) != 0) {
            ProcessCommands();
        }
        const PM4Header header{*pos};
        // A type 2 packet is a single filler dword without a body.
        if (header.Type() == 2) {
            ++pos;
            continue;
        }
        if (header.Type() == 0) {
            LOG_CRITICAL(Debug,
                         "Unreachable code!\nUnimplemented PM4 type 0, base reg: {}, size: {}",
                         header.BaseIndex(), header.Count() + 1);
            // The count field is one less than the number of body dwords, and the header adds one
            // more. A count of 3 therefore skips 5 dwords.
            pos = skip_to(NextPacket(rest, header.Count() + 2));
            continue;
        }
        if (header.Type() == 1) {
            // No length to skip by: the rest of the buffer cannot be parsed.
            LOG_CRITICAL(Debug, "Unreachable code!\nWrong PM4 type {}", header.Type());
            break;
        }
        const u32 n = header.BodyDwords();
        // The header claims more dwords than are left, for instance a body of 6 with 5 dwords
        // remaining. Nothing after it can be parsed, so the walk ends, but the clean-up below the
        // loop still runs.
        if (rest.size() < n + 1) {
            NextPacket(rest, n + 1);
            break;
        }
        const u32* packet = pos;
        const PM4ItOpcode opcode = header.Opcode();
        const u32 opcode_value = static_cast<u32>(opcode);
        const u32* next = pos + n + 1;
        // Tested before any field is read, as the packet views index into the body without a check
        // of their own here. A packet that is too short is passed over whole.
        if (!Detail::HasBodyFor(header)) {
            pos = next;
            continue;
        }
        // Registers are updated before the switch, so a draw sees the state set by the packets
        // ahead of it, and the plain register packets have nothing left to do in their cases.
        ApplyGraphicsRegisterPacket(register_file, reinterpret_cast<const PM4Header*>(packet),
                                    register_hash, &register_dirty);
        // Opcodes not marked as fit to run beside the pipe wait for queued work and deferred
        // signals, so their handlers see the results of the packets before them.
        if (rasterizer && !IsDrawPipeSafe(opcode_value)) {
            rasterizer->DrainDrawPipe(opcode_value, 0, "ProcessGraphics");
            rasterizer->GetScheduler().WaitDeferredSignals();
        }

        switch (opcode) {
        case PM4ItOpcode::Nop:
            GraphicsNop(packet);
            break;
        case PM4ItOpcode::SetBase: {
            const PM4CmdSetBase set_base{packet};
            if (set_base.BaseIndex() != PM4CmdSetBase::IndirectArgsBaseIndex) {
                LOG_CRITICAL(Debug, "Assertion Failed!");
                break;
            }
            // Kept for later indirect draws and graphics dispatches, whose packets carry just an
            // offset from this base.
            indirect_args_base = set_base.BaseAddress();
            break;
        }
        case PM4ItOpcode::ClearState:
        case PM4ItOpcode::IndexBufferSize:
        case PM4ItOpcode::IndexBase:
        case PM4ItOpcode::ContextControl:
        case PM4ItOpcode::IndexType:
        case PM4ItOpcode::NumInstances:
        case PM4ItOpcode::PfpSyncMe:
        case PM4ItOpcode::AcquireMem:
        case PM4ItOpcode::SetConfigReg:
        case PM4ItOpcode::SetUconfigReg:
            break;
        case PM4ItOpcode::DispatchDirect:
        case PM4ItOpcode::DispatchIndirect:
            GraphicsDispatch(packet, std::nullopt);
            break;
        case PM4ItOpcode::SetPredication: {
            static std::atomic<bool> warned{false};
            // The exchange lets the first packet alone log, even if several threads reach this
            // point together.
            if (!warned.exchange(true)) {
                LOG_WARNING(Render, "Unimplemented IT_SET_PREDICATION");
            }
            break;
        }
        case PM4ItOpcode::CondExec: {
            const PM4CmdCondExec cond{packet};
            if (cond.Command() != 0) {
                LOG_WARNING(Render, "IT_COND_EXEC used a reserved command");
            }
            const u8 flag = GuestLoad(reinterpret_cast<const u8*>(cond.BoolAddress()));
            // Just the byte value 1 runs the guarded packets; 0 skips them, and so does 2. With a
            // 4-dword body and an ExecCount of 10 the next packet is 15 dwords on from this
            // header. A skip past the end finishes the buffer.
            if (flag != 1) {
                next = skip_to(NextPacket(rest, n + 1 + cond.ExecCount()));
            }
            break;
        }
        case PM4ItOpcode::DrawIndex2:
        case PM4ItOpcode::DrawIndexAuto:
        case PM4ItOpcode::DrawIndexOffset2:
            GraphicsDraw(packet, prep);
            break;
        case PM4ItOpcode::DrawIndirect:
        case PM4ItOpcode::DrawIndexIndirect:
        case PM4ItOpcode::DrawIndirectMulti:
        case PM4ItOpcode::DrawIndexIndirectMulti:
        case PM4ItOpcode::DrawIndexIndirectCountMulti:
            GraphicsDrawIndirect(packet);
            break;
        case PM4ItOpcode::StrmoutBufferUpdate: {
            const PM4CmdStrmoutBufferUpdate update{packet};
            LOG_WARNING(Render_Vulkan,
                        "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, "
                        "source_select = {}, buffer_select = {}",
                        update.UpdateMemory(), update.GetSourceSelect(), update.BufferSelect());
            break;
        }
        case PM4ItOpcode::WriteData:
            GraphicsWriteData(packet);
            break;
        case PM4ItOpcode::MemSemaphore: {
            const PM4CmdMemSemaphore semaphore{packet};
            if (semaphore.IsSignal()) {
                SignalMemSemaphore(semaphore);
                break;
            }
            // Suspends between attempts instead of blocking the thread, so that other work can run
            // and signal the semaphore.
            while (!TryTakeMemSemaphore(semaphore)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case PM4ItOpcode::WaitRegMem: {
            const PM4CmdWaitRegMem wait{packet};
            // A register past the register file makes the wait a no-op. The polling loop below
            // relies on this when it dereferences the result.
            if (!ReadWaitValue(wait)) {
                break;
            }
            if (WaitVideoOutLabel(wait)) {
                break;
            }
            u32 pending_value;
            // The awaited value may already sit in a queued write. Because that write runs in
            // order with the draws, later packets can be decoded now without waiting for memory to
            // change. If the pending value fails the test, the wait goes on to poll.
            if (wait.MemorySpace() &&
                !Core::IsOptimizationDisabled(DisabledOptimization::PendingFenceShortcut) &&
                PendingFenceValue(wait.PollAddress(), pending_value) &&
                wait.TestValue(pending_value)) {
                break;
            }
            while (!wait.TestValue(*ReadWaitValue(wait))) {
                const Vulkan::DrawPipe* pipe = rasterizer ? rasterizer->GetDrawPipe() : nullptr;
                // The write being waited for may still be in the pipe, so the pipe is drained and
                // the value tested again before the task gives way. Once no records are pending,
                // the change has to come from elsewhere and the task suspends.
                if (pipe && pipe->HasPendingRecords()) {
                    rasterizer->DrainDrawPipe(opcode_value, 0, "ProcessGraphics");
                    continue;
                }
                co_await std::suspend_always{};
            }
            break;
        }
        case PM4ItOpcode::IndirectBuffer: {
            const PM4CmdIndirectBuffer ib{packet};
            // Address 0 with a size of 0 is let through and gives an empty buffer, whose loop ends
            // at once.
            if (ib.IbAddress() == 0 && ib.IbSize() != 0) {
                LOG_ERROR(Render, "Indirect buffer at address 0 refused");
                break;
            }
            const auto* target = reinterpret_cast<const u32*>(ib.IbAddress());
            if (!MayOpenIndirectBuffer(open, target)) {
                break;
            }
            // The child gets no constant buffer and no submission number, so its draws have no
            // prepared data and it does not retire the submission, which stays with the outermost
            // buffer.
            Task child = ProcessGraphics({target, ib.IbSize()}, {}, NoDrawSubmission, &open);
            // The child's first resume runs its opening lines, where ib_depth is handed to the
            // statistics, so the depth has to be raised before it.
            ++ib_depth;
            child.Resume();
            --ib_depth;
            // Each suspension of the child suspends the parent too, so a wait deep inside nested
            // buffers reaches whoever resumes the outermost task.
            while (!child.Done()) {
                co_await std::suspend_always{};
                child.Resume();
            }
            break;
        }
        case PM4ItOpcode::CopyData: {
            const PM4CmdCopyData copy{packet};
            LOG_WARNING(Render,
                        "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                        "wr_confirm = {}, engine_sel = {}",
                        copy.SrcSel(), copy.DstSel(), copy.CountSel(), copy.WrConfirm(),
                        copy.EngineSel());
            break;
        }
        case PM4ItOpcode::EventWrite:
            GraphicsEventWrite(packet);
            break;
        case PM4ItOpcode::EventWriteEop:
            GraphicsEventWriteEop(packet);
            break;
        case PM4ItOpcode::EventWriteEos:
            GraphicsEventWriteEos(packet);
            break;
        case PM4ItOpcode::DmaData:
            GraphicsDmaData(packet);
            break;
        case PM4ItOpcode::Rewind:
            // Bit 31 of the body dword is the go-ahead. The dword is loaded afresh on each pass
            // because it is expected to change in guest memory while the task is suspended.
            // Without a rasterizer the wait is skipped.
            while (rasterizer && (GuestLoad(packet + 1) >> 31) == 0) {
                co_await std::suspend_always{};
            }
            break;
        case PM4ItOpcode::SetContextReg:
            // Only target set-ups carry hints; most writes are elsewhere.
            if (const u32 reg = ContextRegBase + PM4CmdSetData{packet}.RegOffset();
                reg == Regs::DepthBufferReg ||
                (reg >= Regs::ColorBufferReg &&
                 reg < Regs::ColorBufferReg + NumColorBuffers * sizeof(ColorBuffer) / 4)) {
                SetContextRegHints(rest);
            }
            break;
        case PM4ItOpcode::SetShReg: {
            const PM4CmdSetData set{packet};
            if (set.RegOffset() >= ComputeProgram::FirstShOffset &&
                set.RegOffset() <= ComputeProgram::FirstShOffset + ComputeProgram::NumRegs) {
                // The same values also go into the graphics queue's own compute program, which
                // GraphicsDispatch reads when no compute queue is current.
                SetComputeRegs(GfxQueueIndex, set);
            }
            break;
        }
        case PM4ItOpcode::IncrementDeCounter:
            ++de_counter;
            break;
        case PM4ItOpcode::WaitOnCeCounter:
            // The draw side may go on once the constant engine's counter is above its own. With
            // both at 2 the engine is resumed, and at 3 against 2 the loop ends. A missing or
            // finished constant engine ends it as well, since nothing could raise the counter any
            // more.
            while (de_counter >= ce_counter && ce_task && !ce_task.Done()) {
                ResumeConstantEngine(ce_task);
            }
            break;
        case PM4ItOpcode::GetLodStats:
            LOG_WARNING(Render_Vulkan, "Unimplemented IT_GET_LOD_STATS");
            break;
        default:
            LOG_CRITICAL(Debug, "Unreachable code!\nUnknown PM4 type 3 opcode {:#x} with count {}",
                         opcode_value, n);
            break;
        }
        pos = next;
    }

    // The constant engine may have packets left after the last draw, and they must run before its
    // task is destroyed.
    while (ce_task && !ce_task.Done()) {
        ResumeConstantEngine(ce_task);
    }
    ce_task.Destroy();
    if (rasterizer && seq != NoDrawSubmission) {
        rasterizer->RetireSubmission();
    }
    // Pairs with BeginSubmission; prep is null when none was begun.
    if (prep) {
        prep->EndSubmission();
    }
    if (seq != NoDrawSubmission && ZyrnStats::enabled) {
        RecordGpuThreadUsage();
    }
}

void Liverpool::GraphicsNop(const u32* packet) {
    const PM4CmdNop nop{packet};
    // The hint carrier has one body dword, a wrapped count none: no payload kind.
    if (nop.BodyDwords() < 2) {
        return;
    }
    switch (nop.PayloadType()) {
    case PM4CmdNopPayloadType::MarkerBegin:
        // The last argument separates guest scopes, marked true, from the host scopes that
        // WithMarker opens with false.
        if (guest_markers && rasterizer) {
            rasterizer->ScopeMarkerBegin(nop.MarkerLabel(), true);
        }
        break;
    case PM4CmdNopPayloadType::MarkerEnd:
        if (guest_markers && rasterizer) {
            rasterizer->ScopeMarkerEnd(true);
        }
        break;
    case PM4CmdNopPayloadType::ColorMarkerBegin:
        if (guest_markers && rasterizer) {
            const auto marker = nop.ReadColorMarker();
            if (!marker) {
                LOG_ERROR(Render, "Colour marker refused: its colour lies past the packet");
                break;
            }
            rasterizer->ScopedMarkerInsertColor(marker->name, marker->color, true);
        }
        break;
    case PM4CmdNopPayloadType::FlipInterrupt:
        if (rasterizer) {
            // Queued behind the draws so that the flip interrupt is not raised before the work
            // decoded ahead of it. Without a rasterizer there is nothing to wait for and it is
            // raised here.
            rasterizer->RunInOrder(Detail::RunFlipInterrupt, packet, FlipPacketBytes,
                                   OptimizationMask(DisabledOptimization::InOrderWrites));
        } else {
            Common::Singleton<Platform::IrqController>::Instance()->Signal(
                Platform::InterruptId::GfxFlip);
        }
        break;
    }
}

void Liverpool::GraphicsDispatch(const u32* packet, std::optional<u32> asc_index) {
    const PM4Header header{packet[0]};
    ComputeProgram& program =
        queues[current_queue < 0 ? GfxQueueIndex : current_queue].compute_program;
    if (header.Opcode() == PM4ItOpcode::DispatchDirect) {
        const PM4CmdDispatchDirect dispatch{packet};
        program.dispatch_initiator = dispatch.DispatchInitiator();
        program.dim_x = dispatch.DimX();
        program.dim_y = dispatch.DimY();
        program.dim_z = dispatch.DimZ();
        // Bit 0 of the initiator enables the dispatch. When it is clear, the sizes are still
        // stored but nothing is run.
        if (rasterizer && (program.dispatch_initiator & 1) != 0) {
            WithMarker(*rasterizer, asc_index, packet, "DispatchDirect",
                       [&] { rasterizer->DispatchDirect(); });
        }
        return;
    }
    // An indirect packet is judged by the initiator already held in the program, so that value
    // must have been set earlier.
    if (!rasterizer || (program.dispatch_initiator & 1) == 0) {
        return;
    }
    const PM4CmdDispatchIndirect dispatch{packet};
    // A compute queue's packet carries the full address of its arguments, while a graphics packet
    // gives an offset from the base stored by SetBase.
    if (asc_index) {
        WithMarker(*rasterizer, asc_index, packet, "DispatchIndirect", [&] {
            rasterizer->DispatchIndirect(dispatch.ArgsAddress(), 0,
                                         PM4CmdDispatchIndirect::ArgsBytes);
        });
    } else {
        WithMarker(*rasterizer, asc_index, packet, "DispatchIndirect", [&] {
            rasterizer->DispatchIndirect(indirect_args_base, dispatch.DataOffset(),
                                         PM4CmdDispatchIndirect::ArgsBytes);
        });
    }
}

void Liverpool::GraphicsDraw(const u32* packet, Vulkan::DrawPreparation* prep) {
    if (!rasterizer) {
        return;
    }
    // Takes one prepared draw for each draw packet, whichever of the three opcodes it is, so that
    // the prepared sequence stays in step with the buffer. It is null inside indirect buffers,
    // where prep is null.
    const Vulkan::PreparedDraw* prepared = prep ? prep->NextDraw() : nullptr;
    const PM4ItOpcode opcode = PM4Header{packet[0]}.Opcode();
    switch (opcode) {
    case PM4ItOpcode::DrawIndex2:
        WithMarker(*rasterizer, std::nullopt, packet, "DrawIndex2",
                   [&] { rasterizer->Draw(true, 0, prepared); });
        break;
    case PM4ItOpcode::DrawIndexAuto:
        WithMarker(*rasterizer, std::nullopt, packet, "DrawIndexAuto",
                   [&] { rasterizer->Draw(false, 0, prepared); });
        break;
    default:
        WithMarker(*rasterizer, std::nullopt, packet, "DrawIndexOffset2", [&] {
            rasterizer->Draw(true, PM4CmdDrawIndexOffset2{packet}.IndexOffset(), prepared);
        });
        break;
    }
}

void Liverpool::GraphicsDrawIndirect(const u32* packet) {
    if (!rasterizer) {
        return;
    }
    const PM4CmdDrawIndirect draw{packet};
    const u32 offset = draw.DataOffset();
    // Both locations are cut to their low 16 bits.
    const u16 base_vtx = static_cast<u16>(draw.BaseVertexLoc());
    const u16 start_inst = static_cast<u16>(draw.StartInstLoc());
    const auto record = [&](const char* name, bool indexed, u32 stride, u32 max_count,
                            u64 count_address) {
        WithMarker(*rasterizer, std::nullopt, packet, name, [&] {
            rasterizer->DrawIndirect(indexed, indirect_args_base, offset, stride, max_count,
                                     count_address, base_vtx, start_inst);
        });
    };
    switch (draw.Header().Opcode()) {
    case PM4ItOpcode::DrawIndirect:
        // The single forms use the fixed size of one argument record as stride and a maximum count
        // of 1, while the multi forms take both from the packet.
        record("DrawIndirect", false, PM4CmdDrawIndirect::DrawArgsBytes, 1, 0);
        break;
    case PM4ItOpcode::DrawIndexIndirect:
        record("DrawIndexIndirect", true, PM4CmdDrawIndirect::DrawIndexArgsBytes, 1, 0);
        break;
    case PM4ItOpcode::DrawIndirectMulti:
        record("DrawIndirectMulti", false, draw.Stride(), draw.DrawCount(), 0);
        break;
    case PM4ItOpcode::DrawIndexIndirectMulti:
        record("DrawIndexIndirectMulti", true, draw.Stride(), draw.DrawCount(), 0);
        break;
    default: {
        const PM4CmdDrawIndexIndirectCountMulti multi{packet};
        record("DrawIndexIndirectCountMulti", true, multi.Stride(), multi.MaxCount(),
               multi.CountIndirectEnable() ? multi.CountAddress() : 0);
        break;
    }
    }
}

void Liverpool::GraphicsWriteData(const u32* packet) {
    const PM4CmdWriteData write{packet};
    // Writes to other destinations, or repeated writes to one address, are refused before anything
    // is stored or queued.
    if ((write.DstSel() != PM4CmdWriteData::DstMemory &&
         write.DstSel() != PM4CmdWriteData::DstMemoryAsync) ||
        write.WriteOneAddress()) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return;
    }
    const u32 len = write.NumData() * 4;
    const u64 destination = write.DstAddress();
    if (!rasterizer) {
        GuestStore(destination, write.Data(), len);
        return;
    }
    ZyrnWriteLog::NoteIntent(destination, write.Data(), len,
                             ZyrnWriteLog::Source::WriteDataDecoded);
    // The whole packet goes along with its header, because RunWriteData works out the data size
    // from the header again.
    const u32 packet_bytes = write.Header().PacketDwords() * 4;
    // A true answer means that the write may still be outstanding, so its value is noted for waits
    // and its range for the rasterizer. The note has to follow the queueing, since it takes the
    // pipe position at that moment.
    if (rasterizer->RunInOrder(Detail::RunWriteData, packet, packet_bytes,
                               OptimizationMask(DisabledOptimization::InOrderWrites))) {
        NotePendingWrite(write, len);
        rasterizer->NotePendingGpuWrite(destination, len);
    }
}

void Liverpool::GraphicsEventWrite(const u32* packet) {
    const PM4CmdEventWrite event{packet};
    LOG_DEBUG(Render, "Encountered EventWrite: event_type = {}, event_index = {}",
              event.GetEventType(), event.GetEventIndex());
    if ((packet[1] & ZpassDumpEventMask) != ZpassDumpEvent) {
        return;
    }
    // The body needs the event dword and two address dwords.
    if (event.BodyDwords() < 3) {
        LOG_ERROR(Render, "Occlusion dump refused: the packet carries no address");
        return;
    }
    const u64 address = *event.GetAddress();
    for (u32 i = 0; i < render_backend_count; ++i) {
        // Each backend's slot gets the same count with the valid bit set, in the first 8 of its 16
        // bytes. Backend 2 is thus written at address + 32.
        const u64 value = occlusion_counter | OcclusionValidBit;
        GuestStore(address + OcclusionSlotBytes * i, &value, sizeof(value));
    }
    // Stepping after each dump makes the next one larger by 0x2FFFFFF in every slot, so the
    // difference between a begin and an end dump is not zero and the query reads as visible.
    occlusion_counter += OcclusionStep;
}

void Liverpool::GraphicsEventWriteEop(const u32* packet) {
    const PM4CmdEventWriteEop eop{packet};
    if (!rasterizer) {
        // With no rasterizer there are no draws to wait for, so the fence is signalled while
        // decoding.
        eop.SignalFence();
        return;
    }
    if (rasterizer->RunInOrder(Detail::RunEventWriteEop, packet, EopPacketBytes,
                               OptimizationMask(DisabledOptimization::InOrderFences))) {
        // Just a queued fence is noted; one that has already run can be read from memory.
        NotePendingFences(eop);
    }
}

void Liverpool::GraphicsEventWriteEos(const u32* packet) {
    if (!rasterizer) {
        return;
    }
    if (rasterizer->RunInOrder(Detail::RunEventWriteEos, packet, EosPacketBytes,
                               OptimizationMask(DisabledOptimization::InOrderFences))) {
        NotePendingFences(PM4CmdEventWriteEos{packet});
    }
}

void Liverpool::GraphicsDmaData(const u32* packet) {
    const PM4CmdDmaData dma{packet};
    if (dma.DstAddressLo() == DmaNoopDestination || !rasterizer) {
        return;
    }
    if (rasterizer->RunInOrder(Detail::RunDmaData, packet, DmaPacketBytes,
                               OptimizationMask(DisabledOptimization::InOrderWrites))) {
        const auto dst = dma.DstSel();
        // A GDS destination has no guest address to mark. No value is recorded for memory either,
        // so a wait on copied data has to poll.
        if (dst == PM4CmdDmaData::Dst::Memory || dst == PM4CmdDmaData::Dst::MemoryUsingL2) {
            rasterizer->NotePendingGpuWrite(dma.DstAddress(), dma.NumBytes());
        }
    }
}

void Liverpool::SetContextRegHints(std::span<const u32> remaining) {
    const PM4CmdSetData set{remaining.data()};
    const u32 count = set.NumValues();
    const u32 reg = ContextRegBase + set.RegOffset();
    // The hint sits behind a NOP header at `nop`; both must lie in the buffer.
    const auto hint = [&](u32 nop, const char* what) -> std::optional<u32> {
        // Both the NOP and the value after it must lie inside the buffer, and the header must
        // match exactly. On a miss the caller leaves the previous hint unchanged.
        if (nop + 1 < remaining.size() && remaining[nop] == PM4Header::NopHint) {
            return remaining[nop + 1];
        }
        LOG_CRITICAL(Debug, "Assertion Failed!\nNOP hint is missing in {} setup sequence", what);
        return std::nullopt;
    };
    if (reg == Regs::DepthBufferReg) {
        // Another count is not the full depth set-up and has no hint behind it, so the old extent
        // is cleared instead of being applied to the new target.
        if (count != DepthSetupCount) {
            register_file.db_extent_hint.raw = 0;
        } else if (const auto value = hint(DepthHintNopDword, "DB")) {
            register_file.db_extent_hint.raw = *value;
        }
        return;
    }
    if (reg < Regs::ColorBufferReg) {
        return;
    }
    const u32 relative = reg - Regs::ColorBufferReg;
    // An offset of 37 gives target 37 / 15 = 2 and register 37 % 15 = 7, the CMASK register of the
    // third colour target.
    const u32 target = relative / ColorStride;
    if (target >= NumColorBuffers) {
        return;
    }
    CbDbExtent& extent = register_file.cb_extent_hints[target];
    if (relative % ColorStride == 0) {
        if (count != 11 && count != 13 && count != 14) {
            // The packet takes a header, an offset dword and count values, so the dword right
            // behind it is at count + 2. For 11 values the NOP is at 13 and the hint at 14. Other
            // counts clear the extent.
            extent.raw = 0;
        } else if (const auto value = hint(count + 2, "CB")) {
            extent.raw = *value;
        }
    } else if (relative % ColorStride == ColorCmaskReg && count == ColorCmaskCount) {
        if (const auto value = hint(ColorCmaskNopDword, "CB")) {
            extent.raw = *value;
        }
    }
}

void Liverpool::SetComputeRegs(u32 queue, const PM4CmdSetData& packet) {
    const u32 count = packet.NumValues();
    if (count > ComputeProgram::NumRegs) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return;
    }
    // The offset must not be below FirstShOffset, or the unsigned subtraction would wrap. The
    // SetShReg case tests this before calling.
    const u32 first = packet.RegOffset() - ComputeProgram::FirstShOffset;
    // Checks the run as a whole, because a count that fits by itself can still pass the end when
    // it starts late in the registers.
    if (!WriteRegisterRun(queues[queue].compute_program.reg_array, first, packet.Values(),
                          count)) {
        LOG_ERROR(Render,
                  "Compute register write refused: {} values from SH offset {:#x} pass the "
                  "compute registers",
                  count, packet.RegOffset());
    }
}

void Liverpool::SignalMemSemaphore(const PM4CmdMemSemaphore& packet) {
    // The address must be aligned for a u64, as atomic_ref requires. Signal and take both go
    // through atomics on this word, so neither loses the other's update.
    std::atomic_ref<u64> value{*reinterpret_cast<u64*>(packet.SemaphoreAddress())};
    if (packet.SignalSetsOne()) {
        value.store(1);
    } else {
        value.fetch_add(1);
    }
}

bool Liverpool::TryTakeMemSemaphore(const PM4CmdMemSemaphore& packet) {
    std::atomic_ref<u64> value{*reinterpret_cast<u64*>(packet.SemaphoreAddress())};
    u64 current = value.load();
    // A failed exchange reloads current, and the loop tests it for zero again, so the count is not
    // taken below zero. A value of 3 becomes 2; a value of 0 returns false and leaves memory
    // untouched.
    while (current != 0) {
        if (value.compare_exchange_weak(current, current - 1)) {
            return true;
        }
    }
    return false;
}

std::optional<u32> Liverpool::ReadWaitValue(const PM4CmdWaitRegMem& packet) const {
    // Memory is read anew at each call, which is what lets the polling loop notice a change. Just
    // the register path can answer nullopt.
    if (packet.MemorySpace()) {
        return GuestLoad(reinterpret_cast<const u32*>(packet.PollAddress()));
    }
    const u32 reg = packet.PollRegister();
    if (reg >= NumRegs) {
        LOG_ERROR(Render, "Register wait refused: register {:#x} lies past the register file",
                  reg);
        return std::nullopt;
    }
    return register_file.reg_array[reg];
}

// Waits on a video-out label by blocking the thread on the port's condition variable instead of
// polling. True means that the wait is over; false leaves it to the caller's own checks and loop.
bool Liverpool::WaitVideoOutLabel(const PM4CmdWaitRegMem& packet) {
    Libraries::VideoOut::VideoOutPort* const port = video_out.load(std::memory_order_acquire);
    if (!port) {
        return false;
    }
    const u64 address = packet.PollAddress();
    const u64 first = reinterpret_cast<u64>(&port->labels.front());
    const u64 last = reinterpret_cast<u64>(&port->labels.back());
    // Addresses outside the port's label array are ordinary waits. The last label's own address is
    // still inside.
    if (address < first || address > last) {
        return false;
    }
    {
        CommandQueue& gfx = queues[GfxQueueIndex];
        std::scoped_lock lock{gfx.lock};
        // Blocking is allowed just when the pending submissions all sit in the graphics queue.
        // Otherwise the caller's loop suspends, so that tasks of other queues can go on. The lock
        // is released before the long wait.
        if (pending_submissions.load() != gfx.tasks.size()) {
            return false;
        }
    }
    if (rasterizer) {
        // Work still in the pipe is finished before this thread blocks, since it cannot drain the
        // pipe while it sleeps and the label may depend on that work.
        rasterizer->DrainDrawPipe(static_cast<u32>(PM4ItOpcode::WaitRegMem), 0,
                                  "ProcessGraphics");
    }
    std::unique_lock lock{port->label_mutex};
    // The predicate loads the label again after each wake-up, so a spurious wake-up or a value
    // that fails the test goes back to sleep. A label that already holds the value returns at
    // once.
    port->label_cv.wait(lock, [&] {
        return packet.TestValue(GuestLoad(reinterpret_cast<const u32*>(address)));
    });
    return true;
}

} // namespace AmdGpu
