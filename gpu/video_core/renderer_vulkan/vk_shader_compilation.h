// The record of one stage compilation running on the capture and compile
// workers. It holds copies of everything the compilation reads, so that the
// guest state of the draw that asked may change meanwhile; the command thread
// hands its result to the program (PipelineCache::PublishShaders).
#pragma once

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

namespace Shader {
struct Pools;
}

namespace Vulkan {

class PoolRecycler;

struct AsyncShaderCompilation {
    AsyncShaderCompilation(PoolRecycler& recycler, vk::Device device);
    // Destroys the IR, returns the pools to the recycler and destroys a
    // module nobody took.
    ~AsyncShaderCompilation();
    AsyncShaderCompilation(const AsyncShaderCompilation&) = delete;
    AsyncShaderCompilation& operator=(const AsyncShaderCompilation&) = delete;

    std::future<std::shared_ptr<AsyncShaderCompilation>> future; // of the compile task
    bool queued{};
    bool failed{};
    std::string error;
    Shader::Info info; // its user data refers to `user_data`
    Shader::RuntimeInfo runtime_info{};
    std::vector<u32> code;
    std::vector<std::array<u32, Shader::MaxUserData>> user_data;
    std::vector<u32> copy_shader_code; // geometry stage: what runtime_info refers to
    std::vector<u32> spirv;
    std::unique_ptr<Shader::Pools> pools;
    PoolRecycler& recycler;
    std::optional<Shader::IR::Program> program; // until the module exists
    std::optional<Shader::StageSpecialization> spec;
    Shader::Gcn::FetchShaderSnapshot fetch_snapshot;
    Shader::Backend::Bindings bindings{};
    vk::Device device;
    vk::ShaderModule module; // owned until handed to the program
    u64 perm{};              // its index in the program's module list
    bool new_program{};
};

// The text of the exception being handled: a standard exception's message,
// else "Unknown compiler error".
std::string CompilerErrorText();

} // namespace Vulkan
