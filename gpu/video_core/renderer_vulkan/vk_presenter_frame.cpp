// Frame preparation, raw frame dumps, and the presenter's size arithmetic.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/runtime.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using Libraries::VideoOut::PixelFormat;

// Process-wide: the trigger file (read once) and the next dump's index.
const char* DumpTriggerPath() {
    // The static is set on the first call, so later changes to the environment have no effect.
    // Without the variable it stays null.
    static const char* const path = std::getenv("ZYRN_FRAME_DUMP_TRIGGER");
    return path;
}
int g_dump_index = 0;

// A dump is armed each time the trigger file is deleted by us.
bool TakeDumpRequest() {
    // std::remove returns 0 only if it deleted the file, so creating the file once arms one dump
    // and the next call finds nothing. The null test comes first because std::remove needs a real
    // path.
    const char* const path = DumpTriggerPath();
    return path != nullptr && std::remove(path) == 0;
}

vk::ImageMemoryBarrier2 FrameToAttachment(vk::Image image) {
    // An undefined old layout works for a new image and a reused one alike, at the price of the
    // old contents: pixels not drawn afterwards hold no defined value.
    return {vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite,
            vk::ImageLayout::eUndefined,
            vk::ImageLayout::eColorAttachmentOptimal,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS}};
}

// A 2D colour view of an upscaler's display image, as the frame reads it.
vk::ImageView CreateOverrideView(vk::Device device, vk::Image image, vk::Format format) {
    const vk::ImageViewCreateInfo info{{}, image, vk::ImageViewType::e2D, format, {},
                                       {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    const auto [result, view] = device.createImageView(info);
    // A failed creation does not come back as a null view; it stops at the assert. The caller owns
    // the view and must destroy it once the GPU has finished with it.
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(result));
    return view;
}

// The texture-cache description of a display buffer.
VideoCore::TextureCache::ImageDesc DisplayBufferDesc(
    const Libraries::VideoOut::BufferAttributeGroup& group, u64 address) {
    VideoCore::TextureCache::ImageDesc desc{VideoCore::ImageInfo{group, address}, {},
                                            VideoCore::TextureCache::BindingType::VideoOut};
    // This format is the same for every display buffer, whatever its pixel format. PrepareFrame
    // picks the format it samples in separately, through GetFrameViewFormat.
    desc.view_info.format = vk::Format::eR8G8B8A8Unorm;
    return desc;
}

} // namespace

vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

vk::ImageBlit MakeImageBlit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h, s32 dst_x, s32 dst_y) {
    return vk::ImageBlit{MakeImageSubresourceLayers(),
                         {vk::Offset3D{0, 0, 0}, vk::Offset3D{src_w, src_h, 1}},
                         MakeImageSubresourceLayers(),
                         {vk::Offset3D{dst_x, dst_y, 0},
                          vk::Offset3D{dst_x + dst_w, dst_y + dst_h, 1}}};
}

vk::ImageBlit MakeImageBlitStretch(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h) {
    return MakeImageBlit(src_w, src_h, dst_w, dst_h, 0, 0);
}

// Compares the two aspect ratios to find the side that limits the size. A 2000x1000 source on
// 1280x1024 has ratio 2 against 1.25, so it takes the full width, a height of 1280 / 2 = 640 and a
// y offset of (1024 - 640) / 2 = 192. A 1000x1000 source on 1920x1080 takes the full height, a
// width of 1080 and an x offset of 420.
vk::ImageBlit MakeImageBlitFit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h) {
    const f32 src_ratio = static_cast<f32>(src_w) / static_cast<f32>(src_h);
    const f32 dst_ratio = static_cast<f32>(dst_w) / static_cast<f32>(dst_h);
    if (src_ratio > dst_ratio) {
        const s32 height = static_cast<s32>(static_cast<f32>(dst_w) / src_ratio);
        // The height cannot exceed dst_h in this branch, so the cast to unsigned does not wrap.
        // The shift rounds down: with an odd remainder the extra row ends up below the picture.
        const s32 offset_y = static_cast<s32>(static_cast<u32>(dst_h - height) >> 1);
        return MakeImageBlit(src_w, src_h, dst_w, height, 0, offset_y);
    }
    const s32 width = static_cast<s32>(src_ratio * static_cast<f32>(dst_h));
    const s32 offset_x = static_cast<s32>(static_cast<u32>(dst_w - width) >> 1);
    return MakeImageBlit(src_w, src_h, width, dst_h, offset_x, 0);
}

bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format) {
    const vk::FormatProperties properties = physical_device.getFormatProperties(format);
    return static_cast<bool>(properties.optimalTilingFeatures & vk::FormatFeatureFlagBits::eBlitDst);
}

