/*
 * Draws the picture into a presenter frame with one full-screen triangle. Create builds the
 * objects that each later Render binds, so it has to run first; they live in the pass and no
 * Render changes them. Render takes the input view, sampler and settings straight into the command
 * buffer through push descriptors and push constants, so nothing has to be allocated or kept per
 * frame. It then draws and ends by moving the frame image to a layout in which a later fragment
 * shader can read it.
 */
#include <array>
#include <cstdint>

#include "common/assert.h"
#include "video_core/host_shaders/fullscreen_vert.h"
#include "video_core/host_shaders/post_process_frag.h"
#include "video_core/renderer_vulkan/host_passes/host_marker.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_check.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan::HostPasses {

// The pipeline depends on the layouts, so the set layout comes first, then the pipeline layout,
// then the pipeline. The sampler depends on none of them and could be made at any point.
void PostProcessingPass::Create(vk::Device device, vk::Format format) {
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // The push-descriptor flag lets Render write the binding with pushDescriptorSetKHR. Without it
    // a descriptor pool and allocated sets would be needed.
    descriptor_set_layout =
        Check(device.createDescriptorSetLayoutUnique(
                  {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding}),
              "create pp descriptor set layout");

    // The vertex stage is the renderer's shared full-screen triangle.
    const vk::ShaderModule vertex = CompileSPV(fullscreen_vert, device);
    SetObjectName(device, vertex, "fs_tri.vert");
    const vk::ShaderModule fragment = CompileSPV(post_process_frag, device);
    SetObjectName(device, fragment, "post_process.frag");
    ASSERT(vertex && fragment);

    // Stage, offset and size must agree with the pushConstants call in Render. Both use
    // sizeof(Settings), so they grow together, but the fragment shader's constant block has to be
    // changed by hand.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    pipeline_layout = Check(device.createPipelineLayoutUnique({{}, set_layout, push_range}),
                            "create pp pipeline layout");

    // The create info below keeps pointers to this array and to the other local state structs, so
    // they must all stay alive until the pipeline has been created.
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    // No vertex buffers are bound: the vertex shader has to work out the three corners from the
    // vertex index alone.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // Viewport and scissor are dynamic states, so these 1x1 values are ignored and only their
    // count of one matters. Render must set both before it draws.
    const vk::Viewport static_viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D static_scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport{{}, static_viewport, static_scissor};
    // Back faces are culled and clockwise is the front, so the shared triangle must come out
    // clockwise on screen or nothing is drawn.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 false,
                                                                 false,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eBack,
                                                                 vk::FrontFace::eClockwise,
                                                                 false,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{
        {}, vk::SampleCountFlagBits::e1, false};
    // With blending off the factors are not used: the shader's colour replaces the target's, alpha
    // included, as the mask has all four channels.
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
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, false, vk::LogicOp::eCopy, blend, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // The pipeline is for dynamic rendering, with no render pass object. The format given here
    // must match that of the frame views Render draws to.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    const vk::GraphicsPipelineCreateInfo info{{},
                                              stages,
                                              &vertex_input,
                                              &input_assembly,
                                              nullptr,
                                              &viewport,
                                              &rasterization,
                                              &multisample,
                                              nullptr,
                                              &color_blend,
                                              &dynamic,
                                              *pipeline_layout,
                                              nullptr,
                                              0,
                                              nullptr,
                                              0,
                                              &rendering};
    pipeline =
        Check(device.createGraphicsPipelineUnique(nullptr, info), "create post process pipeline");

    // A finished pipeline no longer needs its shader modules. They are plain handles, not Unique
    // ones, so they have to be destroyed by hand.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);

    // Clamping keeps the linear filter from blending in the opposite edge of the picture at the
    // borders.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge};
    sampler = Check(device.createSamplerUnique(sampler_info), "create pp sampler");
}

void PostProcessingPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D,
                                Vulkan::Frame& frame, Settings settings) {
    // Being a named local, the marker stays open until the function returns, so its label covers
    // the final barrier too.
    const HostMarker marker{cmd, "Host/Post processing"};
    const vk::Extent2D extent{frame.width, frame.height};

    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline);
    cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<f32>(extent.width),
                                    static_cast<f32>(extent.height), 0.0f, 1.0f});
    cmd.setScissor(0, vk::Rect2D{{0, 0}, extent});

    const vk::DescriptorImageInfo image_info{*sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{
        {}, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_info};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(settings),
                      &settings);

    // The old contents are dropped by the clear, so nothing from an earlier use of this frame can
    // show through. The store is needed because the image is read after this pass.
    const vk::RenderingAttachmentInfo attachment{
        frame.image_view,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ResolveModeFlagBits::eNone,
        {},
        vk::ImageLayout::eUndefined,
        vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}}}};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, attachment});
    cmd.draw(3, 1, 0, 0);
    cmd.endRendering();

    // Recorded after endRendering, since a layout change is not allowed while rendering is active.
    // It makes the colour writes visible to fragment shader reads only; a reader in another stage
    // would need a barrier of its own.
    const vk::ImageMemoryBarrier2 to_general{
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::PipelineStageFlagBits2::eFragmentShader,
        vk::AccessFlagBits2::eShaderRead,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        frame.image,
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
}

} // namespace Vulkan::HostPasses
