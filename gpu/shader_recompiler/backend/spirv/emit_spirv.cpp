/*
 * Turns one stage's IR program into a SPIR-V module. EmitSPIRV numbers the blocks, lets Traverse
 * walk the syntax list, and EmitInst sends each instruction to the emitter of its opcode. The
 * entry point, capabilities and float modes are added after the body. Phis are emitted without
 * operand values and completed by PatchPhiNodes, once the values they refer to have ids. The steps
 * share the EmitContext, and the ids stored as definitions in blocks and instructions link them.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::AbstractSyntaxNode;

// Warnings about floating-point behaviour the host lacks, logged once per
// process each.
enum class FloatWarning : u32 {
    // The values index FloatWarningTexts and float_warning_flags, so a new warning needs its text
    // at the same position.
    Fp32DenormFlush,
    DenormModesDiffer,
    Fp16DenormFlush,
    Fp64DenormFlush,
    Fp16DenormPreserve,
    Fp64DenormPreserve,
    Fp32RoundToZero,
    RoundingModesDiffer,
    Fp16RoundToZero,
    Fp64RoundToZero,
    Fp32SignedZeroInfNan,
    Fp16SignedZeroInfNan,
    Fp64SignedZeroInfNan,
    // Gives the size of both arrays and so must stay last.
    Count,
};

// In enum order: Fp64DenormFlush has the value 3 and finds the fourth text. Too many texts do not
// compile, but a missing one does, and would leave an empty text at the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(FloatWarning::Count)>
    FloatWarningTexts{
        "Float32 denorm flushing is not supported by the GPU",
        "Float32 and Float16/64 denorm modes are different but the GPU does not support that",
        "Float16 denorm flushing is not supported by the GPU",
        "Float64 denorm flushing is not supported by the GPU",
        "Float16 denorm preserving is not supported by the GPU",
        "Float64 denorm preserving is not supported by the GPU",
        "Float32 rounding to zero is not supported by the GPU",
        "Float32 and Float16/64 rounding modes are different but the GPU does not support that",
        "Float16 rounding to zero is not supported by the GPU",
        "Float64 rounding to zero is not supported by the GPU",
        "Float32 signed zero/inf/nan preserve mode is not supported by the GPU",
        "Float16 signed zero/inf/nan preserve mode is not supported by the GPU",
        "Float64 signed zero/inf/nan preserve mode is not supported by the GPU",
    };

// Shared by the whole process, so a second shader that lacks the same feature logs nothing more.
std::array<std::once_flag, static_cast<std::size_t>(FloatWarning::Count)> float_warning_flags;

// call_once makes this usable from several compiling threads at the same time: one of them logs
// and the others wait for it or skip.
void WarnOnce(FloatWarning warning) {
    const auto index = static_cast<std::size_t>(warning);
    std::call_once(float_warning_flags[index], [index] {
        LOG_WARNING(Render_Vulkan, "{}", FloatWarningTexts[index]);
    });
}

// Denormal modes of the runtime information.
constexpr u32 DenormFlush = 0;
// The values 1 and 2 match neither constant, and SetupDenormControl reports them as unknown.
constexpr u32 DenormPreserve = 3;
// Rounding modes: AmdGpu::FpRoundMode.
constexpr u32 RoundNearestEven = 0;
// The values 1 and 2 have no constant, as they get no execution mode, just a name in the log from
// RoundModeName.
constexpr u32 RoundToZero = 3;
// The domain's vertex order for counter-clockwise triangles.
constexpr u32 TopologyTriangleCcw = 3;

// Adds the execution mode `mode` for `width` bits, with the capability of
// the same name.
void AddFloatMode(EmitContext& ctx, Id main, spv::ExecutionMode mode, u32 width) {
    // Called once per width, so the same capability may be requested up to three times for one
    // module.
    switch (mode) {
    case spv::ExecutionMode::DenormFlushToZero:
        ctx.OpCapability(spv::Capability::DenormFlushToZero);
        break;
    case spv::ExecutionMode::DenormPreserve:
        ctx.OpCapability(spv::Capability::DenormPreserve);
        break;
    // Stands for RoundingModeRTZ, the one other mode that callers pass. A further mode needs its
    // own case, or it would be paired with the wrong capability.
    default:
        ctx.OpCapability(spv::Capability::RoundingModeRTZ);
        break;
    }
    ctx.OpExecutionMode(main, mode, width);
}

// Declares how denormals behave, first for 32 bits and then for 16 and 64 bits, which share one
// mode in the runtime information. What the host cannot do is logged and left undeclared, so the
// shader is still built.
void SetupDenormControl(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    const Profile& profile = ctx.profile;
    const Info& info = ctx.info;
    if (runtime.float_denorm_32 == DenormFlush) {
        if (profile.support_fp32_denorm_flush) {
            AddFloatMode(ctx, main, spv::ExecutionMode::DenormFlushToZero, 32);
        } else {
            WarnOnce(FloatWarning::Fp32DenormFlush);
        }
    } else {
        LOG_WARNING(Render_Vulkan, "Unknown FP denorm mode {}", runtime.float_denorm_32);
    }
    // The shared 16/64-bit mode has no effect on a shader that uses neither width.
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    const u32 mode = runtime.float_denorm_16_64;
    // A host without separate behaviour cannot take two different modes. With flush (0) for 32
    // bits and preserve (3) for 16/64 bits, such a host gets the 32-bit declaration at most, and
    // the other mode is dropped with a warning.
    if (mode != runtime.float_denorm_32 && !profile.support_separate_denorm_behavior) {
        WarnOnce(FloatWarning::DenormModesDiffer);
        return;
    }
    if (mode == DenormFlush) {
        // The widths are tested one by one because a host may support the mode for one of them and
        // not for the other.
        if (profile.support_fp16_denorm_flush) {
            AddFloatMode(ctx, main, spv::ExecutionMode::DenormFlushToZero, 16);
        } else {
            WarnOnce(FloatWarning::Fp16DenormFlush);
        }
        if (profile.support_fp64_denorm_flush) {
            AddFloatMode(ctx, main, spv::ExecutionMode::DenormFlushToZero, 64);
        } else {
            WarnOnce(FloatWarning::Fp64DenormFlush);
        }
    } else if (mode == DenormPreserve) {
        if (profile.support_fp16_denorm_preserve) {
            AddFloatMode(ctx, main, spv::ExecutionMode::DenormPreserve, 16);
        } else {
            WarnOnce(FloatWarning::Fp16DenormPreserve);
        }
        if (profile.support_fp64_denorm_preserve) {
            AddFloatMode(ctx, main, spv::ExecutionMode::DenormPreserve, 64);
        } else {
            WarnOnce(FloatWarning::Fp64DenormPreserve);
        }
    } else {
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 denorm mode {}", mode);
    }
}

// Called just for modes that are neither nearest-even nor round-to-zero, which is why those two
// have no name here.
std::string_view RoundModeName(u32 mode) {
    switch (mode) {
    case 1:
        return "PlusInf";
    case 2:
        return "MinInf";
    default:
        return "Unknown";
    }
}

// Works like SetupDenormControl: 32 bits first, then the mode shared by 16 and 64 bits.
void SetupRoundingControl(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    const Profile& profile = ctx.profile;
    const Info& info = ctx.info;
    // Nearest-even adds no execution mode. The modes towards plus and minus infinity are logged,
    // and the shader is built without a rounding declaration for them.
    if (runtime.float_round_32 == RoundToZero) {
        if (profile.support_fp32_round_to_zero) {
            AddFloatMode(ctx, main, spv::ExecutionMode::RoundingModeRTZ, 32);
        } else {
            WarnOnce(FloatWarning::Fp32RoundToZero);
        }
    } else if (runtime.float_round_32 != RoundNearestEven) {
        LOG_WARNING(Render_Vulkan, "Unimplemented FP rounding mode {}",
                    RoundModeName(runtime.float_round_32));
    }
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    const u32 mode = runtime.float_round_16_64;
    // As with denormals, a differing 16/64-bit mode is given up when the host needs one mode for
    // all widths; the 32-bit declaration made above stays.
    if (mode != runtime.float_round_32 && !profile.support_separate_rounding_mode) {
        WarnOnce(FloatWarning::RoundingModesDiffer);
        return;
    }
    if (mode == RoundToZero) {
        // Each width is declared or warned about just when the shader uses it, so a shader with
        // 16-bit floats alone gives no Float64 warning.
        if (info.uses_fp16) {
            if (profile.support_fp16_round_to_zero) {
                AddFloatMode(ctx, main, spv::ExecutionMode::RoundingModeRTZ, 16);
            } else {
                WarnOnce(FloatWarning::Fp16RoundToZero);
            }
        }
        if (info.uses_fp64) {
            if (profile.support_fp64_round_to_zero) {
                AddFloatMode(ctx, main, spv::ExecutionMode::RoundingModeRTZ, 64);
            } else {
                WarnOnce(FloatWarning::Fp64RoundToZero);
            }
        }
    } else if (mode != RoundNearestEven) {
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 rounding mode {}", mode);
    }
}

void SetupSignedZeroInfNanPreserve(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    // One capability covers the three widths, so support for a single one is enough to request it,
    // whether or not the shader uses that width.
    if (profile.support_fp16_signed_zero_nan_preserve ||
        profile.support_fp32_signed_zero_nan_preserve ||
        profile.support_fp64_signed_zero_nan_preserve) {
        ctx.OpCapability(spv::Capability::SignedZeroInfNanPreserve);
    }
    // Adds the mode for one width or logs its absence. The capability it depends on was requested
    // above, as a supported width also satisfies that condition.
    const auto preserve = [&](bool supported, u32 width, FloatWarning warning) {
        if (supported) {
            ctx.OpExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, width);
        } else {
            WarnOnce(warning);
        }
    };
    // Asked for in every shader, while the 16-bit and 64-bit modes depend on use.
    preserve(profile.support_fp32_signed_zero_nan_preserve, 32,
             FloatWarning::Fp32SignedZeroInfNan);
    if (ctx.info.uses_fp16) {
        preserve(profile.support_fp16_signed_zero_nan_preserve, 16,
                 FloatWarning::Fp16SignedZeroInfNan);
    }
    if (ctx.info.uses_fp64) {
        preserve(profile.support_fp64_signed_zero_nan_preserve, 64,
                 FloatWarning::Fp64SignedZeroInfNan);
    }
}

namespace emit_spirv {
// Any non-zero entry counts as a read, whatever its value; the entry is found by the attribute's
// enum value.
bool Reads(const Info& info, IR::Attribute attribute) {
    return info.attribute_loads[static_cast<std::size_t>(attribute)] != 0;
}

bool Writes(const Info& info, IR::Attribute attribute) {
    return info.attribute_stores[static_cast<std::size_t>(attribute)] != 0;
}
} // namespace emit_spirv

// Several primitive numbers share one mode, since a geometry shader receives separate primitives:
// 2 and 3 both give lines, and 4, 6 and 17 give triangles. A number without a case, such as 5, is
// a translation error.
spv::ExecutionMode GeometryInput(u32 primitive) {
    switch (primitive) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return spv::ExecutionMode::Triangles;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown input primitive type {}", primitive);
    }
}

// Uses a numbering of its own: 1 means a line strip here but points in GeometryInput, so the two
// values must not be mixed up.
spv::ExecutionMode GeometryOutput(u32 primitive) {
    switch (primitive) {
    case 0:
        return spv::ExecutionMode::OutputPoints;
    case 1:
        return spv::ExecutionMode::OutputLineStrip;
    case 2:
        return spv::ExecutionMode::OutputTriangleStrip;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown output primitive type {}", primitive);
    }
}

// Chooses the execution model from the software stage and adds the execution modes that the model
// needs. The entry point itself comes last and lists ctx.interfaces, so the interface variables
// must have been collected by then.
void DefineEntryPoint(EmitContext& ctx, Id main) {
    const Info& info = ctx.info;
    const RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (info.sw_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        // SPIR-V for Vulkan expects the upper-left origin; the lower-left one is used just when
        // the profile asks for it.
        ctx.OpExecutionMode(main, ctx.profile.lower_left_origin_mode
                                      ? spv::ExecutionMode::OriginLowerLeft
                                      : spv::ExecutionMode::OriginUpperLeft);
        if (info.has_discard) {
            // A demoted invocation goes on as a helper, so its neighbours can still compute
            // derivatives from it.
            ctx.OpCapability(spv::Capability::DemoteToHelperInvocation);
        }
        // Without this mode a depth value written by the shader would not be declared as replacing
        // the rasterized one.
        if (emit_spirv::Writes(info, IR::Attribute::Depth)) {
            ctx.OpExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        break;
    case SwStage::TessellationControl: {
        model = spv::ExecutionModel::TessellationControl;
        ctx.OpCapability(spv::Capability::Tessellation);
        const SwHullRuntimeInfo& hull = runtime.hs_info;
        // A pass-through hull puts out the control points it receives, so a patch of 3 input
        // points declares 3 output vertices, whatever output_control_points says.
        ctx.OpExecutionMode(main, spv::ExecutionMode::OutputVertices,
                            IsPassthroughHull(hull) ? hull.input_control_points
                                                    : hull.output_control_points);
        break;
    }
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const SwDomainRuntimeInfo& domain = runtime.ds_info;
        // Primitive type, spacing and vertex order are all declared on this stage, not on the
        // control stage. An unknown type or spacing is a translation error.
        switch (domain.tess_type) {
        case 0:
            ctx.OpExecutionMode(main, spv::ExecutionMode::Isolines);
            break;
        case 1:
            ctx.OpExecutionMode(main, spv::ExecutionMode::Triangles);
            break;
        case 2:
            ctx.OpExecutionMode(main, spv::ExecutionMode::Quads);
            break;
        default:
            TRANSLATION_UNREACHABLE_MSG("Tessellation primitive {}", domain.tess_type);
        }
        switch (domain.tess_partitioning) {
        case 1:
            LOG_WARNING(Render_Vulkan, "Tessellation partitioning Pow2 has no Vulkan equivalent, "
                                       "falling back to SpacingEqual");
            [[fallthrough]];
        case 0:
            ctx.OpExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            break;
        case 2:
            ctx.OpExecutionMode(main, spv::ExecutionMode::SpacingFractionalOdd);
            break;
        case 3:
            ctx.OpExecutionMode(main, spv::ExecutionMode::SpacingFractionalEven);
            break;
        default:
            TRANSLATION_UNREACHABLE_MSG("Tessellation spacing {}", domain.tess_partitioning);
        }
        // Every topology value other than 3 gives clockwise order, with no error for unknown ones,
        // unlike the two switches above.
        ctx.OpExecutionMode(main, domain.tess_topology == TopologyTriangleCcw
                                      ? spv::ExecutionMode::VertexOrderCcw
                                      : spv::ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const HwGeometryRuntimeInfo& geometry = runtime.gs_info;
        ctx.OpExecutionMode(main, GeometryInput(geometry.input_primitive));
        // Takes the first entry alone, because the entry point declares a single output primitive
        // type.
        ctx.OpExecutionMode(main, GeometryOutput(geometry.output_primitive[0]));
        ctx.OpExecutionMode(main, spv::ExecutionMode::OutputVertices, geometry.max_vertices_out);
        ctx.OpExecutionMode(main, spv::ExecutionMode::Invocations, geometry.num_invocations);
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime.cs_info.workgroup_size;
        ctx.OpExecutionMode(main, spv::ExecutionMode::LocalSize, size[0], size[1], size[2]);
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", static_cast<u32>(info.hw_stage));
    }
    ctx.OpEntryPoint(model, main, "main", ctx.interfaces);
}

// Adds what depends on the stage: first the needs of vertex, geometry and fragment shaders, then
// the capabilities for writing a layer or viewport index, which differ between geometry and the
// stages before it.
void SetupStageCapabilities(EmitContext& ctx) {
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    if (info.sw_stage == SwStage::Vertex) {
        ctx.OpExtension("SPV_KHR_shader_draw_parameters");
        ctx.OpCapability(spv::Capability::DrawParameters);
    } else if (info.sw_stage == SwStage::Geometry) {
        ctx.OpCapability(spv::Capability::Geometry);
    }
    if (info.hw_stage == HwStage::Fragment) {
        // The AMD extension wins when the host has both. khr is then false, so the module declares
        // one way of reading barycentrics and not two.
        const bool amd = profile.supports_amd_shader_explicit_vertex_parameter;
        const bool khr = !amd && profile.supports_fragment_shader_barycentric;
        if (amd) {
            ctx.OpExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (khr) {
            ctx.OpExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.OpCapability(spv::Capability::FragmentBarycentricKHR);
            ctx.OpCapability(spv::Capability::InterpolationFunction);
        }
        // Bits 0 and 4: perspective and linear per-sample interpolation.
        constexpr u32 PerSampleInterpolation = 0x11;
        // Any one of three signs asks for per-sample shading. An input_address of 0x12 has bit 4
        // set, and 0x12 & 0x11 is 0x10, so it counts; 0x02 does not.
        if (emit_spirv::Reads(info, IR::Attribute::SampleIndex) ||
            (ctx.runtime_info.fs_info.input_address & PerSampleInterpolation) != 0 ||
            (khr && emit_spirv::Reads(info, IR::Attribute::BaryCoordSmoothSample))) {
            ctx.OpCapability(spv::Capability::SampleRateShading);
        }
        // Geometry is among the capabilities that allow the Layer built-in, so a fragment shader
        // may request it without any geometry stage.
        if (emit_spirv::Reads(info, IR::Attribute::RenderTargetIndex)) {
            ctx.OpCapability(spv::Capability::Geometry);
        }
        // The write alone is not enough: a host without stencil export gets neither the extension
        // nor the capability.
        if (emit_spirv::Writes(info, IR::Attribute::StencilRef) &&
            profile.supports_shader_stencil_export) {
            ctx.OpExtension("SPV_EXT_shader_stencil_export");
            ctx.OpCapability(spv::Capability::StencilExportEXT);
        }
    }
    switch (info.sw_stage) {
    case SwStage::TessellationControl:
    case SwStage::TessellationEval:
        ctx.OpCapability(spv::Capability::Tessellation);
        // The tessellation stages may write the layer and viewport index too, so they go on to the
        // vertex stage's checks.
        [[fallthrough]];
    case SwStage::Vertex:
        if (emit_spirv::Writes(info, IR::Attribute::RenderTargetIndex)) {
            ctx.OpCapability(spv::Capability::ShaderLayer);
        }
        if (emit_spirv::Writes(info, IR::Attribute::ViewportIndex)) {
            ctx.OpCapability(spv::Capability::ShaderViewportIndex);
        }
        break;
    case SwStage::Geometry:
        // The Geometry capability requested above already covers writing the layer, so just the
        // viewport index needs a further one.
        if (emit_spirv::Writes(info, IR::Attribute::ViewportIndex)) {
            ctx.OpCapability(spv::Capability::MultiViewport);
        }
        break;
    default:
        break;
    }
}

// Translates the usage flags of the shader, together with what the profile supports, into
// capabilities and extensions. A missing feature is handled in one of three ways: its declaration
// is left out, it is logged, or translation is refused.
void SetupCapabilities(EmitContext& ctx) {
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    // Requested for every module, whether the shader uses them or not, so the host needs them for
    // any shader at all.
    for (const spv::Capability capability :
         {spv::Capability::Image1D, spv::Capability::Sampled1D, spv::Capability::ImageQuery,
          spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::StorageBuffer8BitAccess, spv::Capability::StorageBuffer16BitAccess}) {
        ctx.OpCapability(capability);
    }
    if (info.uses_fp16) {
        ctx.OpCapability(spv::Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.OpCapability(spv::Capability::Float64);
    }
    if (info.has_image_writes) {
        ctx.OpCapability(spv::Capability::StorageImageExtendedFormats);
        ctx.OpCapability(spv::Capability::StorageImageReadWithoutFormat);
        ctx.OpCapability(spv::Capability::StorageImageWriteWithoutFormat);
        if (profile.supports_image_load_store_lod) {
            ctx.OpExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.OpCapability(spv::Capability::ImageReadWriteLodAMD);
        }
    }
    // Multisample images written or used atomically are multisample storage
    // images, which the module must declare it uses.
    if (std::ranges::any_of(ctx.images, [](const ImageDefinition& image) {
            return image.is_storage && (image.view_type == AmdGpu::ImageType::Color2DMsaa ||
                                        image.view_type == AmdGpu::ImageType::Color2DMsaaArray);
        })) {
        ctx.OpCapability(spv::Capability::StorageImageMultisample);
    }
    if (info.has_image_gather) {
        ctx.OpCapability(spv::Capability::ImageGatherExtended);
    }
    if (info.has_image_query) {
        ctx.OpCapability(spv::Capability::ImageQuery);
    }
    // Image and buffer atomics have separate host support, and either pair of use and support is
    // enough. Use without support declares nothing here.
    if ((info.uses_image_atomic_float_min_max && profile.supports_image_fp32_atomic_min_max) ||
        (info.uses_buffer_atomic_float_min_max && profile.supports_buffer_fp32_atomic_min_max)) {
        ctx.OpExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.OpCapability(spv::Capability::AtomicFloat32MinMaxEXT);
    }
    if (info.uses_group_basic) {
        ctx.OpCapability(spv::Capability::GroupNonUniform);
    }
    if (info.uses_group_quad) {
        ctx.OpCapability(spv::Capability::GroupNonUniformQuad);
    }
    if (info.uses_group_shuffle) {
        ctx.OpCapability(spv::Capability::GroupNonUniformShuffle);
    }
    // The subgroup mask built-ins belong to the ballot capability, so reading one needs it even
    // without a ballot operation.
    if (info.uses_group_ballot || emit_spirv::Reads(info, IR::Attribute::SubgroupLtMask)) {
        ctx.OpCapability(spv::Capability::GroupNonUniformBallot);
    }
    // A missing shader clock is just logged and the module is still built, unlike the 64-bit
    // atomics below.
    if (info.uses_shader_clock) {
        if (profile.supports_shader_clock) {
            ctx.OpExtension("SPV_KHR_shader_clock");
            ctx.OpCapability(spv::Capability::ShaderClockKHR);
        } else {
            LOG_WARNING(Render_Recompiler,
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }
    SetupStageCapabilities(ctx);
    if (ctx.uses_physical_storage_buffers) {
        ctx.OpCapability(spv::Capability::PhysicalStorageBufferAddresses);
        ctx.OpExtension("SPV_KHR_physical_storage_buffer");
    }
    constexpr u32 SharedMask = static_cast<u32>(IR::Type::U16 | IR::Type::U32 | IR::Type::U64);
    // Counts the widths in which shared memory is accessed, one type bit each. U16 with U32 gives
    // 2 and needs explicit layouts, so that blocks of different widths can overlay the same
    // memory; U32 alone gives 1 and adds nothing.
    if (std::popcount(info.shared_types & SharedMask) > 1 &&
        profile.supports_workgroup_explicit_memory_layout) {
        ctx.OpExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.OpCapability(spv::Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.OpCapability(spv::Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    // Buffer and shared-memory atomics are separate host features and are checked separately,
    // although the one Int64Atomics capability below serves both.
    TRANSLATION_ASSERT_MSG(!info.uses_buffer_int64_atomics || profile.supports_buffer_int64_atomics,
                           "Shader requires support for atomic Int64 buffer operations that your "
                           "Vulkan instance does not advertise");
    TRANSLATION_ASSERT_MSG(!info.uses_shared_int64_atomics || profile.supports_shared_int64_atomics,
                           "Shader requires support for atomic Int64 shared memory operations "
                           "that your Vulkan instance does not advertise");
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.OpCapability(spv::Capability::Int64Atomics);
    }
    // Requested unconditionally, for the execution modes that the denormal, rounding and
    // signed-zero steps add after this function.
    ctx.OpExtension("SPV_KHR_float_controls");
}

// The entry function's body: the structured syntax list, block by block.
void Traverse(EmitContext& ctx, const IR::Program& program) {
    // The ids come from the numbering in EmitSPIRV, so a branch may name a block whose code has
    // not been emitted yet.
    const auto label_of = [](const IR::Block* block) { return Id{block->Definition()}; };
    // True while the last node was a block, which is then still open: its instructions are out but
    // no branch ends it yet. The other nodes end the open block themselves.
    bool after_block = false;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case AbstractSyntaxNode::Type::Block: {
            IR::Block* const block = node.data.block;
            const Id label = label_of(block);
            // A SPIR-V block must end in a branch or another terminator. Two block nodes in a row
            // mean falling through, which has to be written out; after a node such as Return it
            // would be a second terminator.
            if (after_block) {
                ctx.OpBranch(label);
            }
            ctx.current_label = ctx.OpLabel(label);
            for (IR::Inst& inst : block->Instructions()) {
                EmitInst(ctx, &inst);
            }
            // An emitter may open further labels and move current_label, so the label that really
            // ends the block is known just now. PatchPhiNodes asks for it, because a phi must name
            // its direct predecessor.
            ctx.MapLabel(label, ctx.current_label);
            break;
        }
        case AbstractSyntaxNode::Type::If: {
            const auto& node_if = node.data.if_node;
            const Id merge = label_of(node_if.merge);
            // The merge instruction must stand directly before the conditional branch. There is no
            // else part: a false condition goes straight to the merge block.
            ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node_if.cond), label_of(node_if.body), merge);
            break;
        }
        case AbstractSyntaxNode::Type::EndIf:
            // If the body ended in a return or a break, its block is already closed and needs no
            // branch to the merge block.
            if (after_block) {
                ctx.OpBranch(label_of(node.data.end_if.merge));
            }
            break;
        case AbstractSyntaxNode::Type::Loop: {
            const auto& loop = node.data.loop;
            // Closes the block opened last, which has to be the loop header, the block that Repeat
            // branches back to.
            ctx.OpLoopMerge(label_of(loop.merge), label_of(loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(label_of(loop.body));
            break;
        }
        case AbstractSyntaxNode::Type::Break: {
            const auto& node_break = node.data.break_node;
            // True leaves the loop for the merge block; false goes on at the skip block inside it.
            ctx.OpBranchConditional(ctx.Def(node_break.cond), label_of(node_break.merge),
                                    label_of(node_break.skip));
            break;
        }
        case AbstractSyntaxNode::Type::Repeat: {
            const auto& repeat = node.data.repeat;
            // True starts another round at the header and false leaves the loop, so the condition
            // means "go on", the opposite of Break.
            ctx.OpBranchConditional(ctx.Def(repeat.cond), label_of(repeat.loop_header),
                                    label_of(repeat.merge));
            break;
        }
        case AbstractSyntaxNode::Type::Return:
            ctx.OpReturn();
            break;
        case AbstractSyntaxNode::Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        after_block = node.type == AbstractSyntaxNode::Type::Block;
    }
}

// Fills in the values of the phis emitted open: the value of each operand,
// and as predecessor the label that ended the operand's block.
void PatchPhiNodes(EmitContext& ctx) {
    std::size_t next = 0;
    const IR::Inst* phi = nullptr;
    // Relies on the open phis being visited in the order of their emission, with the index
    // starting at 0 for each. Index 0 is the sign to move on to the next entry of emitted_phis.
    ctx.PatchOpenPhis([&](u32 index, Id predecessor) {
        if (index == 0) {
            // Phis without arguments cause no callback and must be passed over. With phis of 2, 0
            // and 3 arguments the indices are 0, 1, 0, 1, 2, and the second 0 skips the empty phi
            // to reach the third.
            do {
                phi = ctx.emitted_phis[next++];
            } while (phi->NumArgs() == 0);
        }
        return Sirit::PhiOperand{ctx.Def(phi->Arg(index)), ctx.EndLabelOf(predecessor)};
    });
}

// The images that ImageRead reads, one bit each; found only where their
// declarations depend on it.
u64 ReadImages(const IR::Program& program, const Info& info, const Profile& profile) {
    // Images that are written but never used atomically are the ones whose declaration can depend
    // on being read.
    const auto unformatted = [](const ImageResource& image) {
        return image.is_written && !image.is_atomic;
    };
    // Avoids a walk over all instructions when the answer would not matter. The 0 then means "not
    // examined", not "no image is read".
    if (!info.has_image_writes || profile.supports_image_read_without_format ||
        std::ranges::none_of(info.images, unformatted)) {
        return 0;
    }
    u64 read = 0;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() != IR::Opcode::ImageRead || !inst.Arg(0).IsImmediate()) {
                continue;
            }
            // The low 16 bits hold the image index and the rest is ignored: 0x20003 names image 3
            // and sets bit 3, adding 8 to the mask.
            const u32 index = inst.Arg(0).GetU32() & 0xFFFF;
            // An index of MaxImages or more has no bit in the mask and is left out.
            if (index < MaxImages) {
                read |= u64{1} << index;
            }
        }
    }
    return read;
}

} // namespace

// The program is passed as const, yet its blocks and instructions receive SPIR-V ids as
// definitions. Two threads must therefore not emit the same program at once.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings) {
    Info& info = *program.info;
    EmitContext ctx{profile, runtime_info, info, bindings, ReadImages(program, info, profile)};
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    // All labels are numbered before any code is emitted, because branches and phis refer to
    // blocks that come later.
    for (IR::Block* block : program.blocks) {
        block->SetDefinition(ctx.NewId().value);
    }
    Traverse(ctx, program);
    ctx.OpFunctionEnd();
    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx);
    SetupDenormControl(ctx, main);
    SetupRoundingControl(ctx, main);
    SetupSignedZeroInfNanPreserve(ctx, main);
    // Has to follow Traverse: a phi at a loop header can take a value computed further down in the
    // loop, which has no id before that.
    PatchPhiNodes(ctx);
    // Moves the next stage's first slot past the words this stage uses: a mask of 0b1011 has three
    // set bits and adds 3.
    bindings.user_data += static_cast<u32>(std::popcount(info.user_data_mask));
    return ctx.Assemble();
}

namespace {

// Carries a parameter list as a type, so that templates can deduce it and split it without any
// values.
template <typename... Ts>
struct Types {};

// An argument converted to what an emitter's parameter of type P takes.
template <typename P>
std::decay_t<P> Convert(EmitContext& ctx, const IR::Value& arg) {
    using T = std::decay_t<P>;
    // An Id parameter gets the SPIR-V id of the argument, while u32, bool and the register or
    // attribute types take its constant value and so need an immediate argument. Decaying first
    // lets a const IR::Value& parameter match the last case; any other type fails to compile.
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<T, u32>) {
        return arg.GetU32();
    } else if constexpr (std::is_same_v<T, bool>) {
        return arg.GetU1();
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return arg.GetAttribute();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return arg.GetScalarReg();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return arg.GetPatch();
    } else {
        static_assert(std::is_same_v<T, IR::Value>, "An emitter parameter of no known kind");
        return arg;
    }
}

template <auto emitter, typename R, typename... Args, std::size_t... I, typename... Prefix>
void Call(EmitContext& ctx, IR::Inst* inst, Types<Args...>, std::index_sequence<I...>,
          Prefix... prefix) {
    if constexpr (std::is_void_v<R>) {
        emitter(ctx, prefix..., Convert<Args>(ctx, inst->Arg(I))...);
    } else {
        static_assert(std::is_same_v<R, Id>, "An emitter returns an Id or nothing");
        const Id result = emitter(ctx, prefix..., Convert<Args>(ctx, inst->Arg(I))...);
        // Makes the result available to the instructions that use this one as an argument.
        inst->SetDefinition(result.value);
    }
}

// Whether an emitter's first parameter after the context is the instruction.
template <typename... Params>
constexpr bool TakesInst = false;
// An emitter with no parameter after the context does not match this form and keeps the false
// above.
template <typename First, typename... Rest>
constexpr bool TakesInst<First, Rest...> = std::is_same_v<First, IR::Inst*>;

// The unnamed pointer parameter is never called; it lets the compiler deduce R and Params from the
// emitter's signature.
template <auto emitter, typename R, typename... Params>
void Adapt(EmitContext& ctx, IR::Inst* inst, R (*)(EmitContext&, Params...)) {
    if constexpr (TakesInst<Params...>) {
        // Takes the instruction pointer off the list, so the remaining parameters start at
        // argument 0: for (ctx, inst, Id, u32) the Id comes from argument 0 and the u32 from
        // argument 1.
        [&]<typename First, typename... Rest>(Types<First, Rest...>) {
            Call<emitter, R>(ctx, inst, Types<Rest...>{}, std::index_sequence_for<Rest...>{},
                             inst);
        }(Types<Params...>{});
    } else {
        Call<emitter, R>(ctx, inst, Types<Params...>{}, std::index_sequence_for<Params...>{});
    }
}

// Calls an opcode's emitter with the instruction's arguments converted as
// its parameters ask, and stores the id it returns.
template <auto emitter>
void EmitAdapter(EmitContext& ctx, IR::Inst* inst) {
    Adapt<emitter>(ctx, inst, emitter);
}

} // namespace

// Every opcode names exactly one emitter: a missing emitter does not
// compile, and neither does an overloaded one, whose address is ambiguous.
void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    // Each entry of opcodes.inc becomes a case that returns, so just a value outside the list gets
    // past the switch.
    switch (inst->GetOpcode()) {
#define OPCODE(name, ...)                                                                          \
    case IR::Opcode::name:                                                                         \
        return EmitAdapter<Emit##name>(ctx, inst);
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    UNREACHABLE_MSG("Invalid opcode {}", static_cast<u32>(inst->GetOpcode()));
}

namespace {

// The result type of a phi of IR type `type`.
Id TypeId(const EmitContext& ctx, IR::Type type) {
    // The index into U1, U32 and F32 is the number of components, with 1 for the scalar. A phi of
    // a type not listed here is a translation error.
    switch (type) {
    case IR::Type::U1:
        return ctx.U1[1];
    case IR::Type::U32:
        return ctx.U32[1];
    case IR::Type::U64:
        return ctx.U64;
    case IR::Type::F32:
        return ctx.F32[1];
    case IR::Type::U32x2:
        return ctx.U32[2];
    case IR::Type::U32x3:
        return ctx.U32[3];
    case IR::Type::U32x4:
        return ctx.U32[4];
    default:
        TRANSLATION_UNREACHABLE_MSG("Phi node type {}", type);
    }
}

// Room for the predecessors of a phi without allocating.
constexpr std::size_t InlinePhiParents = 32;

} // namespace

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const std::size_t count = inst->NumArgs();
    boost::container::small_vector<Id, InlinePhiParents> parents;
    for (std::size_t i = 0; i < count; ++i) {
        // The block labels exist already, while the values may not. PatchPhiNodes later replaces
        // each of these labels with the one that ended the block.
        parents.push_back(Id{inst->PhiBlock(i)->Definition()});
    }
    const Id phi = ctx.OpPhiOpen(TypeId(ctx, inst->Type()),
                                   std::span<const Id>{parents.data(), parents.size()});
    // Must happen once per OpPhiOpen and in the same order, as PatchPhiNodes matches the two by
    // position.
    ctx.emitted_phis.push_back(inst);
    return phi;
}

// Does nothing, but EmitInst needs an emitter for every opcode.
void EmitVoid(EmitContext&) {}

// Adds no instruction: the result is the id of the argument itself. An empty id means that the
// argument has not been emitted yet, and it stops here instead of spreading to later instructions.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id, "Forward identity declaration");
    return id;
}

// Passes its argument's id on in the same way as EmitConditionRef.
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id, "Forward identity declaration");
    return id;
}

// These register opcodes must have been replaced before emission, and meeting one is a broken
// invariant. The functions exist because EmitInst names an emitter for every opcode; having no
// parameters after the context, they ignore the instruction's arguments.
#define UNREACHABLE_REGISTER_EMITTER(name)                                                        \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
UNREACHABLE_REGISTER_EMITTER(GetScc)
UNREACHABLE_REGISTER_EMITTER(GetExec)
UNREACHABLE_REGISTER_EMITTER(GetVcc)
UNREACHABLE_REGISTER_EMITTER(GetVccLo)
UNREACHABLE_REGISTER_EMITTER(GetVccHi)
UNREACHABLE_REGISTER_EMITTER(GetM0)
UNREACHABLE_REGISTER_EMITTER(SetScc)
UNREACHABLE_REGISTER_EMITTER(SetExec)
UNREACHABLE_REGISTER_EMITTER(SetVcc)
UNREACHABLE_REGISTER_EMITTER(SetVccLo)
UNREACHABLE_REGISTER_EMITTER(SetVccHi)
UNREACHABLE_REGISTER_EMITTER(SetM0)
#undef UNREACHABLE_REGISTER_EMITTER

} // namespace Shader::Backend::SPIRV
