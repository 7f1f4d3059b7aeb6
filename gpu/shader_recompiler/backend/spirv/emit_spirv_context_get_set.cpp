/*
 * Emits the SPIR-V that moves data between a shader and its surroundings: user data, constants,
 * attributes, tessellation patches and buffers. The functions add instructions to the module
 * behind EmitContext and mostly return result ids, so their C++ branches are decided at
 * translation time, not when the shader runs. Attribute writes first resolve a target through
 * OutputPointer and are dropped when it finds none. Typed buffer loads and stores go through
 * Access, which pairs the view for the element type with an offset in the same unit.
 */
#include <array>
#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// The frame size the guest's fragment coordinates are scaled to.
constexpr u32 FullFrameWidth = 1920;
constexpr u32 FullFrameHeight = 1080;
constexpr u32 GenericPatchComponents = 120;
// IR patch values below this are tessellation levels.
constexpr u32 FirstGenericPatch = 6;

// Relies on Param0 to Param31 being consecutive in the enum; ParamIndex needs the same to turn an
// attribute into an array index.
bool IsParam(Attribute attr) {
    return attr >= Attribute::Param0 && attr <= Attribute::Param31;
}

u32 ParamIndex(Attribute attr) {
    return static_cast<u32>(attr) - static_cast<u32>(Attribute::Param0);
}

bool IsRenderTarget(Attribute attr) {
    return attr >= Attribute::RenderTarget0 && attr <= Attribute::RenderTarget7;
}

// Component `comp` of an input vector, loaded alone.
Id LoadInputComponent(EmitContext& ctx, Id variable, u32 comp) {
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.input_f32, variable, ctx.ConstU32(comp)));
}

// Reads one component of a stage input. Plain inputs ignore `index`; arrayed ones hold a value per
// vertex and `index` picks the vertex. Integer inputs are bit-cast to F32, not converted, so
// integer 1 comes back as the float with bits 0x00000001.
Id GetParam(EmitContext& ctx, const SpirvAttribute& param, u32 comp, u32 index) {
    Id value;
    if (!param.is_array) {
        ASSERT(!param.is_loaded);
        // A one-component input is a scalar, which an access chain cannot index into, so it is
        // loaded whole and `comp` is ignored.
        if (param.num_components == 1) {
            value = ctx.OpLoad(param.component_type, param.id);
        } else {
            value = ctx.OpLoad(param.component_type,
                               ctx.OpAccessChain(param.pointer_type, param.id, ctx.ConstU32(comp)));
        }
    } else {
        ASSERT(param.num_components >= 2);
        // The vertex values may already have been loaded as whole vectors; the component is then
        // extracted from the stored id and no further load is emitted.
        if (param.is_loaded) {
            ASSERT(index < param.vertex_values.size());
            value = ctx.OpCompositeExtract(param.component_type, param.vertex_values[index], comp);
        } else {
            value = ctx.OpLoad(param.component_type,
                               ctx.OpAccessChain(param.pointer_type, param.id, ctx.ConstU32(index),
                                                 ctx.ConstU32(comp)));
        }
    }
    return param.is_integer ? ctx.OpBitcast(ctx.F32[1], value) : value;
}

// FragCoord x and y as on the full frame when the scene is drawn smaller.
Id ScaledFragCoord(EmitContext& ctx, Id value, u32 comp) {
    // One push-constant word packs the scene size, width in the low 16 bits and height in the high
    // 16: 1280x720 is 0x02D00500.
    const Id size = LoadPushData(ctx, ctx.U32[1], PushData::SceneSize);
    const u32 full = comp == 0 ? FullFrameWidth : FullFrameHeight;
    const Id extent = comp == 0 ? ctx.OpBitwiseAnd(ctx.U32[1], size, ctx.ConstU32(0xFFFF))
                                : ctx.OpShiftRightLogical(ctx.U32[1], size, ctx.ConstU32(16));
    // An extent of 0 stands for the full frame. Replacing it by `full` makes the ratio 1 and keeps
    // a zero divisor out of the division below.
    const Id unset = ctx.OpIEqual(ctx.U1[1], extent, ctx.u32_zero_value);
    const Id scene = ctx.OpSelect(ctx.U32[1], unset, ctx.ConstU32(full), extent);
    // With a scene 1280 wide the ratio is 1920 / 1280 = 1.5, so x = 640.5 becomes 960.75. The size
    // is read when the shader runs, so the module does not depend on it.
    const Id ratio = ctx.OpFDiv(ctx.F32[1], ctx.OpConvertUToF(ctx.F32[1], ctx.ConstU32(full)),
                                ctx.OpConvertUToF(ctx.F32[1], scene));
    return ctx.OpFMul(ctx.F32[1], value, ratio);
}

