// One guest shader program, found by its 64-bit hash, and the host modules
// compiled for it: one per specialization (permutation) the draws have asked
// for so far. Owned by the pipeline cache's program map.
#pragma once

#include <memory>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

namespace Vulkan {

struct AsyncShaderCompilation;

// A stage's identity inside pipeline keys: the program hash mixed with the
// permutation number.
constexpr u64 PermutationHash(u64 hash, u64 permutation) {
    return hash ^ ((hash << 12) + (hash >> 4) + 0x9E3779B9 + permutation);
}

struct Program {
    struct Module {
        vk::ShaderModule module; // destroyed by the pipeline cache, not here
        Shader::StageSpecialization spec;
    };

    explicit Program(Shader::Info info_) : info{std::move(info_)} {}

    // The first translation's description; returned for every permutation
    // on the command thread.
    Shader::Info info;
    // Permutation i is modules[i]. Grows only, under the programs lock.
    boost::container::small_vector<Module, 8> modules;
    u64 last_hit{}; // tried first on the next look-up
    // What draw-preparation workers copy from; absent until published.
    std::unique_ptr<Shader::Info> published_info;
    // The compilation in flight for this program, if any.
    std::shared_ptr<AsyncShaderCompilation> pending;
    bool async_failed{}; // the first module failed: never compiled again
    std::vector<Shader::StageSpecialization> failed_specs; // never compiled again
};

// Runs the shader-resource-table walker of `info` on its prepared flat buffer
// (PrepareFlatBuf). A walker load through an unreadable guest pointer reads 0
// (the walker fault handler recovers it): false when that happened on this
// run, with every other word written. True without a walker.
bool WalkSrtGuarded(Shader::Info& info);

} // namespace Vulkan
