/*
 * Turns the command-line options into the runtime info a compute shader is translated with. The
 * counts, modes and enables are packed into two resource words, which go with the thread counts
 * into a zeroed ComputeProgram, and the renderer's BuildRuntimeInfo decodes that. The values are
 * shifted into place unmasked, so the option parser's limits are what keep one field out of the
 * next.
 */
#include "compute_stage.h"

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_runtime_info.h"

namespace GcnExec {

namespace {

// COMPUTE_PGM_RSRC1 and RSRC2 fields.
constexpr u32 Rsrc1VgprsShift = 0;
constexpr u32 Rsrc1SgprsShift = 6;
constexpr u32 Rsrc1FloatModeShift = 12;
constexpr u32 Rsrc1Dx10ClampBit = 21;
constexpr u32 Rsrc1IeeeModeBit = 23;
constexpr u32 Rsrc2UserSgprShift = 1;
constexpr u32 Rsrc2TgidShift = 7;
constexpr u32 Rsrc2LdsShift = 15;
constexpr u32 SgprGranule = 8;

} // namespace

Shader::RuntimeInfo ComputeRuntimeInfo(const ExecOptions& options,
                                       const Shader::Profile& profile) {
    const u32 vgprs = options.vgprs.value_or(MaxVgprs);
    const u32 sgprs = options.sgprs.value_or(MaxSgprs);
    AmdGpu::ComputeProgram program{};
    // With 252 VGPRs the lowest field stores 63, the most its six bits hold. SGPRs are stored as
    // groups of eight, rounded up, less one: 104 gives 13 - 1 = 12.
    program.reg_array[Vulkan::Cs::PgmRsrc1] =
        (vgprs / 4) << Rsrc1VgprsShift |
        ((sgprs + SgprGranule - 1) / SgprGranule - 1) << Rsrc1SgprsShift |
        options.float_mode << Rsrc1FloatModeShift | u32{options.dx10_clamp} << Rsrc1Dx10ClampBit |
        u32{options.ieee_mode} << Rsrc1IeeeModeBit;
    // The division loses nothing, because the parser has already rounded lds_bytes up to whole
    // granules.
    u32 rsrc2 = static_cast<u32>(options.user_sgprs.size()) << Rsrc2UserSgprShift |
                (options.lds_bytes / LdsGranule) << Rsrc2LdsShift;
    for (u32 axis = 0; axis < 3; ++axis) {
        // Axes x, y and z take bits 7, 8 and 9, so "1,0,1" sets bits 7 and 9.
        rsrc2 |= u32{options.tgid_enable[axis]} << (Rsrc2TgidShift + axis);
    }
    program.reg_array[Vulkan::Cs::PgmRsrc2] = rsrc2;
    program.reg_array[Vulkan::Cs::NumThreadX] = WorkgroupSize;
    program.reg_array[Vulkan::Cs::NumThreadX + 1] = 1;
    program.reg_array[Vulkan::Cs::NumThreadX + 2] = 1;
    program.dim_x = program.dim_y = program.dim_z = 1;

    Vulkan::PipelineSelection selection{};
    const Vulkan::RuntimeInfoSources sources{&profile, false, &program};
    return *Vulkan::BuildRuntimeInfo(sources, selection, Shader::HwStage::Compute,
                                     Shader::SwStage::Compute);
}

} // namespace GcnExec
