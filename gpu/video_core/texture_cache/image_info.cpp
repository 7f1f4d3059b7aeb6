#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"

namespace VideoCore {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;

constexpr u32 MaxSamples = 16;
constexpr u32 MaxMacroTiledSamples = 8;
constexpr u32 DisplayPitchAlign = 128;
constexpr u64 MaxGuestSize = std::numeric_limits<u32>::max();

// 1 for 0 and 1, else the smallest power of two not below `value`.
u32 NextPow2(u32 value) {
    return value <= 1 ? 1 : std::bit_ceil(value);
}

bool IsKnownTileMode(TileMode mode) {
    return LayoutOf(mode).known;
}

// The sizes the guest's formats have; the layout rules know no others.
bool IsKnownBitsPerBlock(u32 bits) {
    return bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 96 || bits == 128;
}

// The 6-bit data-format and 4-bit number-format fields of the guest.
constexpr u32 NumDataFormatValues = 64;
constexpr u32 NumNumberFormatValues = 16;

// What a guest format pair means here, for every value of the two fields:
// looked up on the draw path instead of normalised and searched per call.
struct GuestFormatTables {
    std::array<vk::Format, NumDataFormatValues * NumNumberFormatValues> host_formats;
    std::array<u8, NumDataFormatValues> bits_per_block;
};

GuestFormatTables BuildGuestFormatTables() {
    GuestFormatTables tables{};
    for (u32 data = 0; data < NumDataFormatValues; ++data) {
        const auto data_format = static_cast<DataFormat>(data);
        // 0, quietly, past the format table.
        if (data < AmdGpu::NumDataFormats) {
            tables.bits_per_block[data] =
                static_cast<u8>(AmdGpu::NumBitsPerBlock(AmdGpu::RemapDataFormat(data_format)));
        }
        for (u32 number = 0; number < NumNumberFormatValues; ++number) {
            const auto number_format = static_cast<NumberFormat>(number);
            tables.host_formats[data * NumNumberFormatValues + number] =
                Vulkan::LiverpoolToVK::TrySurfaceFormat(
                    AmdGpu::RemapDataFormat(data_format),
                    AmdGpu::RemapNumberFormat(number_format, data_format));
        }
    }
    return tables;
}

const GuestFormatTables guest_formats = BuildGuestFormatTables();

// Bits per block of a data format from the game; 0 for a value past the
// format table.
u32 BitsPerBlock(DataFormat format) {
    const u32 index = static_cast<u32>(format);
    return index < NumDataFormatValues ? guest_formats.bits_per_block[index] : 0;
}

bool IsBlockCompressed(DataFormat format) {
    return format >= DataFormat::FormatBc1 && format <= DataFormat::FormatBc7;
}

// Tile mode, array mode and the tiled property; an unknown tile mode keeps
// the linear array mode and leaves the refusal to the caller.
void SetTileMode(ImageInfo& info, TileMode mode) {
    info.tile_mode = mode;
    const TileModeLayout layout = LayoutOf(mode);
    if (!layout.known) {
        return;
    }
    info.array_mode = layout.array_mode;
    info.properties.tiled =
        mode != TileMode::DisplayLinearAligned && mode != TileMode::DisplayLinearGeneral;
}

void Refuse(ImageInfo& info, std::string_view reason) {
    info.refused = true;
    LOG_ERROR(Render_Vulkan,
              "Refused image description ({}): address {:#x} size {:#x} type {} tile mode {} "
              "format {} extent {}x{}x{} pitch {} levels {} layers {} samples {} bits per block {}",
              reason, info.guest_address, info.guest_size, info.type, info.tile_mode,
              vk::to_string(info.pixel_format), info.size.width, info.size.height,
              info.size.depth, info.pitch, info.levels, info.layers, info.samples,
              info.bits_per_block);
}

// What every description needs to stand for an image; empty when it does.
std::string_view CheckFields(const ImageInfo& info) {
    if (!IsKnownTileMode(info.tile_mode)) {
        return "unknown tile mode";
    }
    if (info.type != ImageType::Color1D && info.type != ImageType::Color2D &&
        info.type != ImageType::Color3D) {
        return "image type";
    }
    if (info.pixel_format == vk::Format::eUndefined) {
        return "format without a host format";
    }
    if (!IsKnownBitsPerBlock(info.bits_per_block)) {
        return "bits per block";
    }
    if (info.size.width == 0 || info.size.height == 0 || info.size.depth == 0 ||
        info.pitch == 0 || info.layers == 0 || info.levels == 0) {
        return "zero extent";
    }
    // A power of two up to 16 (tested without a population count, which
    // this target computes in a library call).
    if (info.samples == 0 || info.samples > MaxSamples ||
        (info.samples & (info.samples - 1)) != 0) {
        return "sample count";
    }
    return {};
}

// Checks a size computed in 64 bits, and the end of the guest range.
std::string_view CheckRange(u64 address, u64 size) {
    if (size > MaxGuestSize) {
        return "guest size over 32 bits";
    }
    if (address + size > GuestAddressLimit) {
        return "guest range beyond 2^40";
    }
    return {};
}

// Levels up to the 1 x 1 x 1 level of the extent.
u32 MaxLevels(const ImageInfo& info) {
    const u32 largest = std::max({info.size.width, info.size.height,
                                  info.properties.volume ? info.size.depth : 1u});
    return static_cast<u32>(std::bit_width(largest));
}

// Ends a constructor: refuses the description for the first reason given.
template <typename... Reasons>
bool RefuseFor(ImageInfo& info, Reasons... reasons) {
    for (const std::string_view reason : {reasons...}) {
        if (!reason.empty()) {
            Refuse(info, reason);
            return true;
        }
    }
    return false;
}

// Lays out the levels of one description, rule after rule, for one padding
// rule, one block rule and flat or volume images, so that none of them is
// tested level by level.
template <bool Pad, bool BlockCompressed, bool Volume>
struct LevelWalk {
    // A level's extent: level 0's halved, in blocks for block-compressed
    // formats, then raised to at least 1 or, padded, to a power of two.
    static u32 Extent(u32 value) {
        return Pad ? NextPow2(value) : std::max(value, 1u);
    }
    static u32 PlaneExtent(u32 value, u32 level) {
        constexpr u32 BlockShift = BlockCompressed ? 2 : 0;
        constexpr u32 BlockRound = BlockCompressed ? 3 : 0;
        return Extent(((value >> level) + BlockRound) >> BlockShift);
    }
    // Slices of a level, whole micro tiles; one micro tile without volume.
    u64 Depth(u32 level) const {
        return Volume ? Detail::AlignUp(Extent(info.size.depth >> level), thickness) : thickness;
    }

