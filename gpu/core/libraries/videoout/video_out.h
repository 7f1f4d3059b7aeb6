// Video out, reduced to what the graphics driver needs until the
// presentation subsystem provides the real one: one port with its
// display-buffer labels, opening and closing it, the label address, and
// end-of-pipe flips armed on the GfxFlip interrupt. A flip is recorded and
// its buffer's label handled as the console does; nothing reaches a screen.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/video_out_port.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VideoOut {

// Error values returned to the game.
namespace VideoOutError {
constexpr s32 InvalidValue = static_cast<s32>(0x80290001);
constexpr s32 NullAddress = static_cast<s32>(0x80290002);
constexpr s32 AlreadyOpen = static_cast<s32>(0x80290009);
constexpr s32 UnknownHandle = static_cast<s32>(0x8029000B);
constexpr s32 FlipQueueFull = static_cast<s32>(0x80290012);
} // namespace VideoOutError

// Display buffers per port, and so labels.
constexpr s32 BufferLabelCount = VideoOutPort::NumDisplayBuffers;
// The handle of the one port.
constexpr s32 MainPortHandle = 1;

struct FlipRecord {
    u32 buffer_index;
    s64 flip_arg;
};

class VideoOutDriver {
public:
    // Opens the port and attaches it to the command processor on the first
    // open; the handle, or AlreadyOpen when it is already open.
    s32 Open();
    void Close(s32 handle);
    // The port of that handle, open or not; null for other handles.
    VideoOutPort* GetPort(s32 handle);
    // Queues the flip of a buffer whose label the GPU has set; false when the
    // label is not set, in which case nothing changes.
    bool SubmitEopFlip(VideoOutPort* port, u32 buffer_index, s64 flip_arg);
    // The number of flips performed so far.
    u64 FlipCount();
    // The newest flips performed, at most KeptFlips of them, oldest first.
    std::vector<FlipRecord> RecentFlips();

    // Flip records kept: a ring, so a process that flips for hours keeps a
    // fixed amount.
    static constexpr u64 KeptFlips = 64;

private:
    VideoOutPort main_port;
    std::mutex state_lock;
    bool is_open = false;          // guarded by state_lock
    bool attached = false;         // guarded by state_lock
    s32 current_buffer = -1;       // guarded by main_port.port_mutex; -1: none shown yet
    // Guarded by main_port.port_mutex: flip n is at n % KeptFlips.
    std::array<FlipRecord, KeptFlips> recent_flips{};
    u64 flip_count = 0; // guarded by main_port.port_mutex
};

// The process-wide driver, created by RegisterLib.
VideoOutDriver* Driver();

// Creates the driver, replacing any earlier one, and enters the functions
// above into the symbol table.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceVideoOutOpen(s32 user_id, s32 bus_type, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
// Stores the address of the port's label array; returns BufferLabelCount.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr);
// Arms a one-time GfxFlip handler that flips the buffer when the GPU raises it.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused);

} // namespace Libraries::VideoOut
