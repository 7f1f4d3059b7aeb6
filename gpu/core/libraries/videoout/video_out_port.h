// The video-out port: the records the game reads back (flip, vblank and
// resolution status), its display-buffer slots and attribute groups, the
// label words the GPU command stream waits on, and the locks that order them
// between game threads, the command processor and the vblank thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"

namespace Libraries::VideoOut {

constexpr s32 MaxDisplayBuffers = 16;
constexpr s32 MaxDisplayBufferGroups = 4;
// The handle of the one port.
constexpr s32 MainPortHandle = 1;
// Identifiers of the video-out events (filter -13).
constexpr u64 FlipEventId = 6;
constexpr u64 VblankEventId = 7;

// Copied out to the game byte for byte.
struct FlipStatus {
    u64 count;          // flips performed
    u64 processTime;    // process time of the last flip, microseconds
    u64 tsc;            // time-stamp counter at the last flip
    s64 flipArg;        // argument of the last flip
    u64 submitTsc;      // time-stamp counter at the last submission
    u64 reserved0;
    s32 gcQueueNum;     // end-of-pipe flips submitted and not yet performed
    s32 flipPendingNum; // flips submitted and not yet performed
    s32 currentBuffer;  // buffer index of the last flip, -1 for a blank flip
    u32 reserved1;
};
static_assert(sizeof(FlipStatus) == 64);
static_assert(offsetof(FlipStatus, gcQueueNum) == 48);

struct SceVideoOutVblankStatus {
    u64 count; // vblank ticks so far
    u64 processTime;
    u64 tsc;
    u64 reserved;
    u8 flags; // always 0
    u8 pad[7];
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

// 44 bytes as the game reads it: the 64-bit rate sits at offset 16 but the
// record is not padded to 8.
#pragma pack(push, 4)
struct SceVideoOutResolutionStatus {
    u32 fullWidth;
    u32 fullHeight;
    u32 paneWidth;
    u32 paneHeight;
    u64 refreshRate;
    f32 screenSizeInInch;
    u16 flags;
    u16 reserved0;
    u32 reserved1[3];
};
#pragma pack(pop)
static_assert(sizeof(SceVideoOutResolutionStatus) == 44);

struct BufferSlot {
    s32 group_index = -1; // -1 while the slot is free
    u64 address = 0;      // guest address of the buffer
    u64 right_address = 0;
};

struct VideoOutPort {
    SceVideoOutResolutionStatus resolution{};
    // Slots and groups change on game threads and are read by flip
    // preparation; both sides hold status_mutex.
    std::array<BufferSlot, MaxDisplayBuffers> slots{};
    // One per slot, in slot order. Guest-visible: the game and its command
    // stream read and write them, so video out stores through atomic_ref.
    std::array<u64, MaxDisplayBuffers> labels{};
    std::array<BufferAttributeGroup, MaxDisplayBufferGroups> groups{};
    FlipStatus flip_status{};                 // guarded by status_mutex
    SceVideoOutVblankStatus vblank_status{};  // guarded by label_mutex
    // Kernel event-queue handles that receive flip and vblank events. The
    // vblank thread walks them under label_mutex; whoever changes them holds it.
    std::vector<s64> flip_queues;
    std::vector<s64> vblank_queues;
    std::mutex label_mutex;  // label wake-ups, vblank_status, the event lists
    std::mutex status_mutex; // flip_status, shown_index, slots and groups
    std::condition_variable label_cv;  // notified after a label word was cleared
    std::condition_variable vblank_cv; // notified after every vblank tick
    // A flip is taken only on ticks whose count is a multiple of flip_rate + 1.
    std::atomic<s32> flip_rate{0};
    s32 shown_index = -1; // buffer on screen; guarded by status_mutex
    std::atomic<bool> is_open{false};
    std::atomic<bool> hdr_requested{false}; // passed to every present job

    // Sets a label word to 0 and wakes one waiter on it; indices outside the
    // slots are ignored.
    void ClearLabel(s32 index) {
        if (index < 0 || index >= MaxDisplayBuffers) {
            return;
        }
        std::atomic_ref{labels[index]}.store(0, std::memory_order_release);
        std::scoped_lock lock{label_mutex};
        label_cv.notify_one();
    }
};

} // namespace Libraries::VideoOut
