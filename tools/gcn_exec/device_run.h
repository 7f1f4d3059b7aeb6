// Runs a checked job on the Vulkan device: the shader profile from the device,
// the recompiler's translation and SPIR-V, the program's buffers bound, one
// 64x1x1 dispatch through the scheduler and the data buffer read back.
#pragma once

#include "exec_job.h"
#include "exec_options.h"

namespace GcnExec {

// Writes the --spirv-out and --buffer-out files and returns Done, or says on
// stderr why it stopped and returns that status.
Status RunOnDevice(const ExecOptions& options, ExecJob& job);

} // namespace GcnExec