    // Pads the levels from the next one with `rule` while `holds` takes the
    // level and its extent; once a level is within the rule's uniform
    // extent, the rest follow it without asking `holds` again.
    template <typename Rule, typename Holds>
    void Run(const Rule& rule, Holds holds) {
        // Locals: the table's stores could otherwise alias every field read.
        const u32 levels = info.levels;
        const u32 pitch = info.pitch;
        const u32 height = info.size.height;
        ImageInfo::MipLayout* const layout = info.mip_layout.data();
        u64 offset = total;
        u32 m = next;
        for (; m < levels; ++m) {
            const u32 w = PlaneExtent(pitch, m);
            const u32 h = PlaneExtent(height, m);
            if (!holds(m, w, h)) {
                break;
            }
            const LevelPad pad = rule(w, h);
            // Below 2^58 after the check of level 0 (see LayOutLevelsAs).
            const u64 level_bytes = pad.pitch * pad.height * texel_bytes * Depth(m);
            u32 level_pitch = static_cast<u32>(pad.pitch);
            u32 level_height = static_cast<u32>(pad.height);
            if constexpr (BlockCompressed) {
                level_pitch = std::max(level_pitch << 2, 32u);
                level_height = std::max(level_height << 2, 32u);
            }
            const auto place = [&] {
                layout[m] = {static_cast<u32>(level_bytes), level_pitch, level_height,
                             static_cast<u32>(offset)};
                offset += level_bytes;
            };
            if (!Volume && w <= Rule::UniformExtent && h <= Rule::UniformExtent) {
                // Every smaller level pads to the same: only offsets differ.
                for (; m < levels; ++m) {
                    place();
                }
                break;
            }
            place();
        }
        next = m;
        total = offset;
    }

