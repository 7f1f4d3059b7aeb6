/*
 * Brings finished frames to the window's swapchain. Frames circulate: GetRenderFrame takes one
 * from free_queue and waits for its fence, PrepareBlankFrame clears it and stamps it with a
 * semaphore and tick, and Present waits on those, blits the image, adds the overlay and queues the
 * frame again. The returned frame is also remembered as last_frame, which PrepareLastFrame readies
 * for another showing. Between preparation and presentation a frame's image rests in the General
 * layout, which the barriers on both sides rely on. Loading frames bypass this cycle and draw the
 * overlay straight onto a swapchain image.
 */
#include <dlfcn.h>

#include <algorithm>
#include <chrono>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "shim/window.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_renderer.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_startup_policy.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

namespace {

// The input preload library replaces the overlay's SetLoading in the game
// process; a direct call could bind to the library's own copy.
void ShowLoading(bool shown, unsigned done, unsigned total) {
    using SetLoadingFunction = void (*)(bool, unsigned, unsigned);
    // Looked up once, on the first call, and kept. The string is the mangled name including the
    // parameter types, so a change to SetLoading's signature must be made there too, or the lookup
    // fails and the directly linked function is used.
    static const SetLoadingFunction function = [] {
        auto* const bound = reinterpret_cast<SetLoadingFunction>(
            dlsym(RTLD_DEFAULT, "_ZN11ZyrnOverlay10SetLoadingEbjj"));
        return bound != nullptr ? bound : &ZyrnOverlay::SetLoading;
    }();
    function(shown, done, total);
}

constexpr vk::ImageSubresourceRange ColorRange(u32 layers = 1) {
    return {vk::ImageAspectFlagBits::eColor, 0, 1, 0, layers};
}

} // namespace

// Several members are built from others, such as texture_cache from rasterizer and rasterizer from
// draw_scheduler. C++ initialises members in the order the class declares them, not the order
// listed here, so that declaration order must keep each source ahead of its users.
Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_)
    : expected_ratio{16.0f / 9.0f}, expected_width{1920}, expected_height{1080}, window{window_},
      instance{window_, EmulatorSettingsImpl::GetGpuId(),
               EmulatorSettingsImpl::IsVkValidationEnabled(), false},
      fsr_settings{.upscale_enabled = true, .rcas_enabled = true, .rcas_stops = 0.25f},
      pp_settings{.gamma = 1.0f, .hdr = 0, .srgb_input = 0}, liverpool{liverpool_},
      draw_scheduler{instance, true}, present_scheduler{instance, false},
      flip_scheduler{instance, false}, swapchain{instance, window_},
      runtime{instance, draw_scheduler},
      rasterizer{std::make_unique<VulkanRasterizer>(instance, draw_scheduler, runtime, liverpool)},
      texture_cache{&rasterizer->GetTextureCache()} {
    const vk::Device device = instance.GetDevice();
    const u32 image_count = swapchain.GetImageCount();
    // Sized before the loop takes addresses: free_queue and last_frame hold pointers to these
    // elements, so a later resize that moves them would leave those pointers dangling.
    present_frames.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        Frame& frame = present_frames[i];
        frame.id = static_cast<u8>(i);
        // Created signaled because a new frame has no submission behind it. Otherwise the first
        // GetRenderFrame would wait in WaitPresentDone for a signal that no one sends.
        const auto [result, fence] =
            device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
                   "create present done fence", vk::to_string(result));
        frame.present_done = fence;
        free_queue.push_back(&frame);
    }
    fsr_pass.Create(device, instance.GetAllocator(), image_count);
    pp_pass.Create(device, swapchain.GetSurfaceFormat().format);
    ZyrnOverlay::Init(instance, swapchain.GetSurfaceFormat().format, image_count);
    overlay_format = swapchain.ImageFormat();
    ZyrnOverlay::SetTarget(present_scheduler, overlay_format);
    // Comes last because a blocking warm-up presents loading frames from inside the constructor,
    // which needs the swapchain, the present scheduler and the overlay in place.
    ApplyStartupPolicy();
}

