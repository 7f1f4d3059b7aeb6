/*
 * Decodes guest registers into the per-stage record the recompiler reads. BuildRuntimeInfo picks
 * the slot by software stage and clears it; a compute stage is filled from its queue's own
 * register block and returns at once. A graphics stage gets the common header from its two program
 * resource words, then, through Builder, the part for its hardware stage and the part for its
 * software stage. Builder reads the selection by reference, so its registers, key and hull info
 * must be in place before the call. A refused hardware step ends the build with null.
 */
#include "video_core/renderer_vulkan/vk_runtime_info.h"

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;

constexpr u32 MaxInterpolants = 32;
constexpr u32 SampleCoverageBit = 14;
constexpr u32 PrimPointList = 1;
constexpr u32 PrimLineList = 2;
constexpr u32 PrimTriangleList = 4;
constexpr u32 SharedMemoryGranule = 512; // bytes per RSRC2 LDS_SIZE unit

// The bit positions are shared by graphics and compute, so one function serves both. For compute
// the vertex component bits are not read and that field is 0.
void FillHeader(Shader::RuntimeInfo& info, u32 rsrc1, u32 rsrc2, bool compute) {
    info.float_denorm_32 = Bits(rsrc1, 16, 2);
    info.float_denorm_16_64 = Bits(rsrc1, 18, 2);
    info.float_round_32 = Bits(rsrc1, 12, 2);
    info.float_round_16_64 = Bits(rsrc1, 14, 2);
    info.user_sgpr_count = Bits(rsrc2, 1, 5);
    info.vgpr_comp_count = compute ? 0 : Bits(rsrc1, 24, 2);
    info.vgpr_count = 4 * (Bits(rsrc1, 0, 6) + (compute ? 0 : 1));
}

void FillCompute(Shader::RuntimeInfo& info, const AmdGpu::ComputeProgram& program) {
    const auto& block = program.reg_array;
    FillHeader(info, block[Cs::PgmRsrc1], block[Cs::PgmRsrc2], true);
    Shader::HwComputeRuntimeInfo& cs = info.cs_info;
    // The field counts granules in nine bits: 3 gives 3 * 512 = 1536 bytes, and the largest, 511,
    // gives 261632, so the product cannot overflow.
    cs.shared_memory_size = Bits(block[Cs::PgmRsrc2], 15, 9) * SharedMemoryGranule;
    // Relies on the three thread-count registers being consecutive and on the workgroup id enables
    // sitting in bits 7, 8 and 9 of the second resource word.
    for (u32 axis = 0; axis < 3; ++axis) {
        cs.workgroup_size[axis] = block[Cs::NumThreadX + axis] & 0xFFFF;
        cs.tgid_enable[axis] = Bit(block[Cs::PgmRsrc2], 7 + axis);
    }
}

bool IsDualSource(u32 factor) {
    return LiverpoolToVK::IsDualSourceBlendFactor(
        static_cast<AmdGpu::BlendControl::BlendFactor>(factor));
}

// Holds references, not copies: the sources and the selection must outlive it, and
// `selection.regs` must not be null. The Fill methods write into the record part they are given;
// one that refuses a stage logs the reason and returns false.
class Builder {
public:
    Builder(const RuntimeInfoSources& sources_, PipelineSelection& selection_)
        : sources{sources_}, selection{selection_}, regs{selection_.regs->reg_array} {}

