/*
 * Checks the game's display buffers, keeps them in the port's slots and attribute groups, and
 * turns submitted flips into requests that hold a prepared frame. A slot in use names its group by
 * index, so a flip takes the address from the slot and the format and size from the group.
 * SubmitFlip counts a flip, then SubmitFlipInternal prepares the frame and queues the request,
 * either directly or through the command processor. Once the threads run, this code writes slots,
 * groups and flip status under status_mutex and pushes requests under request_mutex.
 */
#include "core/libraries/videoout/driver.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/display_host.h"
#include "core/libraries/videoout/renderer_host.h"
#include "core/memory.h"

namespace Libraries::VideoOut {
namespace {

constexpr u64 TiledPitchAlign = 128;
// Holds for the formats IsDisplayableFormat accepts, which pack a pixel in 32 bits. Accepting a
// wider one would make CheckAddress count too few bytes.
constexpr u64 BytesPerPixel = 4;

// A refusal: the error value and the line that explains it.
struct Refusal {
    s32 error;
    std::string message;
};

// The attribute checks that registration and attribute changes share, in
// the order the game sees them.
std::optional<Refusal> CheckAttribute(const BufferAttribute& attribute, u32 max_dimension) {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        return Refusal{VideoOutError::InvalidValue, "Invalid reserved members"};
    }
    if (attribute.aspectRatio != 0) {
        return Refusal{VideoOutError::InvalidAspectRatio,
                       fmt::format("Invalid aspect ratio = {}", attribute.aspectRatio)};
    }
    if (attribute.pitchInPixel < attribute.width) {
        return Refusal{VideoOutError::InvalidPitch,
                       fmt::format("Buffer width {} is larger than pitch {}", attribute.width,
                                   attribute.pitchInPixel)};
    }
    // The value comes straight from the game and may match no enumerator, so the raw number is
    // compared: 0 and 1 pass, 2 is refused.
    if (static_cast<u32>(attribute.tilingMode) > 1) {
        return Refusal{VideoOutError::InvalidTilingMode,
                       fmt::format("Invalid tilingMode = {}",
                                   static_cast<u32>(attribute.tilingMode))};
    }
    // Frames are prepared from the buffer: it must be a format and size an
    // image can have.
    if (!IsDisplayableFormat(attribute.pixelFormat)) {
        return Refusal{VideoOutError::InvalidValue,
                       fmt::format("Unsupported pixel format {}",
                                   GetPixelFormatString(attribute.pixelFormat))};
    }
    // With zero sizes refused here, CheckAddress, which runs afterwards, never gets an empty
    // range.
    if (attribute.width == 0 || attribute.height == 0 || attribute.width > max_dimension ||
        attribute.height > max_dimension) {
        return Refusal{VideoOutError::InvalidValue,
                       fmt::format("Invalid buffer size {}x{}", attribute.width,
                                   attribute.height)};
    }
    return std::nullopt;
}

// The buffer's bytes must all be guest memory: frame preparation reads them.
std::optional<Refusal> CheckAddress(const BufferAttribute& attribute, u64 address) {
    // Kept in 64 bits because the pitch has no upper limit of its own: in 32 bits a huge one could
    // wrap to a small byte count that passes.
    u64 pitch = attribute.pitchInPixel;
    if (attribute.tilingMode == TilingMode::Tile) {
        // Rounds up to a multiple of 128 pixels: 1900 + 127 = 2027, which holds 128 fifteen times,
        // so the pitch becomes 1920. A pitch of 1920 stays as it is.
        pitch = (pitch + TiledPitchAlign - 1) / TiledPitchAlign * TiledPitchAlign;
    }
    // A linear buffer with pitch 1920 and height 1080 takes 8,294,400 bytes.
    const u64 bytes = pitch * attribute.height * BytesPerPixel;
    // Any size other than the one asked for means that part of the range is not guest memory, so a
    // buffer that only begins in it is refused as well.
    if (address == 0 ||
        Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address, bytes) !=
            bytes) {
        return Refusal{VideoOutError::InvalidAddress,
                       fmt::format("Buffer at {:#x} of {} bytes is not guest memory", address,
                                   bytes)};
    }
    return std::nullopt;
}

// The caller holds status_mutex, except during construction, when no other thread uses the port.
// Index 0 is a real buffer, so -1 stands for none.
void ResetStatus(VideoOutPort& port) {
    port.flip_status = {};
    port.flip_status.flipArg = -1;
    port.flip_status.currentBuffer = -1;
    // A default slot must have group index -1, or RegisterBuffers would find every slot occupied
    // after a reset.
    port.slots.fill(BufferSlot{});
    port.groups.fill(BufferAttributeGroup{});
    port.shown_index = -1;
}

// Removes the video-out event `id` from every queue in `handles` and empties it.
void DropEvents(std::vector<s64>& handles, u64 id) {
    for (const s64 handle : handles) {
        // Queues are looked up by handle each time, so a handle that no longer leads to a queue is
        // skipped.
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(id, Kernel::OrbisKernelEvent::VideoOut);
        }
    }
    handles.clear();
}

} // namespace

