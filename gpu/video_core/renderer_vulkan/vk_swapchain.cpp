/*
 * Owns the window's surface and the swapchain on it, with a view and two semaphores for each
 * image. A frame runs from AcquireNextImage through the caller's rendering to Present, which also
 * moves frame_index on. Neither call rebuilds anything: they record a stale swapchain in
 * needs_recreation and leave the rebuild to a later Recreate. Create does the work for first build
 * and rebuild alike, tearing down through Destroy before it queries the surface and makes the new
 * objects. The suboptimal flags outlive a rebuild, so that a surface which stays suboptimal does
 * not cause one after another.
 */
#include <cstdio>
#include <limits>
#include <mutex>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_enumerate.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"
#include "video_core/renderer_vulkan/vk_swapchain_choice.h"

namespace Vulkan {

namespace {

bool VsyncSetting() {
    return ZyrnSettings::Get()->vsync.load();
}

} // namespace

Swapchain::Swapchain(const Instance& instance_, const Frontend::WindowSDL& window_)
    : instance{instance_}, window{window_} {
    surface = CreateSurface(instance.GetInstance(), window.GetWindowInfo());
    // Both queries need the surface, and Create needs the format and mode they choose.
    FindPresentFormat();
    FindPresentMode();
    Create(static_cast<u32>(window.GetWidth()), static_cast<u32>(window.GetHeight()));
}

Swapchain::~Swapchain() {
    // Vulkan requires a surface's swapchain to be destroyed before the surface itself.
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface);
}

// Keeps the surface format and present mode chosen earlier; a caller that wants another mode runs
// FindPresentMode first, as UpdateVsync does.
void Swapchain::Recreate(u32 width_, u32 height_) {
    LOG_DEBUG(Render_Vulkan, "Recreate the swapchain: width={} height={} HDR={}", width_, height_,
              GetHDR());
    Create(width_, height_);
}

bool Swapchain::AcquireNextImage() {
    // A stale swapchain is rebuilt before anything is acquired from it: an
    // image acquired and not presented would stay taken, and its semaphore
    // signalled, for good.
    if (needs_recreation) {
        return false;
    }
    // The semaphore is picked by frame_index because the image's index is known only once the call
    // returns. The wait has no time limit.
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, std::numeric_limits<u64>::max(), image_acquired[frame_index], {}, &image_index);
    switch (result) {
    case vk::Result::eSuccess:
        return true;
    case vk::Result::eSuboptimalKHR:
        // The image is acquired and usable: it is presented, and the
        // swapchain rebuilt after that.
        OnSuboptimal();
        return true;
    case vk::Result::eErrorOutOfDateKHR:
        OnOutOfDate();
        return false;
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        needs_recreation = true;
        return false;
    default:
        LOG_CRITICAL(Render_Vulkan, "Swapchain acquire returned unknown result {}",
                     vk::to_string(result));
        UNREACHABLE();
    }
}

bool Swapchain::Present() {
    // The rendering of this image must signal its present_ready semaphore, on which the
    // presentation waits. It is indexed by image, not by frame, because acquiring the same image
    // again is what shows that its last presentation has finished with the semaphore.
    const vk::PresentInfoKHR present_info{present_ready[image_index], swapchain, image_index};
    const vk::Result result = instance.GetPresentQueue().presentKHR(present_info);
    switch (result) {
    case vk::Result::eSuccess:
        break;
    case vk::Result::eSuboptimalKHR:
        OnSuboptimal();
        break;
    case vk::Result::eErrorOutOfDateKHR:
        OnOutOfDate();
        break;
    default:
        ASSERT_MSG(false, "Swapchain presentation failed: {}", vk::to_string(result));
    }
    // Selects the semaphore for the next acquire, also when the swapchain turned out stale. With 3
    // images the order is 0, 1, 2, 0.
    frame_index = (frame_index + 1) % image_count;
    // Also false when the acquire before it was suboptimal: that image has been presented by now,
    // so the rebuild can go ahead.
    return !needs_recreation;
}