    // Besides registers this takes the colour buffers from the pipeline key and the motion flag
    // from the selection, so both must be settled first. It has no refusal case.
    bool FillFragment(Shader::HwFragmentRuntimeInfo& fs) const {
        const u32 input_ena = regs[Reg::SpiPsInputEna];
        const u32 input_addr = regs[Reg::SpiPsInputAddr];
        fs.input_enable = input_ena;
        fs.input_address = input_addr;
        // The field can encode 63 interpolants; the hardware has 32.
        fs.num_interp = std::min(Bits(regs[Reg::SpiPsInControl], 0, 6), MaxInterpolants);
        for (u32 i = 0; i < fs.num_interp; ++i) {
            // For example, 0x421 decodes to parameter 1, default in use, flat, default value 0.
            // Inputs past the count keep the zeros written by BuildRuntimeInfo.
            const u32 cntl = regs[Reg::SpiPsInputCntl0 + i];
            fs.inputs[i] = Shader::PsInput{
                .param_offset = static_cast<u8>(Bits(cntl, 0, 5)),
                .use_default = Bit(cntl, 5),
                .flat = Bit(cntl, 10),
                .default_value = static_cast<u8>(Bits(cntl, 8, 2)),
            };
        }
        // The bit must be set in both the enable and the address word; otherwise the stage gets
        // one sample whatever the anti-aliasing register says.
        const bool sample_coverage =
            Bit(input_ena, SampleCoverageBit) && Bit(input_addr, SampleCoverageBit);
        // The register holds a base-two logarithm: 2 gives 4 samples. Three bits reach at most 1
        // << 7 = 128, which fits the u8.
        fs.num_samples =
            static_cast<u8>(sample_coverage ? 1u << Bits(regs[Reg::PaScAaConfig], 0, 3) : 1u);
        const u32 db_shader = regs[Reg::DbShaderControl];
        // Gathers scattered bits into four flags, with bits 1 and 2 sharing one: 0x104 has bits 8
        // and 2 set and gives 4 | 2 = 6.
        fs.export_flags = static_cast<u8>((Bit(db_shader, 0) ? 1 : 0) |
                                          (Bit(db_shader, 1) || Bit(db_shader, 2) ? 2 : 0) |
                                          (Bit(db_shader, 8) ? 4 : 0) |
                                          (Bit(db_shader, 7) ? 8 : 0));
        fs.dual_source_blend = DualSourceBlend(regs[Reg::CbBlend0Control]);
        fs.color_buffers = selection.key.color_buffers;
        fs.z_format = regs[Reg::SpiShaderZFormat];
        fs.front_face_all_bits = Bit(regs[Reg::SpiBarycCntl], 24);
        fs.clip_distance_emulation = sources.profile->is_nvidia_proprietary && ClipDistancesUsed();
        fs.object_motion = selection.object_motion;
        return true;
    }

    bool FillVertex(Shader::HwVertexRuntimeInfo& vs) const {
        const u32 clip_cntl = regs[Reg::PaClClipCntl];
        vs.clip_plane_enable = Bits(clip_cntl, 0, 6);
        vs.num_outputs = BuildVsOutputMap(vs.outputs, regs[Reg::PaClVsOutCntl]);
        // Stays false on a device that maps the depth range itself, whatever bit 19 says.
        vs.emulate_depth_minus_one_to_one = !sources.depth_clip_control && !Bit(clip_cntl, 19);
        // Rectangle lists count as unclipped even when bit 16 is clear; ResolveRedirection applies
        // the same rule.
        vs.clip_disable = Bit(clip_cntl, 16) || regs[Reg::VgtPrimitiveType] == PrimRectList;
        vs.object_motion = selection.object_motion;
        return true;
    }

    bool FillGeometry(Shader::HwGeometryRuntimeInfo& gs) const {
        gs.num_outputs = BuildVsOutputMap(gs.outputs, regs[Reg::PaClVsOutCntl]);
        gs.max_vertices_out = Bits(regs[Reg::VgtGsMaxVertOut], 0, 11);
        gs.input_vertex_size = regs[Reg::VgtEsgsRingItemsize];
        gs.output_vertex_size = regs[Reg::VgtGsVertItemsize];
        gs.gs_mode = Bits(regs[Reg::VgtGsMode], 0, 3);
        const u32 instances = regs[Reg::VgtGsInstanceCnt] & 0xFF;
        // The count sits above the two low bits and applies when one of those is set: 0x11 gives
        // 17 >> 2 = 4 invocations, while 0x10 gives 1. The test for more than 3 keeps the result
        // from being 0.
        gs.num_invocations = Bits(instances, 0, 2) != 0 && instances > 3 ? instances >> 2 : 1;
        // Behind tessellation the geometry stage receives what the tessellator emits, so the
        // draw's own primitive type does not describe its input.
        if (regs[Reg::VgtShaderStagesEn] == StagesTessellationGeometry) {
            const u32 topology = Bits(regs[Reg::VgtTfParam], 5, 3);
            if (topology >= 4) {
                LOG_ERROR(Render_Vulkan, "Unreachable code!");
                return false;
            }
            constexpr std::array<u32, 4> Primitives{PrimPointList, PrimLineList,
                                                    PrimTriangleList, PrimTriangleList};
            gs.input_primitive = Primitives[topology];
        } else {
            gs.input_primitive = regs[Reg::VgtPrimitiveType];
        }
        const u32 out_prim = regs[Reg::VgtGsOutPrimType];
        for (u32 stream = 0; stream < gs.output_primitive.size(); ++stream) {
            // With bit 27 set each stream has its own six-bit field, so stream 2 reads bits 12 to
            // 17; with it clear all streams share the field at bit 0.
            gs.output_primitive[stream] = Bits(out_prim, Bit(out_prim, 27) ? 6 * stream : 0, 6);
        }
        // The copy shader is the program in the hardware vertex slot, not the geometry program
        // itself. Its guest address is used directly as a host pointer.
        const u32 vs = ProgramBlock(HwStage::Vertex);
        const u64 address = ProgramAddress(regs[vs + PgmLoOffset], regs[vs + PgmHiOffset]);
        const auto* code = reinterpret_cast<const u32*>(address);
        const AmdGpu::BinaryInfo* binary = AmdGpu::SearchBinaryInfo(code);
        if (binary == nullptr) {
            LOG_ERROR(Render_Vulkan, "Unreachable code!\nShader binary info not found.");
            return false;
        }
        gs.copy_shader_code = AmdGpu::ShaderCode(code, *binary);
        gs.copy_shader_hash = binary->ShaderHash();
        PipelineCache::DumpShader(gs.copy_shader_code, gs.copy_shader_hash, HwStage::Vertex, 0,
                                  "copy.bin");
        return true;
    }

