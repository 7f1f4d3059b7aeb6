// The compute stage gcn-exec runs a program as: the COMPUTE_PGM_RSRC1/2 and
// thread-count registers a guest driver would write for the options, decoded
// into the runtime info as the pipeline cache decodes them.
#pragma once

#include "exec_options.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
struct Profile;
}

namespace GcnExec {

// The work group: 64 lanes along x, one wave.
inline constexpr u32 WorkgroupSize = 64;

Shader::RuntimeInfo ComputeRuntimeInfo(const ExecOptions& options, const Shader::Profile& profile);

} // namespace GcnExec
