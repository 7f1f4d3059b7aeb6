// Copies of one scene-target level between its native image and its proxy,
// rescaled with nearest-neighbour sampling: colour and blittable depth by
// blit, other depth formats by a full-screen draw that point-samples depth
// (and stencil) into the destination.
#include <array>
#include <cstdint>
#include <cstdio>

#include "video_core/host_shaders/fullscreen_vert.h"
#include "video_core/host_shaders/scene_depth_resample_frag.h"
#include "video_core/host_shaders/scene_stencil_bits_resample_frag.h"
#include "video_core/host_shaders/scene_stencil_export_resample_frag.h"
#include "video_core/renderer_vulkan/vk_fullscreen_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pass_marking.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace vk_scene_resolution_copy {

// Copy brings the source image into this layout before the draw and the descriptors name the same
// constant, so the barrier and the descriptor have to change together.
constexpr vk::ImageLayout SampledLayout = vk::ImageLayout::eShaderReadOnlyOptimal;
constexpr vk::ImageLayout DepthLayout = vk::ImageLayout::eDepthStencilAttachmentOptimal;

// The stencil-bits way: one draw writing depth alone, then one per stencil bit.
constexpr std::array<u32, 9> StencilBitDraws{0, 1, 2, 4, 8, 16, 32, 64, 128};

// One resampling draw as the command buffer receives it.
struct ResampleDraw {
    // One view serves as both the depth and the stencil attachment, so it covers every aspect the
    // image has.
    vk::ImageView target;
    // True only when the image has stencil and no export module was created. Stencil is then built
    // from nine draws instead of one.
    bool bits_mode;
    u32 width;
    u32 height;
    bool has_stencil;
    vk::ImageView depth_view;
    vk::ImageView stencil_view; // null without stencil
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;

    // Runs when the command buffer is recorded, possibly long after Resample has returned. It
    // therefore holds plain handles by value, and the views behind them are kept alive by the
    // pending operation that Resample queues.
    void operator()(vk::CommandBuffer cmdbuf) const {
        // The old contents need not be loaded, because the draw covers the whole area and writes
        // depth with a compare that passes everywhere.
        const vk::RenderingAttachmentInfo depth{target,
                                                DepthLayout,
                                                vk::ResolveModeFlagBits::eNone,
                                                {},
                                                vk::ImageLayout::eUndefined,
                                                vk::AttachmentLoadOp::eDontCare,
                                                vk::AttachmentStoreOp::eStore,
                                                vk::ClearDepthStencilValue{0.0f, 0}};
        // Copies the view, layout and store operation. The clear value comes along too, and its
        // stencil part of 0 is what the bits way clears to.
        vk::RenderingAttachmentInfo stencil = depth;
        if (bits_mode) {
            // Each draw sets the bits it finds: the rest must start at 0.
            stencil.loadOp = vk::AttachmentLoadOp::eClear;
        }
        const vk::Rect2D area{{0, 0}, {width, height}};
        cmdbuf.beginRendering(vk::RenderingInfo{
            {}, area, 1, 0, 0, nullptr, &depth, has_stencil ? &stencil : nullptr});

        // Without stencil the second entry holds a null view. It is not handed to the driver,
        // because the push below then passes a count of 1.
        const std::array sources{vk::DescriptorImageInfo{{}, depth_view, SampledLayout},
                                 vk::DescriptorImageInfo{{}, stencil_view, SampledLayout}};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &sources[0]},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &sources[1]}};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0,
                                    has_stencil ? 2u : 1u, writes.data());
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width),
                                    static_cast<float>(height), 0.0f, 1.0f};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(area);
        if (!bits_mode) {
            // A single triangle covers the area. No vertex buffer is bound, so the vertex shader
            // has to derive the positions from the vertex index.
            cmdbuf.draw(3, 1, 0, 0);
        } else {
            // The pipeline replaces stencil with the reference, limited by the write mask, so a
            // draw with both set to one bit can only turn that bit on. A source value of 5 is
            // rebuilt by the draws for 1 and 4 on top of the cleared 0. The first entry, 0, has an
            // empty write mask and leaves stencil alone.
            for (const u32 bit : StencilBitDraws) {
                cmdbuf.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0,
                                     sizeof(bit), &bit);
                cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.draw(3, 1, 0, 0);
            }
        }
        cmdbuf.endRendering();
    }
};

} // namespace vk_scene_resolution_copy

