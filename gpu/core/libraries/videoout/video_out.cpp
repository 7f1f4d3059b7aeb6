/*
 * Serves the video-out calls a game makes. RegisterLib creates the process's driver and adds the
 * table of entry points to the symbol resolver. Typically a call then turns its handle into a
 * port, checks its arguments and either reads the port's records or hands the work to the driver.
 * Flips reach the driver's queue at once or, for the end-of-pipe kind, from an interrupt handler
 * armed here. Flip and slot state is read under the port's status_mutex, vblank state and the
 * event lists under its label_mutex. At exit the command processor, the driver and the presenter
 * are ended in that order.
 */
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace Libraries::VideoOut {
namespace {

using Kernel::OrbisKernelEvent;
// AddEvent stamps this filter on what it registers, and CheckVideoOutEvent refuses records that
// carry another one, so both sides must use the same value.
constexpr s16 VideoOutFilter = OrbisKernelEvent::VideoOut;
// The title's attribute bit saying it can show HDR output.
constexpr u32 HdrCapableTitle = 1u << 29;
// Valid gamma of the colour settings.
constexpr f32 MinGamma = 0.1f;
constexpr f32 MaxGamma = 2.0f;

// The owner and a published copy that any thread may read.
std::unique_ptr<VideoOutDriver> g_driver;
std::atomic<VideoOutDriver*> g_current{nullptr};

// Null stands both for a missing driver and for a handle the driver does not know, so callers can
// answer InvalidHandle for either. The port need not be open.
VideoOutPort* PortOf(s32 handle) {
    VideoOutDriver* const driver = Driver();
    return driver != nullptr ? driver->GetPort(handle) : nullptr;
}

// For calls that need an open port: the buffer registration calls and the resolution query. Other
// calls use PortOf and also work on a port whose is_open is false.
VideoOutPort* OpenPortOf(s32 handle) {
    VideoOutPort* const port = PortOf(handle);
    return port != nullptr && port->is_open.load() ? port : nullptr;
}

// The mask leaves either 0 or 0x20000000, and the comparison turns that into a bool. Both the
// output-mode switch and the capability query depend on this answer.
bool IsHdrCapableTitle() {
    return (Common::Singleton<Common::ElfInfo>::Instance()->GetPSFAttributes() &
            HdrCapableTitle) != 0;
}

// The event lists of the port change under label_mutex, the lock with which
// the vblank thread walks them and Close empties them.
s32 AddEvent(s64 queue, s32 handle, void* udata, u64 ident, std::vector<s64> VideoOutPort::*list) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    // Both lookups come before the lock and before any change, so a bad port or queue handle
    // leaves the event queue and the port's list as they were.
    const auto equeue = Kernel::GetEqueue(queue);
    if (equeue == nullptr) {
        return VideoOutError::InvalidEventQueue;
    }
    Kernel::EqueueEvent event;
    event.event.ident = ident;
    event.event.filter = VideoOutFilter;
    event.event.flags = OrbisKernelEvent::Add;
    event.event.udata = udata;
    event.owner_data = port;
    // The lock covers both steps, so the vblank thread cannot walk the list while it grows, nor
    // find a queue listed whose event is not yet added.
    std::scoped_lock lock{port->label_mutex};
    equeue->AddEvent(event);
    (port->*list).push_back(queue);
    return 0;
}

s32 DeleteEvent(s64 queue, s32 handle, u64 ident, std::vector<s64> VideoOutPort::*list) {
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    const auto equeue = Kernel::GetEqueue(queue);
    if (equeue == nullptr) {
        return VideoOutError::InvalidEventQueue;
    }
    // The event and its list entry go under one lock, so the vblank thread sees the queue either
    // with both or after both are dealt with.
    std::scoped_lock lock{port->label_mutex};
    equeue->RemoveEvent(ident, VideoOutFilter);
    std::vector<s64>& queues = port->*list;
    // A queue that is not in this list is no error: nothing is erased and the call still answers
    // 0.
    if (const auto entry = std::find(queues.begin(), queues.end(), queue); entry != queues.end()) {
        queues.erase(entry);
    }
    return 0;
}

// The event record's own checks, shared by the event queries.
s32 CheckVideoOutEvent(const OrbisKernelEvent* event) {
    // The null test must come first because the filter is read from the record. A null record
    // gives InvalidAddress, a record of another event source InvalidEvent.
    if (event == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    return event->filter == VideoOutFilter ? 0 : VideoOutError::InvalidEvent;
}

// Runs on the thread that raises the flip interrupt, once the GPU has done
// the work before the flip.
void EndOfPipeFlip(Platform::InterruptId raised, s32 handle, u32 index, s64 flip_arg) {
    ASSERT_MSG(raised == Platform::InterruptId::GfxFlip, "An unexpected IRQ occured");
    // The driver and port are looked up again here, not carried over from the call that armed the
    // flip, because the driver may have been replaced or ended before the interrupt came.
    VideoOutDriver* const driver = Driver();
    VideoOutPort* const port = driver != nullptr ? driver->GetPort(handle) : nullptr;
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "End-of-pipe flip of buffer {} dropped: no port", index);
        return;
    }
    // The index was checked against the slot count when the flip was armed. The word is shared
    // with the game and its command stream, hence the atomic read; acquire makes writes published
    // by a release store of the label visible here.
    const u64 label = std::atomic_ref{port->labels[index]}.load(std::memory_order_acquire);
    // Only a label of exactly 1 lets the flip through. With 0, the value ClearLabel stores, the
    // flip is logged and dropped, not retried.
    if (label != 1) {
        LOG_ERROR(Lib_VideoOut, "End-of-pipe flip of buffer {} dropped: label is {}", index, label);
        return;
    }
    // The last argument marks the flip as end-of-pipe; sceVideoOutSubmitFlip passes false. The
    // game's call returned long ago, so a full queue can only be logged here.
    if (!driver->SubmitFlip(port, static_cast<s32>(index), flip_arg, true)) {
        LOG_ERROR(Lib_VideoOut, "End-of-pipe flip of buffer {} dropped: flip queue is full",
                  index);
    }
}

