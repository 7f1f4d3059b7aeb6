/*
 * Turns a handful of surface numbers into a guest texture descriptor and hands that to the texture
 * cache's ImageInfo constructor. The bit width is first mapped to a data format, then the mix of
 * slices, layers, samples and levels is checked, and only then are the descriptor fields filled.
 * Either check can end the work early with nullopt and a reason in `error`, which is left
 * untouched on success.
 */
#include "tile/surface.h"

#include <bit>

#include <fmt/format.h>

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace TileTool {
namespace {

// A data format of that many bits per texel (or per block).
std::optional<AmdGpu::DataFormat> FormatOf(u32 bits, bool block_compressed) {
    using AmdGpu::DataFormat;
    // Tested first because 64 and 128 are valid in both switches: 64 gives FormatBc1 for a block
    // but Format32_32 for a texel.
    if (block_compressed) {
        switch (bits) {
        case 64:
            return DataFormat::FormatBc1;
        case 128:
            return DataFormat::FormatBc7;
        default:
            return std::nullopt;
        }
    }
    switch (bits) {
    case 8:
        return DataFormat::Format8;
    case 16:
        return DataFormat::Format16;
    case 32:
        return DataFormat::Format32;
    case 64:
        return DataFormat::Format32_32;
    case 96:
        return DataFormat::Format32_32_32;
    case 128:
        return DataFormat::Format32_32_32_32;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<VideoCore::ImageInfo> DescribeSurface(const Surface& s, std::string& error) {
    const auto format = FormatOf(s.bits, s.block_compressed);
    if (!format) {
        error = fmt::format("no {}format of {} bits", s.block_compressed ? "block-compressed " : "",
                            s.bits);
        return std::nullopt;
    }
    const bool multisampled = s.samples > 1;
    // `n & (n - 1)` clears the lowest set bit, so 4 passes (4 & 3 = 0) and 6 fails (6 & 5 = 4).
    if ((s.samples & (s.samples - 1)) != 0 || (s.volume && (s.layers > 1 || multisampled)) ||
        (!s.volume && s.depth > 1) || (multisampled && s.levels > 1)) {
        error = "a texture has layers, slices (--volume) or samples (one level, a power of two), "
                "not two of them";
        return std::nullopt;
    }

    AmdGpu::Image image{};
    image.base_address = 0;
    image.data_format = static_cast<u32>(*format);
    image.num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
    // Sizes and counts are stored minus one, 1920 as 1919, so callers must pass at least 1: a zero
    // would wrap around.
    image.width = s.width - 1;
    image.height = s.height - 1;
    image.pitch = s.pitch - 1;
    image.tiling_index = s.tile_mode;
    image.pow2pad = s.pow2_pad ? 1 : 0;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    if (s.volume) {
        type = AmdGpu::ImageType::Color3D;
        image.depth = s.depth - 1;
    } else if (multisampled) {
        type = s.layers > 1 ? AmdGpu::ImageType::Color2DMsaaArray : AmdGpu::ImageType::Color2DMsaa;
        image.depth = s.layers - 1;
        // Here `last_level` carries the log2 of the sample count, 8 samples giving 3, which leaves
        // no room for a level count.
        image.last_level = static_cast<u32>(std::countr_zero(s.samples));
    } else {
        type = s.layers > 1 ? AmdGpu::ImageType::Color2DArray : AmdGpu::ImageType::Color2D;
        image.depth = s.layers - 1;
    }
    if (!multisampled) {
        image.last_level = s.levels - 1;
    }
    image.type = static_cast<u32>(type);
    return VideoCore::ImageInfo{image, Shader::ImageResource{}};
}

} // namespace TileTool
