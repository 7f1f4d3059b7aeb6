// Vulkan::FrameCapture: the draw and dispatch paths feed a frame capture
// while one is in progress. Nothing in this build starts a capture, so the
// state stays 0 unless a test sets it, and the paths take their ordinary
// roads.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/types.h"

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan::FrameCapture {

// Non-zero while a capture is in progress.
inline std::atomic<u32> state{0};

// Opens a captured pass for the colour targets (eight, null for empty
// slots), the colour-attachment count and the depth target (or null).
inline void BeginPass(const VideoCore::ImageInfo* const*, u32, const VideoCore::ImageInfo*) {}
// Starts or ends a capture when one was asked for: never in this build.
inline void Poll() {}
// A dispatch of program `hash` with these group counts was recorded.
inline void Dispatch(u64, u32, u32, u32) {}

namespace Detail {
// Display buffers registered by video out: the first few in a lock-free list
// the per-draw test reads, the rest behind a lock.
inline constexpr u32 FixedDisplayBuffers = 16;
inline std::array<std::atomic<u64>, FixedDisplayBuffers> display_buffers{};
inline std::mutex more_mutex;
inline std::vector<u64> more_display_buffers; // guarded by more_mutex
inline std::atomic<u32> more_count{0};
} // namespace Detail

// Notes the guest address of a display buffer the game registered.
inline void AddDisplayBuffer(u64 address) {
    if (address == 0) {
        return;
    }
    for (std::atomic<u64>& slot : Detail::display_buffers) {
        u64 expected = 0;
        if (slot.load(std::memory_order_acquire) == address ||
            slot.compare_exchange_strong(expected, address, std::memory_order_acq_rel) ||
            expected == address) {
            return;
        }
    }
    std::scoped_lock lock{Detail::more_mutex};
    if (std::ranges::find(Detail::more_display_buffers, address) ==
        Detail::more_display_buffers.end()) {
        Detail::more_display_buffers.push_back(address);
        Detail::more_count.fetch_add(1, std::memory_order_release);
    }
}

// Whether the guest address is one of the registered display buffers.
inline bool IsDisplayBuffer(u64 address) {
    if (address == 0) {
        return false;
    }
    for (const std::atomic<u64>& slot : Detail::display_buffers) {
        const u64 value = slot.load(std::memory_order_acquire);
        if (value == address) {
            return true;
        }
        if (value == 0) {
            return false;
        }
    }
    if (Detail::more_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::scoped_lock lock{Detail::more_mutex};
    return std::ranges::find(Detail::more_display_buffers, address) !=
           Detail::more_display_buffers.end();
}

// While a capture runs: adds the draw to the captured pass, and a note to it.
inline void Draw(u64, u64, u32, u32) {}
inline void Note(const char*) {}

} // namespace Vulkan::FrameCapture