std::optional<GameSize> FitGameSize(s32 width, s32 height, f32 ratio) {
    // Besides refusing empty sizes, this keeps zero out of the division by height below.
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    // Starts from the full area and shrinks one side. With 1920x1080 and ratio 1, 1.78 is above 1,
    // so the width becomes 1080; with 1280x1024 and ratio 2, 1.25 is not, so the height becomes
    // 640.
    GameSize size{static_cast<u32>(width), static_cast<u32>(height)};
    // A narrow ratio would truncate a side to 0: a zero-extent image.
    if (static_cast<f32>(width) / static_cast<f32>(height) > ratio) {
        size.width = std::max(static_cast<u32>(static_cast<f32>(height) * ratio), 1u);
    } else {
        size.height = std::max(static_cast<u32>(static_cast<f32>(width) / ratio), 1u);
    }
    return size;
}

// The 8-bit names list channels from the high bits down, while the Vulkan names follow byte order,
// hence the reversed letters. Their sRGB views make the sampler decode to linear. The three 10-bit
// formats share one UNORM view that decodes nothing, so PrepareFrame passes the sRGB case on
// through pp_settings.srgb_input.
vk::Format GetFrameViewFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
        return vk::Format::eB8G8R8A8Srgb;
    case PixelFormat::A8B8G8R8Srgb:
        return vk::Format::eR8G8B8A8Srgb;
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return vk::Format::eA2R10G10B10UnormPack32;
    default:
        return vk::Format::eUndefined;
    }
}

bool IsSharpeningInEffect(bool rcas_enabled, bool upscale_enabled, s32 source_width,
                          s32 source_height, s32 frame_width, s32 frame_height) {
    // Both sides must grow. 1280x720 to 1920x1080 counts as upscaled, but 1280x1080 to 1920x1080
    // is neither upscaled nor the same size, so the result is false even with both options on.
    const bool upscaled = frame_width > source_width && frame_height > source_height;
    const bool same_size = frame_width == source_width && frame_height == source_height;
    return rcas_enabled && ((upscaled && upscale_enabled) || same_size);
}

// Ticks must be pushed in increasing order, since one wait stands for all the older ones. With a
// limit of 2 and {5, 6} queued, pushing 7 pops 5 and waits for it. If the limit drops to 1 with
// {3, 4, 5, 6} queued, pushing 7 pops four ticks but waits once, for 6.
void LimitFramesAhead(std::deque<u64>& ticks, u64 tick, s32 frames_queued,
                      const std::function<void(u64)>& wait) {
    if (frames_queued < 1) {
        // Switching the limit off forgets the queued ticks without waiting for them, so switching
        // it on again starts from an empty queue.
        ticks.clear();
        return;
    }
    ticks.push_back(tick);
    const auto limit = static_cast<std::size_t>(frames_queued);
    while (ticks.size() > limit) {
        const u64 oldest = ticks.front();
        ticks.pop_front();
        // Older ticks popped on the way are covered by this one.
        if (ticks.size() == limit) {
            wait(oldest);
        }
    }
}

std::string DumpFileName(const char* name, int index, u32 width, u32 height) {
    const char* dir = std::getenv("ZYRN_DUMP_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        dir = "out/dump";
    }
    // Index 7 gives "out/dump/display_007_1920x1080.raw" with the default directory. The padding
    // is a minimum width, so index 1000 simply takes four digits.
    std::string path = fmt::format("{}/{}_{:03d}_{}x{}.raw", dir, name, index, width, height);
    if (path.size() > 511) {
        path.resize(511);
    }
    return path;
}