    // Whether level 0 alone, unpadded, already takes more than 32 bits.
    bool FirstLevelTooLarge() const {
        const u64 w = PlaneExtent(info.pitch, 0);
        const u64 h = PlaneExtent(info.size.height, 0);
        u64 slice_bytes = 0;
        u64 level_bytes = 0;
        return __builtin_mul_overflow(w * h, texel_bytes, &slice_bytes) ||
               __builtin_mul_overflow(slice_bytes, Depth(0), &level_bytes) ||
               level_bytes > MaxGuestSize;
    }

    ImageInfo& info;
    u32 thickness;
    // Bytes of one texel over all samples and layers: the known texel sizes
    // are whole bytes, so a level's bytes are its padded texels times this.
    u64 texel_bytes = u64{info.samples} * (info.bits_per_block / 8) * info.layers;
    u32 next = 0;  // the first level not laid out
    u64 total = 0; // bytes of the levels laid out
};

constexpr auto EveryLevel = [](u32, u32, u32) { return true; };

// Fills the levels of `info` by `plan`, which runs a LevelWalk over them,
// each level's depth rounded up to `thickness`, then the guest size; refuses
// the description when the layout does not fit. Gives the number of levels
// written.
template <bool Pad, bool BlockCompressed, bool Volume, typename Plan>
u32 LayOutLevelsAs(ImageInfo& info, u32 thickness, const Plan& plan) {
    LevelWalk<Pad, BlockCompressed, Volume> walk{info, thickness};
    // Level 0 bounds every level: no rule pads by more than 4096 texels a
    // direction and no level is larger than level 0 before padding, so once
    // level 0 fits in 32 bits, 16 levels sum in 64 bits without wrapping.
    if (walk.FirstLevelTooLarge()) {
        Refuse(info, "guest size over 32 bits");
        return 0;
    }
    plan(walk);
    if (walk.total > MaxGuestSize) {
        Refuse(info, "guest size over 32 bits");
        return 0;
    }
    info.guest_size = static_cast<u32>(walk.total);
    RefuseFor(info, CheckRange(info.guest_address, walk.total));
    return info.levels;
}

template <bool Pad, typename Plan>
u32 LayOutPaddedLevels(ImageInfo& info, u32 thickness, const Plan& plan) {
    const bool volume = info.size.depth != 1;
    if (info.properties.block_compressed) {
        return volume ? LayOutLevelsAs<Pad, true, true>(info, thickness, plan)
                      : LayOutLevelsAs<Pad, true, false>(info, thickness, plan);
    }
    return volume ? LayOutLevelsAs<Pad, false, true>(info, thickness, plan)
                  : LayOutLevelsAs<Pad, false, false>(info, thickness, plan);
}

template <typename Plan>
u32 LayOutLevels(ImageInfo& info, u32 thickness, const Plan& plan) {
    return info.properties.pow2_pad ? LayOutPaddedLevels<true>(info, thickness, plan)
                                    : LayOutPaddedLevels<false>(info, thickness, plan);
}

// Lays out every level by one rule.
template <typename Rule>
u32 LayOutLevelsBy(ImageInfo& info, u32 thickness, const Rule& rule) {
    return LayOutLevels(info, thickness, [&](auto& walk) { walk.Run(rule, EveryLevel); });
}

void ClearLevelsFrom(ImageInfo& info, u32 first) {
    std::fill(info.mip_layout.begin() + std::min(first, MaxImageLevels), info.mip_layout.end(),
              ImageInfo::MipLayout{});
}

// The layout rule of UpdateSize; gives the number of levels written.
u32 LayOut(ImageInfo& info) {
    info.guest_size = 0;
    if (info.levels == 0) {
        return 0;
    }
    const ArrayModeLayout array_layout = LayoutOf(info.array_mode);
    const bool macro_tiled = array_layout.macro_tiled;
    const u32 bits = info.bits_per_block;
    const u32 count = info.samples;
    const MacroTileExtent macro_tile =
        macro_tiled ? GetMacroTileExtents(info.tile_mode, bits, count, info.alt_tiling)
                    : MacroTileExtent{};
    std::string_view layout_fault;
    if (info.levels > MaxImageLevels) {
        layout_fault = "more than 16 levels";
    } else if (!IsKnownBitsPerBlock(bits)) {
        layout_fault = "bits per block";
    } else if (macro_tiled && info.properties.block_compressed) {
        layout_fault = "block-compressed macro-tiled layout";
    } else if (macro_tiled && count > MaxMacroTiledSamples) {
        layout_fault = "macro-tiled layout of more than 8 samples";
    } else if (macro_tiled && (macro_tile.width == 0 || macro_tile.height == 0)) {
        layout_fault = "macro-tiled layout without macro tiles";
    }
    if (RefuseFor(info, layout_fault)) {
        return 0;
    }

    const u32 thickness = array_layout.thickness;
    // The rule is chosen once for all levels, not level by level.
    switch (info.array_mode) {
    case AmdGpu::ArrayMode::ArrayLinearGeneral:
        return LayOutLevelsBy(info, 1, LinearGeneralRule{});
    case AmdGpu::ArrayMode::ArrayLinearAligned:
        return LayOutLevelsBy(info, 1, LinearAlignedRule{bits, count});
    default:
        break;
    }
    const Tiled1DRule tiled_1d{bits, count, thickness};
    if (!macro_tiled) {
        return LayOutLevelsBy(info, thickness, tiled_1d);
    }
    const MacroTiledRule macro{macro_tile};
    return LayOutLevels(info, thickness, [&](auto& walk) {
        // Levels shrink, so once one holds no macro tile none after it does.
        walk.Run(macro, [&](u32 m, u32 w, u32 h) { return m == 0 || macro.Holds(w, h); });
        walk.Run(tiled_1d, EveryLevel);
    });
}

vk::Format ConvertPixelFormat(Libraries::VideoOut::PixelFormat format) {
    using Libraries::VideoOut::PixelFormat;
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
    case PixelFormat::A8B8G8R8Srgb:
        return vk::Format::eR8G8B8A8Srgb;
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return vk::Format::eA2B10G10R10UnormPack32;
    default:
        return vk::Format::eUndefined;
    }
}

} // namespace