// At exit the GPU side ends in one order, not in that of static destructors
// across files: the command processor first (no more draws, host commands
// or flip interrupts), then video out (its vblank thread joined, its present
// thread after the jobs it holds), then the presenter they present on.
void EndGpuSide() {
    // When the main thread exits, its guard runs this first and the atexit handler runs it again,
    // so every step has to be harmless on something already ended.
    liverpool.reset();
    SetDriver(nullptr);
    presenter.reset();
}

// exit() ends the calling thread's thread-locals before it runs any atexit
// handler. Handlers registered after ours run before it, and a driver may
// register some mid-frame (lavapipe's first JIT compile makes LLVM's
// statics), so they would go while its own threads still compile for work
// in flight. A guard on the main thread ends the GPU side ahead of them all;
// the atexit handler stays for an exit from another thread.
struct EndGpuSideAtMainThreadExit {
    ~EndGpuSideAtMainThreadExit() {
        EndGpuSide();
    }
};

// Deduces each function's own signature, so entry points of different types fit in one table of
// plain addresses.
template <typename Function>
u64 Address(Function* function) {
    return reinterpret_cast<u64>(function);
}

struct TableEntry {
    const char* nid;
    u64 address;
};

// The table is built on the first call and kept. Some handlers appear under two identifiers, such
// as sceVideoOutGetVblankStatus. Keep the array size equal to the number of rows: a row too many
// does not compile, while a row too few leaves an entry with a null nid that RegisterLib would
// still pass on.
const std::array<TableEntry, 30>& FunctionTable() {
    static const std::array<TableEntry, 30> table{{
        {"SbU3dwp80lQ", Address(sceVideoOutGetFlipStatus)},
        {"U46NwOiJpys", Address(sceVideoOutSubmitFlip)},
        {"w3BY+tAEiQY", Address(sceVideoOutRegisterBuffers)},
        {"HXzjK9yI30k", Address(sceVideoOutAddFlipEvent)},
        {"Xru92wHJRmg", Address(sceVideoOutAddVblankEvent)},
        {"CBiu4mCE1DA", Address(sceVideoOutSetFlipRate)},
        {"i6-sR91Wt-4", Address(sceVideoOutSetBufferAttribute)},
        {"6kPnj51T62Y", Address(sceVideoOutGetResolutionStatus)},
        {"8XGijEoThE0", Address(sceVideoOutGetResolutionStatus)},
        {"Ek+VR4lcJQI", Address(sceVideoOutAddVblankEvent)},
        {"Up36PTk687E", Address(sceVideoOutOpen)},
        {"zgXifHT9ErY", Address(sceVideoOutIsFlipPending)},
        {"N5KDtkIjjJ4", Address(sceVideoOutUnregisterBuffers)},
        {"OcQybQejHEY", Address(sceVideoOutGetBufferLabelAddress)},
        {"uquVH4-Du78", Address(sceVideoOutClose)},
        {"1FZBKy8HeNU", Address(sceVideoOutGetVblankStatus)},
        {"d1AjT2uZJn0", Address(sceVideoOutGetVblankStatus)},
        {"kGVLc3htQE8", Address(sceVideoOutGetDeviceCapabilityInfo)},
        {"j6RaAUlaLv0", Address(sceVideoOutWaitVblank)},
        {"U2JJtSqNKZI", Address(sceVideoOutGetEventId)},
        {"rWUTcKdkUzQ", Address(sceVideoOutGetEventData)},
        {"Mt4QHHkxkOc", Address(sceVideoOutGetEventCount)},
        {"DYhhWbJSeRg", Address(sceVideoOutColorSettingsSetGamma)},
        {"pv9CI5VC+R0", Address(sceVideoOutAdjustColor)},
        {"-Ozn0F1AFRg", Address(sceVideoOutDeleteFlipEvent)},
        {"oNOQn3knW6s", Address(sceVideoOutDeleteVblankEvent)},
        {"pjkDsgxli6c", Address(sceVideoOutModeSetAny_)},
        {"N1bEoJ4SRw4", Address(sceVideoOutConfigureOutputMode_)},
        {"MTxxrOCeSig", Address(sceVideoOutSetWindowModeMargins)},
        {"IOdgHlCGU-k", Address(sceVideoOutSubmitChangeBufferAttribute)},
    }};
    return table;
}

} // namespace