using namespace vk_scene_resolution_copy;

// Moves one level between the two images: a resolve goes from proxy to native, a fill from native
// to proxy. Both paths first bring the two images into matching layouts, then record the copy. The
// flags at the end state the result: the two images hold the same picture, so the entry is no
// longer dirty.
void SceneTargets::Copy(Entry& entry, VideoCore::Image& image, bool resolve) {
    copying = true;
    // Blits and these layout changes are not allowed inside a rendering instance, and the
    // resampling draw opens its own, so an open one has to be closed first.
    scheduler.EndRendering();
    const Runtime::TransferMark mark{runtime, resolve ? "scene proxy resolve" : "scene proxy fill",
                                     image};
    const VideoCore::ImageInfo& info = image.info;
    if (debug_frame) {
        std::printf("Scene %s: %s %ux%u level %u\n", resolve ? "resolve" : "fill",
                    FormatName(info.pixel_format).c_str(), info.size.width, info.size.height,
                    entry.level);
        // Flushed at once, so the line is not left in the output buffer if the process dies during
        // the copy.
        std::fflush(stdout);
    }
    const vk::Image native = image.backing->image.Handle();
    const vk::Image proxy = entry.proxy.Handle();
    const vk::Image source = resolve ? proxy : native;
    const vk::Image destination = resolve ? native : proxy;
    const vk::Extent3D proxy_extent = entry.proxy.CreateInfo().extent;

    if (ShaderResampled(image)) {
        // The native image is the draw's target on a resolve and its sampled source on a fill. The
        // proxy gets the opposite role below.
        if (resolve) {
            runtime.Transit(&image, DepthLayout, DepthTestStages, DepthAttachmentAccess);
        } else {
            runtime.Transit(&image, SampledLayout, vk::PipelineStageFlagBits2::eFragmentShader,
                            vk::AccessFlagBits2::eShaderSampledRead);
        }
        runtime.FlushBarriers();
        if (resolve) {
            Transition(entry, image.aspect_mask, SampledLayout,
                       vk::PipelineStageFlagBits2::eFragmentShader,
                       vk::AccessFlagBits2::eShaderSampledRead);
        } else {
            Transition(entry, image.aspect_mask, DepthLayout, DepthTestStages,
                       DepthAttachmentAccess);
        }
        // The draw is sized by its destination: the native size on a resolve, the proxy's size on
        // a fill. The scaling follows from drawing over that whole area while reading the source.
        const vk::Extent2D extent = resolve ? vk::Extent2D{info.size.width, info.size.height}
                                            : vk::Extent2D{proxy_extent.width, proxy_extent.height};
        Resample(source, destination, image, extent);
    } else {
        constexpr vk::ImageLayout SrcLayout = vk::ImageLayout::eTransferSrcOptimal;
        constexpr vk::ImageLayout DstLayout = vk::ImageLayout::eTransferDstOptimal;
        constexpr vk::PipelineStageFlags2 Stage = vk::PipelineStageFlagBits2::eTransfer;
        // Limits the native barrier to the entry's own level and first layer, so the other levels
        // keep their layouts.
        const VideoCore::SubresourceRange level_range{{entry.level, 0}, {1, 1}};
        runtime.Transit(&image, resolve ? DstLayout : SrcLayout, Stage,
                        resolve ? vk::AccessFlagBits2::eTransferWrite
                                : vk::AccessFlagBits2::eTransferRead,
                        level_range);
        runtime.FlushBarriers();
        Transition(entry, image.aspect_mask, resolve ? SrcLayout : DstLayout, Stage,
                   resolve ? vk::AccessFlagBits2::eTransferRead
                           : vk::AccessFlagBits2::eTransferWrite);

        // Size of the native image at the entry's level, halved per level and held at 1 or more. A
        // width of 1280 at level 3 gives 160, while a height of 5 at level 3 would shift to 0 and
        // becomes 1, since a blit region of zero size copies nothing.
        const auto at_level = [&entry](u32 size) {
            return static_cast<s32>(std::max<u32>(1, size >> entry.level));
        };
        const vk::Offset3D native_end{at_level(info.size.width), at_level(info.size.height), 1};
        const vk::Offset3D proxy_end{static_cast<s32>(proxy_extent.width),
                                     static_cast<s32>(proxy_extent.height), 1};
        const vk::Offset3D& source_end = resolve ? proxy_end : native_end;
        const vk::Offset3D& destination_end = resolve ? native_end : proxy_end;
        // The proxy holds just this one level as its level 0, so only the native side of the blit
        // uses the entry's level number.
        const u32 source_level = resolve ? 0 : entry.level;
        const u32 destination_level = resolve ? entry.level : 0;
        // A whole level onto a whole level, one blit per aspect.
        for (const vk::ImageAspectFlagBits aspect :
             {vk::ImageAspectFlagBits::eColor, vk::ImageAspectFlagBits::eDepth,
              vk::ImageAspectFlagBits::eStencil}) {
            // Skips aspects the image lacks: a colour image gets one blit, a depth-stencil image
            // two.
            if (!(image.aspect_mask & aspect)) {
                continue;
            }
            const vk::ImageBlit region{{aspect, source_level, 0, 1},
                                       {vk::Offset3D{}, source_end},
                                       {aspect, destination_level, 0, 1},
                                       {vk::Offset3D{}, destination_end}};
            // Captured by value, because the command may run on the recorder thread after this
            // function has returned and its locals are gone.
            scheduler.Record([source, destination, region](vk::CommandBuffer cmdbuf) {
                cmdbuf.blitImage(source, SrcLayout, destination, DstLayout, region,
                                 vk::Filter::eNearest);
            });
        }
    }
    // Only a fill brings the proxy up to date from the native image. A resolve reads the proxy and
    // leaves this flag as it was.
    if (!resolve) {
        entry.current = true;
    }
    entry.dirty = false;
    copying = false;
}

