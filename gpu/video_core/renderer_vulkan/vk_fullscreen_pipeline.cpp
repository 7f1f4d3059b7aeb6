/*
 * Builds a graphics pipeline from the states shared by passes that draw one covering triangle and
 * the states the caller passes in. The create structures are locals that point at each other and
 * at the caller's data, so all of it has to stay alive until the creation call returns.
 */
#include "video_core/renderer_vulkan/vk_fullscreen_pipeline.h"

namespace Vulkan {

vk::ResultValue<vk::UniquePipeline> CreateFullscreenPipeline(vk::Device device,
                                                             const FullscreenPipelineInfo& info) {
    // No bindings or attributes, so the vertex shader has to produce positions without vertex
    // buffers, for example from the vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // Counts of zero: viewports and scissors come with their counts at draw time.
    const vk::PipelineViewportStateCreateInfo viewport{};
    // With culling off the winding of the triangle does not matter. Depth bias is disabled, which
    // leaves its three factors unused, and the line width is 1.0 because other values need the
    // wideLines feature.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 false,
                                                                 false,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eNone,
                                                                 vk::FrontFace::eCounterClockwise,
                                                                 false,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, info.dynamic_states};
    // The render pass is null and info.rendering goes in as pNext, which makes this a pipeline for
    // dynamic rendering: the attachment formats come from that structure. The first null is the
    // tessellation state, which a triangle list does not need.
    const vk::GraphicsPipelineCreateInfo create{{},
                                                info.stages,
                                                &vertex_input,
                                                &input_assembly,
                                                nullptr,
                                                &viewport,
                                                &rasterization,
                                                info.multisample,
                                                info.depth_stencil,
                                                info.color_blend,
                                                &dynamic,
                                                info.layout,
                                                nullptr,
                                                0,
                                                nullptr,
                                                0,
                                                info.rendering};
    return device.createGraphicsPipelineUnique(nullptr, create);
}

} // namespace Vulkan
