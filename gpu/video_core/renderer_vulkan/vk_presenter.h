// The presenter, reduced to its place in the start-up order until the
// presentation subsystem provides the real one: the graphics driver creates
// it on the game window with the command processor, and it keeps both. It
// brings up no renderer, so no rasterizer attaches to the command processor,
// which then runs as in null-GPU mode.
#pragma once

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

struct Allocation;

// One presentation frame of the presenter's pool: an image at the size the
// game is shown at, drawn into by frame preparation and copied to the
// swapchain by the present. Passed between threads as a plain pointer.
struct Frame {
    u32 width = 0; // of the image; 0 until it is first created
    u32 height = 0;
    Allocation* allocation = nullptr;
    VkImage image = VK_NULL_HANDLE;
    VkImageView image_view = VK_NULL_HANDLE; // 2D colour view of the whole image
    // Signalled when the last present submission that used the frame is done;
    // created signalled.
    VkFence present_done = VK_NULL_HANDLE;
    // Timeline semaphore of the scheduler that last wrote the frame, and the
    // value at which its contents are complete.
    VkSemaphore ready_semaphore = VK_NULL_HANDLE;
    u64 ready_tick = 0;
    bool is_hdr = false; // the swapchain's HDR state when the image was created
    u8 id = 0;           // index in the pool
};

class Presenter {
public:
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);

private:
    Frontend::WindowSDL& window;
    AmdGpu::Liverpool* liverpool;
};

} // namespace Vulkan
