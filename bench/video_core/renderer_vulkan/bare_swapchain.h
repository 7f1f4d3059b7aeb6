// The swapchain work of one frame made with bare Vulkan calls, as the
// swapchain, presenter, frame and overlay benchmarks compare against it: a
// swapchain made the way Vulkan::Swapchain makes it, on a surface of its own,
// and loops of acquire, empty submission and present under the submit lock,
// or of acquire, clear and present.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "shim/window.h"
#include "video_core/renderer_vulkan/vk_enumerate.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain_choice.h"

namespace ZyrnBench {

// Drives a swapchain with direct Vulkan calls so that benchmarks have a baseline for a frame. Two
// indices run through each loop: the frame slot, counted round by round, picks the fence and the
// acquire semaphore, while the image index handed back by the acquire picks the present-ready
// semaphore and, for clears, the recorded command buffer. A frame takes its slot's fence,
// acquires, submits with that fence, then presents. The fence ring is declared after the swapchain
// it serves, so it is destroyed first, while the semaphores still exist.
inline constexpr u64 NoTimeout = std::numeric_limits<u64>::max();

// One submission fence per acquire semaphore: a semaphore is used again only
// once the submission that waited on it is done.
class FenceRing {
public:
    // Fences start signaled, so the first Take of each slot returns at once although nothing was
    // submitted with it yet.
    FenceRing(vk::Device device_, u32 count) : device{device_} {
        for (u32 i = 0; i < count; ++i) {
            fences.push_back(device.createFence({vk::FenceCreateFlagBits::eSignaled}).value);
        }
    }
    ~FenceRing() {
        (void)device.waitForFences(fences, VK_TRUE, NoTimeout);
        for (const vk::Fence fence : fences) {
            device.destroyFence(fence);
        }
    }
    // Blocks until the slot's previous submission is done, then resets the fence, because a fence
    // must be unsignaled when it is submitted. On return the slot's acquire semaphore has been
    // waited on and may be passed to another acquire.
    vk::Fence Take(u32 slot) {
        (void)device.waitForFences(fences[slot], VK_TRUE, NoTimeout);
        (void)device.resetFences(fences[slot]);
        return fences[slot];
    }

private:
    // Borrowed handle: the device must outlive the ring, whose destructor still uses it.
    vk::Device device;
    std::vector<vk::Fence> fences;
};

// Carries no command buffers: the batch only turns the wait semaphore into the signal semaphore
// and signals the fence. The caller holds the submit lock, as queue access needs outside
// synchronization.
inline void Submit(vk::Queue queue, vk::Semaphore wait, vk::Semaphore signal, vk::Fence fence) {
    // A named local because SubmitInfo keeps pointers to the stage, the semaphores and the count,
    // not copies; all must live until the submit call.
    const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
    const vk::SubmitInfo submit{wait, stage, {}, signal};
    (void)queue.submit(submit, fence);
}

// The swapchain the class makes, made with bare calls.
struct BareSwapchain {
    // Queries the surface first, since format, extent, image count, transform, alpha and present
    // mode are chosen from what it reports. The instance is kept by reference and must outlive
    // this object.
    BareSwapchain(const Vulkan::Instance& instance_, const Frontend::WindowSDL& window)
        : instance{instance_} {
        const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
        const vk::Device device = instance.GetDevice();
        surface = Vulkan::CreateSurface(instance.GetInstance(), window.GetWindowInfo());
        std::vector<vk::SurfaceFormatKHR> formats;
        Vulkan::Enumerate(formats, [&](u32* count, vk::SurfaceFormatKHR* out) {
            return physical.getSurfaceFormatsKHR(surface, count, out);
        });
        std::vector<vk::PresentModeKHR> modes;
        Vulkan::Enumerate(modes, [&](u32* count, vk::PresentModeKHR* out) {
            return physical.getSurfacePresentModesKHR(surface, count, out);
        });
        const vk::SurfaceCapabilitiesKHR caps = physical.getSurfaceCapabilitiesKHR(surface).value;
        const vk::SurfaceFormatKHR format = *Vulkan::ChooseSdrFormat(formats);
        const u32 family = instance.GetGraphicsQueueFamilyIndex();
        const auto create_info =
            vk::SwapchainCreateInfoKHR{}
                .setSurface(surface)
                .setMinImageCount(Vulkan::ChooseImageCount(caps))
                .setImageFormat(format.format)
                .setImageColorSpace(format.colorSpace)
                .setImageExtent(Vulkan::ChooseExtent(caps, window.GetWidth(),
                                                     window.GetHeight()))
                .setImageArrayLayers(1)
                .setImageUsage(vk::ImageUsageFlagBits::eColorAttachment |
                               vk::ImageUsageFlagBits::eTransferSrc |
                               vk::ImageUsageFlagBits::eTransferDst)
                .setQueueFamilyIndices(family)
                .setPreTransform(Vulkan::ChooseTransform(caps))
                .setCompositeAlpha(Vulkan::ChooseCompositeAlpha(caps))
                .setPresentMode(Vulkan::ChoosePresentMode(modes, false).mode)
                .setClipped(VK_TRUE);
        swapchain = device.createSwapchainKHR(create_info).value;
        std::vector<vk::Image> images;
        Vulkan::Enumerate(images, [&](u32* count, vk::Image* out) {
            return device.getSwapchainImagesKHR(swapchain, count, out);
        });
        // The driver may create more images than the minimum asked for, so the count comes from
        // the returned list, and the semaphores and fence rings are sized from it.
        image_count = static_cast<u32>(images.size());
        // The first half is indexed by frame slot, the second by image index. With 3 images, 0 to
        // 2 are for acquires and 3 to 5 for presents, so image 1 uses semaphore 3 + 1 = 4.
        for (u32 i = 0; i < 2 * image_count; ++i) {
            semaphores.push_back(device.createSemaphore({}).value);
        }
    }
    // Waits for the device before destroying anything it may still use; the swapchain goes before
    // the surface because Vulkan requires a surface to outlive its swapchains.
    ~BareSwapchain() {
        const vk::Device device = instance.GetDevice();
        (void)device.waitIdle();
        for (const vk::Semaphore semaphore : semaphores) {
            device.destroySemaphore(semaphore);
        }
        device.destroySwapchainKHR(swapchain);
        instance.GetInstance().destroySurfaceKHR(surface);
    }