void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const char* name,
             int index) {
    // Assumes four bytes per texel, so the image must have a 32-bit format. Widening the width
    // first makes the whole product 64-bit; 1920x1080 needs 8294400 bytes.
    const VkDeviceSize size = VkDeviceSize{width} * height * 4;
    const VkBufferCreateInfo buffer_info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = size,
        .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    // The buffer is mapped from creation, so the deferred write below can read through
    // info.mapped_data without a map call.
    const AllocationCreateInfo alloc_info{
        .flags = AllocationCreateMapped | AllocationCreateHostAccessRandom,
        .usage = MemoryUsage::AutoPreferHost};
    MemoryAllocator* const allocator = instance.GetAllocator();
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info{};
    if (allocator->CreateBuffer(buffer_info, alloc_info, &buffer, &allocation, &info) !=
        VK_SUCCESS) {
        // Nothing has been recorded at this point, so leaving here does not affect the command
        // buffer.
        return;
    }
    // Zero for row length and image height means tightly packed rows, so the file is plain texels,
    // width * 4 bytes per row, with no header.
    const vk::BufferImageCopy region{0, 0, 0, MakeImageSubresourceLayers(), {0, 0, 0},
                                     {width, height, 1}};
    cmdbuf.copyImageToBuffer(image, layout, vk::Buffer{buffer}, region);
    // The host reads the buffer once the tick has passed; make the copy visible to it.
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferWrite,
                                     vk::PipelineStageFlagBits2::eHost,
                                     vk::AccessFlagBits2::eHostRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});

    // The callback owns the buffer from here on. The file name is built now, while `name` and
    // `index` are those of this dump, because the callback runs after this function has returned.
    scheduler.PushPriorityPendingOperation(
        [allocator, buffer, allocation, data = info.mapped_data, size,
         path = DumpFileName(name, index, width, height)] {
            // Memory that is not host-coherent may still have stale data in the CPU cache; the
            // barrier above does not replace this call.
            allocator->InvalidateAllocation(allocation, 0, VK_WHOLE_SIZE);
            if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(data, 1, size, file);
                std::fclose(file);
            }
            // Outside the file test, so the buffer is released even when the file cannot be
            // opened, for instance because the directory does not exist.
            allocator->DestroyBuffer(buffer, allocation);
        });
}

void Presenter::AddVideoOutBuffer(const Libraries::VideoOut::BufferAttributeGroup& group,
                                  u64 address) {
    // Recorded before the cache test, so the address is kept even when no texture cache is
    // attached or the lookup below finds no image.
    vo_buffers_addr.push_back(address);
    if (texture_cache == nullptr) {
        return;
    }
    VideoCore::TextureCache::ImageDesc desc = DisplayBufferDesc(group, address);
    if (const Common::SlotId id = texture_cache->FindImage(desc, false)) {
        VideoCore::Image& image = texture_cache->GetImage(id);
        texture_cache->TouchImage(image);
        image.usage.video_out = 1;
    }
}

