// What the pipeline cache hands to the on-disk pipeline store and what it
// uses of the store's pipeline creation. Until the store exists nothing is
// saved and graphics pipelines are always compiled.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

namespace Shader {
struct Info;
struct StageSpecialization;
} // namespace Shader

namespace Vulkan {

// Saves a module's SPIR-V words under its shader hash and permutation.
inline void RegisterShaderBinary(std::vector<u32>&& /*spirv*/, u64 /*hash*/,
                                 u64 /*permutation*/) {}

// Saves what a module was compiled from under its permutation hash.
inline void RegisterShaderMeta(const Shader::Info& /*info*/,
                               const std::optional<Shader::Gcn::FetchShaderData>& /*fetch*/,
                               const Shader::StageSpecialization& /*specialization*/,
                               u64 /*permutation_hash*/, u64 /*permutation*/) {}

// Saves what a first build computed beside the key.
inline void RegisterPipelineData(const GraphicsPipelineKey& /*key*/, u64 /*key_hash*/,
                                 GraphicsPipeline::SerializationSupport& /*serialization*/) {}
inline void RegisterPipelineData(const ComputePipelineKey& /*key*/,
                                 ComputePipeline::SerializationSupport& /*serialization*/) {}

// "<cache>/<game serial>/pipeline-binaries". The serial comes from the game's
// files, so one that is empty or holds anything but [A-Za-z0-9_-] gives no
// directory (an empty path), with one warning per process.
std::filesystem::path PipelineBinaryDirectory();

// Creates a graphics pipeline; pipeline binaries under `binary_dir` are not
// used yet, so it is compiled with `cache`. The driver's time is added to
// g_zyrn_pipeline_driver_ns.
vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache cache, const vk::GraphicsPipelineCreateInfo& create_info,
    const GraphicsPipelineKey& key, const VkPipelineBinaryKeyKHR& global_key,
    const std::filesystem::path& binary_dir);

} // namespace Vulkan