Id ExtractKhrBarycentric(EmitContext& ctx, Id vector, u32 comp) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, comp);
}

struct OutputTarget {
    Id pointer;
    Id component_type; // the value is bit-cast to it unless F32
};

// The parameter or render target written; empty when the stage declares none.
std::optional<OutputTarget> ParamOutput(EmitContext& ctx, const SpirvAttribute& param,
                                        u32 element) {
    if (param.num_components == 0) {
        return std::nullopt;
    }
    if (param.num_components == 1) {
        return OutputTarget{param.id, param.component_type};
    }
    return OutputTarget{ctx.OpAccessChain(param.pointer_type, param.id, ctx.ConstU32(element)),
                        param.component_type};
}

// Where a write of `attr` goes; empty when the write is dropped. An export to
// an output the stage does not declare goes nowhere, as on the hardware,
// where nothing reads it: a parameter of a pixel shader, a position of a
// compute shader.
std::optional<OutputTarget> OutputPointer(EmitContext& ctx, Attribute attr, u32 element) {
    if (IsRenderTarget(attr)) {
        // The enum value itself serves as the index, which holds only while RenderTarget0 is 0;
        // parameters go through ParamIndex instead.
        return ParamOutput(ctx, ctx.frag_outputs[static_cast<u32>(attr)], element);
    }
    if (IsParam(attr)) {
        const u32 param = ParamIndex(attr);
        if (ctx.hw_stage == HwStage::Local) {
            // The local stage's outputs are the vec4 slots of its stride.
            if (param >= ctx.local_output_slots) {
                return std::nullopt;
            }
            const SpirvAttribute& record = ctx.output_params[param];
            return OutputTarget{ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs,
                                                  ctx.ConstU32(param), ctx.ConstU32(element)),
                                record.id ? record.component_type : ctx.F32[1]};
        }
        return ParamOutput(ctx, ctx.output_params[param], element);
    }
    // The vertex block's outputs exist in the stages that have one; a pixel
    // shader's layer, for one, is an input.
    const bool vertex_block = static_cast<bool>(ctx.output_position);
    // The stage and the variable are checked before the access chain is built, so a dropped write
    // leaves no instruction behind. `indexed` tells arrays and vectors, addressed by `element`,
    // from scalar variables, where `element` plays no part.
    const auto declared = [&](bool stage_has, Id variable, Id type,
                              bool indexed) -> std::optional<OutputTarget> {
        if (!stage_has || !variable) {
            return std::nullopt;
        }
        return OutputTarget{
            indexed ? ctx.OpAccessChain(ctx.output_f32, variable, ctx.ConstU32(element))
                    : variable,
            type};
    };
    switch (attr) {
    case Attribute::Depth:
        return declared(true, ctx.frag_depth, ctx.F32[1], false);
    case Attribute::Position0:
        return declared(vertex_block, ctx.output_position, ctx.F32[1], true);
    case Attribute::ClipDistance:
        if (ctx.clip_distance_output.id) {
            // Four emulated distances travel in one parameter.
            TRANSLATION_ASSERT_MSG(element < ctx.clip_distance_output.num_components,
                                   "Emulated clip distance {}", element);
        }
        return declared(vertex_block, ctx.clip_distance, ctx.F32[1], true);
    case Attribute::CullDistance:
        return declared(vertex_block, ctx.cull_distance, ctx.F32[1], true);
    case Attribute::PointSize:
        return declared(vertex_block, ctx.point_size, ctx.F32[1], false);
    case Attribute::RenderTargetIndex:
        return declared(vertex_block, ctx.layer, ctx.U32[1], false);
    case Attribute::ViewportIndex:
        return declared(vertex_block, ctx.viewport_index, ctx.U32[1], false);
    case Attribute::StencilRef:
        if (!ctx.profile.supports_shader_stencil_export) {
            return std::nullopt;
        }
        return declared(true, ctx.frag_stencil_ref, ctx.S32[1], false);
    case Attribute::SampleMask:
        if (!ctx.output_sample_mask) {
            return std::nullopt;
        }
        // The sample mask output is an array of words; only word 0, which covers samples 0 to 31,
        // is written, whatever `element` says.
        return OutputTarget{
            ctx.OpAccessChain(ctx.output_u32, ctx.output_sample_mask, ctx.u32_zero_value),
            ctx.U32[1]};
    case Attribute::Null:
        // The null target takes no data.
        return std::nullopt;
    default:
        // Reserved export targets.
        TRANSLATION_UNREACHABLE_MSG("Write attribute {}", attr);
    }
}