// The acquire load pairs with the release store in SetDriver, so a thread that sees the pointer
// also sees the driver fully constructed. The caller gets no ownership and must not delete it.
VideoOutDriver* Driver() {
    return g_current.load(std::memory_order_acquire);
}

// After the swap the parameter owns the previous driver, which is therefore destroyed as the call
// ends. With null, Driver() answers null from the store onwards, before the old driver's threads
// are joined.
void SetDriver(std::unique_ptr<VideoOutDriver> driver) {
    g_current.store(driver.get(), std::memory_order_release);
    // The old driver goes after the new one is published: its destructor
    // joins its threads.
    std::swap(g_driver, driver);
}

void RegisterLib(Core::Loader::SymbolsResolver* resolver) {
    const u32 height = EmulatorSettingsImpl::GetInternalScreenHeight();
    const u32 width = EmulatorSettingsImpl::GetInternalScreenWidth();
    // The driver must be in place before the symbols are added, since sceVideoOutOpen and
    // sceVideoOutClose use Driver() without a null check.
    SetDriver(std::make_unique<VideoOutDriver>(width, height));
    // The graphics driver's registration made the other two before this one.
    static std::once_flag exit_order;
    // RegisterLib may run again and replace the driver, but the exit handler is needed only once
    // for the process.
    std::call_once(exit_order, [] { std::atexit(EndGpuSide); });
    // Any other thread may end while the game goes on.
    if (gettid() == getpid()) {
        // On Linux the main thread's id equals the process id. The guard is constructed when the
        // main thread first gets here, and only then is its destructor due at that thread's end;
        // registration from another thread leaves just the atexit handler.
        static thread_local EndGpuSideAtMainThreadExit guard;
    }
    constexpr const char* Library = "libSceVideoOut";
    for (const TableEntry& entry : FunctionTable()) {
        resolver->AddSymbol(entry.nid, Library, Library, Core::Loader::SymbolType::Function,
                            entry.address);
    }
}