    // The stride comes from the hull stage's tessellation constants, so the hull's info must
    // already be in the selection when the local stage is built.
    bool FillLocal(Shader::HwLocalRuntimeInfo& ls) const {
        const Shader::Info* hull = selection.infos[static_cast<u32>(SwStage::TessellationControl)];
        Shader::TessConstantBlock block;
        if (hull == nullptr) {
            LOG_ERROR(Render_Vulkan, "Local stage without a hull stage");
            return false;
        }
        if (!hull->ReadTessConstantBuffer(block)) {
            LOG_ERROR(Render_Vulkan, "Assertion Failed!\nno tessellation constants");
            return false;
        }
        ls.ls_stride = block.words[0];
        return true;
    }

    void FillLogical(Shader::RuntimeInfo& info, SwStage stage) const {
        const u32 tf_param = regs[Reg::VgtTfParam];
        switch (stage) {
        case SwStage::TessellationControl: {
            const u32 config = regs[Reg::VgtLsHsConfig];
            info.hs_info.input_control_points = Bits(config, 8, 6);
            info.hs_info.output_control_points = Bits(config, 14, 6);
            info.hs_info.tess_type = Bits(tf_param, 0, 2);
            info.hs_info.offchip_lds = Bit(regs[ProgramBlock(HwStage::Hull) + Rsrc2Offset], 7);
            break;
        }
        case SwStage::TessellationEval:
            info.ds_info.tess_type = Bits(tf_param, 0, 2);
            info.ds_info.tess_topology = Bits(tf_param, 5, 3);
            info.ds_info.tess_partitioning = Bits(tf_param, 2, 3);
            break;
        case SwStage::Vertex: {
            const DrawIndirectParams& params = selection.draw_params;
            const u32 primitive = regs[Reg::VgtPrimitiveType];
            info.vs_sw_info.step_rate_0 = regs[Reg::VgtInstanceStepRate0];
            info.vs_sw_info.step_rate_1 = regs[Reg::VgtInstanceStepRate1];
            // Two 16-bit locations share one word, start instance on top: base vertex 5 and start
            // instance 6 give 0x60005.
            info.vs_sw_info.indirect_user_data_locations =
                (params.base_vertex_location & 0xFFFF) | params.start_instance_location << 16;
            info.vs_sw_info.rect_or_quad_list =
                primitive == PrimRectList || primitive == PrimQuadList;
            break;
        }
        default:
            break;
        }
    }

    const u32* Regs() const {
        return regs.data();
    }

private:
    // Bit 30 enables blending and bit 29 separate alpha factors. With bit 29 clear the factors at
    // bits 16 and 24 are ignored, so a dual-source value left there does not count.
    bool DualSourceBlend(u32 blend) const {
        if (!Bit(blend, 30)) {
            return false;
        }
        bool dual = IsDualSource(Bits(blend, 8, 5)) || IsDualSource(Bits(blend, 0, 5));
        if (Bit(blend, 29)) {
            dual = dual || IsDualSource(Bits(blend, 24, 5)) || IsDualSource(Bits(blend, 16, 5));
        }
        return dual;
    }