Presenter::~Presenter() {
    // All three schedulers are drained before anything is destroyed, since their submitted work
    // may still use the frames, the overlay and the rasterizer's resources.
    for (Scheduler* scheduler : {&draw_scheduler, &present_scheduler, &flip_scheduler}) {
        scheduler->Finish();
    }
    // The overlay's objects live on this device.
    ZyrnOverlay::ReleaseDevice();
    // The rasterizer may still record and submit as it goes (its scene targets
    // wait for their work): it goes before the command buffers are reset.
    texture_cache = nullptr;
    // texture_cache points into the rasterizer, which is why it is cleared just before.
    rasterizer.reset();
    for (Scheduler* scheduler : {&draw_scheduler, &present_scheduler, &flip_scheduler}) {
        const vk::Result result = scheduler->CommandBuffer().reset({});
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(result));
    }
    const vk::Device device = instance.GetDevice();
    for (Frame& frame : present_frames) {
        // A frame that was never handed out has no image yet. The view needs no such test, as
        // Vulkan ignores a null handle when destroying one.
        if (frame.image != VK_NULL_HANDLE) {
            instance.GetAllocator()->DestroyImage(frame.image, frame.allocation);
        }
        device.destroyImageView(frame.image_view);
        device.destroyFence(frame.present_done);
    }
}

PipelineCache* Presenter::GetPipelineCache() {
    return rasterizer->GetPipelineCache();
}

// On-demand start returns without a loading screen. A background start also returns when the cache
// accepts it; with no cache, or when it declines, control falls through to the same blocking
// warm-up that the third policy asks for.
void Presenter::ApplyStartupPolicy() {
    PipelineCache* const cache = GetPipelineCache();
    const StartupConditions conditions = ReadStartupConditions(
        instance.IsPipelineBinarySupported(), EmulatorSettingsImpl::IsPipelineCacheEnabled());
    switch (ChooseStartupPolicy(conditions)) {
    case StartupPolicy::OnDemand:
        if (cache != nullptr) {
            cache->StartOnDemand();
        }
        return;
    case StartupPolicy::BackgroundOrBlocking:
        if (cache != nullptr && cache->StartBackgroundWarmUp()) {
            return;
        }
        break;
    case StartupPolicy::Blocking:
        break;
    }
    BlockingWarmUp warm_up{
        .set_loading = ShowLoading,
        .present_loading_frame = [this] { PresentLoadingFrame(); },
        .now = [] { return std::chrono::steady_clock::now(); },
    };
    // Without a cache the work does nothing, but the warm-up still runs around it.
    warm_up.Run([cache](const std::function<void(unsigned, unsigned)>& progress) {
        if (cache != nullptr) {
            cache->WarmUp(progress);
        }
    });
}

// The settings are plain fields, and atomic_ref gives them atomic access, so one thread can change
// gamma while another copies the settings. Relaxed order is enough because no other data is
// published along with the value.
void Presenter::SetGamma(f32 gamma) {
    std::atomic_ref{pp_settings.gamma}.store(gamma, std::memory_order_relaxed);
}

void Presenter::SetHdrOutput(bool hdr) {
    std::atomic_ref{pp_settings.hdr}.store(hdr ? 1 : 0, std::memory_order_relaxed);
}

// Returns a copy, so a pass keeps the same values for its whole run even if a setter is called
// meanwhile. Gamma and HDR are loaded one after the other, so a copy may hold a new gamma with the
// previous HDR flag.
HostPasses::PostProcessingPass::Settings Presenter::PostProcessingSettings() {
    return {
        .gamma = std::atomic_ref{pp_settings.gamma}.load(std::memory_order_relaxed),
        .hdr = std::atomic_ref{pp_settings.hdr}.load(std::memory_order_relaxed),
        .srgb_input = pp_settings.srgb_input,
    };
}

