// The image side of resource patching's first walk: image and sampler
// entries, the packed binding handle, fmask reads replaced by constants, and
// how a mip-level operand is bound where the host cannot store with a level.
#include <bit>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Both bounds are inclusive: IsFmask compares the descriptor's raw data_format with them, so 44
// and 56 count as fmask while 43 and 57 do not.
constexpr u32 FirstFmaskFormat = 44;
constexpr u32 LastFmaskFormat = 56;
// Each fragment's samples in order: the identity sample map of an fmask.
constexpr u32 IdentityFmaskLow = 0x76543210;
// Across the two words nibble n holds n: bits 4 to 7 of the low word hold 1, and the lowest nibble
// of this one holds 8.
constexpr u32 IdentityFmaskHigh = 0xfedcba98;

// Relies on the order of the Opcode enum. An opcode placed between these two is treated as an
// atomic, and PatchImageSharp marks its image as atomic and written.
bool IsImageAtomic(Opcode op) {
    return op >= Opcode::ImageAtomicIAdd32 && op <= Opcode::ImageAtomicCmpSwap32;
}

// The component of the coordinates that holds the mip level: the one after
// the coordinates of the image's type.
u32 MipLevelComponent(AmdGpu::ImageType type, bool is_array) {
    // For a 2D array with the array bit set, x, y and layer fill components 0 to 2, so the level
    // is component 3; without the bit there is no layer and it is component 2. Multisample types
    // have no case and end in the default.
    switch (type) {
    case AmdGpu::ImageType::Color1D:
        return 1;
    case AmdGpu::ImageType::Color1DArray:
        return is_array ? 2 : 1;
    case AmdGpu::ImageType::Color2D:
        return 2;
    case AmdGpu::ImageType::Color2DArray:
        return is_array ? 3 : 2;
    case AmdGpu::ImageType::Color3D:
    case AmdGpu::ImageType::Cube:
        return 3;
    default:
        TRANSLATION_UNREACHABLE_MSG("Invalid image type {}", static_cast<u32>(type));
    }
}

// Records in the entry how the write names its level. The caller must do this before it searches
// for an equal entry, because mode and level both take part in the comparison.
void SetMipMode(ImageResource& entry, const IR::Inst& inst, const AmdGpu::Image& image) {
    const IR::Value coords = inst.Arg(1);
    // The level is read as an operand of the instruction that built the coordinates, so an
    // immediate, which has no such instruction, is refused before GetInst.
    TRANSLATION_ASSERT_MSG(!coords.IsImmediate(), "{} coordinates are not a composite",
                           inst.GetOpcode());
    const u32 component = MipLevelComponent(image.GetType(), entry.is_array);
    const IR::Inst& composite = *coords.GetInst();
    TRANSLATION_ASSERT_MSG(component < composite.NumArgs(), "{} has no mip-level operand",
                           inst.GetOpcode());
    const IR::Value level = composite.Arg(component);
    if (level.IsImmediate()) {
        // For an immediate level the second walk passes level 0 to the instruction, so the entry
        // is what carries the real level from here on.
        entry.mip_mode = MipMode::Immediate;
        entry.mip_level = static_cast<u8>(level.GetU32());
    } else {
        // mip_level keeps its initial value, so writes that differ only in which register holds
        // the level can share one entry.
        entry.mip_mode = MipMode::Dynamic;
    }
}

bool IsFmask(const AmdGpu::Image& image) {
    const u32 format = image.data_format;
    return format >= FirstFmaskFormat && format <= LastFmaskFormat;
}

// Keeps the bit pattern, not the numeric value: F32Bits(1) is the float whose bits are 0x00000001,
// not 1.0f. This lets integer words travel in an F32x4 result.
IR::Value F32Bits(u32 bits) {
    return IR::Value{std::bit_cast<f32>(bits)};
}

