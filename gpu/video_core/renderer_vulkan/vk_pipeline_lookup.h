// The record of one graphics pipeline built on a compile worker: a copy of
// the draw's selection whose stage descriptions are private copies over
// copied user data, so the build reads nothing the recording thread changes.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

struct AsyncGraphicsCompilation {
    std::future<std::shared_ptr<AsyncGraphicsCompilation>> future; // of the build task
    bool queued{};
    bool failed{};
    std::string error;
    // Its `regs` is null and its `infos` point at `private_infos`.
    PipelineSelection selection{};
    std::array<std::unique_ptr<Shader::Info>, NumStages> private_infos;
    std::array<std::vector<u32>, NumStages> user_data;
    std::array<Shader::Gcn::FetchShaderSnapshot, NumStages> fetch_snapshots;
    // The programs' own descriptions, which the published pipeline points at.
    std::array<const Shader::Info*, NumStages> infos{};
    GraphicsPipeline::SerializationSupport sdata;
    std::unique_ptr<GraphicsPipeline> pipeline;
    bool failure_logged{};
};

} // namespace Vulkan
