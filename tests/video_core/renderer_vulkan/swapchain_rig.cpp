/*
 * Runs whole swapchain frames for tests: Cycle acquires an image, clears it, submits and presents,
 * and rebuilds the swapchain when the acquire or the present fails. One command buffer and one
 * fence serve all cycles, so a cycle waits for the previous submission before it records again.
 * The destructor waits in the same way before it frees anything. ResizeWindow changes the size
 * that the next cycle's rebuild would use.
 */
#include <limits>
#include <mutex>

#include <SDL.h>

#include "video_core/renderer_vulkan/swapchain_rig.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace ZyrnTest {

SwapchainRig::SwapchainRig(s32 width, s32 height)
    : window{width, height, "zyrn swapchain test"}, instance{window, -1, true, false},
      swapchain{std::make_unique<Vulkan::Swapchain>(instance, window)} {
    const vk::Device device = instance.GetDevice();
    command_pool = device
                       .createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                           instance.GetGraphicsQueueFamilyIndex()})
                       .value;
    command_buffer =
        device.allocateCommandBuffers({command_pool, vk::CommandBufferLevel::ePrimary, 1})
            .value.front();
    // Starts signaled, so that the first cycle's wait, or a destructor run without any cycle,
    // returns at once.
    fence = device.createFence({vk::FenceCreateFlagBits::eSignaled}).value;
}

SwapchainRig::~SwapchainRig() {
    WaitLastCycle();
    // The swapchain goes while the device is still there. Destroying the pool also frees its
    // command buffer.
    swapchain.reset();
    instance.GetDevice().destroyFence(fence);
    instance.GetDevice().destroyCommandPool(command_pool);
}

void SwapchainRig::WaitLastCycle() {
    (void)instance.GetDevice().waitForFences(fence, VK_TRUE, std::numeric_limits<u64>::max());
}

SwapchainRig::CycleResult SwapchainRig::Cycle() {
    const auto window_width = static_cast<u32>(window.GetWidth());
    const auto window_height = static_cast<u32>(window.GetHeight());
    CycleResult result;
    if (!swapchain->AcquireNextImage()) {
        swapchain->Recreate(window_width, window_height);
        return result;
    }
    result.acquired = true;
    // Waiting and resetting come only after a successful acquire. A fence reset on the failed path
    // would have no submission to signal it, and the next wait would never return.
    WaitLastCycle();
    const vk::Device device = instance.GetDevice();
    (void)device.resetFences(fence);
    (void)command_buffer.reset();
    (void)command_buffer.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::Image image = swapchain->GetImage();
    // The undefined old layout lets the driver discard the image's former contents, which the
    // clear overwrites anyway.
    const vk::ImageMemoryBarrier to_clear{{},
                                          vk::AccessFlagBits::eTransferWrite,
                                          vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eTransferDstOptimal,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          range};
    // The source stage is the same as the semaphore's wait stage in the submit below. This chains
    // the layout change behind the acquire, so it cannot start while the image is still being
    // presented.
    command_buffer.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_clear);
    command_buffer.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                                   vk::ClearColorValue{0.2f, 0.4f, 0.6f, 1.0f}, range);
    // No destination access is needed, since the present waits on the semaphore that this
    // submission signals.
    const vk::ImageMemoryBarrier to_present{vk::AccessFlagBits::eTransferWrite,
                                            {},
                                            vk::ImageLayout::eTransferDstOptimal,
                                            vk::ImageLayout::ePresentSrcKHR,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            image,
                                            range};
    command_buffer.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eBottomOfPipe, {}, {}, {},
                                   to_present);
    (void)command_buffer.end();

    const vk::Semaphore wait = swapchain->GetImageAcquiredSemaphore();
    const vk::Semaphore signal = swapchain->GetPresentReadySemaphore();
    const vk::PipelineStageFlags wait_stage = vk::PipelineStageFlagBits::eTransfer;
    const vk::SubmitInfo submit{wait, wait_stage, command_buffer, signal};
    {
        // A queue must not be used by two threads at once, so the submit and the present share one
        // hold of the lock. It is released before the rebuild below.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        (void)instance.GetGraphicsQueue().submit(submit, fence);
        result.presented = swapchain->Present();
    }
    // Taken before the rebuild, so that a rebuild cannot affect the reported index.
    result.frame_index = swapchain->GetFrameIndex();
    // A rebuild waits for the device under the submit lock itself.
    if (!result.presented) {
        swapchain->Recreate(window_width, window_height);
    }
    return result;
}

void SwapchainRig::ResizeWindow(s32 width, s32 height) {
    SDL_SetWindowSize(window.GetSdlWindow(), width, height);
    // The new size takes effect through window events, so they have to be handled here for the
    // loop to end.
    while (window.GetWidth() != width || window.GetHeight() != height) {
        SDL_Delay(1);
        window.PollEvents();
    }
}

} // namespace ZyrnTest