// Blocks until a frame is free and the GPU has finished with it, then fits it to the current size
// and HDR mode. The caller holds the frame until it passes it to Present, which queues it again.
Frame* Presenter::GetRenderFrame() {
    Frame* frame;
    {
        std::unique_lock lock{free_mutex};
        // The predicate covers both a frame queued before the wait began, whose notification has
        // already passed, and a spurious wake-up.
        free_cv.wait(lock, [this] { return !free_queue.empty(); });
        // The frame is still in the queue at this point, hence the subtraction.
        LOG_DEBUG(Render_Vulkan, "Got render frame, remaining {}", free_queue.size() - 1);
        frame = free_queue.front();
        free_queue.pop_front();
    }
    // Being in the queue only means that Present has submitted the frame; its blit may still be
    // running. The wait happens outside the lock so that ReturnFrame can queue other frames
    // meanwhile.
    WaitPresentDone(frame);
    const u32 width = expected_width.load(std::memory_order_relaxed);
    const u32 height = expected_height.load(std::memory_order_relaxed);
    // Frames are rebuilt one at a time as they are taken. After a resize from 1920x1080 to
    // 2560x1440, those still queued keep their old images until their turn comes.
    if (frame->width != width || frame->height != height || frame->is_hdr != swapchain.GetHDR()) {
        RecreateFrame(frame, width, height);
    }
    return frame;
}

// Waits without resetting the fence, so it may be called repeatedly for one submission. Present
// does the reset once it is certain to submit again.
void Presenter::WaitPresentDone(Frame* frame) {
    const vk::Device device = instance.GetDevice();
    const vk::Fence fence{frame->present_done};
    for (;;) {
        const vk::Result result = device.waitForFences(fence, false, UINT64_MAX);
        if (result == vk::Result::eSuccess) {
            return;
        }
        // A timeout is the only result that a further wait can change.
        if (result == vk::Result::eTimeout) {
            continue;
        }
        // Checked ahead of the general failure so that a lost device gets a message of its own.
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during waiting for a frame");
        ASSERT_MSG(false, "Failed to {}: vk::Result={}", "wait for a frame", vk::to_string(result));
    }
}

// Destroys the old image at once, so the caller must already have waited for the frame's fence, as
// GetRenderFrame does. The view goes before the image it refers to.
void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    const vk::Device device = instance.GetDevice();
    MemoryAllocator* const allocator = instance.GetAllocator();
    if (frame->image_view != VK_NULL_HANDLE) {
        device.destroyImageView(frame->image_view);
        frame->image_view = VK_NULL_HANDLE;
    }
    if (frame->image != VK_NULL_HANDLE) {
        allocator->DestroyImage(frame->image, frame->allocation);
        frame->image = VK_NULL_HANDLE;
        frame->allocation = nullptr;
    }
    const vk::Format format = swapchain.GetSurfaceFormat().format;
    // The mutable-format flag permits views in a format other than the image's own. The
    // transfer-source usage is what lets Present blit from it, and the colour-attachment usage
    // lets PrepareBlankFrame clear it by rendering.
    const VkImageCreateInfo image_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = static_cast<VkFormat>(format),
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    const AllocationCreateInfo alloc_info{.flags = AllocationCreateWithinBudget,
                                          .usage = MemoryUsage::AutoPreferDevice};
    const VkResult result =
        allocator->CreateImage(image_info, alloc_info, &frame->image, &frame->allocation, nullptr);
    if (result != VK_SUCCESS) {
        LOG_CRITICAL(Render_Vulkan, "Failed allocating texture with error {}",
                     vk::to_string(vk::Result{result}));
        UNREACHABLE();
    }
    SetObjectName(device, vk::Image{frame->image}, "Frame image #{}", frame->id);
    const vk::ImageViewCreateInfo view_info{
        {}, frame->image, vk::ImageViewType::e2D, format, {}, ColorRange()};
    const auto [view_result, view] = device.createImageView(view_info);
    ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create frame image view", vk::to_string(view_result));
    frame->image_view = view;
    // GetRenderFrame compares these three fields with the wanted state; left stale, they would
    // make it rebuild the image on each call.
    frame->width = width;
    frame->height = height;
    frame->is_hdr = swapchain.GetHDR();
}