// One resolved buffer access. `view` refers into ctx.buffers, so the struct must not outlive that
// list or a change to it; `member_index` selects the block member that holds the elements.
struct BufferAccess {
    const BufferView& view;
    Id offset; // in elements of the access, or 0
    Id member_index;
};

// Pairs the view of the element type with the buffer's offset counted in that type: a start 16
// bytes into the binding is offset 16 for U8, 8 for U16, 4 for U32 and F32, and 2 for U64. Mixing
// the two would address the wrong element.
BufferAccess Access(EmitContext& ctx, u32 handle, IR::Type type) {
    ASSERT(handle < ctx.buffers.size());
    const BufferDefinition& buffer = ctx.buffers[handle];
    switch (type) {
    case IR::Type::U8:
        return {buffer.u8, buffer.offset, ctx.u32_zero_value};
    case IR::Type::U16:
        return {buffer.u16, buffer.offset_word, ctx.u32_zero_value};
    case IR::Type::U32:
        return {buffer.u32, buffer.offset_dword, ctx.u32_zero_value};
    case IR::Type::F32:
        return {buffer.f32, buffer.offset_dword, ctx.u32_zero_value};
    default:
        return {buffer.u64, buffer.offset_qword, ctx.u64_zero_value};
    }
}

Id ElementIndex(EmitContext& ctx, const BufferAccess& access, Id index) {
    return access.offset ? ctx.OpIAdd(ctx.U32[1], index, access.offset) : index;
}

Id ElementPointer(EmitContext& ctx, const BufferAccess& access, Id index) {
    return ctx.OpAccessChain(access.view.pointer_type, access.view.variable, access.member_index,
                             index);
}

// `index` counts elements of `type`, not bytes, from the start of the guest's buffer; the binding
// offset is added here, so callers must not add it. `element_type` has to be the type the view's
// pointer points to, as OpLoad demands.
Id LoadBuffer(EmitContext& ctx, u32 handle, Id index, IR::Type type, Id element_type) {
    const BufferAccess access = Access(ctx, handle, type);
    return ctx.OpLoad(element_type, ElementPointer(ctx, access, ElementIndex(ctx, access, index)));
}

void StoreBuffer(EmitContext& ctx, u32 handle, Id index, IR::Type type, Id value) {
    const BufferAccess access = Access(ctx, handle, type);
    ctx.OpStore(ElementPointer(ctx, access, ElementIndex(ctx, access, index)), value);
}

// Component k of an n-component access is element index + k.
Id LoadBufferVector(EmitContext& ctx, u32 handle, Id index, IR::Type type, const VectorIds& types,
                    u32 n) {
    const BufferAccess access = Access(ctx, handle, type);
    const Id base = ElementIndex(ctx, access, index);
    std::array<Id, 4> components{};
    for (u32 k = 0; k < n; ++k) {
        // With index 10, an offset of 4 and n = 3, the loads hit elements 14, 15 and 16. The
        // offset is already in `base`, so it is added once and not per component.
        const Id element = k == 0 ? base : ctx.OpIAdd(ctx.U32[1], base, ctx.ConstU32(k));
        components[k] = ctx.OpLoad(types[1], ElementPointer(ctx, access, element));
    }
    return ctx.OpCompositeConstruct(types[n], std::span<const Id>{components.data(), n});
}

