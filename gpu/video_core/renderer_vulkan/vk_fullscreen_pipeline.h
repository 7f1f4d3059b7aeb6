// Graphics pipelines of the renderer's own passes that draw one triangle
// covering the viewport: no vertex input, a triangle list, viewport and
// scissor given with their counts at draw time, filled without culling.
#pragma once

#include <span>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// What differs between such passes; the states are the caller's and only
// read during the call.
struct FullscreenPipelineInfo {
    std::span<const vk::PipelineShaderStageCreateInfo> stages;
    const vk::PipelineRenderingCreateInfo* rendering;
    const vk::PipelineMultisampleStateCreateInfo* multisample;
    const vk::PipelineDepthStencilStateCreateInfo* depth_stencil;
    const vk::PipelineColorBlendStateCreateInfo* color_blend;
    // VIEWPORT_WITH_COUNT and SCISSOR_WITH_COUNT among them.
    std::span<const vk::DynamicState> dynamic_states;
    vk::PipelineLayout layout;
};

// Creates the pipeline without a pipeline cache; the caller checks the result.
vk::ResultValue<vk::UniquePipeline> CreateFullscreenPipeline(vk::Device device,
                                                             const FullscreenPipelineInfo& info);

} // namespace Vulkan