    const Vulkan::Instance& instance;
    vk::SurfaceKHR surface;
    vk::SwapchainKHR swapchain;
    u32 image_count = 0;
    std::vector<vk::Semaphore> semaphores; // acquired, then present-ready
};

// Frames of bare acquire, empty submission and present on the window, for
// as long as the benchmark runs.
inline void RunBareFrames(benchmark::State& state, const Vulkan::Instance& instance,
                          const Frontend::WindowSDL& window) {
    BareSwapchain bare{instance, window};
    const vk::Device device = instance.GetDevice();
    const vk::Queue queue = instance.GetGraphicsQueue();
    FenceRing fences{device, bare.image_count};
    u32 frame_index = 0;
    for (auto _ : state) {
        const vk::Fence fence = fences.Take(frame_index);
        u32 image_index = 0;
        const vk::Result acquired = device.acquireNextImageKHR(
            bare.swapchain, NoTimeout, bare.semaphores[frame_index], {}, &image_index);
        if (acquired != vk::Result::eSuccess) {
            state.SkipWithError("the swapchain went stale");
            break;
        }
        // Chosen by image, not by slot: no fence here tells when a present has finished with its
        // semaphore, but getting the same image from an acquire again shows that its earlier
        // present has consumed it.
        const vk::Semaphore ready = bare.semaphores[bare.image_count + image_index];
        // Held to the end of the iteration, so submit and present are both covered. The possibly
        // long waits for the fence and the image come before it and do not block other users of
        // the queue.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        Submit(queue, bare.semaphores[frame_index], ready, fence);
        benchmark::DoNotOptimize(queue.presentKHR({ready, bare.swapchain, image_index}));
        // With 3 images the slots run 0, 1, 2, 0, so at most three submissions are in flight
        // before Take has to wait.
        frame_index = (frame_index + 1) % bare.image_count;
    }
}

// Frames of acquire, clear of the whole image and present on the window, with
// command buffers recorded once per swapchain image, for as long as the
// benchmark runs; returns the milliseconds per frame of the timed loop.
inline double RunBareClearFrames(benchmark::State& state, const Vulkan::Instance& instance,
                                 const Frontend::WindowSDL& window) {
    using Clock = std::chrono::steady_clock;
    BareSwapchain bare{instance, window};
    const vk::Device device = instance.GetDevice();
    const vk::Queue queue = instance.GetGraphicsQueue();
    std::vector<vk::Image> images;
    Vulkan::Enumerate(images, [&](u32* count, vk::Image* out) {
        return device.getSwapchainImagesKHR(bare.swapchain, count, out);
    });
    const vk::CommandPool pool =
        device.createCommandPool({{}, instance.GetGraphicsQueueFamilyIndex()}).value;
    const std::vector<vk::CommandBuffer> commands =
        device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary,
                                       static_cast<u32>(images.size())})
            .value;
    const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    // Buffer i clears image i, which lets the timed loop pick a buffer by the acquired image index
    // and record nothing.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const vk::CommandBuffer cmd = commands[i];
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eSimultaneousUse});
        // The undefined old layout drops the previous contents, which is fine because the whole
        // image is cleared. It also lets one recording serve both an image's first use and later
        // ones, when it was left in the present layout.
        const vk::ImageMemoryBarrier to_clear{{},
                                              vk::AccessFlagBits::eTransferWrite,
                                              vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eTransferDstOptimal,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              images[i],
                                              all};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_clear);
        cmd.clearColorImage(images[i], vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue{std::array<float, 4>{0.1f, 0.2f, 0.4f, 1.0f}},
                            all);
        // No destination access is named: the ready semaphore signaled by the submission makes the
        // writes visible to the present.
        const vk::ImageMemoryBarrier to_present{vk::AccessFlagBits::eTransferWrite,
                                                {},
                                                vk::ImageLayout::eTransferDstOptimal,
                                                vk::ImageLayout::ePresentSrcKHR,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                images[i],
                                                all};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eBottomOfPipe, {}, {}, {}, to_present);
        (void)cmd.end();
    }
    double ms = 0.0;
    {
        FenceRing fences{device, bare.image_count};
        u32 frame_index = 0;
        const Clock::time_point start = Clock::now();
        for (auto _ : state) {
            const vk::Fence fence = fences.Take(frame_index);
            u32 image_index = 0;
            if (device.acquireNextImageKHR(bare.swapchain, NoTimeout, bare.semaphores[frame_index],
                                           {}, &image_index) != vk::Result::eSuccess) {
                state.SkipWithError("the swapchain went stale");
                break;
            }
            const vk::Semaphore ready = bare.semaphores[bare.image_count + image_index];
            const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eTransfer;
            const vk::SubmitInfo submit{bare.semaphores[frame_index], stage,
                                        commands[image_index], ready};
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            (void)queue.submit(submit, fence);
            benchmark::DoNotOptimize(queue.presentKHR({ready, bare.swapchain, image_index}));
            frame_index = (frame_index + 1) % bare.image_count;
        }
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        ms = elapsed.count() / static_cast<double>(std::max<u64>(state.iterations(), 1));
    }
    (void)device.waitIdle();
    device.destroyCommandPool(pool);
    return ms;
}

} // namespace ZyrnBench