// The mirror of LoadBufferVector: `value` is split up and stored in rising element order. The
// stores are separate, so another invocation can see some of them before the rest.
void StoreBufferVector(EmitContext& ctx, u32 handle, Id index, IR::Type type,
                       const VectorIds& types, u32 n, Id value) {
    const BufferAccess access = Access(ctx, handle, type);
    const Id base = ElementIndex(ctx, access, index);
    for (u32 k = 0; k < n; ++k) {
        const Id element = k == 0 ? base : ctx.OpIAdd(ctx.U32[1], base, ctx.ConstU32(k));
        ctx.OpStore(ElementPointer(ctx, access, element),
                    ctx.OpCompositeExtract(types[1], value, k));
    }
}

} // namespace

// The registers in the mask sit without gaps in the push constants, so a register's place is the
// number of used ones below it, plus the base in ctx.bindings.user_data. With mask 0b1011,
// register 3 has two below it; with a base of 4 its slot is 6, which is component 2 of the vector
// after UdRegs0. A register missing from the mask would get the slot of the next used one.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    const u32 index = static_cast<u32>(reg);
    // Shifting a 32-bit 1 by 32 or more is undefined in C++, hence the separate case that counts
    // the whole mask.
    const u32 below = index >= 32 ? ctx.info.user_data_mask
                                  : ctx.info.user_data_mask & ((1u << index) - 1);
    const u32 slot = static_cast<u32>(std::popcount(below)) + ctx.bindings.user_data;
    const Id pointer = ctx.OpTypePointer(spv::StorageClass::PushConstant, ctx.U32[1]);
    const Id value = ctx.OpLoad(
        ctx.U32[1],
        ctx.OpAccessChain(pointer, ctx.push_data_block,
                          ctx.ConstU32((slot >> 2) + static_cast<u32>(PushData::UdRegs0)),
                          ctx.ConstU32(slot & 3)));
    // Formatted in place: a shader reads user data often, and a string per
    // read costs more than the load.
    std::array<char, 16> name;
    // The text has at most 13 characters, "ud_" and ten digits, so it fits. format_to_n writes no
    // terminator, so the view is given an explicit end.
    const auto written = fmt::format_to_n(name.data(), name.size(), "ud_{}", index);
    ctx.OpName(value, std::string_view{name.data(), written.out});
    return value;
}

// With direct memory access enabled, a flag of 0 selects a call to ctx.read_const_dynamic with
// `base` and `offset`. Otherwise the flag is the index for the flatbuffer load, and `base` and
// `offset` are not used.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    const u32 flat_index = inst->Flags<u32>();
    if (EmulatorSettingsImpl::IsDirectMemoryAccessEnabled() && flat_index == 0) {
        return ctx.OpFunctionCall(ctx.U32[1], ctx.read_const_dynamic, base, offset);
    }
    return EmitFlatbufferLoad(ctx, ctx.ConstU32(flat_index));
}

Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index) {
    return LoadBuffer(ctx, handle, index, IR::Type::U32, ctx.U32[1]);
}

