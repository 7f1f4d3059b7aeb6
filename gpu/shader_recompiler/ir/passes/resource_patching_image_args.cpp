// The image side of resource patching's second walk: each image instruction
// is rewritten into the typed form the backend emits. The guest's address
// registers are split into coordinates, level and sample index by the view
// the descriptor gives, raw samples become the sample, gather, gradient or
// texel-read opcode their flags ask for, and number formats and selects the
// host view cannot express are applied in the shader. The result depends on
// the T# and S# contents, which the pipeline key therefore covers.
#include <array>
#include <bit>

#include <boost/container/static_vector.hpp>

#include "common/logging/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/passes/value_match.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::ImageType;
using IR::Opcode;

constexpr u32 ImageIndexMask = 0xFFFF;
constexpr u32 SampleAddressComponents = 13;
constexpr u32 AddressGroupSize = 4;
// Texel offsets: signed 6-bit fields at bits 0, 8 and 16 of one word.
constexpr u32 OffsetFieldBits = 6;
constexpr u32 OffsetFieldStride = 8;
// Guest cube coordinates: s and t in 1 to 2, face + 8 x layer.
constexpr f32 CubeFaceSlots = 8.0f;
constexpr f32 UnusedCubeSlots = 2.0f;

using Values = boost::container::static_vector<IR::Value, 4>;

bool IsMultisample(ImageType type) {
    return type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray;
}

// The view a T# is addressed as: cubes as 2D arrays, arrays without the
// instruction's array bit as their single-layer type.
ImageType ViewType(const AmdGpu::Image& image, bool is_array) {
    const ImageType type = image.GetType();
    if (type == ImageType::Cube) {
        return ImageType::Color2DArray;
    }
    if (!is_array) {
        switch (type) {
        case ImageType::Color1DArray:
            return ImageType::Color1D;
        case ImageType::Color2DArray:
            return ImageType::Color2D;
        case ImageType::Color2DMsaaArray:
            return ImageType::Color2DMsaa;
        default:
            break;
        }
    }
    return type;
}

IR::Value Join(IR::IREmitter& ir, const Values& values) {
    if (values.size() == 1) {
        return values[0];
    }
    return ir.CompositeConstruct(std::span<const IR::Value>{values.data(), values.size()});
}

// Applies `convert` to each of the four F32 components of `vector`.
template <typename Convert>
IR::Value ConvertComponents(IR::IREmitter& ir, const IR::Value& vector, u32 count,
                            Convert convert) {
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < 4; ++i) {
        const IR::F32 component{ir.CompositeExtract(vector, i)};
        components[i] = i < count ? IR::Value{convert(component)} : IR::Value{component};
    }
    return ir.CompositeConstruct(components);
}

IR::Value ApplyReadConversion(IR::IREmitter& ir, const IR::Value& vector,
                              IR::NumberConversion conversion) {
    if (conversion == IR::NumberConversion::None) {
        return vector;
    }
    return ConvertComponents(ir, vector, 4, [&](const IR::F32& value) {
        return IR::ApplyReadNumberConversion(ir, value, conversion);
    });
}