// The first report asks for a rebuild and marks it as pending. If Create then runs at the same
// size, it sets keep_suboptimal, and later reports are logged once and otherwise ignored. For
// example, a 1280x720 swapchain still suboptimal after a rebuild at 1280x720 is kept, while a
// change to 1920x1080 allows a new attempt.
void Swapchain::OnSuboptimal() {
    if (!keep_suboptimal) {
        needs_recreation = true;
        suboptimal_rebuild_pending = true;
        return;
    }
    if (!kept_suboptimal_logged) {
        kept_suboptimal_logged = true;
        LOG_INFO(Render_Vulkan,
                 "Swapchain still suboptimal after a rebuild at {}x{}; keeping it until the "
                 "size changes",
                 width, height);
    }
}

// An out-of-date swapchain can no longer be presented, so it is rebuilt even if it was being kept.
// Clearing the pending flag stops Create from counting this rebuild as the one attempt against a
// suboptimal surface.
void Swapchain::OnOutOfDate() {
    needs_recreation = true;
    suboptimal_rebuild_pending = false;
    keep_suboptimal = false;
}

void Swapchain::SetHDR(bool on) {
    if (on == GetHDR()) {
        return;
    }
    if (const vk::Result result = WaitDeviceIdle(); result != vk::Result::eSuccess) {
        LOG_WARNING(ImGui, "Failed to wait for Vulkan device idle on mode change: {}",
                    vk::to_string(result));
    }
    // Must come before Recreate, because Create asks GetHDR for the image format and colour space.
    hdr.store(on, std::memory_order_relaxed);
    Recreate(width, height);
}

void Swapchain::UpdateVsync() {
    if (vsync == VsyncSetting()) {
        return;
    }
    if (const vk::Result result = WaitDeviceIdle(); result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for the device before a VSync change: {}",
                    vk::to_string(result));
    }
    // Refreshes both `vsync` and `present_mode`; Recreate alone would build with the old mode
    // again.
    FindPresentMode();
    Recreate(width, height);
}

vk::Result Swapchain::WaitDeviceIdle() const {
    // Vulkan forbids using any of the device's queues during waitIdle, so the wait holds the mutex
    // for submissions.
    std::scoped_lock lock{Scheduler::submit_mutex};
    return instance.GetDevice().waitIdle();
}

// The swapchain and its image views both take their format from here, which keeps the two equal.
vk::Format Swapchain::ImageFormat() const {
    return GetHDR() ? HdrFormat : surface_format.format;
}

void Swapchain::FindPresentFormat() {
    std::vector<vk::SurfaceFormatKHR> formats;
    const vk::Result result = Enumerate(formats, [&](u32* count, vk::SurfaceFormatKHR* out) {
        return instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface, count, out);
    });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface formats: {}",
               vk::to_string(result));
    // HDR needs both the surface's offer and the user's setting. An SDR format is chosen in either
    // case, since ImageFormat returns to it whenever HDR is off.
    supports_hdr = OffersHdr10(formats) && EmulatorSettingsImpl::IsHdrAllowed();
    const auto format = ChooseSdrFormat(formats);
    if (!format) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    surface_format = *format;
}

void Swapchain::FindPresentMode() {
    std::vector<vk::PresentModeKHR> modes;
    const vk::Result result = Enumerate(modes, [&](u32* count, vk::PresentModeKHR* out) {
        return instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface, count, out);
    });
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render, "Failed to query available present modes, falling back to Fifo as "
                          "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    // The setting is read once, so that the mode chosen below and the value UpdateVsync later
    // compares belong together even if the setting changes meanwhile.
    vsync = VsyncSetting();
    const PresentModeChoice choice = ChoosePresentMode(modes, vsync);
    present_mode = choice.mode;
    // Straight to standard output: the launcher's log follower matches it.
    std::printf("Swapchain: VSync %s (%.*s)\n", vsync ? "on" : "off",
                static_cast<int>(choice.word.size()), choice.word.data());
    // Output to a pipe or file is normally buffered in blocks, so without the flush the line could
    // reach the follower much later.
    std::fflush(stdout);
}

void Swapchain::SetSurfaceProperties() {
    const auto [result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               vk::to_string(result));
    // `width` and `height` keep the size asked for, which Create compares on the next rebuild;
    // `extent` is what the surface's capabilities make of it.
    extent = ChooseExtent(caps, width, height);
    // Only the minimum to ask for; SetupImages replaces it with the number of images received.
    image_count = ChooseImageCount(caps);
    transform = ChooseTransform(caps);
    composite_alpha = ChooseCompositeAlpha(caps);
}