vk::Format HostSurfaceFormat(DataFormat data_format, NumberFormat number_format) {
    const u32 data = static_cast<u32>(data_format);
    const u32 number = static_cast<u32>(number_format);
    if (data >= NumDataFormatValues || number >= NumNumberFormatValues) {
        return vk::Format::eUndefined;
    }
    return guest_formats.host_formats[data * NumNumberFormatValues + number];
}

vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
        return vk::Format::eD32Sfloat;
    case vk::Format::eR16Unorm:
        return vk::Format::eD16Unorm;
    default:
        return vk::Format::eUndefined;
    }
}

ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint)
    : mip_layout{} {
    SetTileMode(*this, buffer.LinearGeneral() ? TileMode::DisplayLinearGeneral
                                              : static_cast<TileMode>(buffer.TileModeIndex()));
    const DataFormat data_format = buffer.GetDataFormat();
    pixel_format = HostSurfaceFormat(data_format, buffer.GetNumberFormat());
    bits_per_block = BitsPerBlock(data_format);
    samples = 1u << buffer.NumFragmentsLog2();
    type = ImageType::Color2D;

    pitch = buffer.Pitch();
    const u64 slice_texels = (u64{buffer.SliceTileMax()} + 1) * 64;
    const u32 slice_height = static_cast<u32>(slice_texels / pitch);
    if (hint.Valid()) {
        size.width = hint.Width();
        size.height = hint.Height();
    } else {
        size.width = pitch;
        size.height = slice_height;
    }
    layers = buffer.SliceMax() + 1;

    cmask_address = buffer.FastClear() ? buffer.CmaskAddress() : 0;
    fmask_address = buffer.Compression() ? buffer.FmaskAddress() : 0;
    guest_address = buffer.Address();
    if (buffer.LinearGeneral()) {
        guest_address |= buffer.SliceStart() & 0xFF;
    }
    alt_tiling = buffer.AltTileMode() && Libraries::Kernel::sceKernelIsNeoMode() != 0;
    if (RefuseFor(*this, CheckFields(*this))) {
        return;
    }

    u64 bytes = 0;
    u32 level_height = 0;
    if (properties.tiled) {
        bytes = u64{bits_per_block / 8} * slice_texels * samples * layers;
        level_height = slice_height;
    } else {
        const LevelPad pad = LinearAlignedRule{bits_per_block, samples}(pitch, size.height);
        bytes = pad.pitch * pad.height * samples * (bits_per_block / 8) * layers;
        level_height = size.height;
    }
    if (RefuseFor(*this, CheckRange(guest_address, bytes))) {
        return;
    }
    guest_size = static_cast<u32>(bytes);
    mip_layout[0] = {guest_size, pitch, level_height, 0};
}

ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address_,
                     AmdGpu::CbDbExtent hint, bool write_buffer)
    : mip_layout{} {
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    using StencilFormat = AmdGpu::DepthBuffer::StencilFormat;
    SetTileMode(*this, static_cast<TileMode>(buffer.TileModeIndex()));
    const ZFormat z_format = buffer.GetZFormat();
    const StencilFormat stencil_format = buffer.GetStencilFormat();
    const bool z_valid = z_format == ZFormat::Z16 || z_format == ZFormat::Z32Float;
    if (z_valid) {
        pixel_format = Vulkan::LiverpoolToVK::DepthFormat(z_format, stencil_format);
    }
    type = ImageType::Color2D;
    properties.tiled = 1;
    properties.depth = 1;
    properties.stencil = stencil_format != StencilFormat::Invalid;
    samples = 1u << buffer.NumSamplesLog2();
    bits_per_block = z_format == ZFormat::Z32Float ? 32 : 16;

    pitch = buffer.Pitch();
    if (hint.Valid()) {
        size.width = hint.Width();
        size.height = hint.Height();
    } else {
        size.width = pitch;
        size.height = buffer.Height();
    }
    layers = num_slices;
    htile_address = buffer.TileSurfaceEnable() ? htile_address_ : 0;
    guest_address = write_buffer ? buffer.ZWriteAddress() : buffer.ZReadAddress();
    stencil_address = write_buffer ? buffer.StencilWriteAddress() : buffer.StencilReadAddress();
    const u64 stencil_bytes = u64{pitch} * size.height;
    if (RefuseFor(*this, z_valid ? std::string_view{} : "invalid Z format", CheckFields(*this))) {
        return;
    }

    const u64 bytes_per_texel = z_format == ZFormat::Z32Float ? 4 : 2;
    const u64 bytes =
        (u64{buffer.SliceTileMax()} + 1) * 64 * bytes_per_texel * samples * num_slices;
    if (RefuseFor(*this, CheckRange(guest_address, bytes),
                  properties.stencil ? CheckRange(stencil_address, stencil_bytes)
                                     : std::string_view{})) {
        return;
    }
    guest_size = static_cast<u32>(bytes);
    stencil_size = static_cast<u32>(stencil_bytes);
    mip_layout[0] = {guest_size, pitch, buffer.Height(), 0};
}