// The member own_host is declared before host and so is built first; with the two swapped, host
// would be bound through a pointer not yet set.
VideoOutDriver::VideoOutDriver(u32 width, u32 height)
    : own_host{std::make_unique<RendererHost>()}, host{*own_host} {
    // The port is filled before the threads exist, which is why InitPort takes no lock.
    InitPort(width, height);
    StartThreads();
}

VideoOutDriver::VideoOutDriver(u32 width, u32 height, DisplayHost& host_) : host{host_} {
    InitPort(width, height);
    StartThreads();
}

void VideoOutDriver::InitPort(u32 width, u32 height) {
    SceVideoOutResolutionStatus& resolution = main_port.resolution;
    resolution.fullWidth = resolution.paneWidth = width;
    resolution.fullHeight = resolution.paneHeight = height;
    resolution.refreshRate = 3;
    resolution.screenSizeInInch = 50.0f;
    ResetStatus(main_port);
}

s32 VideoOutDriver::Open(const ServiceThreadParams*) {
    // The exchange tests and claims the port in one step, so of two threads opening it at once
    // only one gets the handle.
    if (main_port.is_open.exchange(true)) {
        return VideoOutError::ResourceBusy;
    }
    host.AttachPort(&main_port);
    return MainPortHandle;
}

void VideoOutDriver::Close(s32) {
    // Held to the end, so no request can be queued while the port is being reset. Code that takes
    // request_mutex while holding status_mutex or label_mutex could deadlock with this.
    std::scoped_lock lock{request_mutex};
    main_port.flip_rate = 0;
    main_port.is_open = false;
    {
        std::scoped_lock status{main_port.status_mutex};
        ResetStatus(main_port);
    }
    for (u64& label : main_port.labels) {
        // The labels are plain words, so atomic_ref makes the store atomic. A thread that reads
        // this 0 with acquire order also sees the status reset above.
        std::atomic_ref{label}.store(0, std::memory_order_release);
    }
    // The status lock has been released by now, so the port's two locks are not held together.
    std::scoped_lock events{main_port.label_mutex};
    main_port.vblank_status = {};
    DropEvents(main_port.flip_queues, FlipEventId);
    DropEvents(main_port.vblank_queues, VblankEventId);
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == MainPortHandle ? &main_port : nullptr;
}

s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses,
                                    s32 bufferNum, const BufferAttribute* attribute) {
    // Looked for first: with all 4 groups in use the game gets NoEmptySlot even if its slot range
    // is invalid too.
    const auto free_group =
        std::ranges::find_if(port->groups, [](const auto& group) { return !group.in_use; });
    if (free_group == port->groups.end()) {
        return VideoOutError::NoEmptySlot;
    }
    // Each value is bounded before the two are added, so the sum cannot overflow. Start 14 with 2
    // buffers fills slots 14 and 15; start 15 with 2 gives 17 and is refused. A count of 0 passes
    // and takes a group without slots.
    if (bufferNum < 0 || bufferNum > MaxDisplayBuffers || startIndex < 0 ||
        startIndex > MaxDisplayBuffers || startIndex + bufferNum > MaxDisplayBuffers) {
        LOG_ERROR(Lib_VideoOut, "Attempted to register too many buffers startIndex = {}, "
                                "bufferNum = {}",
                  startIndex, bufferNum);
        return VideoOutError::InvalidValue;
    }
    const auto range = std::span{port->slots}.subspan(startIndex, bufferNum);
    if (std::ranges::any_of(range, [](const BufferSlot& slot) { return slot.group_index != -1; })) {
        return VideoOutError::SlotOccupied;
    }
    // The attribute goes first because CheckAddress relies on its size and format. The loop ends
    // at the first refusal, so that is the one logged and returned.
    std::optional<Refusal> refusal = CheckAttribute(*attribute, host.MaxImageDimension());
    for (s32 i = 0; i < bufferNum && !refusal; ++i) {
        refusal = CheckAddress(*attribute, reinterpret_cast<u64>(addresses[i]));
    }
    if (refusal) {
        LOG_ERROR(Lib_VideoOut, "{}", refusal->message);
        return refusal->error;
    }
    LOG_INFO(Lib_VideoOut,
             "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = "
             "{}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             startIndex, bufferNum, GetPixelFormatString(attribute->pixelFormat),
             attribute->aspectRatio, static_cast<u32>(attribute->tilingMode), attribute->width,
             attribute->height, attribute->pitchInPixel, attribute->option);

    const s32 group_index = static_cast<s32>(free_group - port->groups.begin());
    {
        // Group and slots change under one lock, so a flip, which reads both under the same lock,
        // sees the whole registration or none of it.
        std::scoped_lock lock{port->status_mutex};
        free_group->attribute = *attribute;
        free_group->in_use = true;
        for (s32 i = 0; i < bufferNum; ++i) {
            range[i] = {group_index, reinterpret_cast<u64>(addresses[i]), 0};
        }
    }
    // Runs after status_mutex is released, so the host is not called with it held.
    for (s32 i = 0; i < bufferNum; ++i) {
        const u64 address = reinterpret_cast<u64>(addresses[i]);
        port->ClearLabel(startIndex + i);
        host.AddDisplayBuffer(*free_group, address);
        LOG_INFO(Lib_VideoOut, "buffers[{}] = {:#x}", startIndex + i, address);
    }
    return group_index;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attributeIndex) {
    if (attributeIndex < 0 || attributeIndex >= MaxDisplayBufferGroups ||
        !port->groups[attributeIndex].in_use) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attributeIndex);
        return VideoOutError::InvalidValue;
    }
    std::scoped_lock lock{port->status_mutex};
    port->groups[attributeIndex].in_use = false;
    for (BufferSlot& slot : port->slots) {
        if (slot.group_index == attributeIndex) {
            // The address stays behind, but -1 alone frees the slot: RegisterBuffers can take it
            // again, and a flip of it, even one accepted earlier but not yet prepared, shows a
            // blank frame.
            slot.group_index = -1;
        }
    }
    return 0;
}