// Fmask reads are answered with constants of the instruction's result type:
// the known values first, zero after.
void PatchFmask(const ResourceDiscovery& record, const ImageResource& entry,
                const AmdGpu::Image& image, Info& info) {
    IR::Inst& inst = *record.inst;
    TRANSLATION_ASSERT_MSG(!entry.is_written, "FMask storage instructions are not supported");
    IR::Block& block = *inst.GetParent();
    const auto at = IR::Block::InstructionList::s_iterator_to(inst);
    // The constant is inserted in front of the fmask instruction, so it is defined before the uses
    // it takes over.
    const auto composite = [&](Opcode op, std::initializer_list<IR::Value> values) {
        return IR::Value{&*block.PrependNewInst(at, op, values)};
    };
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead:
        inst.ReplaceUsesWith(composite(
            Opcode::CompositeConstructF32x4,
            {F32Bits(IdentityFmaskLow), F32Bits(IdentityFmaskHigh), F32Bits(0), F32Bits(0)}));
        return;
    case Opcode::ImageQueryDimensions: {
        const u16 location = entry.sharp_locations[0];
        bool known = false;
        for (const u16 fmask : info.fmasks) {
            known |= fmask == location;
        }
        // The append is part of the condition: a known location short-circuits it, and a new one
        // is stored here. The condition must therefore be evaluated even where a failure would be
        // ignored.
        TRANSLATION_ASSERT_MSG(known || info.fmasks.push_back(location),
                               "More than {} fmasks in one shader", MaxFmasks);
        inst.ReplaceUsesWith(
            composite(Opcode::CompositeConstructU32x4,
                      {IR::Value{static_cast<u32>(image.width)},
                       IR::Value{static_cast<u32>(image.height)}, IR::Value{1u}, IR::Value{1u}}));
        return;
    }
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(composite(Opcode::CompositeConstructF32x4,
                                       {F32Bits(1), F32Bits(0), F32Bits(0), F32Bits(0)}));
        return;
    default:
        TRANSLATION_UNREACHABLE_MSG("Can't patch fmask instruction {}", inst.GetOpcode());
    }
}

u32 SamplerIndex(const ResourceDiscovery& record, bool is_depth, Info& info,
                 PatchingState& state) {
    SamplerResource entry{};
    FillSharpTemplate(record.sampler, entry.sharp_dwords, entry.sharp_locations,
                      entry.sharp_location_mask);
    entry.sampler_pattern = record.sampler_pattern;
    // A tested word computed by the shader has no location to read it from.
    if (!record.lod_source.IsImmediate() && IsSharpSource(*record.lod_source.GetInst())) {
        entry.lod_source_location = SharpLocationFromSource(record.lod_source.GetInst());
    }
    // Part of sameness below, so one sampler descriptor used both with and without depth compare
    // takes two entries.
    entry.is_depth = is_depth;
    // The first word and location tell most entries apart before the whole
    // descriptor is compared.
    const auto same = [&entry](const SamplerResource& other) {
        return other.sharp_dwords[0] == entry.sharp_dwords[0] &&
               other.sharp_locations[0] == entry.sharp_locations[0] &&
               other.sharp_dwords == entry.sharp_dwords &&
               other.sharp_locations == entry.sharp_locations &&
               other.sharp_location_mask == entry.sharp_location_mask &&
               other.flags == entry.flags && other.sampler_pattern == entry.sampler_pattern &&
               other.lod_source_location == entry.lod_source_location &&
               other.is_depth == entry.is_depth;
    };
    return state.sampler_index.FindOrAppend(info.samplers, entry, same, "samplers");
}

} // namespace