s32 sceVideoOutOpen(s32, s32 busType, s32 index, const void* param) {
    LOG_INFO(Lib_VideoOut, "called");
    // Only bus type 0 with index 0 is accepted, and both are checked before the driver reserves
    // anything.
    if (busType != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid busType = {}", busType);
        return VideoOutError::InvalidValue;
    }
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return VideoOutError::InvalidValue;
    }
    const s32 handle = Driver()->Open(static_cast<const ServiceThreadParams*>(param));
    // Any negative result from the driver becomes ResourceBusy, so the game never sees the
    // driver's own value.
    if (handle < 0) {
        LOG_ERROR(Lib_VideoOut, "All available handles are open");
        return VideoOutError::ResourceBusy;
    }
    return handle;
}

s32 sceVideoOutClose(s32 handle) {
    // The answer is 0 whatever the handle, so a game cannot tell from it whether a port was
    // closed.
    Driver()->Close(handle);
    return 0;
}

s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses, s32 bufferNum,
                               const BufferAttribute* attribute) {
    // Pointers are checked before the handle, so a call with both wrong gets InvalidAddress. The
    // start index and buffer count go to the driver as given.
    if (addresses == nullptr || attribute == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Addresses are null");
        return VideoOutError::InvalidAddress;
    }
    VideoOutPort* const port = OpenPortOf(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return VideoOutError::InvalidHandle;
    }
    return Driver()->RegisterBuffers(port, startIndex, addresses, bufferNum, attribute);
}

s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex) {
    VideoOutPort* const port = OpenPortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    return Driver()->UnregisterBuffers(port, attributeIndex);
}

s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                           const BufferAttribute* attribute) {
    VideoOutPort* const port = OpenPortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    if (attribute == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    return Driver()->ChangeBufferAttribute(port, attributeIndex, attribute);
}

void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixelFormat,
                                   u32 tilingMode, u32 aspectRatio, u32 width, u32 height,
                                   u32 pitchInPixel) {
    LOG_INFO(Lib_VideoOut,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             GetPixelFormatString(pixelFormat), tilingMode, aspectRatio, width, height,
             pitchInPixel);
    // The log line above uses only the by-value arguments, so it may run before this test.
    if (attribute == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Attribute is null");
        return;
    }
    *attribute = BufferAttribute{
        .pixelFormat = pixelFormat,
        .tilingMode = static_cast<TilingMode>(tilingMode),
        .aspectRatio = aspectRatio,
        .width = width,
        .height = height,
        .pitchInPixel = pitchInPixel,
        .option = 0,
        .reserved0 = 0,
        .reserved1 = 0,
    };
}

// The labels are consecutive 8-byte words in slot order, so the game finds buffer 3's label at the
// stored address plus 24. The address points into the port itself: the array must not move while
// the game or its command stream uses it.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* address) {
    if (address == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    *address = reinterpret_cast<u64>(port->labels.data());
    return BufferLabelCount;
}

s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(Lib_VideoOut, "called");
    VideoOutPort* const port = OpenPortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    if (status == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    *status = port->resolution;
    return 0;
}