// Builds temporary views, picks the pipeline and records one ResampleDraw. The caller must already
// have put the source into the sampled layout and the destination into the depth attachment
// layout. The extent is that of the destination.
void SceneTargets::Resample(vk::Image source, vk::Image destination,
                            const VideoCore::Image& image, vk::Extent2D extent) {
    const vk::Device device = instance.GetDevice();
    // Taken from the native image but used for the views of both images and for the pipeline, so
    // the proxy must have been created with the same depth format.
    const vk::Format format = image.backing->image.CreateInfo().format;
    const bool stencil = static_cast<bool>(image.aspect_mask & vk::ImageAspectFlagBits::eStencil);
    const auto make_view = [&](vk::Image of, vk::ImageAspectFlags aspect,
                               vk::ImageUsageFlags usage) {
        // Narrows each view to the one usage it serves. Without it a view takes on the full usage
        // of its image.
        const vk::ImageViewUsageCreateInfo usage_info{usage};
        auto [result, view] = device.createImageViewUnique(
            vk::ImageViewCreateInfo{{},
                                    of,
                                    vk::ImageViewType::e2D,
                                    format,
                                    {},
                                    vk::ImageSubresourceRange{aspect, 0, 1, 0, 1},
                                    &usage_info});
        Check(result);
        // The explicit move is needed: a structured binding is not moved implicitly on return, and
        // the unique handle cannot be copied.
        return std::move(view);
    };
    // A view that is sampled through a descriptor may select depth or stencil but not both, so the
    // source needs one view per aspect. The attachment view takes both at once.
    std::array views{
        make_view(source, vk::ImageAspectFlagBits::eDepth, vk::ImageUsageFlagBits::eSampled),
        stencil ? make_view(source, vk::ImageAspectFlagBits::eStencil,
                            vk::ImageUsageFlagBits::eSampled)
                : vk::UniqueImageView{},
        make_view(destination, image.aspect_mask, vk::ImageUsageFlagBits::eDepthStencilAttachment),
    };
    // Copies the raw handles out of the unique views before these are moved into the pending
    // operation. Building it after the move would pick up null handles.
    const ResampleDraw draw{
        .target = *views[2],
        .bits_mode = stencil && !stencil_export_module,
        .width = extent.width,
        .height = extent.height,
        .has_stencil = stencil,
        .depth_view = *views[0],
        .stencil_view = *views[1],
        .pipeline_layout = *pipeline_layout,
        .pipeline = ResamplePipeline(format, stencil),
    };
    // The views go once the GPU has passed the draw.
    scheduler.PushPendingOperation([views = std::move(views)]() mutable { views = {}; });
    scheduler.Record(draw);
    // The draw bound its own pipeline, viewport, scissor and stencil state.
    scheduler.CurrentDynamicState().dirty = DynamicState::AllDirty;
}

