// The stage prologue: IR at the start of a program that puts the stage's
// user data and system values where the hardware would have left them, in
// the first scalar and vector registers.
#include <algorithm>

#include "shader_recompiler/frontend/translate/fragment_inputs.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/regs.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// Bits 8 to 11 are the four FragCoord components, following the eight barycentric bits; the
// component index is the bit number minus 8.
constexpr u32 FragCoordFirstBit = 8;
constexpr u32 FrontFaceBit = 12;
constexpr u32 AncillaryBit = 13;
constexpr u32 SampleCoverageBit = 14;
// Caps the shift that builds the coverage mask: 16 samples give 0xFFFF, and a larger count gives
// the same mask.
constexpr u32 MaxCoverageSamples = 16;

// The 16-bit register offset of a hardware stage's first user-data register.
u32 UserDataRegisterBase(HwStage stage) {
    switch (stage) {
    case HwStage::Vertex:
        return 0x4C;
    case HwStage::Export:
        return 0xCC;
    case HwStage::Local:
        return 0x14C;
    default:
        return 0;
    }
}

// The user-data SGPR an indirect draw writes through register `offset`; -1
// when the offset is 0 (no such register).
s32 UdRegFromShOffset(u16 offset, HwStage stage) {
    if (offset == 0) {
        return -1;
    }
    // For the Vertex stage, offset 0x4E gives 0x4E - 0x4C = 2, so the draw writes s2. The
    // subtraction is signed so that an offset below the stage's base turns negative and trips the
    // assert, instead of wrapping to a large index.
    const s32 index = s32{offset} - static_cast<s32>(UserDataRegisterBase(stage));
    TRANSLATION_ASSERT_MSG(index >= 0 && index < static_cast<s32>(MaxUserData),
                           "Out of bounds indirect SGPR copy");
    return index;
}

} // namespace