ImageInfo::ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address) {
    const Libraries::VideoOut::BufferAttribute& attribute = group.attribute;
    const bool tiled = attribute.tilingMode == Libraries::VideoOut::TilingMode::Tile;
    SetTileMode(*this, tiled ? TileMode::Display2DThin : TileMode::DisplayLinearAligned);
    pixel_format = ConvertPixelFormat(attribute.pixelFormat);
    type = ImageType::Color2D;
    bits_per_block = 32;
    size.width = attribute.width;
    size.height = attribute.height;
    guest_address = cpu_address;
    pitch = attribute.tilingMode == Libraries::VideoOut::TilingMode::Linear
                ? size.width
                : static_cast<u32>(Detail::AlignUp(size.width, DisplayPitchAlign));
    if (RefuseFor(*this,
                  pixel_format == vk::Format::eUndefined ? "unknown video-out pixel format"
                                                         : std::string_view{},
                  CheckFields(*this))) {
        ClearLevelsFrom(*this, 0);
        return;
    }
    UpdateSize();
}

ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    SetTileMode(*this, image.GetTileMode());
    const DataFormat data_format = image.GetDataFormat();
    pixel_format = HostSurfaceFormat(data_format, image.GetNumberFormat());
    bool depth_format_known = true;
    if (resource.is_depth) {
        pixel_format = PromoteFormatToDepth(pixel_format);
        depth_format_known = pixel_format != vk::Format::eUndefined;
        properties.depth = 1;
    }

    const ImageType descriptor_type = image.GetType();
    switch (descriptor_type) {
    case ImageType::Color1DArray:
        type = ImageType::Color1D;
        break;
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        type = ImageType::Color2D;
        break;
    default:
        type = descriptor_type;
        break;
    }
    properties.volume = descriptor_type == ImageType::Color3D;
    properties.pow2_pad = image.pow2pad;
    properties.block_compressed = IsBlockCompressed(data_format);

    size.width = static_cast<u32>(image.width) + 1;
    // A 1D texture has one row whatever its height field says; Vulkan takes
    // no other height for a 1D image.
    size.height = type == ImageType::Color1D ? 1 : static_cast<u32>(image.height) + 1;
    size.depth = properties.volume ? static_cast<u32>(image.depth) + 1 : 1;
    pitch = static_cast<u32>(image.pitch) + 1;

    const u32 depth_field = static_cast<u32>(image.depth) + 1;
    const u32 pad_layers = properties.pow2_pad ? NextPow2(depth_field) : depth_field;
    levels = static_cast<u32>(image.last_level) + 1;
    switch (descriptor_type) {
    case ImageType::Cube: {
        const u32 faces = 6 * depth_field;
        layers = properties.pow2_pad ? NextPow2(faces) : faces;
        break;
    }
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        levels = 1;
        layers = pad_layers;
        samples = 1u << image.last_level;
        break;
    case ImageType::Color3D:
        layers = 1;
        break;
    default:
        layers = pad_layers;
        break;
    }
    levels = std::min(levels, MaxLevels(*this));
    bits_per_block = BitsPerBlock(data_format);
    guest_address = image.Address();
    alt_tiling = image.alt_tile_mode && Libraries::Kernel::sceKernelIsNeoMode() != 0;
    if (RefuseFor(*this, depth_format_known ? std::string_view{} : "depth read of a colour format",
                  CheckFields(*this))) {
        ClearLevelsFrom(*this, 0);
        return;
    }
    UpdateSize();
    if (refused || !image.alt_tile_mode || data_format == DataFormat::FormatInvalid ||
        !LayoutOf(array_mode).macro_tiled) {
        return;
    }
    const u32 mode = AmdGpu::CalculateMacrotileMode(
        tile_mode, AmdGpu::NumBitsPerElement(AmdGpu::RemapDataFormat(data_format)), samples);
    const u32 banks = AmdGpu::GetAltNumBanks(static_cast<AmdGpu::MacroTileMode>(mode));
    alt_bank = static_cast<u8>((guest_address >> 12) & (banks - 1));
}

