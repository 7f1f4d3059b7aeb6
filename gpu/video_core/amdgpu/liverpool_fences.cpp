// End-of-pipe and end-of-shader fences, WriteData and flip interrupts: the
// in-order operations run after the draws before them, and the pending
// writes that let the command processor's own waits read ahead of them.
#include <chrono>
#include <cstring>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/zyrn_write_log.h"
#include "core/libraries/kernel/time.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/runtime.h"
#include "shim/zyrn_copy.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_host_copy_sync.h"

namespace AmdGpu {

namespace {

// Carries out fence, memory-write and flip packets once the work queued before them is done, and
// lists those writes while they wait. The Run functions are the deferred half: they take raw
// packet bytes, wait for earlier copies or signals, then store to guest memory or raise an
// interrupt. The Note functions are the decoding half, called after a packet was queued, and
// record address, value and draw-pipe position. PendingFenceValue searches that list so that a
// wait can be answered before the store happens. Entries must be appended in queue order, because
// both pruning and searching stop by position.
constexpr u32 EopBytes = 24;

// End-of-pipe data selects.
enum class EopData : u32 {
    None = 0,
    Data32 = 1,
    Data64 = 2,
    SystemClock = 3,
    GpuClock = 4,
};
constexpr u32 MaxEopDataSelect = 4;

// End-of-pipe interrupt selects.
constexpr u32 IntSelNone = 0;
constexpr u32 IntSelWithData0 = 1;
constexpr u32 IntSelAlways = 2;

// On only when ZYRN_ASYNC_FENCES begins with 1.
bool AsyncFencesOn() {
    // The environment is read at the first call and the answer kept, so a later change to the
    // variable has no effect.
    static const bool on = [] {
        const char* value = std::getenv("ZYRN_ASYNC_FENCES");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

// Blocks until the draw pipe is drained, the host copies are done and the deferred signals have
// run. Callers store to guest memory straight after it, so a wait left out here would let that
// store overtake earlier work.
void WaitForHostCopies(Vulkan::Rasterizer& rasterizer) {
    rasterizer.DrainDrawPipe(Detail::DrainReasonHostCopies, 0, "WaitHostCopies");
    rasterizer.GetScheduler().WaitHostCopies();
    rasterizer.GetScheduler().WaitDeferredSignals();
}

void RaiseIrq(Platform::InterruptId id) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(id);
}

// The value and size an end-of-pipe packet writes; size 0 for none. Logs and
// answers nullopt for an invalid data select.
std::optional<std::pair<u64, u32>> EopValue(const PM4CmdEventWriteEop& packet) {
    switch (static_cast<EopData>(packet.DataSel())) {
    case EopData::None:
        return std::pair<u64, u32>{0, 0};
    case EopData::Data32:
        return std::pair<u64, u32>{packet.Dword(4), 4};
    case EopData::Data64:
        return std::pair<u64, u32>{packet.Data(), 8};
    case EopData::SystemClock:
        // Both clock selects are sampled at each call. The value noted while decoding and the
        // value stored when the fence signals are therefore two separate readings.
        return std::pair<u64, u32>{Detail::SystemClockNow(), 8};
    case EopData::GpuClock:
        return std::pair<u64, u32>{Detail::GpuClockNow(), 8};
    }
    LOG_CRITICAL(Debug, "Unreachable code!");
    return std::nullopt;
}

// The interrupt-select checks; false for a select that is refused.
bool CheckEopInterrupt(const PM4CmdEventWriteEop& packet) {
    // Select 1 is accepted just with data select 0, that is, for an interrupt without a memory
    // write.
    if (packet.IntSel() == IntSelWithData0 && packet.DataSel() != 0) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return false;
    }
    if (packet.IntSel() > IntSelAlways) {
        LOG_CRITICAL(Debug, "Unreachable code!");
        return false;
    }
    return true;
}

// Size must be at most 8, the room in value; NotePendingWrite checks this before calling. Bytes
// past size stay zero, so a 4-byte 5 reads back as 5.
u64 ReadLittleEndian(const u32* data, u32 size) {
    u64 value = 0;
    std::memcpy(&value, data, size);
    return value;
}

} // namespace

namespace Detail {

namespace {

template <typename T>
void StoreGuestUnit(u64 address, const u8* from) {
    T value;
    // The source may be unaligned, hence the copy; the address must be aligned for T. The release
    // store makes earlier writes visible to a reader that acquires this value.
    std::memcpy(&value, from, sizeof(value));
    __atomic_store_n(reinterpret_cast<T*>(address), value, __ATOMIC_RELEASE);
}

} // namespace

// Splits the range into the widest aligned units, so an aligned 4- or 8-byte fence lands in one
// store and no reader sees half of it. For example, 13 bytes at 0x1003 become one byte at 0x1003,
// four at 0x1004 and eight at 0x1008.
void GuestStore(u64 address, const void* source, u64 bytes) {
    const auto* from = static_cast<const u8*>(source);
    while (bytes != 0) {
        u64 step = 1;
        if (address % 8 == 0 && bytes >= 8) {
            StoreGuestUnit<u64>(address, from);
            step = 8;
        } else if (address % 4 == 0 && bytes >= 4) {
            StoreGuestUnit<u32>(address, from);
            step = 4;
        } else {
            StoreGuestUnit<u8>(address, from);
        }
        address += step;
        from += step;
        bytes -= step;
    }
}

u64 GpuClockNow() {
    const u64 t = Libraries::Kernel::sceKernelReadTsc();
    const u64 f = Libraries::Kernel::sceKernelGetTscFrequency();
    constexpr u64 g = Liverpool::GpuCoreClockHz;
    // Computes t * g / f without forming the full product, which could overflow 64 bits. With t =
    // 7, g = 5 and f = 2 the terms are 3 * 5, 1 * 2 and (1 * 1) / 2, giving 17, the same as 35 / 2
    // rounded down.
    return (t / f) * g + (t % f) * (g / f) + ((t % f) * (g % f)) / f;
}

u64 SystemClockNow() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

void WriteFenceValue(u64 address, u64 value, u32 size) {
    ZyrnWriteLog::Note(address, &value, size, ZyrnWriteLog::Source::Fence);
    void* destination = reinterpret_cast<void*>(address);
    // The backing write is tried first, and the direct store to the guest address runs just when
    // that is refused.
    if (!Common::Singleton<Core::MemoryManager>::Instance()->TryWriteBacking(destination, &value,
                                                                             size)) {
        GuestStore(address, &value, size);
    }
}

void RunEventWriteEop(Vulkan::Rasterizer& rasterizer, const u8* packet) {
    std::array<u32, EopBytes / 4> copy;
    std::memcpy(copy.data(), packet, EopBytes);
    rasterizer.ProcessDownloadImages();
    // The signal may run after this function has returned and the packet bytes are gone, so the
    // lambda holds its own copy of the six dwords.
    const auto signal = [copy] { PM4CmdEventWriteEop{copy.data()}.SignalFence(); };
    if (AsyncFencesOn() && !Core::IsOptimizationDisabled(Core::DisabledOptimization::AsyncFences)) {
        ZyrnCopy::AfterCopies(signal);
    } else if (Vulkan::DrawPipe::on_stage_b &&
               !Core::IsOptimizationDisabled(Core::DisabledOptimization::DrawThreadFenceSignal)) {
        rasterizer.GetScheduler().SignalAfterHostCopies(signal);
    } else {
        // With neither deferred path chosen, the copies are waited for here and the fence is
        // signalled on this thread.
        WaitForHostCopies(rasterizer);
        signal();
    }
}

void RunEventWriteEos(Vulkan::Rasterizer& rasterizer, const u8* bytes) {
    std::array<u32, 5> copy;
    std::memcpy(copy.data(), bytes, sizeof(copy));
    const PM4CmdEventWriteEos packet{copy.data()};
    WaitForHostCopies(rasterizer);
    rasterizer.ProcessDownloadImages();
    const u64 address = packet.DstAddress();
    switch (packet.Command()) {
    case PM4CmdEventWriteEos::CommandDataStore: {
        WriteFenceValue(address, packet.Data(), sizeof(u32));
        break;
    }
    case PM4CmdEventWriteEos::CommandGdsStore: {
        if (packet.GdsSize() != 1) {
            LOG_CRITICAL(Debug, "Assertion Failed!");
            break;
        }
        // The GDS value is a result of GPU work, so that work has to finish before the read.
        rasterizer.Finish();
        const u32 value = rasterizer.ReadDataFromGds(packet.GdsIndex());
        GuestStore(address, &value, sizeof(value));
        break;
    }
    default:
        LOG_CRITICAL(Debug, "Unreachable code!\nUnknown command {}", packet.Command());
        break;
    }
}

void RunWriteData(Vulkan::Rasterizer& rasterizer, const u8* bytes) {
    WaitForHostCopies(rasterizer);
    u32 header;
    std::memcpy(&header, bytes, sizeof(header));
    const u32 body = PM4Header{header}.BodyDwords();
    // The body holds a control dword and two address dwords before the data. A body of 5 dwords
    // gives (5 - 3) * 4 = 8 data bytes, starting at byte 16. A body under 3 would wrap the
    // subtraction.
    const u32 size = (body - 3) * 4;
    u64 destination;
    std::memcpy(&destination, bytes + 8, sizeof(destination));
    const u8* data = bytes + 16;
    ZyrnWriteLog::Note(destination, data, size, ZyrnWriteLog::Source::WriteData);
    GuestStore(destination, data, size);
}

void RunFlipInterrupt(Vulkan::Rasterizer& rasterizer, const u8*) {
    // Signals put off by earlier fences must land before the interrupt, or its handler could look
    // at memory they have not written yet.
    rasterizer.GetScheduler().WaitDeferredSignals();
    RaiseIrq(Platform::InterruptId::GfxFlip);
}

} // namespace Detail

void PM4CmdEventWriteEop::SignalFence() const {
    const auto value = EopValue(*this);
    if (!value) {
        return;
    }
    const auto [data, size] = *value;
    // The value is stored before the interrupt is raised, so that whoever the interrupt wakes
    // finds it in memory. A refused interrupt select leaves the store in place.
    if (size != 0) {
        Detail::WriteFenceValue(DstAddress(), data, size);
    }
    if (!CheckEopInterrupt(*this)) {
        return;
    }
    if (IntSel() != IntSelNone) {
        RaiseIrq(Platform::InterruptId::GfxEop);
    }
}

void Liverpool::PrunePendingFences() {
    const Vulkan::DrawPipe* pipe = rasterizer ? rasterizer->GetDrawPipe() : nullptr;
    const u64 completed = pipe ? pipe->CompletedPosition() : 0;
    // Positions rise from front to back, so the loop can stop at the first unfinished entry. With
    // positions 10, 14 and 20 and 14 completed, the first two go and 20 stays. Without a pipe
    // nothing can be pending and the list is emptied.
    while (!pending_fence_writes.empty() &&
           (!pipe || completed >= pending_fence_writes.front().pipe_position)) {
        pending_fence_writes.pop_front();
    }
}

void Liverpool::AppendPendingFence(u64 address, u64 value, u32 size) {
    const Vulkan::DrawPipe* pipe = rasterizer ? rasterizer->GetDrawPipe() : nullptr;
    // The write position is read after the packet was queued, so it covers that packet. Reading it
    // earlier would make the entry look complete before the store had run.
    pending_fence_writes.push_back({address, value, size, pipe ? pipe->WritePosition() : 0});
}

void Liverpool::NotePendingFences(const PM4CmdEventWriteEop& packet) {
    PrunePendingFences();
    const auto value = EopValue(packet);
    // Needs a rasterizer, which the caller has checked. A data select that writes nothing leaves
    // no entry.
    if (value && value->second != 0) {
        const auto [data, size] = *value;
        ZyrnWriteLog::NoteIntent(packet.DstAddress(), &data, size,
                                 ZyrnWriteLog::Source::EopDecoded);
        AppendPendingFence(packet.DstAddress(), data, size);
        rasterizer->NotePendingGpuWrite(packet.DstAddress(), size);
    }
    CheckEopInterrupt(packet);
}

void Liverpool::NotePendingFences(const PM4CmdEventWriteEos& packet) {
    PrunePendingFences();
    switch (packet.Command()) {
    // The value comes from GDS when the packet runs and is unknown while decoding, so there is
    // nothing to record.
    case PM4CmdEventWriteEos::CommandGdsStore:
        return;
    case PM4CmdEventWriteEos::CommandDataStore: {
        const u32 data = packet.Data();
        ZyrnWriteLog::NoteIntent(packet.DstAddress(), &data, sizeof(data),
                                 ZyrnWriteLog::Source::EosDecoded);
        AppendPendingFence(packet.DstAddress(), data, sizeof(data));
        rasterizer->NotePendingGpuWrite(packet.DstAddress(), sizeof(data));
        return;
    }
    default:
        LOG_CRITICAL(Debug, "Unreachable code!\nUnknown command {}", packet.Command());
        return;
    }
}

void Liverpool::NotePendingWrite(const PM4CmdWriteData& packet, u32 size) {
    // An entry keeps its value in a u64, so longer writes are not listed.
    if (size > sizeof(u64)) {
        return;
    }
    AppendPendingFence(packet.DstAddress(), ReadLittleEndian(packet.Data(), size), size);
}

bool Liverpool::PendingFenceValue(u64 address, u32& out) const {
    const Vulkan::DrawPipe* pipe = rasterizer ? rasterizer->GetDrawPipe() : nullptr;
    if (!pipe) {
        return false;
    }
    const u64 completed = pipe->CompletedPosition();
    // Goes from newest to oldest so that the latest write to an address wins. The first completed
    // entry ends the search, since those before it are complete too.
    for (auto it = pending_fence_writes.rbegin(); it != pending_fence_writes.rend(); ++it) {
        if (completed >= it->pipe_position) {
            return false;
        }
        // All four polled bytes must lie inside the write. For an 8-byte value 0x1111111122222222
        // at 0x1000, polling 0x1004 shifts by 32 and yields 0x11111111.
        if (it->address <= address && address + 4 <= it->address + it->size) {
            out = static_cast<u32>(it->value >> (8 * (address - it->address)));
            return true;
        }
    }
    return false;
}

} // namespace AmdGpu
