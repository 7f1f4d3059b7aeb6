// The attributes with which a game describes its display buffers, in the
// layout the game passes them, and the attribute group the video-out driver
// keeps for each set of registered buffers.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

// tilingMode values.
enum class TilingMode : u32 {
    Tile = 0,
    Linear = 1,
};

struct BufferAttribute {
    PixelFormat pixelFormat;
    TilingMode tilingMode;
    u32 aspectRatio;
    u32 width;  // pixels
    u32 height; // pixels
    u32 pitchInPixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

struct BufferAttributeGroup {
    bool in_use = false;
    BufferAttribute attribute{};
};

} // namespace Libraries::VideoOut
