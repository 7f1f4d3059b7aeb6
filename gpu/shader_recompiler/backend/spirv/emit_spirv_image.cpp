#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/inst_info.h"

namespace Shader::Backend::SPIRV {

namespace {

using spv::ImageOperandsMask;

// Bits 0 to 15 of an image handle name the image, bits 16 to 31 its sampler.
constexpr u32 ImageIndexMask = 0xFFFF;
constexpr u32 SamplerIndexShift = 16;

const ImageDefinition& ImageOf(const EmitContext& ctx, u32 handle) {
    return ctx.images[handle & ImageIndexMask];
}

bool IsMultisample(AmdGpu::ImageType view) {
    return view == AmdGpu::ImageType::Color2DMsaa || view == AmdGpu::ImageType::Color2DMsaaArray;
}

// How a texel offset that is not a constant is treated.
enum class RuntimeOffset {
    Dropped, // the sample instructions have no run-time offset operand
    Kept,    // gathers take it as Offset
};

void AddOffset(EmitContext& ctx, const IR::Value& offset, Sirit::ImageOperands& operands,
               RuntimeOffset runtime) {
    if (offset.IsEmpty()) {
        return;
    }
    if (offset.IsImmediate()) {
        operands.Add(ImageOperandsMask::ConstOffset,
                     ctx.OpConstant(ctx.S32[1], static_cast<s32>(offset.GetU32())));
        return;
    }
    const IR::Inst* const inst = offset.GetInst();
    TRANSLATION_ASSERT_MSG(!offset.IsPhi(), "Texel offset chosen by control flow");
    const IR::Opcode opcode = inst->GetOpcode();
    const bool constant_vector =
        (opcode == IR::Opcode::CompositeConstructU32x2 ||
         opcode == IR::Opcode::CompositeConstructU32x3) &&
        inst->AreAllArgsImmediates();
    if (constant_vector) {
        const std::size_t count = inst->NumArgs();
        std::array<Id, 3> components{};
        for (std::size_t i = 0; i < count; ++i) {
            components[i] = ctx.OpConstant(ctx.S32[1], static_cast<s32>(inst->Arg(i).GetU32()));
        }
        operands.Add(ImageOperandsMask::ConstOffset,
                     ctx.OpConstantComposite(ctx.S32[count],
                                             std::span<const Id>{components.data(), count}));
        return;
    }
    if (runtime == RuntimeOffset::Kept) {
        operands.Add(ImageOperandsMask::Offset, ctx.Def(offset));
        return;
    }
    LOG_WARNING(Render_Vulkan, "Runtime offset provided to unsupported image sample instruction");
}

// Calls `emit` with the operand list, or with a zero mask word when the
// list is empty: every image instruction here carries the mask.
template <typename Emit>
decltype(auto) WithOperands(const Sirit::ImageOperands& operands, Emit&& emit) {
    if (operands.Empty()) {
        return emit(ImageOperandsMask::MaskNone);
    }
    return emit(operands);
}

// The image and sampler of `handle` combined, loaded anew for each use.
// A level query names no sampler of its own and takes the first, which a
// shader without samples lacks; an image the shader writes has a storage
// view, which no sampler combines with.
Id SampledImage(EmitContext& ctx, u32 handle) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    const u32 sampler_index = handle >> SamplerIndexShift;
    TRANSLATION_ASSERT_MSG(sampler_index < ctx.samplers.size(),
                           "Sampled access of image {} without a sampler in the shader",
                           handle & ImageIndexMask);
    TRANSLATION_ASSERT_MSG(!texture.is_storage,
                           "Sampled access of image {}, which the shader also writes",
                           handle & ImageIndexMask);
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.samplers[sampler_index]);
    return ctx.OpSampledImage(texture.sampled_type, image, sampler);
}

// Gathers read the four texels of a 2D footprint: a 1D or 3D view has none.
void RequireGatherView(const ImageDefinition& texture) {
    TRANSLATION_ASSERT_MSG(texture.view_type == AmdGpu::ImageType::Color2D ||
                               texture.view_type == AmdGpu::ImageType::Color2DArray,
                           "Gather from a {} image", texture.view_type);
}

// An integer image's texels as the F32x4 the IR carries.
Id AsFloat4(EmitContext& ctx, const ImageDefinition& texture, Id texel) {
    return texture.is_integer ? ctx.OpBitcast(ctx.F32[4], texel) : texel;
}

// A depth-compare result widened to the IR's four components.
Id WidenDref(EmitContext& ctx, const ImageDefinition& texture, Id result) {
    const Id value = texture.is_integer ? ctx.OpBitcast(ctx.F32[1], result) : result;
    return ctx.OpCompositeConstruct(ctx.F32[4], value, ctx.f32_zero_value, ctx.f32_zero_value,
                                    ctx.f32_zero_value);
}

void AddIfPresent(Sirit::ImageOperands& operands, ImageOperandsMask operand, Id value) {
    if (value) {
        operands.Add(operand, value);
    }
}