Id EmitGetAttribute(EmitContext& ctx, Attribute attr, u32 comp, u32 index) {
    if (IsParam(attr)) {
        // Only a stage with interpolated inputs declares them.
        const SpirvAttribute& param = ctx.input_params[ParamIndex(attr)];
        TRANSLATION_ASSERT_MSG(param.id, "Read of input parameter {}, which the stage lacks",
                               ParamIndex(attr));
        return GetParam(ctx, param, comp, index);
    }
    const bool amd = ctx.profile.supports_amd_shader_explicit_vertex_parameter;
    // Component 0 becomes 1 and 1 becomes 2, the weights of vertices 1 and 2. The weight left out
    // follows from them, as the three add up to 1.
    if (attr >= Attribute::BaryCoordNoPersp && attr <= Attribute::BaryCoordSmoothSample &&
        ctx.profile.supports_fragment_shader_barycentric) {
        // The KHR vectors hold the weight of vertex 0 first.
        ++comp;
    }
    switch (attr) {
    case Attribute::Position0: {
        ASSERT(ctx.sw_stage == SwStage::Geometry);
        return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.input_f32, ctx.gl_in,
                                                        ctx.ConstU32(index), ctx.u32_zero_value,
                                                        ctx.ConstU32(comp)));
    }
    case Attribute::FragCoord: {
        // Only x and y are positions on the frame; z and w are depth and 1/W and must not be
        // scaled.
        const Id value = LoadInputComponent(ctx, ctx.frag_coord, comp);
        return comp < 2 ? ScaledFragCoord(ctx, value, comp) : value;
    }
    case Attribute::BaryCoordNoPersp:
        return LoadInputComponent(ctx, ctx.bary_coord_nopersp, comp);
    case Attribute::BaryCoordNoPerspSample:
        return LoadInputComponent(ctx, ctx.bary_coord_nopersp_sample, comp);
    case Attribute::BaryCoordSmooth:
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_smooth_amd, comp);
        }
        return ExtractKhrBarycentric(ctx, ctx.OpLoad(ctx.F32[3], ctx.bary_coord_khr), comp);
    case Attribute::BaryCoordSmoothCentroid:
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_smooth_centroid_amd, comp);
        }
        // The KHR path has no separate centroid variable; the same input is evaluated again at the
        // wanted place. The interpolation instructions take the variable itself, not a loaded
        // value.
        return ExtractKhrBarycentric(
            ctx, ctx.OpInterpolateAtCentroid(ctx.F32[3], ctx.bary_coord_khr), comp);
    case Attribute::BaryCoordSmoothSample:
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_smooth_sample_amd, comp);
        }
        return ExtractKhrBarycentric(
            ctx,
            ctx.OpInterpolateAtSample(ctx.F32[3], ctx.bary_coord_khr,
                                      ctx.OpLoad(ctx.U32[1], ctx.sample_id)),
            comp);
    case Attribute::BaryCoordPullModel: {
        ASSERT_MSG(comp <= 2, "Invalid BaryCoordPullModel component {}", comp);
        if (amd) {
            return LoadInputComponent(ctx, ctx.bary_coord_pull_model_amd, comp);
        }
        // Rebuilds the triple I/W, J/W, 1/W. FragCoord.w already is 1/W, so it is component 2, and
        // the others are a weight times it. With weights (0.5, 0.3, 0.2) and 1/W = 0.5, components
        // 0, 1 and 2 give 0.15, 0.1 and 0.5. The + 1 skips vertex 0's weight.
        const Id w = LoadInputComponent(ctx, ctx.frag_coord, 3);
        if (comp == 2) {
            return w;
        }
        const Id weights = ctx.OpLoad(ctx.F32[3], ctx.bary_coord_khr);
        return ctx.OpFMul(ctx.F32[1], ExtractKhrBarycentric(ctx, weights, comp + 1), w);
    }
    case Attribute::TessellationEvaluationPointU:
        return LoadInputComponent(ctx, ctx.tess_coord, 0);
    case Attribute::TessellationEvaluationPointV:
        return LoadInputComponent(ctx, ctx.tess_coord, 1);
    case Attribute::BaryCoordNoPerspCentroid:
        // The translator asks for it, but no host input carries it.
        TRANSLATION_UNREACHABLE_MSG("Read attribute {}", attr);
    default:
        UNREACHABLE_MSG("Read attribute {}", attr);
    }
}

Id EmitGetAttributeU1(EmitContext& ctx, Attribute attr, u32 index) {
    ASSERT(index == 0);
    switch (attr) {
    case Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.U1[1], ctx.front_facing);
    case Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.U1[1], ctx.helper_invocation);
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", attr);
    }
}