void PatchStorageAccess(IR::Inst& inst, const ImageResource& entry, const AmdGpu::Image& image) {
    IR::IREmitter ir{inst};
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType view = ViewType(image, entry.is_array);
    const IR::Value body = inst.Arg(1);
    const auto component = [&](u32 index) {
        return ComponentOf(ir, body, index);
    };

    Values coords;
    u32 extra_index = 0;
    switch (view) {
    case ImageType::Color1D:
        coords = {component(0)};
        extra_index = 1;
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa:
        coords = {component(0), component(1)};
        extra_index = 2;
        break;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        coords = {component(0), component(1), component(2)};
        extra_index = 3;
        break;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown image type {}", static_cast<u32>(view));
    }

    const bool multisample = IsMultisample(view);
    if (multisample && flags.lod) {
        // A _mip access of a multisample image can only name level 0; the
        // level register then precedes the sample index.
        TRANSLATION_ASSERT_MSG(view == ImageType::Color2DMsaa,
                               "_mip access of a multisample array image");
        const IR::Value level = component(extra_index);
        if (!level.IsImmediate() || level.GetU32() != 0) {
            TRANSLATION_UNREACHABLE_MSG(
                "Encountered a _mip instruction with MSAA image, and mipid is non-zero");
        }
        LOG_WARNING(Render_Recompiler,
                    "Encountered a _mip instruction with MSAA image, and mipid is 0, skipping LoD");
        flags.lod = 0;
        inst.SetFlags(flags);
        ++extra_index;
    }
    // Without a level the base one, without a sample index the first: the
    // backend adds no operand for a zero immediate where none is needed. A
    // level query takes neither, and its address words are F32.
    IR::U32 lod = ir.Imm32(0u);
    IR::U32 sample = ir.Imm32(0u);
    if (inst.GetOpcode() != Opcode::ImageQueryLod) {
        if (flags.lod && entry.mip_mode != MipMode::Immediate) {
            lod = IR::U32{component(extra_index)};
        } else if (!flags.lod && multisample) {
            sample = IR::U32{component(extra_index)};
        }
    }
    const IR::Value coordinates = Join(ir, coords);

    const AmdGpu::DataFormat data_format = image.GetDataFormat();
    const IR::NumberConversion conversion =
        IR::NumberConversionOf(image.GetNumberFormat(), data_format);
    const AmdGpu::CompMapping selects = AmdGpu::RemapSwizzle(data_format, image.DstSelect());
    switch (inst.GetOpcode()) {
    case Opcode::ImageRead: {
        IR::Value texel = ir.ImageRead(inst.Arg(0), coordinates, lod, sample, flags);
        if (entry.is_written) {
            // Storage views carry no component swizzle of their own.
            texel = IR::ApplySwizzle(ir, texel, selects);
        }
        inst.ReplaceUsesWith(ApplyReadConversion(ir, texel, conversion));
        return;
    }
    case Opcode::ImageWrite: {
        TRANSLATION_ASSERT_MSG(conversion != IR::NumberConversion::Srgb,
                               "Image writes of sRGB block formats are not supported");
        IR::Value texel = inst.Arg(4);
        if (entry.is_written) {
            texel = IR::ApplyInverseSwizzle(ir, texel, selects);
        }
        if (conversion != IR::NumberConversion::None) {
            texel = ConvertComponents(ir, texel, 4, [&](const IR::F32& value) {
                return IR::ApplyWriteNumberConversion(ir, value, conversion);
            });
        }
        inst.SetArg(1, coordinates);
        inst.SetArg(2, lod);
        inst.SetArg(3, sample);
        inst.SetArg(4, texel);
        return;
    }
    default:
        // Atomics and level queries take the coordinates alone.
        inst.SetArg(1, coordinates);
        return;
    }
}

// The raw sample address: up to 13 F32 words read in order.
class SampleAddress {
public:
    SampleAddress(IR::IREmitter& ir_, const IR::Inst& inst_) : ir{ir_}, inst{inst_} {
    }

    IR::F32 Next() {
        TRANSLATION_ASSERT_MSG(next < SampleAddressComponents, "Sample address is too long");
        const u32 index = next++;
        if (index == SampleAddressComponents - 1) {
            return IR::F32{inst.Arg(5)};
        }
        return IR::F32{
            ComponentOf(ir, inst.Arg(2 + index / AddressGroupSize), index % AddressGroupSize)};
    }

private:
    IR::IREmitter& ir;
    const IR::Inst& inst;
    u32 next = 0;
};

