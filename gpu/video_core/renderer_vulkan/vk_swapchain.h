// The game window's swapchain: its surface, the swapchain with its images and
// views, and the semaphores that order acquire, rendering and present. It
// picks the present mode from the vsync setting and the format (SDR, or HDR10
// when switched on), and says through its results when it must be rebuilt.
//
// One thread at a time drives it (the presenting thread); only GetHDR and
// IsHDRSupported are read from other threads.
#pragma once

#include <atomic>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Instance;

class Swapchain {
public:
    // Creates the surface and a swapchain at the window's current size.
    Swapchain(const Instance& instance, const Frontend::WindowSDL& window);
    ~Swapchain();
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // Rebuilds at that size. The rebuilds (this, a changed SetHDR or
    // UpdateVsync) wait for the device under Scheduler::submit_mutex, so the
    // caller must not hold it.
    void Recreate(u32 width, u32 height);

    // Acquires the next image into GetImageIndex; its semaphore is
    // GetImageAcquiredSemaphore. True when an image was acquired: it must then
    // be presented. False when the swapchain must be rebuilt first.
    bool AcquireNextImage();

    // Presents the acquired image once GetPresentReadySemaphore is signalled;
    // the caller holds Scheduler::submit_mutex. False when the swapchain must
    // now be rebuilt. Moves on to the next acquire semaphore either way.
    bool Present();

    // Switches HDR output; rebuilds only when the value changes. The caller
    // checks IsHDRSupported.
    void SetHDR(bool on);

    // Follows the settings record's vsync: one compare, and a new present
    // mode with a rebuild when it changed.
    void UpdateVsync();

    // The SDR format, whatever the HDR state.
    vk::SurfaceFormatKHR GetSurfaceFormat() const {
        return surface_format;
    }
    // The format of the images and views: the HDR one while HDR is on.
    vk::Format ImageFormat() const;
    vk::Extent2D GetExtent() const {
        return extent;
    }
    // The size asked for at the last creation.
    u32 GetWidth() const {
        return width;
    }
    u32 GetHeight() const {
        return height;
    }
    u32 GetImageCount() const {
        return image_count;
    }
    u32 GetImageIndex() const {
        return image_index;
    }
    u32 GetFrameIndex() const {
        return frame_index;
    }
    vk::Image GetImage() const {
        return images[image_index];
    }
    vk::ImageView GetImageView() const {
        return image_views[image_index];
    }
    vk::Semaphore GetImageAcquiredSemaphore() const {
        return image_acquired[frame_index];
    }
    vk::Semaphore GetPresentReadySemaphore() const {
        return present_ready[image_index];
    }
    vk::PresentModeKHR GetPresentMode() const {
        return present_mode;
    }
    // Any thread.
    bool GetHDR() const {
        return hdr.load(std::memory_order_relaxed);
    }
    // Any thread; fixed at construction.
    bool IsHDRSupported() const {
        return supports_hdr;
    }

private:
    void Create(u32 width, u32 height);
    void Destroy();
    void FindPresentMode();
    void FindPresentFormat();
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();
    // Waits until every queue is idle, holding the submit lock so that no
    // other thread uses a queue meanwhile.
    vk::Result WaitDeviceIdle() const;
    // Marks a suboptimal swapchain stale, unless it is the rebuild at the
    // same size of one that was already suboptimal: that one is kept.
    void OnSuboptimal();
    // Marks the swapchain stale; a rebuild no longer keeps a suboptimal one.
    void OnOutOfDate();

    const Instance& instance;
    const Frontend::WindowSDL& window;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{};
    vk::PresentModeKHR present_mode = vk::PresentModeKHR::eFifo;
    bool vsync = true;
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    vk::CompositeAlphaFlagBitsKHR composite_alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    std::vector<vk::Semaphore> image_acquired; // by frame_index
    std::vector<vk::Semaphore> present_ready;  // by image_index
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    // Written on the presenting thread, read by frame preparation.
    std::atomic<bool> hdr{false};
    bool supports_hdr = false;
    // A suboptimal result asked for the rebuild that comes next.
    bool suboptimal_rebuild_pending = false;
    // This swapchain replaced a suboptimal one of the same size: a further
    // suboptimal result keeps it, until the size changes or it is out of date.
    bool keep_suboptimal = false;
    bool kept_suboptimal_logged = false;
};

} // namespace Vulkan
