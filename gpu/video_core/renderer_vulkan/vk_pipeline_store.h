// What the pipeline cache hands to the on-disk pipeline store. Until the
// store exists nothing is saved: these calls do nothing.
#pragma once

#include <optional>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"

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

} // namespace Vulkan