// `comp` matters only for the workgroup id, the local invocation id and the subgroup mask; the
// other cases ignore it. ctx.workgroup_index is returned without a load because it is already a
// value, not a variable.
Id EmitGetAttributeU32(EmitContext& ctx, Attribute attr, u32 comp) {
    const auto load = [&](Id variable) { return ctx.OpLoad(ctx.U32[1], variable); };
    const auto load_component = [&](Id vector_variable) {
        return ctx.OpCompositeExtract(ctx.U32[1], ctx.OpLoad(ctx.U32[3], vector_variable), comp);
    };
    switch (attr) {
    case Attribute::RenderTargetIndex:
        return load(ctx.layer);
    case Attribute::VertexId:
        return load(ctx.vertex_index);
    case Attribute::PrimitiveId:
        return load(ctx.primitive_id);
    case Attribute::InstanceId:
        return load(ctx.instance_index);
    case Attribute::SampleIndex:
        return load(ctx.sample_id);
    case Attribute::WorkgroupId:
        return load_component(ctx.workgroup_id);
    case Attribute::WorkgroupIndex:
        return ctx.workgroup_index;
    case Attribute::LocalInvocationId:
        return load_component(ctx.local_invocation_id);
    case Attribute::LocalInvocationIndex:
        return load(ctx.local_invocation_index);
    case Attribute::InvocationId:
        ASSERT(ctx.sw_stage == SwStage::Geometry || ctx.sw_stage == SwStage::TessellationControl);
        return load(ctx.invocation_id);
    case Attribute::PatchVertices:
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        return load(ctx.patch_vertices);
    case Attribute::PackedHullInvocationInfo:
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        if (IsPassthroughHull(ctx.runtime_info.hs_info)) {
            return ctx.u32_zero_value;
        }
        // The invocation number goes in from bit 8 up, so invocation 2 gives 0x200 and the low
        // eight bits stay 0.
        return ctx.OpShiftLeftLogical(ctx.U32[1], load(ctx.invocation_id), ctx.ConstU32(8));
    case Attribute::SampleMask:
        return load(ctx.OpAccessChain(ctx.input_u32, ctx.input_sample_mask, ctx.u32_zero_value));
    case Attribute::SubgroupLtMask:
        return load(ctx.OpAccessChain(ctx.input_u32, ctx.subgroup_lt_mask, ctx.ConstU32(comp)));
    case Attribute::BaseVertex:
        return load(ctx.base_vertex);
    case Attribute::BaseInstance:
        return load(ctx.base_instance);
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", attr);
    }
}

// `value` arrives as F32 whatever the output holds. Outputs of another type, such as the layer or
// the stencil reference, get the same bits through a bit cast; a numeric conversion would change
// the data.
void EmitSetAttribute(EmitContext& ctx, Attribute attr, Id value, u32 element) {
    const std::optional<OutputTarget> target = OutputPointer(ctx, attr, element);
    if (!target) {
        return;
    }
    const Id stored =
        target->component_type == ctx.F32[1] ? value : ctx.OpBitcast(target->component_type, value);
    ctx.OpStore(target->pointer, stored);
}

Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attr, Id comp) {
    return ctx.OpLoad(ctx.F32[1],
                      ctx.OpAccessChain(ctx.input_f32, ctx.in_attrs, vertex, attr, comp));
}

// Reads back the control stage's own outputs, hence the output pointer type. The vertex can be
// another invocation's, whose writes are defined to be visible only after a control barrier.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attr, Id comp) {
    return ctx.OpLoad(ctx.F32[1],
                      ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, vertex, attr, comp));
}

// The output vertex is the invocation's own, taken from invocation_id; Vulkan lets a control
// shader write per-vertex outputs in no other way.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr, Id comp) {
    const Id invocation = ctx.OpLoad(ctx.U32[1], ctx.invocation_id);
    ctx.OpStore(ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, invocation, attr, comp), value);
}

// Reads a generic patch component; tessellation levels are refused here, though EmitSetPatch
// accepts them. Patch 17 gives n = 11, which is patches[2], component 3.
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    const u32 value = static_cast<u32>(patch);
    // A patch-constant area past the generic components is the guest's.
    TRANSLATION_ASSERT_MSG(value >= FirstGenericPatch &&
                               value - FirstGenericPatch < GenericPatchComponents,
                           "Patch {} outside the generic components", value);
    const u32 n = value - FirstGenericPatch;
    // Patch data is an output of the control stage and an input to the evaluation stage, and the
    // pointer's storage class has to match the variable's.
    const Id pointer_type =
        ctx.sw_stage == SwStage::TessellationControl ? ctx.output_f32 : ctx.input_f32;
    return ctx.OpLoad(ctx.F32[1],
                      ctx.OpAccessChain(pointer_type, ctx.patches[n / 4], ctx.ConstU32(n % 4)));
}