// Emits the register setup for the stage in info.sw_stage. User data goes in first, then the
// system values, whose positions depend on the user SGPR count and on the enable flags in
// runtime_info. Those, and fetch_data for vertex shaders, must be filled in before the call.
void Translator::EmitPrologue(IR::Block* block) {
    // Replaces the translator's emitter with one that inserts at the start of the block, so this
    // setup comes ahead of anything already there.
    ir = IR::IREmitter{*block, block->begin()};
    ir.Prologue();
    // Each invocation starts active; EXEC is a boolean here, not a mask.
    ir.SetExec(ir.Imm1(true));
    for (u32 i = 0; i < runtime_info.user_sgpr_count; ++i) {
        const IR::ScalarReg reg = ScalarRegister(i);
        ir.SetScalarReg(reg, ir.GetUserData(reg));
    }
    // System values in scalar registers follow the user data.
    u32 next_sgpr = runtime_info.user_sgpr_count;
    // Each call takes the next free SGPR, so the order of the calls below is the register layout.
    // Swapping two calls, or skipping one, moves the values that follow.
    const auto set_next_sgpr = [&](const IR::U32& value) {
        ir.SetScalarReg(ScalarRegister(next_sgpr++), value);
    };
    const auto set_vgpr = [&](u32 reg, const IR::U32F32& value) {
        ir.SetVectorReg(VectorRegister(reg), value);
    };

    switch (info.sw_stage) {
    case SwStage::Fragment: {
        const u32 address = runtime_info.fs_info.input_address;
        const u32 enable = runtime_info.fs_info.input_enable;
        // Counts the VGPRs handed out across both loops. An address bit reserves an input's
        // registers, whether or not they get a value. With bits 1 and 8 set, the smooth
        // barycentrics take v0 and v1, and FragCoord x lands in v2.
        u32 vgpr = 0;
        if (runtime_info.hw_stage == HwStage::Fragment) {
            const bool has_barycentrics = profile.supports_amd_shader_explicit_vertex_parameter ||
                                          profile.supports_fragment_shader_barycentric;
            for (u32 bit = 0; bit < BarycentricInputs.size(); ++bit) {
                if ((address >> bit & 1) == 0) {
                    continue;
                }
                const BarycentricInput& input = BarycentricInputs[bit];
                // The register number advances even if nothing is written, for reserved inputs or
                // a host without barycentrics, so that later inputs keep their places.
                for (u32 component = 0; component < input.vgpr_count; ++component, ++vgpr) {
                    if (has_barycentrics && input.attribute) {
                        set_vgpr(vgpr, ir.GetAttribute(*input.attribute, component));
                    }
                }
            }
        }
        for (u32 bit = FragCoordFirstBit; bit <= SampleCoverageBit; ++bit) {
            if ((address >> bit & 1) == 0) {
                continue;
            }
            const bool enabled = (enable >> bit & 1) != 0;
            // The register is claimed before the enable bit matters: an input that is addressed
            // but not enabled still occupies its VGPR and reads zero.
            const u32 reg = vgpr++;
            if (bit < FrontFaceBit) {
                const u32 component = bit - FragCoordFirstBit;
                if (!enabled) {
                    set_vgpr(reg, ir.Imm32(0.0f));
                } else if (component == 3) {
                    // The host supplies 1/w in the fourth component while the shader expects w, so
                    // a host value of 0.25 becomes 4.
                    set_vgpr(reg, ir.FPRecip(ir.GetAttribute(Attribute::FragCoord, 3)));
                } else {
                    set_vgpr(reg, ir.GetAttribute(Attribute::FragCoord, component));
                }
                continue;
            }
            if (!enabled) {
                set_vgpr(reg, ir.Imm32(0u));
                continue;
            }
            if (bit == FrontFaceBit) {
                const IR::U1 front = ir.GetAttributeU1(Attribute::IsFrontFace);
                // The two selects have different types, U32 and F32, so each arm is wrapped in the
                // common type that the conditional needs.
                set_vgpr(reg, runtime_info.fs_info.front_face_all_bits
                                  ? IR::U32F32{ir.Select(front, ir.Imm32(1u), ir.Imm32(0u))}
                                  : IR::U32F32{ir.Select(front, ir.Imm32(1.0f), ir.Imm32(-1.0f))});
            } else if (bit == AncillaryBit) {
                set_vgpr(reg, ir.GetAttributeU32(Attribute::PackedAncillary));
            } else {
                const u32 samples = runtime_info.fs_info.num_samples;
                // Keeps only the bits of samples that exist: 4 samples give the mask 0xF. With at
                // most one sample the coverage is the constant 1, and the sample mask is not read.
                const IR::U32 coverage =
                    samples <= 1
                        ? ir.Imm32(1u)
                        : IR::U32{ir.BitwiseAnd(
                              ir.GetAttributeU32(Attribute::SampleMask),
                              ir.Imm32((1u << std::min(samples, MaxCoverageSamples)) - 1))};
                // Helper invocations cover no sample.
                set_vgpr(reg, IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsHelperInvocation),
                                                ir.Imm32(0u), coverage)});
            }
        }
        break;
    }
    case SwStage::TessellationControl:
        set_vgpr(0, ir.GetAttributeU32(Attribute::PrimitiveId));
        set_vgpr(1, ir.GetAttributeU32(Attribute::PackedHullInvocationInfo));
        // The off-chip base, when present, comes first and pushes the factor base up by one: with
        // 8 user SGPRs they sit in s8 and s9, without it the factor base is in s8.
        if (runtime_info.hs_info.offchip_lds) {
            set_next_sgpr(ir.GetAttributeU32(Attribute::OffChipLdsBase));
        }
        set_next_sgpr(ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
        break;
    case SwStage::TessellationEval:
        set_vgpr(0, ir.GetAttribute(Attribute::TessellationEvaluationPointU));
        set_vgpr(1, ir.GetAttribute(Attribute::TessellationEvaluationPointV));
        set_vgpr(2, ir.Imm32(0u));
        set_vgpr(3, ir.GetAttributeU32(Attribute::PrimitiveId));
        break;
    case SwStage::Vertex: {
        const SwVertexRuntimeInfo& vertex = runtime_info.vs_sw_info;
        // One 32-bit word carries two register offsets: base vertex in the low half, base instance
        // in the high half. For the Vertex stage 0x004F004E gives s2 and s3.
        const s32 base_vertex =
            UdRegFromShOffset(static_cast<u16>(vertex.indirect_user_data_locations), info.hw_stage);
        const s32 base_instance = UdRegFromShOffset(
            static_cast<u16>(vertex.indirect_user_data_locations >> 16), info.hw_stage);
        // Reads the given SGPR field of the fetch shader data, or -1 when there is no fetch
        // shader.
        const auto fetch_base = [this](s8 FetchShaderData::*field) -> s32 {
            return fetch_data ? (*fetch_data).*field : -1;
        };
        // These writes must follow the user-data loop above, because they replace what it put in
        // the same SGPRs.
        if (base_vertex != -1) {
            ir.SetScalarReg(ScalarRegister(base_vertex), ir.GetAttributeU32(Attribute::BaseVertex));
        }
        if (base_instance != -1) {
            ir.SetScalarReg(ScalarRegister(base_instance),
                            ir.GetAttributeU32(Attribute::BaseInstance));
        }
        IR::U32 vertex_index = ir.GetAttributeU32(Attribute::VertexId);
        if (base_vertex != -1) {
            const s32 fetch_vertex_base = fetch_base(&FetchShaderData::vertex_base_sgpr);
            // With no base SGPR in the fetch data, the base is taken off the index: index 103 with
            // base 100 puts 3 in v0, and the base stays available in its SGPR. If the fetch data
            // names an SGPR, the index is left alone, but it must be the one the draw writes.
            if (fetch_vertex_base == -1) {
                // The host's index already includes the base vertex.
                vertex_index =
                    IR::U32{ir.ISub(vertex_index, ir.GetAttributeU32(Attribute::BaseVertex))};
            } else {
                TRANSLATION_ASSERT_MSG(fetch_vertex_base == base_vertex,
                                       "Fetch shader in indirect draw uses wrong base vertex");
            }
        }
        set_vgpr(0, vertex_index);
        // How many VGPRs beyond v0 the stage wants. The checks below are cumulative: 1 fills v1, 2
        // adds v2 and 3 adds v3.
        const u32 inputs = runtime_info.vgpr_comp_count;
        if (inputs == 0) {
            break;
        }
        // The instance index divided by the step rate, so instance 7 at rate 3 gives 2. Rate 0
        // yields a constant zero, which also avoids dividing by zero.
        const auto stepped_instance = [&](u32 step_rate) -> IR::U32 {
            if (step_rate == 0) {
                return ir.Imm32(0u);
            }
            return ir.IDiv(ir.GetAttributeU32(Attribute::InstanceId), ir.Imm32(step_rate), false);
        };
        if (info.hw_stage == HwStage::Local) {
            set_vgpr(1, ir.Imm32(0u));
        } else {
            set_vgpr(1, stepped_instance(vertex.step_rate_0));
            if (inputs >= 2) {
                set_vgpr(2, stepped_instance(vertex.step_rate_1));
            }
        }
        if (inputs >= 3) {
            IR::U32 instance = ir.GetAttributeU32(Attribute::InstanceId);
            // Follows the same rule as the vertex index: the base is subtracted only if the fetch
            // data names no base SGPR.
            if (base_instance != -1) {
                const s32 fetch_instance_base = fetch_base(&FetchShaderData::instance_base_sgpr);
                if (fetch_instance_base == -1) {
                    instance =
                        IR::U32{ir.ISub(instance, ir.GetAttributeU32(Attribute::BaseInstance))};
                } else {
                    TRANSLATION_ASSERT_MSG(
                        fetch_instance_base == base_instance,
                        "Fetch shader in indirect draw uses wrong base instance");
                }
            }
            set_vgpr(3, instance);
        }
        break;
    }
    case SwStage::Geometry: {
        using AmdGpu::PrimitiveType;
        const auto primitive = static_cast<PrimitiveType>(runtime_info.gs_info.input_primitive);
        const auto vertex_number = [&](u32 reg, u32 number) { set_vgpr(reg, ir.Imm32(number)); };
        // The cases run from the most vertices to the fewest, and each falls through to add the
        // lower ones. v2 is reserved for the primitive ID, so vertex numbers 0, 1, 2, 3 go to v0,
        // v1, v3, v4. A triangle list enters at v3 = 2, then sets v1 = 1, v0 = 0 and v2.
        switch (primitive) {
        case PrimitiveType::AdjTriangleList:
        case PrimitiveType::AdjTriangleStrip:
            vertex_number(6, 5);
            vertex_number(5, 4);
            [[fallthrough]];
        case PrimitiveType::AdjLineList:
        case PrimitiveType::AdjLineStrip:
            vertex_number(4, 3);
            [[fallthrough]];
        case PrimitiveType::TriangleList:
        case PrimitiveType::TriangleStrip:
        case PrimitiveType::RectList:
            vertex_number(3, 2);
            [[fallthrough]];
        case PrimitiveType::LineList:
        case PrimitiveType::LineStrip:
            vertex_number(1, 1);
            [[fallthrough]];
        // Also the entry point for primitives not listed above, which get a single vertex number.
        default:
            vertex_number(0, 0);
            set_vgpr(2, ir.GetAttributeU32(Attribute::PrimitiveId));
        }
        break;
    }
    case SwStage::Compute:
        for (u32 component = 0; component < 3; ++component) {
            set_vgpr(component, ir.GetAttributeU32(Attribute::LocalInvocationId, component));
        }
        for (u32 component = 0; component < 3; ++component) {
            // A disabled component takes no SGPR, so the enabled ones are packed together: with 16
            // user SGPRs and only x and z enabled, x is in s16 and z in s17.
            if (runtime_info.cs_info.tgid_enable[component]) {
                set_next_sgpr(ir.GetAttributeU32(Attribute::WorkgroupId, component));
            }
        }
        break;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown shader stage");
    }
}

} // namespace Shader::Gcn