// A sample of `handle` with its Bias or Lod operand, when given, and the
// offset; `emit(sampled, operands)` makes the instruction.
template <typename Emit>
Id Sample(EmitContext& ctx, u32 handle, ImageOperandsMask level_operand, Id level,
          const IR::Value& offset, Emit&& emit) {
    const Id sampled = SampledImage(ctx, handle);
    Sirit::ImageOperands operands;
    AddIfPresent(operands, level_operand, level);
    AddOffset(ctx, offset, operands, RuntimeOffset::Dropped);
    return WithOperands(operands, [&](const auto& list) { return emit(sampled, list); });
}

// A level or sample index that is absent or the constant 0 (constants are
// declared once, so an immediate 0 is `u32_zero_value`): the base level or
// the first sample, which most images access without an operand.
bool IsZeroOrAbsent(const EmitContext& ctx, Id value) {
    return !value || value.value == ctx.u32_zero_value.value;
}

// Implicit derivatives exist in fragment shaders only; the modules enable no
// compute derivatives. Elsewhere an implicit-LOD sample reads level 0, or the
// level its bias names, explicitly, as a module valid in that stage must.
bool HasImplicitLod(const EmitContext& ctx) {
    return ctx.sw_stage == SwStage::Fragment;
}

Id LevelOfBias(const EmitContext& ctx, Id bias) {
    return bias ? bias : ctx.f32_zero_value;
}

} // namespace

Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    if (!HasImplicitLod(ctx)) {
        return EmitImageSampleExplicitLod(ctx, inst, handle, coords, LevelOfBias(ctx, bias),
                                          offset);
    }
    const ImageDefinition& texture = ImageOf(ctx, handle);
    return AsFloat4(ctx, texture,
                    Sample(ctx, handle, ImageOperandsMask::Bias, bias, offset,
                           [&](Id sampled, const auto& list) {
                               return ctx.OpImageSampleImplicitLod((*texture.data_types)[4],
                                                                   sampled, coords, list);
                           }));
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    return AsFloat4(ctx, texture,
                    Sample(ctx, handle, ImageOperandsMask::Lod, lod, offset,
                           [&](Id sampled, const auto& list) {
                               return ctx.OpImageSampleExplicitLod((*texture.data_types)[4],
                                                                   sampled, coords, list);
                           }));
}

Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                                  Id dref, Id bias, const IR::Value& offset) {
    if (!HasImplicitLod(ctx)) {
        return EmitImageSampleDrefExplicitLod(ctx, inst, handle, coords, dref,
                                              LevelOfBias(ctx, bias), offset);
    }
    const ImageDefinition& texture = ImageOf(ctx, handle);
    return WidenDref(ctx, texture,
                     Sample(ctx, handle, ImageOperandsMask::Bias, bias, offset,
                            [&](Id sampled, const auto& list) {
                                return ctx.OpImageSampleDrefImplicitLod(
                                    (*texture.data_types)[1], sampled, coords, dref, list);
                            }));
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    return WidenDref(ctx, texture,
                     Sample(ctx, handle, ImageOperandsMask::Lod, lod, offset,
                            [&](Id sampled, const auto& list) {
                                return ctx.OpImageSampleDrefExplicitLod(
                                    (*texture.data_types)[1], sampled, coords, dref, list);
                            }));
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    RequireGatherView(texture);
    const Id sampled = SampledImage(ctx, handle);
    const u32 component = inst->Flags<IR::TextureInstInfo>().gather_component;
    Sirit::ImageOperands operands;
    AddOffset(ctx, offset, operands, RuntimeOffset::Kept);
    const Id texels = WithOperands(operands, [&](const auto& list) {
        return ctx.OpImageGather((*texture.data_types)[4], sampled, coords,
                                 ctx.ConstU32(component), list);
    });
    return AsFloat4(ctx, texture, texels);
}

Id EmitImageGatherDref(EmitContext& ctx, IR::Inst*, u32 handle, Id coords,
                       const IR::Value& offset, Id dref) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    RequireGatherView(texture);
    const Id sampled = SampledImage(ctx, handle);
    Sirit::ImageOperands operands;
    AddOffset(ctx, offset, operands, RuntimeOffset::Kept);
    const Id texels = WithOperands(operands, [&](const auto& list) {
        return ctx.OpImageDrefGather((*texture.data_types)[4], sampled, coords, dref, list);
    });
    return AsFloat4(ctx, texture, texels);
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, const IR::Value&) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    Sirit::ImageOperands operands;
    if (derivatives_dx && derivatives_dy) {
        operands.Add(ImageOperandsMask::Grad, derivatives_dx, derivatives_dy);
    }
    AddOffset(ctx, offset, operands, RuntimeOffset::Dropped);
    const Id texel = WithOperands(operands, [&](const auto& list) {
        return ctx.OpImageSampleExplicitLod((*texture.data_types)[4], sampled, coords, list);
    });
    return AsFloat4(ctx, texture, texel);
}

Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst*, u32 handle, Id lod, bool has_mips) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id zero = ctx.u32_zero_value;
    const bool multisampled = IsMultisample(texture.view_type);
    // Level counts can be queried of sampled single-sample images only; a
    // storage or multisampled view holds one level.
    Id levels = zero;
    if (has_mips) {
        levels = texture.is_storage || multisampled ? ctx.u32_one_value
                                                    : ctx.OpImageQueryLevels(ctx.U32[1], image);
    }
    const auto size = [&](u32 components) {
        const Id type = ctx.U32[components];
        return texture.is_storage || multisampled ? ctx.OpImageQuerySize(type, image)
                                                  : ctx.OpImageQuerySizeLod(type, image, lod);
    };
    const auto component = [&](Id vector, u32 index) {
        return ctx.OpCompositeExtract(ctx.U32[1], vector, index);
    };
    using enum AmdGpu::ImageType;
    switch (texture.view_type) {
    case Color1D:
        return ctx.OpCompositeConstruct(ctx.U32[4], size(1), zero, zero, levels);
    case Color2D:
    case Color1DArray:
    case Color2DMsaa: {
        const Id extent = size(2);
        return ctx.OpCompositeConstruct(ctx.U32[4], component(extent, 0), component(extent, 1),
                                        zero, levels);
    }
    case Color3D:
    case Color2DArray:
    case Color2DMsaaArray: {
        const Id extent = size(3);
        return ctx.OpCompositeConstruct(ctx.U32[4], component(extent, 0), component(extent, 1),
                                        component(extent, 2), levels);
    }
    default:
        TRANSLATION_UNREACHABLE_MSG("Size query of a {} image", texture.view_type);
    }
}

