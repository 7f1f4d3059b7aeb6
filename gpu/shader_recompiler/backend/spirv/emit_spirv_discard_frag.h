// The fragment shader given to a pipeline that has none of its own while its
// vertex stage writes clip distances the host does not apply: it demotes
// every fragment for which one of those distances is negative.
#pragma once

#include <array>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// The complete SPIR-V 1.5 module, entry point "main", for the kinds of the
// vertex stage's three extra output vectors: vector i arrives at Location i,
// and each of its components of kind ClipDist0..ClipDist7 is tested. A
// distance of 0, -0 or NaN keeps the fragment. Clip distances spread over
// all three vectors give no module: Shader::TranslationError is thrown.
std::vector<u32> EmitDiscardFragmentShader(std::array<OutputMap, MaxOutputMaps> outputs);

} // namespace Shader::Backend::SPIRV
