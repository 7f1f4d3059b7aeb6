// Guest surfaces described from a few numbers, as a texture descriptor of
// the guest would hold them and as the texture cache describes them. Used by
// zyrn-tile, the tiling tests and the tiling benchmarks.
#pragma once

#include <optional>
#include <string>

#include "common/types.h"
#include "video_core/texture_cache/image_info.h"

namespace TileTool {

struct Surface {
    u32 tile_mode;
    u32 bits; // per texel, or per 4 x 4 block with `block_compressed`
    u32 width;
    u32 height;
    u32 pitch;
    u32 depth = 1;  // 3D slices, with `volume`
    u32 levels = 1;
    u32 layers = 1;
    u32 samples = 1;
    bool block_compressed = false;
    bool pow2_pad = false;
    bool volume = false;
};

// The description of `surface`; nullopt, with the reason in `error`, for a
// surface no texture descriptor holds (a width without a format, or layers,
// 3D slices and samples mixed).
std::optional<VideoCore::ImageInfo> DescribeSurface(const Surface& surface, std::string& error);

} // namespace TileTool