// Builds an entry from the record, reuses or appends its equal in info.images, and stores the
// packed handle in argument 0, which the second walk unpacks. info.images and state.images must
// stay parallel, since one index serves both.
void PatchImageSharp(const ResourceDiscovery& record, Info& info, const Profile& profile,
                     PatchingState& state) {
    IR::Inst& inst = *record.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = inst.Flags<IR::TextureInstInfo>();

    ImageResource entry{};
    FillSharpTemplate(record.sharp, entry.sharp_dwords, entry.sharp_locations,
                      entry.sharp_location_mask);
    entry.sharp_pattern = record.sharp_pattern;
    entry.is_depth = flags.compare != 0;
    entry.is_array = flags.da != 0;
    entry.is_r128 = flags.r128 != 0;
    bool emulate_mips = false;
    if (IsImageAtomic(op) || op == Opcode::ImageWrite) {
        entry.is_atomic = IsImageAtomic(op);
        entry.is_written = true;
        entry.access_flag = 1;
        // Only writes and atomics are emulated; a read with a level keeps it as an operand.
        emulate_mips = flags.lod != 0 && !profile.supports_image_load_store_lod;
    } else if (op == Opcode::ImageRead || op == Opcode::ImageQueryDimensions) {
        entry.access_flag = 1;
    } else {
        entry.access_flag = flags.offsets != 0 ? 1 : static_cast<u8>(flags.unorm);
    }

    // The first word and location, then the scalar fields, tell most entries
    // apart before the whole descriptor is compared.
    const auto same = [&entry](const ImageResource& other) {
        return other.sharp_dwords[0] == entry.sharp_dwords[0] &&
               other.sharp_locations[0] == entry.sharp_locations[0] &&
               other.sharp_location_mask == entry.sharp_location_mask &&
               other.is_array == entry.is_array && other.mip_mode == entry.mip_mode &&
               other.mip_level == entry.mip_level && other.sharp_pattern == entry.sharp_pattern &&
               other.sharp_dwords == entry.sharp_dwords &&
               other.sharp_locations == entry.sharp_locations;
    };
    // An entry read the same way already holds this record's descriptor.
    // Under mip emulation the mip mode, part of sameness, comes from the
    // descriptor itself.
    std::optional<u32> image_index;
    if (!emulate_mips) {
        image_index = state.image_index.Find(info.images, entry, same);
        // The comparison leaves out is_r128 and is_depth, so a match may have been read under
        // other flags. Dropping it makes the descriptor be read again with this record's own.
        if (image_index && (info.images[*image_index].is_r128 != entry.is_r128 ||
                            info.images[*image_index].is_depth != entry.is_depth)) {
            image_index.reset();
        }
    }
    const AmdGpu::Image image = image_index ? state.images[*image_index] : entry.GetSharp(info);
    if (emulate_mips) {
        SetMipMode(entry, inst, image);
    }
    // Leaves before anything is appended, so an fmask takes no slot in info.images.
    if (IsFmask(image)) {
        PatchFmask(record, entry, image, info);
        return;
    }
    if (!image_index) {
        image_index = state.image_index.FindOrAppend(info.images, entry, same, "images");
        // An index equal to the old size means a new entry: with three images, 3 was just appended
        // and 1 was reused. Only then does the descriptor list grow too.
        if (*image_index == state.images.size()) {
            state.images.push_back(image);
        }
    }
    ImageResource& found = info.images[*image_index];
    // These fields are not compared, so they are merged. The second walk starts after all merging,
    // so a read sees is_written even when the write to that entry comes later in the shader.
    found.is_atomic |= entry.is_atomic;
    found.is_written |= entry.is_written;
    found.access_flag |= entry.access_flag;

    // Other instructions get 0 here, which does not refer to sampler 0: the second walk looks at
    // the sampler part for ImageSampleRaw alone.
    const u32 sampler_index =
        op == Opcode::ImageSampleRaw ? SamplerIndex(record, entry.is_depth, info, state) : 0;
    // The second walk takes the image index from the low 16 bits and the sampler index from
    // SamplerIndexShift upwards.
    inst.SetArg(0, IR::Value{*image_index | sampler_index << SamplerIndexShift});
}

} // namespace Shader::Optimization
