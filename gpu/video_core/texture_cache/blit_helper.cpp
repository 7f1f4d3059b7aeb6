/*
 * Turns each image copy into one draw. Both public copies take the same path: make a source and a
 * destination view, hand the pair over for deferred destruction, describe the attachment in a
 * RenderState and pass it to Draw, which records the commands and looks up the pipeline. Shaders
 * and layouts are made once in the constructor, pipelines on first use, kept in one list for
 * colour and one for depth. The key does not tell the two kinds apart, so the list and the depth
 * flag given to Draw have to agree.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/host_shaders/color_to_ms_depth_frag.h"
#include "video_core/host_shaders/fullscreen_vert.h"
#include "video_core/host_shaders/ms_to_ms_frag.h"
#include "video_core/host_shaders/single_to_ms_frag.h"
#include "video_core/renderer_vulkan/vk_fullscreen_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/blit_helper.h"

namespace VideoCore {

namespace {

// The cast works because each Vulkan sample-count bit has the count as its value: 4 becomes e4.
// Zero, counts that are no power of two, and 32 or 64 end in the unreachable branch.
vk::SampleCountFlagBits ToSampleCount(u32 count) {
    switch (count) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return static_cast<vk::SampleCountFlagBits>(count);
    default:
        UNREACHABLE_MSG("Unknown samples count = {}", count);
    }
}

// Two image views that live as long as this object. The deferred destruction
// holds one: whether the scheduler runs it or drops it unrun at shutdown,
// the views are freed.
class ViewPair {
public:
    ViewPair(vk::Device device_, vk::ImageView first, vk::ImageView second)
        : device{device_}, views{first, second} {}
    // Image views are plain handles, so copying them does not empty the source. Clearing the
    // source's array keeps its destructor from destroying views that now belong to the new object.
    ViewPair(ViewPair&& other) noexcept : device{other.device}, views{other.views} {
        other.views = {};
    }
    ViewPair& operator=(ViewPair&&) = delete;
    ~ViewPair() {
        Destroy();
    }

    void Destroy() {
        // Each handle is nulled once destroyed, so the destructor that follows an explicit Destroy
        // does nothing more.
        for (vk::ImageView& view : views) {
            if (view) {
                device.destroyImageView(view);
                view = nullptr;
            }
        }
    }

private:
    vk::Device device;
    std::array<vk::ImageView, 2> views;
};

} // namespace

BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    const vk::Device device = instance.GetDevice();
    fullscreen_vs = Vulkan::CompileSPV(fullscreen_vert, device);
    color_to_ms_depth_fs = Vulkan::CompileSPV(color_to_ms_depth_frag, device);
    ms_to_ms_fs = Vulkan::CompileSPV(ms_to_ms_frag, device);
    single_to_ms_fs = Vulkan::CompileSPV(single_to_ms_frag, device);

    // One sampled image at binding 0, visible to the fragment stage, is all the pipelines take. It
    // has to match the descriptor write in Draw.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, 1, &binding};
    auto [set_result, set_layout] = device.createDescriptorSetLayoutUnique(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", vk::to_string(set_result));
    // A structured binding is not moved from implicitly, and the unique handle cannot be copied,
    // hence the explicit move.
    texture_set_layout = std::move(set_layout);

    const vk::DescriptorSetLayout layouts[] = {*texture_set_layout};
    auto [layout_result, layout] =
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, layouts});
    ASSERT_MSG(layout_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", vk::to_string(layout_result));
    pipeline_layout = std::move(layout);
    Vulkan::SetObjectName(device, *pipeline_layout, "Single texture pipeline layout");
}

BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    // The modules are plain handles, unlike the Unique members, so they have to be destroyed by
    // hand. Vulkan allows this while pipelines built from them still exist.
    for (const vk::ShaderModule module :
         {fullscreen_vs, color_to_ms_depth_fs, ms_to_ms_fs, single_to_ms_fs}) {
        device.destroyShaderModule(module);
    }
    // The members then free the copy pipelines, the depth pipelines and both layouts.
}

// Bakes in what the key holds: the sample count, the attachment format and, for colour, which
// fragment shader reads the source. With `depth` set the shader choice ignores src_msaa.
vk::UniquePipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, bool depth) {
    const vk::ShaderModule fragment =
        depth ? color_to_ms_depth_fs : (key.src_msaa ? ms_to_ms_fs : single_to_ms_fs);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fullscreen_vs,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    // The sample-rate shaders read the sample index, which makes them run
    // per sample without sample shading in the state.
    const vk::PipelineMultisampleStateCreateInfo multisample{
        {}, ToSampleCount(key.num_samples), false, 0.0f, nullptr, false, false};
    // Vulkan writes depth only while the depth test is enabled, so a depth pipeline turns on both
    // and uses eAlways to let each fragment through.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, depth, depth, vk::CompareOp::eAlways, false, false};
    const vk::PipelineColorBlendAttachmentState blend{
        false,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    // The number of blend states has to equal the number of colour attachments in the rendering
    // info below: none for depth, one for colour.
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, false, vk::LogicOp::eCopy, depth ? 0u : 1u, depth ? nullptr : &blend};
    // Viewport and scissor stay dynamic, so the image size is not part of the key and one pipeline
    // serves all sizes.
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    // Dynamic rendering has no render pass object, so the pipeline names its attachment format
    // here, and that must equal the format of the view drawn to.
    const vk::PipelineRenderingCreateInfo rendering{
        0,
        depth ? 0u : 1u,
        depth ? nullptr : &key.attachment_format,
        depth ? key.attachment_format : vk::Format::eUndefined,
        vk::Format::eUndefined};
    const vk::Device device = instance.GetDevice();
    auto [result, pipeline] = Vulkan::CreateFullscreenPipeline(
        device, {.stages = stages,
                 .rendering = &rendering,
                 .multisample = &multisample,
                 .depth_stencil = &depth_stencil,
                 .color_blend = &color_blend,
                 .dynamic_states = dynamic_states,
                 .layout = *pipeline_layout});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               vk::to_string(result));
    if (depth) {
        Vulkan::SetObjectName(device, *pipeline, "Color to MS Depth {}", key.num_samples);
    } else {
        Vulkan::SetObjectName(device, *pipeline, "Non MS Image to MS Image {}", key.num_samples);
    }
    return std::move(pipeline);
}

// Linear search over all three key fields. Copies to 4 samples in one format, once from a
// single-sampled and once from a multisampled source, therefore make two pipelines. The raw handle
// returned stays valid when the vector grows, because growth moves only the owning wrappers.
vk::Pipeline BlitHelper::FindOrCreate(PipelineCache& cache, const MsPipelineKey& key, bool depth) {
    const auto found =
        std::ranges::find_if(cache, [&key](const auto& entry) { return entry.first == key; });
    if (found != cache.end()) {
        return *found->second;
    }
    return *cache.emplace_back(key, CreatePipeline(key, depth)).second;
}

vk::ImageView BlitHelper::MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                                   vk::ImageUsageFlags usage, u32 layer) {
    // Without this structure the view would inherit every usage of the image, and its format would
    // have to support them all. Naming the one usage needed lets `format` differ from the image's
    // own format more freely.
    const vk::ImageViewUsageCreateInfo usage_info{usage};
    const vk::ImageViewCreateInfo info{{},
                                       image,
                                       vk::ImageViewType::e2D,
                                       format,
                                       {},
                                       vk::ImageSubresourceRange{aspect, 0, 1, layer, 1},
                                       &usage_info};
    const auto [result, view] = instance.GetDevice().createImageView(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               vk::to_string(result));
    return view;
}

// The closure takes over both views, so callers must not destroy them. It is mutable because
// Destroy nulls the handles, and move-only because ViewPair is, so it could not be stored in a
// std::function.
void BlitHelper::DestroyLater(vk::ImageView first, vk::ImageView second) {
    scheduler.PushPendingOperation(
        [views = ViewPair{instance.GetDevice(), first, second}]() mutable { views.Destroy(); });
}

void BlitHelper::Draw(Vulkan::RenderState& state, vk::ImageView source, PipelineCache& cache,
                      const MsPipelineKey& key, bool depth, u32 width, u32 height) {
    // The state keeps the size in 16 bits, so neither side may exceed 65535.
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.layers = 1;
    scheduler.BeginRendering(state);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{nullptr, source,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{nullptr, 0, 0, 1, vk::DescriptorType::eSampledImage,
                                       &image_info};
    // The descriptor is recorded into the command buffer itself, so no set has to be allocated or
    // kept alive. Pushing before the bind works because the pipelines are created with this same
    // layout.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, FindOrCreate(cache, key, depth));
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    // Three vertices make the single triangle; no vertex buffer is bound for it.
    cmdbuf.draw(3, 1, 0, 0);
    scheduler.EndRendering();
    // The next draw of the rasterizer sets its own viewport, scissor and the rest.
    scheduler.CurrentDynamicState().dirty = Vulkan::DynamicState::AllDirty;
}

void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                                     bool src_msaa, vk::Image source, vk::Image dest, u32 layer) {
    const vk::ImageView src_view = MakeView(source, format, vk::ImageAspectFlagBits::eColor,
                                            vk::ImageUsageFlagBits::eSampled, layer);
    const vk::ImageView dst_view = MakeView(dest, format, vk::ImageAspectFlagBits::eColor,
                                            vk::ImageUsageFlagBits::eColorAttachment, layer);
    // Ownership passes on here, yet the handles stay usable below, since destruction waits for the
    // GPU to pass this work.
    DestroyLater(src_view, dst_view);

    Vulkan::RenderState state{};
    state.color_attachments[0].image_view = dst_view;
    state.color_attachments[0].image_layout =
        static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal);
    state.color_attachments[0].clear = 1;
    state.num_color_attachments = 1;
    // The key's format is the one dst_view was made with, as the pipeline requires. A
    // single-sampled source copied to 4 samples gives the key {4, format, false}.
    Draw(state, src_view, copy_pipelines, {num_samples, format, src_msaa}, false, width, height);
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image source, vk::Image dest) {
    const vk::ImageView src_view = MakeView(source, src_format, vk::ImageAspectFlagBits::eColor,
                                            vk::ImageUsageFlagBits::eSampled, 0);
    const vk::ImageView dst_view =
        MakeView(dest, dst_format, vk::ImageAspectFlagBits::eDepth,
                 vk::ImageUsageFlagBits::eDepthStencilAttachment, 0);
    DestroyLater(src_view, dst_view);

    Vulkan::RenderState state{};
    state.depth_stencil_view = dst_view;
    state.depth_stencil_layout = static_cast<u32>(vk::ImageLayout::eDepthStencilAttachmentOptimal);
    state.depth_clear_value = 0.0f;
    state.has_depth = true;
    // Earlier depth contents are not kept: the load clears them to 0.0, then the always-passing
    // test lets the triangle write its values.
    state.depth_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
    // src_msaa is fixed at false, so the depth list holds one pipeline per sample count and
    // format.
    Draw(state, src_view, depth_pipelines, {num_samples, dst_format, false}, true, width, height);
}

} // namespace VideoCore