Id EmitImageQueryLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords) {
    // A multisample image has one level, and no level of detail to compute.
    TRANSLATION_ASSERT_MSG(!IsMultisample(ImageOf(ctx, handle).view_type),
                           "Level-of-detail query of a multisample image");
    return ctx.OpImageQueryLod(ctx.F32[2], SampledImage(ctx, handle), coords);
}

Id EmitImageRead(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id sample) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id type = (*texture.data_types)[4];
    if (IsZeroOrAbsent(ctx, lod)) {
        lod = Id{};
    }
    Sirit::ImageOperands operands;
    if (texture.is_storage) {
        if (lod) {
            if (!ctx.profile.supports_image_load_store_lod) {
                TRANSLATION_UNREACHABLE_MSG("Unsupported ImageRead with Lod");
            }
            operands.Add(ImageOperandsMask::Lod, lod);
        }
        const Id texel = WithOperands(operands, [&](const auto& list) {
            return ctx.OpImageRead(type, image, coords, list);
        });
        return AsFloat4(ctx, texture, texel);
    }
    if (IsMultisample(texture.view_type)) {
        if (sample) {
            // Sample indices past the image's count wrap, as the hardware's do.
            const Id samples = ctx.OpImageQuerySamples(ctx.U32[1], image);
            operands.Add(ImageOperandsMask::Sample, ctx.OpUMod(ctx.U32[1], sample, samples));
        }
    } else {
        if (!IsZeroOrAbsent(ctx, sample)) {
            // A single-sample image takes no sample index: it is left out.
            LOG_ERROR(Render_Recompiler, "image is not MS but ms operand is provided");
        }
        AddIfPresent(operands, ImageOperandsMask::Lod, lod);
    }
    const Id texel = WithOperands(operands, [&](const auto& list) {
        return ctx.OpImageFetch(type, image, coords, list);
    });
    return AsFloat4(ctx, texture, texel);
}

void EmitImageWrite(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id sample,
                    Id color) {
    const ImageDefinition& texture = ImageOf(ctx, handle);
    Id pointer = texture.id;
    // Images bound one per level are reached through the level even at 0.
    if (IsZeroOrAbsent(ctx, lod) && texture.mip_mode != MipMode::Dynamic) {
        lod = Id{};
    }
    if (IsZeroOrAbsent(ctx, sample) && !IsMultisample(texture.view_type)) {
        sample = Id{};
    }
    Sirit::ImageOperands operands;
    if (lod) {
        if (ctx.profile.supports_image_load_store_lod) {
            operands.Add(ImageOperandsMask::Lod, lod);
        } else {
            // Without LOD writes every level is bound: write to the level's own.
            LOG_WARNING(Render, "Fallback for ImageWrite with LOD");
            ASSERT(texture.mip_mode == MipMode::Dynamic);
            pointer = ctx.OpAccessChain(
                ctx.OpTypePointer(spv::StorageClass::UniformConstant, texture.image_type),
                texture.id, lod);
        }
    }
    AddIfPresent(operands, ImageOperandsMask::Sample, sample);
    const Id image = ctx.OpLoad(texture.image_type, pointer);
    const Id texel = texture.is_integer ? ctx.OpBitcast((*texture.data_types)[4], color) : color;
    WithOperands(operands,
                 [&](const auto& list) { ctx.OpImageWrite(image, coords, texel, list); });
}

Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id cube_coords) {
    if (!ctx.profile.supports_amd_gcn_shader) {
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    ctx.OpExtension("SPV_AMD_gcn_shader");
    return ctx.OpCubeFaceIndexAMD(ctx.F32[1], cube_coords);
}

void EmitImageHandle(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

void EmitImageSampleRaw(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

} // namespace Shader::Backend::SPIRV
