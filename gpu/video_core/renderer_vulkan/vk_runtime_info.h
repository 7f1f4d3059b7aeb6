// Turns the guest register state of one shader stage into the runtime info
// the recompiler translates it with: float modes, register counts,
// interpolation inputs, export formats, tessellation and geometry parameters,
// the compute workgroup and the geometry stage's copy shader.
#pragma once

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace AmdGpu {
struct ComputeProgram;
}

namespace Shader {
struct Profile;
}

namespace Vulkan {

struct PipelineSelection;

// What the builder reads besides the selection.
struct RuntimeInfoSources {
    const Shader::Profile* profile;
    bool depth_clip_control; // the device maps the guest's depth range itself
    const AmdGpu::ComputeProgram* compute; // the current compute queue's block
};

// Fills the selection's slot for `sw_stage` and returns it; the caller copies
// it before using it. Null, with an error line, when the registers describe a
// stage no guest driver produces: the stage is then refused. Reads guest
// memory for the copy shader (geometry) and the tessellation constants
// (local); both reads stay inside mapped memory.
Shader::RuntimeInfo* BuildRuntimeInfo(const RuntimeInfoSources& sources,
                                      PipelineSelection& selection, Shader::HwStage hw_stage,
                                      Shader::SwStage sw_stage);

// Fills the exported vectors selected by PA_CL_VS_OUT_CNTL in order misc,
// distances 0-3, distances 4-7 and returns how many there are (0 to 3).
u32 BuildVsOutputMap(std::array<Shader::OutputMap, Shader::MaxOutputMaps>& outputs,
                     u32 vs_out_cntl);

} // namespace Vulkan