    // User planes count while stage bit 5 is clear, and exported distances while stage bits 0 and
    // 1 are both clear.
    bool ClipDistancesUsed() const {
        const u32 stages = regs[Reg::VgtShaderStagesEn];
        const bool user_planes = Bits(regs[Reg::PaClClipCntl], 0, 6) != 0 && !Bit(stages, 5);
        const bool vs_distances = Bits(regs[Reg::PaClVsOutCntl], 0, 8) != 0 &&
                                  Bits(stages, 0, 2) == 0;
        return user_planes || vs_distances;
    }

    const RuntimeInfoSources& sources;
    PipelineSelection& selection;
    const std::array<u32, AmdGpu::NumRegs>& regs;
};

// Clip wins when both bits are set for an index. With bit 13 alone set, index 5 yields CullDist0 +
// 5, which needs the enumerators to be consecutive.
Output DistanceLane(u32 cntl, u32 index) {
    if (Bit(cntl, index)) {
        return static_cast<Output>(static_cast<u32>(Output::ClipDist0) + index);
    }
    if (Bit(cntl, 8 + index)) {
        return static_cast<Output>(static_cast<u32>(Output::CullDist0) + index);
    }
    return Output::None;
}

} // namespace

// Selected vectors are packed without gaps: bits 21 and 23 alone put misc in slot 0 and distances
// 4-7 in slot 1, and return 2. Slots from the count upwards are not written.
u32 BuildVsOutputMap(std::array<Shader::OutputMap, Shader::MaxOutputMaps>& outputs,
                     u32 vs_out_cntl) {
    const u32 c = vs_out_cntl;
    u32 count = 0;
    if (Bit(c, 21)) {
        outputs[count++] = {
            Bit(c, 16) ? Output::PointSize : Output::None,
            Bit(c, 17) ? Output::EdgeFlag : (Bit(c, 25) ? Output::GsCutFlag : Output::None),
            Bit(c, 20) ? Output::KillFlag
                       : (Bit(c, 18) ? Output::RenderTargetIndex : Output::None),
            Bit(c, 19) ? Output::ViewportIndex : Output::None,
        };
    }
    for (u32 vector = 0; vector < 2; ++vector) {
        if (!Bit(c, 22 + vector)) {
            continue;
        }
        const u32 first = 4 * vector;
        outputs[count++] = {DistanceLane(c, first), DistanceLane(c, first + 1),
                            DistanceLane(c, first + 2), DistanceLane(c, first + 3)};
    }
    return count;
}

// A second call for the same software stage overwrites the first result, since the pointer refers
// to the selection's own slot.
Shader::RuntimeInfo* BuildRuntimeInfo(const RuntimeInfoSources& sources,
                                      PipelineSelection& selection, HwStage hw_stage,
                                      SwStage sw_stage) {
    Shader::RuntimeInfo& info = selection.runtime_infos[static_cast<u32>(sw_stage)];
    // Zero padding included: the record is stored byte for byte.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.sw_stage = sw_stage;
    info.hw_stage = hw_stage;

    if (hw_stage == HwStage::Compute) {
        // Compute registers live in the current compute queue, not the
        // graphics register file.
        FillCompute(info, *sources.compute);
        return &info;
    }
    const Builder builder{sources, selection};
    const u32 program = ProgramBlock(hw_stage);
    FillHeader(info, builder.Regs()[program + Rsrc1Offset], builder.Regs()[program + Rsrc2Offset],
               false);

    bool accepted = true;
    switch (hw_stage) {
    case HwStage::Fragment:
        accepted = builder.FillFragment(info.fs_info);
        break;
    case HwStage::Vertex:
        accepted = builder.FillVertex(info.vs_info);
        break;
    case HwStage::Geometry:
        accepted = builder.FillGeometry(info.gs_info);
        break;
    case HwStage::Export:
        info.es_info.vertex_data_size = builder.Regs()[Reg::VgtEsgsRingItemsize];
        break;
    case HwStage::Local:
        accepted = builder.FillLocal(info.ls_info);
        break;
    case HwStage::Hull:
    case HwStage::Compute:
        break;
    }
    // On refusal the slot stays partly filled, so the null result is what tells the caller not to
    // use it.
    if (!accepted) {
        return nullptr;
    }
    builder.FillLogical(info, sw_stage);
    return &info;
}

} // namespace Vulkan