// The flag picks the scheduler whose command buffer and timeline the frame uses. The result is
// ready for Present: cleared, in the General layout and stamped with the tick to wait for.
Frame* Presenter::PrepareBlankFrame(bool present_thread) {
    Frame* const frame = GetRenderFrame();
    Scheduler& scheduler = present_thread ? present_scheduler : draw_scheduler;
    // Closes a rendering scope that may still be open, because beginRendering below cannot be
    // nested inside another one.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::Image image{frame->image};
    // The undefined old layout discards the previous contents, which is fine as the clear replaces
    // them, and it also suits an image that has never been used.
    const vk::ImageMemoryBarrier2 to_attachment{
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentRead,
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::ImageLayout::eUndefined,
        vk::ImageLayout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image,
        ColorRange()};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_attachment});
    const vk::RenderingAttachmentInfo attachment{frame->image_view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eClear,
                                                 vk::AttachmentStoreOp::eStore,
                                                 vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}};
    // There are no draws in this scope: the attachment's clear on load does all the work, and its
    // store operation keeps the result.
    cmdbuf.beginRendering(
        vk::RenderingInfo{{}, {{0, 0}, {frame->width, frame->height}}, 1, 0, attachment});
    cmdbuf.endRendering();
    // Leaves the image in General, the layout that Present and PrepareLastFrame name as the old
    // one.
    const vk::ImageMemoryBarrier2 to_general{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                             vk::AccessFlagBits2::eColorAttachmentWrite,
                                             vk::PipelineStageFlagBits2::eFragmentShader,
                                             vk::AccessFlagBits2::eShaderRead,
                                             vk::ImageLayout::eColorAttachmentOptimal,
                                             vk::ImageLayout::eGeneral,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             ColorRange()};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
    // Both are recorded before the flush that submits the work. Present later waits for this
    // semaphore to reach this tick, so the blit cannot read the image before the clear is done.
    frame->ready_semaphore = scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = scheduler.CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return frame;
}

// Returns null until a frame has passed through ReturnFrame as a new one. Present should be told
// that the result is reused: the frame was already queued by its first showing, and queueing it
// again would put it in free_queue twice.
Frame* Presenter::PrepareLastFrame() {
    if (last_frame == nullptr) {
        return nullptr;
    }
    Frame* const frame = last_frame;
    // The previous showing may still be blitting from this image.
    WaitPresentDone(frame);
    flip_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = flip_scheduler.CommandBuffer();
    // Old and new layout are the same, so the contents survive and the barrier only orders the
    // accesses to the image.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                          vk::AccessFlagBits2::eColorAttachmentRead,
                                          vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                          vk::AccessFlagBits2::eColorAttachmentWrite,
                                          vk::ImageLayout::eGeneral,
                                          vk::ImageLayout::eGeneral,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          frame->image,
                                          ColorRange(VK_REMAINING_ARRAY_LAYERS)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    // Replaces the stamp from the first showing, so Present waits for the submission made here and
    // not for the older one.
    frame->ready_semaphore = flip_scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = flip_scheduler.CurrentTick();
    SubmitInfo info{};
    flip_scheduler.Flush(info);
    return frame;
}

void Presenter::FollowWindowSize() {
    swapchain.UpdateVsync();
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    // Rebuilds only on a difference, since this runs for each presented frame.
    if (width != swapchain.GetWidth() || height != swapchain.GetHeight()) {
        swapchain.Recreate(width, height);
    }
}