// The packed signed texel offsets of `word` (a F32 holding the packed bits),
// `count` of them. The hardware reads the register's bits, however the
// shader made them.
IR::Value TexelOffsets(IR::IREmitter& ir, const IR::F32& word, u32 count) {
    Values offsets;
    if (word.IsImmediate()) {
        const u32 bits = std::bit_cast<u32>(word.GetF32());
        for (u32 i = 0; i < count; ++i) {
            const s32 field =
                static_cast<s32>(bits << (32 - OffsetFieldBits - i * OffsetFieldStride)) >>
                (32 - OffsetFieldBits);
            offsets.push_back(ir.Imm32(field));
        }
        return Join(ir, offsets);
    }
    const IR::Inst& producer = *word.GetInst();
    const IR::U32 packed = producer.GetOpcode() == Opcode::BitCastF32U32
                               ? IR::U32{producer.Arg(0)}
                               : ir.BitCast<IR::U32, IR::F32>(word);
    for (u32 i = 0; i < count; ++i) {
        offsets.push_back(ir.BitFieldExtract(packed, ir.Imm32(i * OffsetFieldStride),
                                             ir.Imm32(OffsetFieldBits), true));
    }
    return Join(ir, offsets);
}

// Components a derivative or offset has in each view.
u32 AxesOf(ImageType view) {
    switch (view) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return 1;
    case ImageType::Color3D:
        return 3;
    default:
        return 2;
    }
}

} // namespace

IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& image, const IR::Value& s,
                        const IR::Value& t, const IR::Value& z) {
    if (image.GetType() != ImageType::Cube) {
        return ir.CompositeConstruct(s, t, z);
    }
    const IR::F32 one = ir.Imm32(1.0f);
    const IR::F32 layer = IR::F32{ir.FPFloor(ir.FPDiv(IR::F32{z}, ir.Imm32(CubeFaceSlots)))};
    const IR::F32 slice = ir.FPSub(IR::F32{z}, IR::F32{ir.FPMul(ir.Imm32(UnusedCubeSlots), layer)});
    return ir.CompositeConstruct(ir.FPSub(IR::F32{s}, one), ir.FPSub(IR::F32{t}, one), slice);
}