s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg) {
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return VideoOutError::InvalidHandle;
    }
    // Other flip modes are only logged; the flip then goes on as it would with mode 1.
    if (flipMode != 1) {
        LOG_WARNING(Lib_VideoOut, "flipmode = {}", flipMode);
    }
    // The accepted range is -1 to 15. The value -1 asks for a blank flip and names no slot, so it
    // skips the registration check below.
    if (bufferIndex < -1 || bufferIndex >= MaxDisplayBuffers) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", bufferIndex);
        return VideoOutError::InvalidIndex;
    }
    if (bufferIndex != -1) {
        // Registration changes slots under this mutex on other game threads. It is released before
        // logging, and at the end of this block, so it is not held during the driver's SubmitFlip.
        std::unique_lock lock{port->status_mutex};
        if (port->slots[bufferIndex].group_index < 0) {
            lock.unlock();
            LOG_ERROR(Lib_VideoOut, "Slot in bufferIndex = {} is not registered", bufferIndex);
            return VideoOutError::InvalidIndex;
        }
    }
    LOG_DEBUG(Lib_VideoOut, "bufferIndex = {}, flipMode = {}, flipArg = {}", bufferIndex, flipMode,
              flipArg);
    if (!Driver()->SubmitFlip(port, bufferIndex, flipArg, false)) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return VideoOutError::FlipQueueFull;
    }
    return 0;
}

s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32, s64 flipArg, void**) {
    // Returning 0 from this function means only that the flip is armed. Problems found when the
    // interrupt comes, such as a wrong label or a full queue, are logged and not reported to the
    // game.
    if (PortOf(handle) == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    // The handler reads the buffer's label word: the index must name one.
    if (bufferIndex >= static_cast<u32>(MaxDisplayBuffers)) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", bufferIndex);
        return VideoOutError::InvalidIndex;
    }
    // The handler outlives this call, so it captures plain values and no port pointer.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOneShot(
        Platform::InterruptId::GfxFlip, [handle, bufferIndex, flipArg](Platform::InterruptId id) {
            EndOfPipeFlip(id, handle, bufferIndex, flipArg);
        });
    return 0;
}

s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    LOG_TRACE(Lib_VideoOut, "called");
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    // The vblank thread divides by rate + 1.
    if (rate < 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid flip rate = {}", rate);
        return VideoOutError::InvalidValue;
    }
    port->flip_rate.store(rate);
    return 0;
}

s32 sceVideoOutIsFlipPending(s32 handle) {
    LOG_TRACE(Lib_VideoOut, "called");
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    // The result is the number of flips waiting, not just 0 or 1: with three queued, the game gets
    // 3.
    std::scoped_lock lock{port->status_mutex};
    return port->flip_status.flipPendingNum;
}

s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Flip status is null");
        return VideoOutError::InvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return VideoOutError::InvalidHandle;
    }
    {
        // The copy is made in one locked step so that its fields belong to the same moment.
        // Logging then reads the caller's copy, outside the lock.
        std::scoped_lock lock{port->status_mutex};
        *status = port->flip_status;
    }
    LOG_TRACE(Lib_VideoOut,
              "count = {}, processTime = {}, tsc = {}, submitTsc = {}, flipArg = {}, gcQueueNum = "
              "{}, flipPendingNum = {}, currentBuffer = {}",
              status->count, status->processTime, status->tsc, status->submitTsc, status->flipArg,
              status->gcQueueNum, status->flipPendingNum, status->currentBuffer);
    return 0;
}

s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    if (status == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return VideoOutError::InvalidHandle;
    }
    // Vblank status is guarded by label_mutex, not by the status_mutex that guards the flip
    // status.
    std::scoped_lock lock{port->label_mutex};
    *status = port->vblank_status;
    return 0;
}

s32 sceVideoOutWaitVblank(s32 handle) {
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    std::unique_lock lock{port->label_mutex};
    const u64 count = port->vblank_status.count;
    // Comparing with the count read under the same lock ignores spurious wake-ups and cannot miss
    // a tick: entered at count 41, the call returns once the count has moved on, normally to 42.
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    return 0;
}

s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* udata) {
    return AddEvent(queue, handle, udata, FlipEventId, &VideoOutPort::flip_queues);
}

s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* udata) {
    return AddEvent(queue, handle, udata, VblankEventId, &VideoOutPort::vblank_queues);
}

s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, FlipEventId, &VideoOutPort::flip_queues);
}

s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, VblankEventId, &VideoOutPort::vblank_queues);
}