void Swapchain::Create(u32 width_, u32 height_) {
    // Has to be worked out before the new size is stored below.
    const bool same_size = width_ == width && height_ == height;
    if (!same_size) {
        keep_suboptimal = false;
    } else if (suboptimal_rebuild_pending) {
        // This rebuild is the attempt OnSuboptimal asked for, at an unchanged size, so another
        // suboptimal report would gain nothing from a further one.
        keep_suboptimal = true;
    }
    if (!keep_suboptimal) {
        kept_suboptimal_logged = false;
    }
    suboptimal_rebuild_pending = false;
    needs_recreation = false;
    width = width_;
    height = height_;
    // A surface can have only one active swapchain, and the old one is not passed on to the new,
    // so it must be gone before creation.
    Destroy();
    SetSurfaceProperties();

    const u32 queue_family = instance.GetGraphicsQueueFamilyIndex();
    const vk::SwapchainCreateInfoKHR create_info =
        vk::SwapchainCreateInfoKHR{}
            .setSurface(surface)
            .setMinImageCount(image_count)
            .setImageFormat(ImageFormat())
            .setImageColorSpace(GetHDR() ? HdrColorSpace : surface_format.colorSpace)
            .setImageExtent(extent)
            .setImageArrayLayers(1)
            .setImageUsage(vk::ImageUsageFlagBits::eColorAttachment |
                           vk::ImageUsageFlagBits::eTransferSrc |
                           vk::ImageUsageFlagBits::eTransferDst)
            .setImageSharingMode(vk::SharingMode::eExclusive)
            .setQueueFamilyIndices(queue_family)
            .setPreTransform(transform)
            .setCompositeAlpha(composite_alpha)
            .setPresentMode(present_mode)
            .setClipped(VK_TRUE);
    const auto [result, created] = instance.GetDevice().createSwapchainKHR(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain: {}",
               vk::to_string(result));
    swapchain = created;
    // Runs before RefreshSemaphores, which sizes its lists by the image count corrected here.
    SetupImages();
    RefreshSemaphores();
    // A rebuild may bring fewer images than the acquire rotation had reached.
    if (frame_index >= image_count) {
        frame_index = 0;
    }
}

void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    const vk::Result result = Enumerate(images, [&](u32* count, vk::Image* out) {
        return device.getSwapchainImagesKHR(swapchain, count, out);
    });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain images: {}",
               vk::to_string(result));
    // The driver may create more images than the minimum: a request for 3 can yield 4. Views,
    // semaphores and the frame rotation all follow the real count.
    image_count = static_cast<u32>(images.size());
    // Destroy left the view list empty.
    image_views.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        const vk::ImageViewCreateInfo view_info{
            {}, images[i], vk::ImageViewType::e2D, ImageFormat(), {},
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        const auto [view_result, view] = device.createImageView(view_info);
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to create image view: {}",
                   vk::to_string(view_result));
        image_views[i] = view;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, image_views[i], "Swapchain ImageView {}", i);
    }
}

// Relies on Destroy having emptied both lists, as the handles in them are overwritten without
// being destroyed. New semaphores start unsignalled, so no signal from the old swapchain carries
// over.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (vk::Semaphore& semaphore : image_acquired) {
        const auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image acquired semaphore: {}",
                   vk::to_string(result));
        semaphore = created;
    }
    for (vk::Semaphore& semaphore : present_ready) {
        const auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   vk::to_string(result));
        semaphore = created;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    // The GPU may still be using the views and semaphores, so it is drained first; a failed wait
    // is logged and the teardown goes on.
    if (const vk::Result result = WaitDeviceIdle(); result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for device to become idle: {}",
                    vk::to_string(result));
    }
    // Views go before the swapchain because it owns the images they refer to.
    for (const vk::ImageView view : image_views) {
        device.destroyImageView(view);
    }
    image_views.clear();
    // Null on the first Create, when there is nothing to tear down. Resetting the handle
    // afterwards keeps a second Destroy from freeing it again.
    if (swapchain) {
        device.destroySwapchainKHR(swapchain);
        swapchain = nullptr;
    }
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore);
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore);
    }
    image_acquired.clear();
    present_ready.clear();
}

} // namespace Vulkan