void ImageInfo::UpdateSize() {
    ClearLevelsFrom(*this, LayOut(*this));
}

bool ImageInfo::IsCompatible(const ImageInfo& other) const {
    return (IsVulkanFormatCompatible(pixel_format, other.pixel_format) ||
            IsVulkanFormatCompatible(other.pixel_format, pixel_format)) &&
           samples == other.samples && bits_per_block == other.bits_per_block;
}

s32 ImageInfo::MipOf(const ImageInfo& other) const {
    if (!IsCompatible(other) || array_mode != other.array_mode || levels != 1 ||
        other.levels == 0 || other.layers == 0) {
        return -1;
    }
    const u32 shift = properties.block_compressed ? 2 : 0;
    const u32 other_shift = other.properties.block_compressed ? 2 : 0;
    const u32 other_levels = std::min(other.levels, MaxImageLevels);
    for (u32 m = 0; m < other_levels; ++m) {
        const MipLayout& level = other.mip_layout[m];
        const u64 start = other.guest_address + level.offset;
        const u64 layer_size = level.size / other.layers;
        if (guest_address < start || guest_address >= start + level.size || layer_size == 0 ||
            (guest_address - start) % layer_size != 0 ||
            (level.pitch >> other_shift) != (pitch >> shift)) {
            continue;
        }
        const auto extent = [](u32 value, u32 value_shift) {
            return std::max(value >> value_shift, 1u);
        };
        if (extent(other.size.width, other_shift + m) != extent(size.width, shift) ||
            extent(other.size.height, other_shift + m) != extent(size.height, shift)) {
            return -1;
        }
        if (other.type == ImageType::Color3D && type == ImageType::Color2D) {
            return layers == std::max(other.size.depth >> m, 1u) ? static_cast<s32>(m) : -1;
        }
        return type == other.type ? static_cast<s32>(m) : -1;
    }
    return -1;
}

