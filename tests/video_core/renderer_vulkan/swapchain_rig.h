// The game window with an instance and its swapchain, and one frame's work the
// way the presenter does it: acquire, clear the image in a submission that
// waits on the acquire and signals the present, present under the submit lock.
#pragma once

#include <memory>

#include "shim/window.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace ZyrnTest {

class SwapchainRig {
public:
    SwapchainRig(s32 width = 320, s32 height = 240);
    ~SwapchainRig();

    struct CycleResult {
        bool acquired = false;
        bool presented = false;
        u32 frame_index = 0; // right after the present
    };
    // One acquire-clear-present. A false acquire or present is followed by a
    // rebuild at the window's size, as the presenter does.
    CycleResult Cycle();
    // Waits for the last cycle's submission.
    void WaitLastCycle();
    // Resizes the window and handles its events until it reports the size.
    void ResizeWindow(s32 width, s32 height);

    Frontend::WindowSDL window;
    Vulkan::Instance instance;
    std::unique_ptr<Vulkan::Swapchain> swapchain;

private:
    vk::CommandPool command_pool;
    vk::CommandBuffer command_buffer;
    vk::Fence fence;
};

} // namespace ZyrnTest
