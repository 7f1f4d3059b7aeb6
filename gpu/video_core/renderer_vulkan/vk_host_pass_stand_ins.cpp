/*
 * Carries a picture into a presentable frame with one full-screen draw. FsrPass does no work and
 * hands its input view on, so any change of size happens when PostProcessingPass samples that view
 * into the frame. PostProcessingPass::Create must run before Render, as it makes the sampler,
 * layouts and pipeline that Render binds; the destructor releases them. Render expects both images
 * in fixed layouts and leaves the frame in the general layout.
 */
#include <array>

#include "common/assert.h"
#include "video_core/host_shaders/frame_copy_frag.h"
#include "video_core/host_shaders/fullscreen_vert.h"
#include "video_core/renderer_vulkan/vk_host_pass_stand_ins.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan::HostPasses {

// Makes nothing, so FsrPass has no device objects to release.
void FsrPass::Create(vk::Device /*device*/, MemoryAllocator* /*allocator*/, u32 /*image_count*/) {}

// Records no commands. The result is the input view itself, with its own size, layout and
// lifetime, so callers must not assume that it has the requested output size.
vk::ImageView FsrPass::Render(vk::CommandBuffer /*cmd*/, vk::ImageView input,
                              vk::Extent2D /*input_size*/, vk::Extent2D /*output_size*/,
                              Settings /*settings*/, bool /*hdr*/) {
    return input;
}

// A pass whose Create never ran has a null device and owns nothing. Otherwise the GPU must be done
// with every command buffer that Render recorded into, as nothing here waits for it.
PostProcessingPass::~PostProcessingPass() {
    if (!device) {
        return;
    }
    device.destroySampler(sampler);
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(descriptor_set_layout);
}

// Builds the objects in order of dependency: set layout, pipeline layout, pipeline, then sampler.
// `format` must be the format of the frame views later given to Render, because the pipeline is
// tied to it. Each failed creation is reported through an assertion rather than a return value.
void PostProcessingPass::Create(vk::Device device_, vk::Format format) {
    device = device_;
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // The push descriptor flag lets Render write the input view into the command buffer directly,
    // so no descriptor set has to be kept per frame in flight.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, 1, &binding};
    auto [set_result, set_layout] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create post-processing descriptor set layout", vk::to_string(set_result));
    descriptor_set_layout = set_layout;

    auto [layout_result, layout] =
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, descriptor_set_layout});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create post-processing pipeline layout", vk::to_string(layout_result));
    pipeline_layout = layout;

    const vk::ShaderModule vertex = CompileSPV(fullscreen_vert, device);
    const vk::ShaderModule fragment = CompileSPV(frame_copy_frag, device);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    // Left empty on purpose of the draw: no vertex buffer is bound, so the vertex shader has to
    // produce positions from the vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // Counts only, as the viewport and scissor are dynamic. The same pipeline then fits frames of
    // any size, and a resize needs no rebuild.
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.lineWidth = 1.0f;
    // The default is one sample per pixel, so the frame image must be single-sampled.
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    // Blending stays disabled by default, so the shader's output replaces the pixel. The write
    // mask does have to be set, because its default is empty and nothing would be written.
    vk::PipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                           vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo color_blend{{}, false, vk::LogicOp::eCopy, blend};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Takes the place of a render pass: it declares one colour attachment, matching the single
    // attachment that Render begins with.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    vk::GraphicsPipelineCreateInfo info{};
    info.setStages(stages)
        .setPVertexInputState(&vertex_input)
        .setPInputAssemblyState(&input_assembly)
        .setPViewportState(&viewport)
        .setPRasterizationState(&rasterization)
        .setPMultisampleState(&multisample)
        .setPColorBlendState(&color_blend)
        .setPDynamicState(&dynamic)
        .setLayout(pipeline_layout)
        .setPNext(&rendering);
    auto [pipeline_result, created] = device.createGraphicsPipeline(nullptr, info);
    // The modules are needed only while the pipeline is being created. They are destroyed before
    // the result is checked, so they are released on failure too.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);
    ASSERT_MSG(pipeline_result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create post-processing pipeline", vk::to_string(pipeline_result));
    pipeline = created;

    // Linear filtering smooths the picture when the input and the frame differ in size, and
    // clamping avoids bleeding from the opposite edge.
    vk::SamplerCreateInfo sampler_info{};
    sampler_info.magFilter = vk::Filter::eLinear;
    sampler_info.minFilter = vk::Filter::eLinear;
    sampler_info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    auto [sampler_result, created_sampler] = device.createSampler(sampler_info);
    ASSERT_MSG(sampler_result == vk::Result::eSuccess, "Failed to {}: vk::Result={}",
               "create post-processing sampler", vk::to_string(sampler_result));
    sampler = created_sampler;
}

// Expects the input in SHADER_READ_ONLY_OPTIMAL and the frame image in COLOR_ATTACHMENT_OPTIMAL,
// with earlier writes to both already synchronised, since no barrier is recorded before the draw.
// Must be called outside a rendering scope.
void PostProcessingPass::Render(vk::CommandBuffer cmd, vk::ImageView input,
                                vk::Extent2D /*input_size*/, Frame& frame,
                                Settings /*settings*/) {
    const vk::Extent2D extent{frame.width, frame.height};
    // The old contents are discarded instead of loaded. Without blending nothing reads them, but
    // the draw has to cover the whole frame, or the uncovered pixels would be undefined.
    const vk::RenderingAttachmentInfo attachment{frame.image_view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eDontCare,
                                                 vk::AttachmentStoreOp::eStore};
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, attachment});
    const vk::DescriptorImageInfo image_info{sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{nullptr, 0, 0, 1,
                                       vk::DescriptorType::eCombinedImageSampler, &image_info};
    // The layout is passed explicitly, so the descriptor can be pushed before the pipeline is
    // bound; the pipeline was created with that same layout.
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0, write);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    // Covers the whole frame whatever the input size, so the input is fitted to the frame and its
    // aspect ratio is not considered here.
    cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(extent.width),
                                    static_cast<float>(extent.height), 0.0f, 1.0f});
    cmd.setScissor(0, vk::Rect2D{{0, 0}, extent});
    // Three vertices make one triangle, which leaves no diagonal seam across the picture as two
    // triangles would.
    cmd.draw(3, 1, 0, 0);
    cmd.endRendering();

    // Makes the colour writes visible to whatever uses the frame next. The destination scope is
    // broad, all stages with memory reads and writes, because the next use is not known here.
    // Later users must name the general layout as the old one.
    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        frame.image,
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

} // namespace Vulkan::HostPasses