void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    const u32 number = static_cast<u32>(patch);
    Id pointer;
    // Generic components are tested first, since the last branch takes all that is left. An outer
    // level's value is already its array index; inner levels are counted from
    // TessellationLodInteriorU, which becomes 0.
    if (number >= FirstGenericPatch) {
        const u32 n = number - FirstGenericPatch;
        if (n >= GenericPatchComponents) {
            TRANSLATION_UNREACHABLE_MSG("Patch {}", number);
        }
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.patches[n / 4], ctx.ConstU32(n % 4));
    } else if (number <= static_cast<u32>(IR::Patch::TessellationLodBottom)) {
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.tess_level_outer, ctx.ConstU32(number));
    } else {
        const u32 inner = number - static_cast<u32>(IR::Patch::TessellationLodInteriorU);
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.tess_level_inner, ctx.ConstU32(inner));
    }
    ctx.OpStore(pointer, value);
}

// Each use defines a load and a store. `type` selects the view and its offset unit, `element` the
// type of the loaded id, and the two have to agree.
#define BUFFER_SCALAR(name, type, element)                                                        \
    Id EmitLoadBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id index) {                   \
        return LoadBuffer(ctx, handle, index, IR::Type::type, element);                           \
    }                                                                                              \
    void EmitStoreBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id index, Id value) {      \
        StoreBuffer(ctx, handle, index, IR::Type::type, value);                                    \
    }
// U8 and U16 loads return 8-bit and 16-bit ids; nothing is widened here.
BUFFER_SCALAR(U8, U8, ctx.U8)
BUFFER_SCALAR(U16, U16, ctx.U16)
BUFFER_SCALAR(U32, U32, ctx.U32[1])
BUFFER_SCALAR(U64, U64, ctx.U64)
BUFFER_SCALAR(F32, F32, ctx.F32[1])
#undef BUFFER_SCALAR

#define BUFFER_VECTOR(name, type, types, n)                                                       \
    Id EmitLoadBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id index) {                   \
        return LoadBufferVector(ctx, handle, index, IR::Type::type, ctx.types, n);                \
    }                                                                                              \
    void EmitStoreBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id index, Id value) {      \
        StoreBufferVector(ctx, handle, index, IR::Type::type, ctx.types, n, value);               \
    }
BUFFER_VECTOR(U32x2, U32, U32, 2)
BUFFER_VECTOR(U32x3, U32, U32, 3)
BUFFER_VECTOR(U32x4, U32, U32, 4)
BUFFER_VECTOR(F32x2, F32, F32, 2)
BUFFER_VECTOR(F32x3, F32, F32, 3)
BUFFER_VECTOR(F32x4, F32, F32, 4)
#undef BUFFER_VECTOR

void EmitLoadBufferFormatF32(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

void EmitStoreBufferFormatF32(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

#define UNREACHABLE_VARIABLE_EMITTER(name)                                                         \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
// Nothing is emitted for registers and goto variables: the IR has to be free of them before it
// gets here, as reaching one stops at UNREACHABLE_MSG.
UNREACHABLE_VARIABLE_EMITTER(GetScalarRegister)
UNREACHABLE_VARIABLE_EMITTER(SetScalarRegister)
UNREACHABLE_VARIABLE_EMITTER(GetVectorRegister)
UNREACHABLE_VARIABLE_EMITTER(SetVectorRegister)
UNREACHABLE_VARIABLE_EMITTER(GetVirtualRegister)
UNREACHABLE_VARIABLE_EMITTER(SetVirtualRegister)
UNREACHABLE_VARIABLE_EMITTER(GetGotoVariable)
UNREACHABLE_VARIABLE_EMITTER(SetGotoVariable)
#undef UNREACHABLE_VARIABLE_EMITTER

} // namespace Shader::Backend::SPIRV