// Pipelines are made on first use and kept per format and stencil flag. The stencil method needs
// no place in the key, because CreateResampleResources settles it once. The handle is returned by
// value, so later growth of the list does not affect callers.
vk::Pipeline SceneTargets::ResamplePipeline(vk::Format format, bool stencil) {
    for (const Pipeline& made : pipelines) {
        if (made.format == format && made.stencil == stencil) {
            return *made.pipeline;
        }
    }
    const bool bits_way = stencil && !stencil_export_module;
    const vk::ShaderModule fragment =
        !stencil ? *depth_module : (bits_way ? *stencil_bits_module : *stencil_export_module);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, *vertex_module,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    // There are no colour attachments. The formats must match the attachments ResampleDraw begins
    // rendering with, so the stencil format stays undefined when no stencil attachment is passed.
    const vk::PipelineRenderingCreateInfo rendering{
        0, 0, nullptr, format, stencil ? format : vk::Format::eUndefined};
    const vk::PipelineMultisampleStateCreateInfo multisample{
        {}, vk::SampleCountFlagBits::e1, false, 0.0f, nullptr, false, false};
    // All three outcomes replace the stored value, and the compare passes everywhere, so the old
    // stencil has no influence. The mask and reference given here hold for the export way; the
    // bits way overrides both before each draw.
    const vk::StencilOpState stencil_ops{vk::StencilOp::eReplace, vk::StencilOp::eReplace,
                                         vk::StencilOp::eReplace, vk::CompareOp::eAlways,
                                         0xFF,                    0xFF,
                                         0};
    // The depth test stays on although it rejects nothing, because Vulkan writes no depth while
    // the test is disabled.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{{},
                                                                true,
                                                                true,
                                                                vk::CompareOp::eAlways,
                                                                false,
                                                                stencil,
                                                                stencil_ops,
                                                                stencil_ops,
                                                                0.0f,
                                                                0.0f};
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, false, vk::LogicOp::eClear, 0, nullptr, {0.0f, 0.0f, 0.0f, 0.0f}};
    // The order matters: the first two are dynamic in each pipeline, and the stencil pair is cut
    // off by the count below unless the bits way sets it per draw.
    constexpr std::array dynamic_states{
        vk::DynamicState::eViewportWithCount, vk::DynamicState::eScissorWithCount,
        vk::DynamicState::eStencilWriteMask, vk::DynamicState::eStencilReference};
    auto [result, pipeline] = CreateFullscreenPipeline(
        instance.GetDevice(),
        {.stages = stages,
         .rendering = &rendering,
         .multisample = &multisample,
         .depth_stencil = &depth_stencil,
         .color_blend = &color_blend,
         .dynamic_states = std::span{dynamic_states}.first(bits_way ? 4 : 2),
         .layout = *pipeline_layout});
    Check(result);
    return *pipelines.emplace_back(format, stencil, std::move(pipeline)).pipeline;
}

// Has to run before the first Resample, which relies on these modules and the layout.
void SceneTargets::CreateResampleResources() {
    const vk::Device device = instance.GetDevice();
    vertex_module = vk::UniqueShaderModule{CompileSPV(fullscreen_vert, device), device};
    depth_module = vk::UniqueShaderModule{CompileSPV(scene_depth_resample_frag, device), device};
    // Exactly one of the two stencil modules is created. Resample and ResamplePipeline later test
    // whether the export module is null to tell which way is in use.
    if (instance.IsShaderStencilExportSupported() && !stencil_bits) {
        stencil_export_module =
            vk::UniqueShaderModule{CompileSPV(scene_stencil_export_resample_frag, device), device};
    } else {
        stencil_bits_module =
            vk::UniqueShaderModule{CompileSPV(scene_stencil_bits_resample_frag, device), device};
    }

    // Both bindings exist even for formats without stencil, so one layout serves every pipeline.
    // Such draws push only binding 0.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
    };
    // With push descriptors the views are written straight into the command buffer, so no
    // descriptor pool or set has to outlive the draw.
    auto [set_result, set] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    Check(set_result);
    set_layout = std::move(set);

    // Holds the stencil bit of the current draw. Only the bits way pushes it.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0, sizeof(u32)};
    const vk::DescriptorSetLayout layouts[] = {*set_layout};
    auto [layout_result, layout] =
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, layouts, push_range});
    Check(layout_result);
    pipeline_layout = std::move(layout);
}

} // namespace Vulkan