void PatchImageSampleArgs(IR::Inst& inst, const ImageResource& resource,
                          const AmdGpu::Image& image, const AmdGpu::Sampler& sampler) {
    IR::IREmitter ir{inst};
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const IR::Value handle = inst.Arg(0);
    const ImageType view = ViewType(image, resource.is_array);
    if (view == ImageType::Color2DMsaaArray) {
        TRANSLATION_UNREACHABLE_MSG("Sampling a multisample array image");
    }
    TRANSLATION_ASSERT_MSG(!(flags.lod && flags.lod_clamp), "Sample with both LOD and LOD clamp");
    const bool unnormalized = flags.unorm || sampler.force_unnormalized;
    const bool multisample = IsMultisample(view);

    SampleAddress address{ir, inst};
    const u32 axes = AxesOf(view);
    const IR::F32 offset_word = flags.offsets ? address.Next() : IR::F32{};
    const IR::F32 bias = flags.bias ? address.Next() : IR::F32{};
    const IR::F32 dref = flags.compare ? address.Next() : IR::F32{};
    IR::Value dx;
    IR::Value dy;
    if (flags.derivatives) {
        Values x;
        Values y;
        for (u32 i = 0; i < axes; ++i) {
            x.push_back(address.Next());
        }
        for (u32 i = 0; i < axes; ++i) {
            y.push_back(address.Next());
        }
        dx = Join(ir, x);
        dy = Join(ir, y);
    }
    Values coords;
    const u32 coord_count = view == ImageType::Color1D                                      ? 1
                            : view == ImageType::Color3D || view == ImageType::Color2DArray ? 3
                                                                                            : 2;
    for (u32 i = 0; i < coord_count; ++i) {
        coords.push_back(address.Next());
    }
    const IR::F32 lod = flags.lod ? address.Next() : IR::F32{};
    const IR::F32 lod_clamp = flags.lod_clamp ? address.Next() : IR::F32{};
    const IR::Value offset = flags.offsets ? TexelOffsets(ir, offset_word, axes) : IR::Value{};

    // Unnormalised samples divide by the size; multisample reads, which take
    // texels, multiply normalised ones by it.
    if (unnormalized != multisample) {
        const IR::Value size = ir.ImageQueryDimension(handle, ir.Imm32(0u), ir.Imm1(false), {});
        const u32 scaled = view == ImageType::Color1DArray || view == ImageType::Color2DArray
                               ? coord_count - 1
                               : coord_count;
        for (u32 i = 0; i < scaled; ++i) {
            const IR::F32 extent{ir.ConvertUToF(32, 32, ir.CompositeExtract(size, i))};
            coords[i] = multisample ? ir.FPMul(IR::F32{coords[i]}, extent)
                                    : ir.FPDiv(IR::F32{coords[i]}, extent);
        }
    }
    if (multisample) {
        for (IR::Value& coord : coords) {
            coord = ir.ConvertFToU(32, IR::F32{coord});
        }
    }
    const IR::Value coordinates = view == ImageType::Color2DArray
                                      ? FixCubeCoords(ir, image, coords[0], coords[1], coords[2])
                                      : Join(ir, coords);

    const bool explicit_lod = flags.lod || flags.level_zero;
    const IR::F32 level = flags.lod ? lod : ir.Imm32(0.0f);
    IR::Value texel;
    if (multisample) {
        texel = ir.ImageRead(handle, coordinates, ir.Imm32(0u), ir.Imm32(0u), flags);
    } else if (flags.gather) {
        texel = flags.compare ? ir.ImageGatherDref(handle, coordinates, offset, dref, flags)
                              : ir.ImageGather(handle, coordinates, offset, flags);
    } else if (flags.derivatives) {
        texel = ir.ImageGradient(handle, coordinates, dx, dy, offset, lod_clamp, flags);
    } else if (flags.compare) {
        texel = explicit_lod
                    ? ir.ImageSampleDrefExplicitLod(handle, coordinates, dref, level, offset, flags)
                    : ir.ImageSampleDrefImplicitLod(handle, coordinates, dref, bias, offset, flags);
    } else {
        texel = explicit_lod ? ir.ImageSampleExplicitLod(handle, coordinates, level, offset, flags)
                             : ir.ImageSampleImplicitLod(handle, coordinates, bias, offset, flags);
    }

    const AmdGpu::DataFormat data_format = image.GetDataFormat();
    const IR::NumberConversion conversion =
        IR::NumberConversionOf(image.GetNumberFormat(), data_format);
    if (conversion != IR::NumberConversion::None) {
        texel = ApplyReadConversion(ir, texel, conversion);
    } else if (sampler.force_degamma) {
        // An sRGB view decodes by itself, except for the block formats whose
        // views drop it.
        const bool view_decodes = image.GetNumberFormat() == AmdGpu::NumberFormat::Srgb &&
                                  data_format != AmdGpu::DataFormat::FormatBc4 &&
                                  data_format != AmdGpu::DataFormat::FormatBc5 &&
                                  data_format != AmdGpu::DataFormat::FormatBc6;
        if (!view_decodes) {
            texel = ConvertComponents(ir, texel, 3, [&](const IR::F32& value) {
                return IR::ApplyReadNumberConversion(ir, value, IR::NumberConversion::Srgb);
            });
        }
    }
    inst.ReplaceUsesWith(texel);
}

void PatchImageArgs(IR::Inst& inst, Info& info, const PatchingState& state) {
    if (inst.GetOpcode() == Opcode::ImageQueryDimensions) {
        return;
    }
    const u32 handle = inst.Arg(0).GetU32();
    const ImageResource& entry = info.images[handle & ImageIndexMask];
    const AmdGpu::Image& image = state.images[handle & ImageIndexMask];
    if (inst.GetOpcode() == Opcode::ImageSampleRaw) {
        PatchImageSampleArgs(inst, entry, image,
                             state.samplers[handle >> SamplerIndexShift]);
        return;
    }
    PatchStorageAccess(inst, entry, image);
}

} // namespace Shader::Optimization
