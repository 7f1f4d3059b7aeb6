// The SPIR-V backend's entry: one finished IR program in, one module out.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// The module's words for `program`, whose info it reads and completes.
// Descriptors take their bindings from `bindings`, which advances, so the
// stages of one pipeline emitted in turn with one record get consecutive
// numbers; its user-data counter advances by the stage's user-data words.
// A shader the host cannot run, or whose resources do not fit, throws
// Shader::TranslationError: no module, and the process goes on.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings);

} // namespace Shader::Backend::SPIRV
