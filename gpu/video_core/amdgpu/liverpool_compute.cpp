// The compute task: walks a span of a mapped compute ring (or an indirect
// buffer reached from one). Packets cut at the end of a ring span are staged
// and completed by the next span; DMA copies that patch a later dispatch of
// the same span become indirect dispatches.
#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"

namespace AmdGpu {

using Detail::DmaNoopDestination;
using Detail::DrainReasonHostCopies;
using Detail::GuestLoad;
using Detail::GuestStore;

namespace {

constexpr u32 DrainReasonCompute = 258;
// Three u32 group counts, the arguments of one dispatch.
constexpr u32 DispatchArgsBytes = 12;
// A type 3 header with the DispatchDirect opcode and a zero count field; ComputeDmaData masks a
// header down to type and opcode before comparing.
constexpr u32 DispatchDirectHeader = 0xC0001500;
// Seed change that keeps compute register writes apart in the register hash.
constexpr u64 ComputeHashSeed = 0xA5C0A5C0A5C0;

// ReleaseMem selects.
enum class ReleaseData : u32 {
    Data32 = 1,
    Data64 = 2,
    SystemClock = 3,
    GpuClock = 4,
    GdsCopy = 5,
};
// An interrupt select other than these three is logged and signals nothing, though the data has
// been written by then.
constexpr u32 ReleaseIntNone = 0;
constexpr u32 ReleaseIntSignal = 2;
constexpr u32 ReleaseIntSignalConfirm = 3;

// Dwords a packet occupies as its header tells; 1 for types that carry no
// length of their own.
u32 PacketLength(PM4Header header) {
    // ProcessCompute uses this before it knows the packet is valid, so a type without a length
    // still has to give a nonzero answer.
    return header.Type() == 3 ? header.PacketDwords() : 1;
}

} // namespace

// Runs one span as a coroutine that suspends while a semaphore, a memory wait, a rewind or a
// nested buffer is unfinished. With is_indirect false the span is part of the ring, so the guest's
// read pointer moves and cut packets are staged. With true it is a separate buffer, which does
// neither.
template <bool is_indirect>
Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> span, u32 asc_index,
                                          const OpenBuffer* outer) {
    const OpenBuffer open{span.data(), outer ? outer->depth + 1 : 0, outer};
    // Queue numbers used for compute registers and log lines start at 1, ring slots at 0.
    const u32 queue_index = asc_index + 1;
    ComputeRing* ring;
    u32* read_pointer;
    u32 ring_dwords;
    u32 pipe_id;
    {
        // The lock covers only this block. The ring's fields are copied out because the walk below
        // may suspend, and holding the lock across a suspension would block other users of the
        // rings for as long as the wait lasts.
        std::scoped_lock lock{rings_lock};
        ring = &compute_rings[asc_index];
        read_pointer = ring->read_pointer;
        ring_dwords = ring->size_dwords;
        pipe_id = ring->pipe_id;
        if (!compute_ring_used[asc_index]) {
            LOG_ERROR(Render, "Compute queue {} is not mapped: its packets are dropped",
                      queue_index);
            co_return;
        }
    }
    // Taken before the walk because advance shrinks the span, while ComputeDmaData has to test
    // destinations against the whole of it.
    const u64 span_start = reinterpret_cast<u64>(span.data());
    const u64 span_bytes = span.size_bytes();
    // Pairs of dispatch packet address and DMA source address. The list belongs to this call, so a
    // nested buffer starts with an empty one.
    std::vector<std::pair<u64, u64>> patched_dispatches;
    // Steps over dwords of the span and, for a ring, publishes the new read pointer to the guest.
    // The argument must not exceed the span's size.
    const auto advance = [&](u32 dwords) {
        span = span.subspan(dwords);
        if constexpr (!is_indirect) {
            if (read_pointer && ring_dwords != 0) {
                // Adds in 64 bits so the sum cannot wrap before the modulo. In a ring of 1024
                // dwords, a pointer at 1020 moved by 8 gives 1028 and is stored as 4.
                const u32 next =
                    static_cast<u32>((u64{GuestLoad(read_pointer)} + dwords) % ring_dwords);
                GuestStore(reinterpret_cast<u64>(read_pointer), &next, sizeof(next));
            }
        }
    };

    while (!span.empty()) {
        ProcessCommands();
        if (rasterizer) {
            rasterizer->DrainDrawPipe(DrainReasonCompute, 0, "ProcessCompute");
        }

        // Assemble the packet: in place, or completed behind a staged start.
        const u32* packet;
        // Dwords taken from this span, which is fewer than the packet's length when its start was
        // staged earlier.
        u32 consumed;
        // The header is the first dword staged, so the full length is known here. With 3 of 8
        // dwords staged, 5 are missing: a span of 2 raises the count to 5 and ends the walk, and
        // the next span has to supply the last 3.
        if (!is_indirect && ring->staged_dwords > 0) {
            const u32 staged = ring->staged_dwords;
            const u32 length = PacketLength(PM4Header{ring->staging[0]});
            const u32 missing = length - staged;
            if (span.size() < missing) {
                std::copy(span.begin(), span.end(), ring->staging.begin() + staged);
                ring->staged_dwords += static_cast<u32>(span.size());
                advance(static_cast<u32>(span.size()));
                break;
            }
            std::copy_n(span.begin(), missing, ring->staging.begin() + staged);
            // Cleared before the packet runs, so the next pass of the loop reads from the span
            // again. The staged dwords themselves stay in place for the packet pointer.
            ring->staged_dwords = 0;
            packet = ring->staging.data();
            consumed = missing;
        } else {
            const u32 length = PacketLength(PM4Header{span[0]});
            if (span.size() < length) {
                // Nothing follows an indirect buffer that could complete the packet, so the walk
                // ends here and nothing is staged.
                if constexpr (is_indirect) {
                    NextPacket(span, length);
                    break;
                } else {
                    // Tests the full length and not just the part at hand, because the completed
                    // packet must fit as well. Both copies into the staging area rely on this
                    // check.
                    if (length > ComputeStagingDwords) {
                        LOG_ERROR(Render,
                                  "Compute packet of {} dwords cut at the end of queue {}'s "
                                  "span is longer than the staging area: dropped",
                                  length, queue_index);
                        advance(static_cast<u32>(span.size()));
                        break;
                    }
                    std::copy(span.begin(), span.end(), ring->staging.begin());
                    // The cut part counts as consumed: the read pointer moves past it now, and the
                    // next span is expected to begin with the rest.
                    ring->staged_dwords = static_cast<u32>(span.size());
                    advance(static_cast<u32>(span.size()));
                    break;
                }
            }
            packet = span.data();
            consumed = length;
        }

        const PM4Header header{packet[0]};
        // Type 2 packets are one-dword filler.
        if (header.Type() == 2) {
            advance(consumed);
            continue;
        }
        if (header.Type() != 3) {
            // No length to skip by: the rest of the span cannot be parsed.
            LOG_CRITICAL(Debug, "Unreachable code!\nInvalid PM4 type {}", header.Type());
            advance(static_cast<u32>(span.size()));
            break;
        }
        const u32 n = header.BodyDwords();
        // A header too short for its opcode is skipped whole, since the handlers below read body
        // dwords unchecked.
        if (!Detail::HasBodyFor(header)) {
            advance(consumed);
            continue;
        }

        switch (header.Opcode()) {
        case PM4ItOpcode::Nop:
        case PM4ItOpcode::EventWrite:
        case PM4ItOpcode::AcquireMem:
            break;
        case PM4ItOpcode::DispatchDirect: {
            // Entries are keyed by the address of the packet inside the span. A dispatch completed
            // in the staging area has another address, so it takes the direct path.
            const u64 address = reinterpret_cast<u64>(packet);
            const auto patch =
                std::find_if(patched_dispatches.begin(), patched_dispatches.end(),
                             [address](const auto& entry) { return entry.first == address; });
            if (patch != patched_dispatches.end()) {
                if (rasterizer) {
                    // The group counts come from the source of the recorded DMA, because that copy
                    // was never carried out and the packet body still holds the old values.
                    rasterizer->DispatchIndirect(patch->second, 0, DispatchArgsBytes);
                }
                break;
            }
            GraphicsDispatch(packet, asc_index);
            break;
        }
        case PM4ItOpcode::DispatchIndirect:
            GraphicsDispatch(packet, asc_index);
            break;
        case PM4ItOpcode::WriteData:
            ComputeWriteData(packet);
            break;
        case PM4ItOpcode::MemSemaphore: {
            const PM4CmdMemSemaphore semaphore{packet};
            if (semaphore.IsSignal()) {
                SignalMemSemaphore(semaphore);
                break;
            }
            // Tries again on each resume until the semaphore is taken. A signal never waits.
            while (!TryTakeMemSemaphore(semaphore)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case PM4ItOpcode::WaitRegMem: {
            const PM4CmdWaitRegMem wait{packet};
            if (wait.Engine() != 0) {
                LOG_CRITICAL(Debug, "Assertion Failed!");
                break;
            }
            // Tested once before the loop, which dereferences the result: when no value can be
            // read the packet is skipped.
            if (!ReadWaitValue(wait)) {
                break;
            }
            // The value is read anew on each resume, so a write made while this task was suspended
            // is noticed.
            while (!wait.TestValue(*ReadWaitValue(wait))) {
                co_await std::suspend_always{};
            }
            break;
        }
        case PM4ItOpcode::IndirectBuffer: {
            const PM4CmdIndirectBuffer ib{packet};
            if (ib.IbAddress() == 0 && ib.IbSize() != 0) {
                LOG_ERROR(Render, "Indirect buffer at address 0 refused");
                break;
            }
            const auto* target = reinterpret_cast<const u32*>(ib.IbAddress());
            if (!MayOpenIndirectBuffer(open, target)) {
                break;
            }
            // The child walks the target with its own patch list and leaves the read pointer
            // alone. The ring moves past the IndirectBuffer packet only after the child is done.
            Task child = ProcessCompute<true>({target, ib.IbSize()}, asc_index, &open);
            child.Resume();
            while (!child.Done()) {
                co_await std::suspend_always{};
                child.Resume();
            }
            break;
        }
        case PM4ItOpcode::ReleaseMem:
            ComputeReleaseMem(packet, pipe_id);
            break;
        case PM4ItOpcode::DmaData:
            ComputeDmaData(packet, span_start, span_bytes, patched_dispatches);
            break;
        case PM4ItOpcode::Rewind:
            // Holds the queue until bit 31 of the packet's body dword is set, reading it again on
            // each resume. Without a rasterizer there is no wait.
            while (rasterizer && (GuestLoad(packet + 1) >> 31) == 0) {
                co_await std::suspend_always{};
            }
            break;
        case PM4ItOpcode::SetShReg: {
            const PM4CmdSetData set{packet};
            // Registers in the compute program's range go to SetComputeRegs with the queue index.
            // The others are written to register_file and mixed into register_hash.
            if (set.RegOffset() >= ComputeProgram::FirstShOffset &&
                set.RegOffset() <= ComputeProgram::FirstShOffset + ComputeProgram::NumRegs) {
                SetComputeRegs(queue_index, set);
                break;
            }
            const u32 first = ShRegBase + set.RegOffset();
            // The write comes before the hash update, and a refused one leaves the switch early,
            // so register_hash does not change for values that were not stored.
            if (!WriteRegisterRun(register_file.reg_array, first, set.Values(), set.NumValues())) {
                LOG_ERROR(Render, "Compute SH register write refused: {} values from register "
                                  "{:#x} pass the register file",
                          set.NumValues(), first);
                break;
            }
            // Covers the header and body, n + 1 dwords, and starts from the previous hash, so the
            // result depends on all earlier writes mixed in.
            register_hash = HashRegisterPacket(register_hash ^ ComputeHashSeed, packet, n + 1);
            break;
        }
        case PM4ItOpcode::SetQueueReg: {
            const PM4CmdSetQueueReg set{packet};
            LOG_WARNING(Render, "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                        set.Vqid(), set.RegOffset());
            break;
        }
        default:
            LOG_CRITICAL(Debug, "Unreachable code!\nUnknown PM4 type 3 opcode {:#x} with count {}",
                         static_cast<u32>(header.Opcode()), n);
            break;
        }
        // Runs after the packet has finished, so while a wait is suspended the guest still sees
        // the read pointer short of that packet's end.
        advance(consumed);
    }
}

// The template's body is in this source file, so both forms are instantiated here for callers
// elsewhere to link against.
template Liverpool::Task Liverpool::ProcessCompute<true>(std::span<const u32>, u32,
                                                         const OpenBuffer*);
template Liverpool::Task Liverpool::ProcessCompute<false>(std::span<const u32>, u32,
                                                          const OpenBuffer*);

// Drains the draw pipe and waits for host copies and deferred signals before storing, so the guest
// sees the new data only after that work. Without a rasterizer the store happens at once.
void Liverpool::ComputeWriteData(const u32* packet) {
    if (rasterizer) {
        rasterizer->DrainDrawPipe(DrainReasonHostCopies, 0, "WaitHostCopies");
        rasterizer->GetScheduler().WaitHostCopies();
        rasterizer->GetScheduler().WaitDeferredSignals();
    }
    const PM4CmdWriteData write{packet};
    // Only the two memory destinations are handled; another select is logged and nothing is
    // written.
    if (write.DstSel() != PM4CmdWriteData::DstMemory &&
        write.DstSel() != PM4CmdWriteData::DstMemoryAsync) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return;
    }
    if (write.WriteOneAddress()) {
        LOG_CRITICAL(Debug, "Unreachable code!");
        return;
    }
    // NumData counts dwords, GuestStore takes bytes.
    GuestStore(write.DstAddress(), write.Data(), write.NumData() * 4);
}

// Finishes pending copies and image downloads, then writes the selected value, then raises the
// interrupt. The order matters because a guest that sees the value may go on to read the results
// it announces.
void Liverpool::ComputeReleaseMem(const u32* packet, u32 pipe_id) {
    if (rasterizer) {
        rasterizer->DrainDrawPipe(DrainReasonHostCopies, 0, "WaitHostCopies");
        rasterizer->GetScheduler().WaitHostCopies();
        rasterizer->GetScheduler().WaitDeferredSignals();
        rasterizer->ProcessDownloadImages();
    }
    const PM4CmdReleaseMem release{packet};
    const u64 destination = release.DstAddress();
    switch (static_cast<ReleaseData>(release.DataSel())) {
    case ReleaseData::Data32: {
        // This select stores 4 bytes from one body dword; the 64-bit and clock selects store 8.
        const u32 value = release.Dword(5);
        GuestStore(destination, &value, sizeof(value));
        break;
    }
    case ReleaseData::Data64: {
        const u64 value = release.Data();
        GuestStore(destination, &value, sizeof(value));
        break;
    }
    case ReleaseData::SystemClock: {
        // The clock is sampled after the waits above, so the stored time includes them.
        const u64 value = Detail::SystemClockNow();
        GuestStore(destination, &value, sizeof(value));
        break;
    }
    case ReleaseData::GpuClock: {
        const u64 value = Detail::GpuClockNow();
        GuestStore(destination, &value, sizeof(value));
        break;
    }
    case ReleaseData::GdsCopy:
        // The rasterizer performs this copy, so without one nothing is written but the interrupt
        // below is still raised. GdsSize is in dwords, hence the factor of 4.
        if (rasterizer) {
            rasterizer->CopyBuffer(release.DstAddress(), release.GdsIndex(),
                                   release.GdsSize() * 4, false, true);
        }
        break;
    default:
        LOG_CRITICAL(Debug, "Unreachable code!");
        // Returns instead of breaking, so an unknown data select raises no interrupt either.
        return;
    }
    switch (release.IntSel()) {
    case ReleaseIntNone:
        break;
    case ReleaseIntSignal:
    case ReleaseIntSignalConfirm:
        // The pipe of the ring doubles as the interrupt number; ProcessCompute read it when it
        // started on the span.
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(pipe_id));
        break;
    default:
        LOG_CRITICAL(Debug, "Unreachable code!");
        break;
    }
}

// Carries out a DMA copy, or records it when it would overwrite the arguments of a DispatchDirect
// in the same span. With a span starting at 0x1000 and a dispatch header at 0x1040, a 12-byte copy
// to 0x1044 finds the header one dword before its destination and stores 0x1040 with the source
// address. ProcessCompute looks that address up when it reaches the dispatch.
void Liverpool::ComputeDmaData(const u32* packet, u64 span_start, u64 span_bytes,
                               std::vector<std::pair<u64, u64>>& patched_dispatches) {
    const PM4CmdDmaData dma{packet};
    // The no-op test looks at the low half of the destination alone.
    if (dma.DstAddressLo() == DmaNoopDestination || !rasterizer) {
        return;
    }
    const auto dst = dma.DstSel();
    const auto src = dma.SrcSel();
    const bool memory_to_memory =
        (dst == PM4CmdDmaData::Dst::Memory || dst == PM4CmdDmaData::Dst::MemoryUsingL2) &&
        (src == PM4CmdDmaData::Src::Memory || src == PM4CmdDmaData::Src::MemoryUsingL2);
    const u64 destination = dma.DstAddress();
    // The u32 before the destination must lie in the span as well.
    if (memory_to_memory && dma.NumBytes() == DispatchArgsBytes &&
        destination >= span_start + sizeof(u32) && destination < span_start + span_bytes) {
        u32 before;
        // Reads the dword in front of the destination, where the header sits if the copy targets a
        // dispatch's arguments.
        std::memcpy(&before, reinterpret_cast<const void*>(destination - sizeof(u32)),
                    sizeof(before));
        if ((before & PM4Header::TypeOpcodeMask) == DispatchDirectHeader) {
            patched_dispatches.emplace_back(destination - sizeof(u32), dma.SrcAddress());
            // Leaves without copying, since the dispatch will read its arguments straight from the
            // source.
            return;
        }
    }
    // Copies that match no dispatch are executed right away, in packet order.
    Detail::ExecuteDmaData(*rasterizer, dma);
}

} // namespace AmdGpu