s32 sceVideoOutGetEventId(const OrbisKernelEvent* event) {
    if (const s32 result = CheckVideoOutEvent(event); result != 0) {
        return result;
    }
    // Only the low 16 bits of the identifier choose the case. The results are a numbering of their
    // own: a flip event registered as 6 is reported as 0, a vblank event registered as 7 as 1.
    switch (event->ident & 0xFFFF) {
    case FlipEventId:
        return 0;
    case VblankEventId:
        return 1;
    case 81:
        return 8;
    case 88:
        return 12;
    case 89:
        return 2;
    case 99:
        return 1;
    default:
        return VideoOutError::InvalidEvent;
    }
}

s32 sceVideoOutGetEventData(const OrbisKernelEvent* event, s64* data) {
    if (data == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    // The record is checked before it is read, and on failure the game's data is left unwritten.
    // For example, a raw value of 0x50003 yields 5.
    if (const s32 result = CheckVideoOutEvent(event); result != 0) {
        return result;
    }
    // The event queue keeps the trigger's bits 16 to 63; the low bits are its own.
    *data = static_cast<s64>(event->data >> 16);
    return 0;
}

s32 sceVideoOutGetEventCount(const OrbisKernelEvent* event) {
    // The answer is 0 for a valid video-out record and otherwise the error of the check.
    return CheckVideoOutEvent(event);
}

s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma) {
    // Written so that NaN fails too: it would reach the output curve.
    if (!(gamma >= MinGamma && gamma <= MaxGamma)) {
        return VideoOutError::InvalidValue;
    }
    if (settings == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    settings->gamma = gamma;
    return 0;
}

s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    if (settings == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    if (PortOf(handle) == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    // NaN is refused here as well because the game can fill in the record itself, without going
    // through sceVideoOutColorSettingsSetGamma.
    if (std::isnan(settings->gamma)) {
        return VideoOutError::InvalidValue;
    }
    // Without a presenter the value is dropped and the call still succeeds.
    if (presenter) {
        presenter->SetGamma(settings->gamma);
    }
    return 0;
}

void sceVideoOutModeSetAny_(Mode* mode, u32 size) {
    if (mode == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Mode is null");
        return;
    }
    // Too small to hold its own size.
    if (size < sizeof(u32)) {
        LOG_ERROR(Lib_VideoOut, "Mode size {} is too small", size);
        return;
    }
    // The fill comes first because it would wipe the size otherwise. It also sets the output byte
    // at offset 6 to 0xFF, which is ModeOutputDefault, so a record of at least 7 bytes passed on
    // unchanged selects output without HDR.
    std::memset(mode, 0xFF, size);
    std::memcpy(mode, &size, sizeof(size));
}

s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode, const void*, u32,
                                    u32) {
    VideoOutPort* const port = PortOf(handle);
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    if (reserved != 0) {
        return VideoOutError::InvalidValue;
    }
    if (mode == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    // Mode has no definition to read members from, so the one byte that matters is taken by its
    // offset.
    const u8 output = reinterpret_cast<const u8*>(mode)[ModeOutputOffset];
    if (output == ModeOutputDefault) {
        port->hdr_requested.store(false);
    } else if (output == ModeOutputHdr) {
        // A title without the attribute bit still gets 0 for an HDR request, but the port's
        // earlier setting stays as it was.
        if (IsHdrCapableTitle()) {
            port->hdr_requested.store(true);
        }
    } else {
        return VideoOutError::InvalidValue;
    }
    return 0;
}

s32 sceVideoOutGetDeviceCapabilityInfo(s32, SceVideoOutDeviceCapabilityInfo* info) {
    if (info == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    // HDR is reported only when a presenter exists, its swapchain supports HDR and the title has
    // the attribute bit; otherwise the capability word is 0.
    const bool hdr_display = presenter && presenter->GetSwapchain().IsHDRSupported();
    info->capability = hdr_display && IsHdrCapableTitle() ? CapabilityHdr : 0;
    return 0;
}

s32 sceVideoOutSetWindowModeMargins(s32, s32 top, s32 bottom) {
    // The margins are only logged and not kept; the game is told the call succeeded.
    LOG_ERROR(Lib_VideoOut, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

} // namespace Libraries::VideoOut