// Consumes the frame on every path: a hidden window or a failed acquire still ends in ReturnFrame,
// because a frame that stayed out of the queue would sooner or later leave GetRenderFrame waiting.
void Presenter::Present(Frame* frame, bool is_reusing_frame) {
    // A minimised window can report a size of zero, for which no swapchain can be made.
    if (window.GetWidth() == 0 || window.GetHeight() == 0) {
        ReturnFrame(frame, is_reusing_frame);
        return;
    }
    FollowWindowSize();
    if (!swapchain.AcquireNextImage()) {
        // A failed acquire gets one rebuild and one more try before the frame is dropped.
        swapchain.Recreate(window.GetWidth(), window.GetHeight());
        if (!swapchain.AcquireNextImage()) {
            LOG_WARNING(Render_Vulkan, "Skipping frame!");
            ReturnFrame(frame, is_reusing_frame);
            return;
        }
    }
    const vk::Device device = instance.GetDevice();
    const vk::Fence fence{frame->present_done};
    // Reset only now that an image is acquired and the submission below is certain. On the earlier
    // exits the fence must stay signaled, or the next WaitPresentDone on this frame would never
    // return.
    const vk::Result reset = device.resetFences(fence);
    ASSERT_MSG(reset == vk::Result::eSuccess, "Unexpected error resetting present done fence: {}",
               vk::to_string(reset));

    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    // The function pointer is null when the debug-utils extension is not enabled, and calling it
    // would crash. The answer is kept in a variable so that the begin and end labels stay paired
    // even if the setting changes in between.
    const bool markers = EmulatorSettingsImpl::IsVkMarkersEnabled() &&
                         VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT != nullptr;
    if (markers) {
        cmdbuf.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Present", {0.0f, 0.0f, 0.0f, 0.0f}});
    }
    const vk::Extent2D extent = swapchain.GetExtent();
    // Affects later frames: GetRenderFrame reads the new size, while the current frame is blitted
    // at the size it already has.
    SetExpectedGameSize(static_cast<s32>(extent.width), static_cast<s32>(extent.height));

    const vk::Image swapchain_image = swapchain.GetImage();
    const vk::Image frame_image{frame->image};
    const auto all_layers = ColorRange(VK_REMAINING_ARRAY_LAYERS);
    // The swapchain image's old contents are discarded, as the clear overwrites all of it. The
    // frame's image must name General as its old layout to keep what was drawn.
    const std::array to_transfer{
        vk::ImageMemoryBarrier{{},
                               vk::AccessFlagBits::eTransferWrite,
                               vk::ImageLayout::eUndefined,
                               vk::ImageLayout::eTransferDstOptimal,
                               VK_QUEUE_FAMILY_IGNORED,
                               VK_QUEUE_FAMILY_IGNORED,
                               swapchain_image,
                               all_layers},
        vk::ImageMemoryBarrier{vk::AccessFlagBits::eColorAttachmentWrite,
                               vk::AccessFlagBits::eTransferRead,
                               vk::ImageLayout::eGeneral,
                               vk::ImageLayout::eTransferSrcOptimal,
                               VK_QUEUE_FAMILY_IGNORED,
                               VK_QUEUE_FAMILY_IGNORED,
                               frame_image,
                               all_layers},
    };
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                           vk::PipelineStageFlagBits::eTransfer, vk::DependencyFlagBits::eByRegion,
                           {}, {}, to_transfer);
    // Opaque black covers whatever part of the window the blit leaves untouched.
    cmdbuf.clearColorImage(swapchain_image, vk::ImageLayout::eTransferDstOptimal,
                           vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f}, all_layers);
    // Clear and blit write the same image, and without this barrier Vulkan would not guarantee
    // that the blit lands last.
    const vk::MemoryBarrier clear_before_blit{vk::AccessFlagBits::eTransferWrite,
                                              vk::AccessFlagBits::eTransferWrite};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                           vk::PipelineStageFlagBits::eTransfer, vk::DependencyFlagBits::eByRegion,
                           clear_before_blit, {}, {});
    cmdbuf.blitImage(frame_image, vk::ImageLayout::eTransferSrcOptimal, swapchain_image,
                     vk::ImageLayout::eTransferDstOptimal,
                     MakeImageBlitFit(static_cast<s32>(frame->width),
                                      static_cast<s32>(frame->height),
                                      static_cast<s32>(extent.width),
                                      static_cast<s32>(extent.height)),
                     vk::Filter::eLinear);
    // Both branches below include this barrier, so the frame is back in General whether or not the
    // overlay is drawn.
    const vk::ImageMemoryBarrier frame_back{vk::AccessFlagBits::eTransferRead,
                                            vk::AccessFlagBits::eColorAttachmentWrite,
                                            vk::ImageLayout::eTransferSrcOptimal,
                                            vk::ImageLayout::eGeneral,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            frame_image,
                                            all_layers};
    // The two branches differ in the route to the present layout: through a colour attachment when
    // the overlay is rendered, or straight from the transfer layout.
    if (ZyrnOverlay::Visible()) {
        const std::array to_overlay{
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eTransferWrite,
                                   vk::AccessFlagBits::eColorAttachmentRead |
                                       vk::AccessFlagBits::eColorAttachmentWrite,
                                   vk::ImageLayout::eTransferDstOptimal,
                                   vk::ImageLayout::eColorAttachmentOptimal,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   swapchain_image,
                                   all_layers},
            frame_back,
        };
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eAllCommands,
                               vk::DependencyFlagBits::eByRegion, {}, {}, to_overlay);
        RenderOverlay(cmdbuf, extent);
        // The destination access is empty because the presentation engine's reads are covered by
        // the semaphore signaled at submission, not by an access mask.
        const vk::ImageMemoryBarrier to_present{vk::AccessFlagBits::eColorAttachmentWrite,
                                                {},
                                                vk::ImageLayout::eColorAttachmentOptimal,
                                                vk::ImageLayout::ePresentSrcKHR,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                swapchain_image,
                                                all_layers};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eColorAttachmentOutput,
                               vk::PipelineStageFlagBits::eBottomOfPipe,
                               vk::DependencyFlagBits::eByRegion, {}, {}, to_present);
    } else {
        // Render counts the frames it draws; these count without it.
        ZyrnOverlay::ConfirmRestart();
        const std::array to_present{
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eTransferWrite,
                                   {},
                                   vk::ImageLayout::eTransferDstOptimal,
                                   vk::ImageLayout::ePresentSrcKHR,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   swapchain_image,
                                   all_layers},
            frame_back,
        };
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eAllCommands,
                               vk::DependencyFlagBits::eByRegion, {}, {}, to_present);
    }
    if (markers) {
        cmdbuf.endDebugUtilsLabelEXT();
    }

    // The frame's contents are waited for before any transfer; the acquired
    // image only before its first write, which the all-commands barrier orders.
    SubmitInfo info{};
    // The frame's semaphore is waited for at a real tick. The acquire and present semaphores are
    // binary, and Vulkan ignores the value given for those, so their 1 only fills the slot.
    info.wait_semas[0] = vk::Semaphore{frame->ready_semaphore};
    info.wait_ticks[0] = frame->ready_tick;
    info.wait_semas[1] = swapchain.GetImageAcquiredSemaphore();
    info.wait_ticks[1] = 1;
    info.num_wait_semas = 2;
    info.signal_semas[0] = swapchain.GetPresentReadySemaphore();
    info.signal_ticks[0] = 1;
    info.num_signal_semas = 1;
    // Signals when the blit has finished, which is what WaitPresentDone waits for before the frame
    // is used again.
    info.fence = fence;
    present_scheduler.Flush(info);

    bool presented;
    {
        // Vulkan requires that a queue is not used by two threads at once, so presenting shares
        // the lock with submissions.
        std::scoped_lock lock{Scheduler::submit_mutex};
        presented = swapchain.Present();
    }
    // A rebuild waits for the device under the submit lock itself.
    if (!presented && window.GetWidth() != 0 && window.GetHeight() != 0) {
        swapchain.Recreate(window.GetWidth(), window.GetHeight());
    }
    ReturnFrame(frame, is_reusing_frame);
}