s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                                          const BufferAttribute* attribute) {
    if (attributeIndex < 0 || attributeIndex >= MaxDisplayBufferGroups ||
        !port->groups[attributeIndex].in_use) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attributeIndex);
        return VideoOutError::InvalidValue;
    }
    std::optional<Refusal> refusal = CheckAttribute(*attribute, host.MaxImageDimension());
    // A larger size can carry a buffer that used to fit past the end of guest memory, so the
    // group's buffers are checked again. On a refusal the old attribute stays in force.
    for (const BufferSlot& slot : port->slots) {
        if (!refusal && slot.group_index == attributeIndex) {
            refusal = CheckAddress(*attribute, slot.address);
        }
    }
    if (refusal) {
        LOG_ERROR(Lib_VideoOut, "{}", refusal->message);
        return refusal->error;
    }
    LOG_INFO(Lib_VideoOut,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = "
             "{}, height = {}, pitchInPixel = {}, option = {:#x}",
             attributeIndex, GetPixelFormatString(attribute->pixelFormat),
             attribute->aspectRatio, static_cast<u32>(attribute->tilingMode), attribute->width,
             attribute->height, attribute->pitchInPixel, attribute->option);
    std::scoped_lock lock{port->status_mutex};
    // Frames already prepared keep the old attribute; a flip still waiting in the command
    // processor gets the new one, as the group is read only at preparation.
    port->groups[attributeIndex].attribute = *attribute;
    return 0;
}

bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flipArg, bool eop) {
    bool accepted = false;
    {
        std::scoped_lock lock{port->status_mutex};
        FlipStatus& status = port->flip_status;
        // With 16 pending a flip is still accepted and makes 17; the next is refused until the
        // count falls. Test and increment share one lock, so two threads cannot both take the last
        // place.
        accepted = index == -1 || status.flipPendingNum <= MaxPendingFlips;
        if (accepted) {
            status.gcQueueNum += eop ? 1 : 0;
            // Counted before preparation, so plain flips still waiting in the command processor
            // use up the limit too.
            ++status.flipPendingNum;
            status.submitTsc = Kernel::sceKernelReadTsc();
        }
    }
    if (!accepted) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return false;
    }
    if (eop) {
        SubmitFlipInternal(port, index, flipArg, true);
    } else {
        // Sent through the command processor so that the frame is drawn after the GPU work that
        // fills the buffer. The command may run after this call has returned, so it copies its
        // arguments, and the driver and port must still exist then.
        host.SendCommand(
            [this, port, index, flipArg] { SubmitFlipInternal(port, index, flipArg, false); });
    }
    return true;
}

void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flipArg, bool eop) {
    Vulkan::Frame* frame = nullptr;
    if (index == -1) {
        frame = host.PrepareBlankFrame(false);
    } else {
        std::optional<BufferAttributeGroup> group;
        u64 address = 0;
        // SubmitFlip does not check the range, so an index such as 16 or -2 arrives here, finds no
        // group and ends as a blank frame.
        if (index >= 0 && index < MaxDisplayBuffers) {
            std::scoped_lock lock{port->status_mutex};
            const BufferSlot& slot = port->slots[index];
            if (slot.group_index != -1) {
                // Copied under the lock so that PrepareFrame can run without it, unaffected by a
                // change of attribute meanwhile.
                group = port->groups[slot.group_index];
                address = slot.address;
            }
        }
        if (group) {
            frame = host.PrepareFrame(*group, address);
        } else {
            // Shown as a blank frame so that the flip is still counted and
            // its events raised.
            LOG_WARNING(Lib_VideoOut, "Flip of buffer {} without a registered group shows a "
                                      "blank frame",
                        index);
            frame = host.PrepareBlankFrame(false);
        }
    }
    {
        // The lock is taken only once the frame is ready, so requests queue in the order their
        // preparation ends, which can differ from the order SubmitFlip accepted them.
        std::scoped_lock lock{request_mutex};
        requests.push_back({frame, port, flipArg, index, eop});
    }
    request_cv.notify_one();
}

} // namespace Libraries::VideoOut
