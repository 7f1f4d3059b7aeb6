// The tessellation shaders a pipeline gets when the guest draws rectangle or
// quad lists, which Vulkan has no topology for: a control shader turns each
// three- or four-vertex patch into the four corners of a quad, and an
// evaluation shader emits those corners from a quad domain tessellated at
// level 1, so each patch becomes two triangles. The fragment shader's inputs
// are carried through unchanged.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : u32 {
    // Control shader for rectangle lists: three vertices in, the fourth
    // corner derived from them.
    RectListTcs = 0,
    // Control shader for quad lists: the four vertices reordered for the
    // quad domain.
    QuadListTcs = 1,
    // Evaluation shader for either.
    PassthroughTes = 2,
};

// The complete SPIR-V 1.5 module of one shader, entry point "main". Every
// fragment input that is interpolated or flat (not a default value) is
// carried at its Location. Another `type` value gives a module with no entry
// point. Reentrant.
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info);

} // namespace Shader::Backend::SPIRV