s32 ImageInfo::SliceOf(const ImageInfo& other, s32 level) const {
    if (!IsCompatible(other) || type != other.type || level < 0 || other.layers == 0 ||
        static_cast<u32>(level) >= std::min(other.levels, MaxImageLevels)) {
        return -1;
    }
    const u32 m = static_cast<u32>(level);
    const u32 shift = properties.block_compressed ? 2 : 0;
    const u32 other_shift = other.properties.block_compressed ? 2 : 0;
    const MipLayout& mip = other.mip_layout[m];
    const auto extent = [](u32 value, u32 value_shift) {
        return std::max(value >> value_shift, 1u);
    };
    if (extent(other.size.width, other_shift + m) != extent(size.width, shift) ||
        extent(other.size.height, other_shift + m) != extent(size.height, shift) ||
        extent(mip.pitch, other_shift) != extent(pitch, shift)) {
        return -1;
    }
    const u64 slice_size = mip.size / other.layers;
    if (slice_size == 0 || guest_size == 0 || guest_size % slice_size != 0) {
        return -1;
    }
    const u64 level_start = other.guest_address + mip.offset;
    if (guest_address < level_start) {
        return -1;
    }
    const u64 offset = guest_address - level_start;
    if (offset % guest_size != 0) {
        return -1;
    }
    return static_cast<s32>(offset / guest_size);
}

} // namespace VideoCore