// A reused frame is left alone, since its first showing already put it in the queue. A new one
// becomes last_frame and is queued at the same time, so its image remains available for another
// showing until GetRenderFrame hands it out again.
void Presenter::ReturnFrame(Frame* frame, bool is_reusing_frame) {
    if (is_reusing_frame) {
        return;
    }
    last_frame = frame;
    {
        std::scoped_lock lock{free_mutex};
        free_queue.push_back(frame);
    }
    free_cv.notify_one();
}

// Clears a swapchain image to black and draws the overlay on it, without a Frame or its fence.
// When the window has no size or no image can be acquired, this loading frame is skipped.
void Presenter::PresentLoadingFrame() {
    if (window.GetWidth() == 0 || window.GetHeight() == 0) {
        return;
    }
    FollowWindowSize();
    if (!swapchain.AcquireNextImage()) {
        return;
    }
    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    const vk::Image image = swapchain.GetImage();
    const auto all_layers = ColorRange(VK_REMAINING_ARRAY_LAYERS);
    // Waits for and blocks all stages: simpler than exact masks, and the lost overlap does not
    // matter on a loading screen.
    const auto transition = [&](vk::AccessFlags src, vk::AccessFlags dst, vk::ImageLayout from,
                                vk::ImageLayout to) {
        const vk::ImageMemoryBarrier barrier{src,
                                             dst,
                                             from,
                                             to,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             all_layers};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                               vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
    };
    transition({}, vk::AccessFlagBits::eTransferWrite, vk::ImageLayout::eUndefined,
               vk::ImageLayout::eTransferDstOptimal);
    cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                           vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f}, all_layers);
    transition(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eColorAttachmentWrite,
               vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eColorAttachmentOptimal);
    RenderOverlay(cmdbuf, swapchain.GetExtent());
    transition(vk::AccessFlagBits::eColorAttachmentWrite, {},
               vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::ePresentSrcKHR);

    SubmitInfo info{};
    info.wait_semas[0] = swapchain.GetImageAcquiredSemaphore();
    info.wait_ticks[0] = 1;
    info.num_wait_semas = 1;
    info.signal_semas[0] = swapchain.GetPresentReadySemaphore();
    info.signal_ticks[0] = 1;
    info.num_signal_semas = 1;
    present_scheduler.Flush(info);
    {
        std::scoped_lock lock{Scheduler::submit_mutex};
        swapchain.Present();
    }
    // No fence tracks this submission, so the whole scheduler is drained before returning. Loading
    // frames therefore never pile up on the GPU.
    present_scheduler.Finish();
}

