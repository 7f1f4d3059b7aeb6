// The in-game overlay's one process-wide state, shared by its units (frame
// building and recording, input, dialogs); it lives until the process exits.
// `mutex` guards the GUI context and the dialog state and serialises every
// GUI call; the flags and counters read without it are atomics.
#pragma once

#include <atomic>
#include <mutex>

#include "common/types.h"

struct ImGuiContext;

namespace Vulkan {
class Instance;
}

namespace ZyrnOverlay {

struct OverlayState {
    OverlayState() = default;
    // Destroys the GUI context, if one is left.
    ~OverlayState();
    OverlayState(const OverlayState&) = delete;
    OverlayState& operator=(const OverlayState&) = delete;

    // Taken before Vulkan::Scheduler::submit_mutex.
    std::mutex mutex;
    // Set by a successful Init and cleared when the device goes; every entry
    // point is inert while it is false.
    std::atomic<bool> initialised{false};
    // Kept across device releases; null before the first Init and after a
    // failed one. Guarded by `mutex`.
    ImGuiContext* context = nullptr;
    // The instance given to the successful Init; guarded by `mutex`.
    const Vulkan::Instance* instance = nullptr;

    std::atomic<bool> menu_visible{false};
    std::atomic<bool> loading_shown{false};
    std::atomic<u32> loading_done{0};
    std::atomic<u32> loading_total{0};
    // Total 0: no background warm-up runs.
    std::atomic<u32> background_done{0};
    std::atomic<u32> background_total{0};
    std::atomic<bool> text_entry_open{false};
    std::atomic<bool> choice_open{false};
    // Textures of an earlier dialog wait for their destruction.
    std::atomic<bool> textures_retiring{false};

    // Smoothed time between Render calls in milliseconds; 0 before the first
    // valid one. Written on the rendering thread.
    std::atomic<float> frame_time{0.0f};
    // Steady-clock nanoseconds of the previous Render call.
    std::atomic<s64> last_frame{0};
    // The scale last applied to the GUI style; guarded by `mutex`.
    float ui_scale = 1.0f;
    // Frames counted towards confirming a restart's settings.
    std::atomic<s32> restart_frames{0};
};

OverlayState& State();

} // namespace ZyrnOverlay
