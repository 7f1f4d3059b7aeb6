// Guest tiling on the CPU: the byte address of a texel in a surface's guest
// layout, and conversions between that layout and linear order. The GPU's
// tile manager is checked against this code, so it is written apart from the
// shaders, from the same addressing rules.
//
// Linear order is the tile manager's: the levels one after another, each as
// its slices one after another, each slice as `height` rows of `pitch` texels.
#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "video_core/texture_cache/image_info.h"

namespace TileTool {

// What a conversion needs of a description: the tiling parameters and the
// levels as the conversion sees them (pitch and height in blocks for
// block-compressed surfaces).
struct Tiling {
    struct Level {
        u32 size;   // bytes
        u32 pitch;  // texels (blocks) per row
        u32 height; // rows
        u32 offset; // bytes from the start of the surface
    };

    u32 bits_per_texel = 0; // per block for block-compressed surfaces
    u32 samples = 1;
    u32 array_mode = 0;
    u32 micro_tile_mode = 0;
    u32 thickness = 1;
    bool macro_tiled = false;
    // Macro-tiled surfaces only.
    u32 pipe_config = 0;
    u32 bank_width = 1;
    u32 bank_height = 1;
    u32 num_banks = 1;
    u32 tile_split_bytes = 0;
    u32 macro_tile_aspect = 1;
    u32 bank_swizzle = 0;

    u32 num_levels = 0;
    std::array<Level, VideoCore::MaxImageLevels> levels{};
};

// The widths a conversion exists for.
bool HasTexelWidth(u32 bits_per_texel);

// The tiling of a tiled description whose texel width is one of the six.
Tiling TilingOf(const VideoCore::ImageInfo& info);

// Byte offset of texel (x, y, slice), sample 0, of `level` from the start of
// the surface. All arithmetic is 32-bit unsigned, as on the GPU.
u32 TexelAddress(const Tiling& tiling, const Tiling::Level& level, u32 x, u32 y, u32 slice);

// Guest layout to linear order and back; both spans hold the description's
// guest size in bytes.
// A texel whose guest address lies outside the guest span reads as zero and
// is not written.
void Detile(const Tiling& tiling, std::span<const u8> guest, std::span<u8> linear);
void Tile(const Tiling& tiling, std::span<const u8> linear, std::span<u8> guest);

} // namespace TileTool