// Expects the swapchain image in the colour-attachment layout, and both callers make that
// transition first.
void Presenter::RenderOverlay(vk::CommandBuffer cmdbuf, vk::Extent2D extent) {
    // Any rebuild may have changed the views' format: an HDR switch from
    // video out rebuilds the swapchain outside the presenter.
    if (const vk::Format format = swapchain.ImageFormat(); format != overlay_format) {
        // Remembered so that the overlay's target is set again only when the format changes, not
        // on each frame.
        overlay_format = format;
        ZyrnOverlay::SetTarget(present_scheduler, format);
    }
    ZyrnOverlay::Render(cmdbuf, swapchain.GetImageView(), extent);
}

// An empty result keeps the previous size. The stored size takes effect when GetRenderFrame next
// compares it with a frame's own.
void Presenter::SetExpectedGameSize(s32 width, s32 height) {
    const auto size = FitGameSize(width, height, expected_ratio.load(std::memory_order_relaxed));
    if (!size) {
        return;
    }
    expected_width.store(size->width, std::memory_order_relaxed);
    expected_height.store(size->height, std::memory_order_relaxed);
}

// Rebuilds the buffer's full byte address and looks for an exact match among the registered ones;
// an address inside a registered buffer does not count.
bool Presenter::IsVideoOutSurface(const AmdGpu::ColorBuffer& buffer) const {
    // The register holds the address in units of 256 bytes, so 0x20000000 stands for 0x2000000000.
    // Widening before the shift keeps the bits that would not fit in 32.
    u64 address = u64{buffer.base_address} << 8;
    // A linear-general buffer keeps the low byte of its address in the view register.
    if (((buffer.info >> 7) & 1) != 0) {
        // A base of 0x12345 with 0x80 in the view's low byte gives 0x1234580. The shift left those
        // eight bits zero, so the OR cannot disturb the rest.
        address |= buffer.view & 0xFF;
    }
    return std::ranges::find(vo_buffers_addr, address) != vo_buffers_addr.end();
}

} // namespace Vulkan