// Picks a source (an upscaler's image or the display buffer's), makes it readable by shaders, runs
// the FSR and post-processing passes into a pool frame, and submits on the draw scheduler. The
// frame is returned before the GPU has finished; ready_semaphore and ready_tick tell the present
// what to wait for.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                               u64 address) {
    // Taken once per call so that both dumps of a frame agree. A blank frame uses the request up
    // without writing anything, and an overridden one writes just the output.
    const bool dump = TakeDumpRequest();
    TemporalUpscaler::Display display{};
    const bool overridden = rasterizer->GetUpscaler().DisplayOverride(address, display);

    // Without an override: the display buffer's image, brought up to date.
    VideoCore::Image* image = nullptr;
    if (!overridden && texture_cache != nullptr) {
        VideoCore::TextureCache::ImageDesc desc = DisplayBufferDesc(attribute, address);
        if (const Common::SlotId id = texture_cache->FindImage(desc, false)) {
            texture_cache->PrepareImage(id);
            image = &texture_cache->GetImage(id);
            // An image without a Vulkan image behind it is treated like one that was not found,
            // which leads to the blank frame below.
            if (!image->HasVulkanImage()) {
                image = nullptr;
            }
        }
    }
    const vk::Format view_format = GetFrameViewFormat(attribute.attribute.pixelFormat);
    // Decided before GetRenderFrame, so the early return leaves no pool frame taken here.
    if ((!overridden && image == nullptr) || view_format == vk::Format::eUndefined) {
        // Nothing to show: no texture cache, a refused buffer or a format
        // without a view format.
        return PrepareBlankFrame(false);
    }

    Frame* const frame = GetRenderFrame();
    // The layout changes, buffer copies and compute work recorded below are not allowed inside a
    // rendering scope, so any open one ends first.
    draw_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = draw_scheduler.CommandBuffer();
    const vk::ImageMemoryBarrier2 to_attachment = FrameToAttachment(frame->image);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_attachment});

    vk::ImageView source_view;
    u32 source_width = display.width;
    u32 source_height = display.height;
    if (overridden) {
        source_view = CreateOverrideView(instance.GetDevice(), display.image, view_format);
        // Expects the override image in the general layout, last written as a colour attachment,
        // and leaves it in the shader-read layout. The wide destination stage covers both the
        // compute and the fragment pass.
        const vk::ImageMemoryBarrier2 to_sampled{
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite,
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eShaderRead,
            vk::ImageLayout::eGeneral,
            vk::ImageLayout::eShaderReadOnlyOptimal,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            display.image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_sampled});
        // The view lives until the GPU has read through it.
        draw_scheduler.PushPendingOperation(
            [device = instance.GetDevice(), source_view] { device.destroyImageView(source_view); });
    } else {
        // The cache cannot be null here: without an override, a non-null image can only have come
        // from it.
        texture_cache->TouchImage(*image);
        source_width = image->info.size.width;
        source_height = image->info.size.height;
        if (dump) {
            // The copy is recorded before the passes, so it holds the source as they will read it.
            // The barrier has to be flushed ahead of it, and the transition further down then
            // moves the image on to the shader-read layout.
            runtime.Transit(image, vk::ImageLayout::eTransferSrcOptimal,
                            vk::PipelineStageFlagBits2::eTransfer,
                            vk::AccessFlagBits2::eTransferRead);
            runtime.FlushBarriers();
            DumpRaw(instance, draw_scheduler, cmdbuf, image->backing->image.Handle(),
                    vk::ImageLayout::eTransferSrcOptimal, source_width, source_height, "display",
                    g_dump_index);
        }
        VideoCore::ImageViewInfo view_info{};
        view_info.format = view_format;
        source_view = *image->FindView(view_info, true).handle;
        // The FSR pass samples the source in compute, the post-processing pass
        // in the fragment shader: the layout change must come before both.
        runtime.Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
                        vk::PipelineStageFlagBits2::eComputeShader |
                            vk::PipelineStageFlagBits2::eFragmentShader,
                        vk::AccessFlagBits2::eShaderRead);
        runtime.FlushBarriers();
    }

    // The frame was acquired above, so a changed ratio cannot alter its size, only that of later
    // frames.
    expected_ratio.store(static_cast<f32>(source_width) / static_cast<f32>(source_height),
                         std::memory_order_relaxed);
    // Settings are read anew for each frame, so a change applies from the next one prepared. The
    // exchange calls go the other way and publish the sizes and sharpening state of this frame.
    ZyrnSettings& settings = *ZyrnSettings::Get();
    fsr_settings.upscale_enabled = settings.fsr1.load() != 0;
    fsr_settings.rcas_enabled = settings.rcas.load() != 0;
    fsr_settings.rcas_stops = HostPasses::FsrPass::Settings::RcasStopsFromStrength(
        settings.rcas_strength.load());
    settings.game_image_width.exchange(static_cast<s32>(source_width));
    settings.game_image_height.exchange(static_cast<s32>(source_height));
    settings.window_width.exchange(static_cast<s32>(frame->width));
    settings.window_height.exchange(static_cast<s32>(frame->height));
    settings.rcas_active.exchange(IsSharpeningInEffect(
        fsr_settings.rcas_enabled, fsr_settings.upscale_enabled, static_cast<s32>(source_width),
        static_cast<s32>(source_height), static_cast<s32>(frame->width),
        static_cast<s32>(frame->height)));

    const vk::Extent2D source_extent{source_width, source_height};
    const vk::ImageView pass_input =
        fsr_pass.Render(cmdbuf, source_view, source_extent, {frame->width, frame->height},
                        fsr_settings, frame->is_hdr);
    // Must be set before PostProcessingSettings() is called below. The 8-bit sRGB formats leave it
    // at 0 because their views already decode.
    pp_settings.srgb_input =
        attribute.attribute.pixelFormat == PixelFormat::A2R10G10B10Srgb ? 1 : 0;
    pp_pass.Render(cmdbuf, pass_input, source_extent, *frame, PostProcessingSettings());

    if (dump) {
        // Makes the writes of the passes visible to the copy. The layout stays as it is: DumpRaw
        // is told the frame is in the general layout at this point.
        const vk::MemoryBarrier2 before_copy{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before_copy});
        DumpRaw(instance, draw_scheduler, cmdbuf, frame->image, vk::ImageLayout::eGeneral,
                frame->width, frame->height, "output", g_dump_index);
        // Raised after both dumps, so the "display" and "output" files of one frame carry the same
        // number.
        ++g_dump_index;
    }

    // Read before the flush, while the current tick is still the one this frame's commands are
    // recorded under; afterwards it would belong to later work.
    frame->ready_semaphore = draw_scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = draw_scheduler.CurrentTick();
    SubmitInfo info{};
    draw_scheduler.Flush(info);

    // Comes after the flush, and this frame's own tick is not waited for, because at least the
    // newest tick stays queued. With a setting of 1 the call waits for the previous frame. Blank
    // frames return earlier and add no tick.
    LimitFramesAhead(frame_ticks, frame->ready_tick, settings.frames_queued.load(),
                     [this](u64 tick) { draw_scheduler.Wait(tick); });
    return frame;
}

} // namespace Vulkan
