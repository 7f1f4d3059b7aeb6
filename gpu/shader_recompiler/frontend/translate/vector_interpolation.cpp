// Fragment input interpolation (VINTRP). The host's rasterizer normally
// interpolates an input declared with the qualifiers the guest's barycentrics
// imply, which this records per parameter; where the profile asks for it the
// shader interpolates itself from the three vertices' values.
#include <array>

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

constexpr u32 NumParams = static_cast<u32>(MaxParams);

// The constants of an input that takes a default, by selector and component.
constexpr std::array<std::array<float, 4>, 4> DefaultInputValues{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

// V_INTERP_MOV_F32's parameter selectors are 0 P10, 1 P20 and 2 P0: vertex
// (selector + 1) mod 3.
constexpr u32 SelectP0 = 2;

// The qualifiers the host interpolates with for the barycentrics `value`;
// the interpolation is None for a value that is no barycentric.
ParamQualifiers QualifiersOf(IR::Attribute value) {
    switch (value) {
    case IR::Attribute::BaryCoordSmooth:
    case IR::Attribute::BaryCoordPullModel:
        return {Qualifier::Smooth, Qualifier::None};
    case IR::Attribute::BaryCoordSmoothCentroid:
        return {Qualifier::Smooth, Qualifier::Centroid};
    case IR::Attribute::BaryCoordSmoothSample:
        return {Qualifier::Smooth, Qualifier::Sample};
    case IR::Attribute::BaryCoordNoPersp:
        return {Qualifier::NoPerspective, Qualifier::None};
    case IR::Attribute::BaryCoordNoPerspCentroid:
        return {Qualifier::NoPerspective, Qualifier::Centroid};
    case IR::Attribute::BaryCoordNoPerspSample:
        return {Qualifier::NoPerspective, Qualifier::Sample};
    default:
        return {};
    }
}

// The input parameter ATTR names; only 32 exist.
u32 ParamIndex(const GcnInst& inst) {
    const u32 attr = static_cast<u32>(inst.control.vintrp.attr);
    if (attr >= NumParams) {
        TRANSLATION_UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    return attr;
}

} // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

IR::F32 Translator::GetParamVertex(const GcnInst& inst, u32 vertex) {
    const u32 param = ParamIndex(inst);
    // The host declares only the inputs the registers count: a read past them
    // would name an input that does not exist.
    if (param >= runtime_info.fs_info.num_interp) {
        TRANSLATION_UNREACHABLE_MSG("Parameter {} read, {} declared", param,
                                    runtime_info.fs_info.num_interp);
    }
    const auto attribute =
        static_cast<IR::Attribute>(static_cast<u32>(IR::Attribute::Param0) + param);
    return ir.GetAttribute(attribute, static_cast<u32>(inst.control.vintrp.attr_chan), vertex);
}

void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    if (!profile.supports_nvidia_barycentrics) {
        // The host interpolates; V_INTERP_P2_F32 reads the whole value.
        return;
    }
    const PsInput& entry = runtime_info.fs_info.inputs[ParamIndex(inst)];
    if (entry.use_default && !entry.flat) {
        return;
    }
    const IR::F32 p0 = GetParamVertex(inst, 0);
    const IR::F32 i = GetSrc<IR::F32>(inst.sources[0]);
    SetDst(inst.destinations[0], ir.FPFma(ir.FPSub(GetParamVertex(inst, 1), p0), i, p0));
}

void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const u32 param = ParamIndex(inst);
    const PsInput& entry = runtime_info.fs_info.inputs[param];
    TRANSLATION_ASSERT(!entry.flat);
    if (entry.use_default) {
        const u32 selector = entry.default_value & 3;
        SetDst(inst.destinations[0],
               ir.Imm32(DefaultInputValues[selector][inst.control.vintrp.attr_chan]));
        return;
    }
    if (profile.supports_nvidia_barycentrics) {
        // VDST holds V_INTERP_P1_F32's partial result.
        const IR::F32 partial = GetSrc<IR::F32>(inst.destinations[0]);
        const IR::F32 j = GetSrc<IR::F32>(inst.sources[0]);
        const IR::F32 p0 = GetParamVertex(inst, 0);
        SetDst(inst.destinations[0],
               ir.FPFma(ir.FPSub(GetParamVertex(inst, 2), p0), j, partial));
        info.param_qualifiers[param].interpolation = Qualifier::PerVertex;
        return;
    }
    const u32 vsrc = inst.sources[0].code;
    const IR::Attribute barycentric =
        vsrc < input_vgpr_interp.size() ? input_vgpr_interp[vsrc] : IR::Attribute{};
    const ParamQualifiers qualifiers = QualifiersOf(barycentric);
    if (qualifiers.interpolation == Qualifier::None) {
        if (vsrc < input_vgpr_interp.size()) {
            TRANSLATION_UNREACHABLE_MSG("Unhandled barycentric attribute {}", barycentric);
        }
        TRANSLATION_UNREACHABLE_MSG("Unhandled barycentric attribute v{}", vsrc);
    }
    info.param_qualifiers[param] = qualifiers;
    SetDst(inst.destinations[0], GetParamVertex(inst, 0));
}

void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const u32 param = ParamIndex(inst);
    const u32 selector = inst.sources[0].code;
    TRANSLATION_ASSERT_MSG(selector <= SelectP0, "Invalid V_INTERP_MOV_F32 selector {}",
                           selector);
    const PsInput& entry = runtime_info.fs_info.inputs[param];
    const bool per_vertex = profile.supports_amd_shader_explicit_vertex_parameter ||
                            profile.supports_fragment_shader_barycentric;
    Qualifier& interpolation = info.param_qualifiers[param].interpolation;
    const u32 vertex = (selector + 1) % 3;
    if (entry.flat || selector == SelectP0) {
        if (!per_vertex) {
            interpolation = Qualifier::Flat;
            SetDst(inst.destinations[0], GetParamVertex(inst, 0));
            return;
        }
        interpolation = Qualifier::PerVertex;
        const IR::F32 value = GetParamVertex(inst, vertex);
        if (selector == SelectP0 || (entry.use_default && entry.flat)) {
            SetDst(inst.destinations[0], value);
            return;
        }
        SetDst(inst.destinations[0], ir.FPSub(value, GetParamVertex(inst, 0)));
        return;
    }
    // P10 and P20 of an interpolated input need the vertices' own values.
    TRANSLATION_ASSERT(per_vertex);
    interpolation = Qualifier::PerVertex;
    SetDst(inst.destinations[0],
           ir.FPSub(GetParamVertex(inst, vertex), GetParamVertex(inst, 0)));
}

} // namespace Shader::Gcn
