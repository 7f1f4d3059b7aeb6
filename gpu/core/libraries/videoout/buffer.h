// The game's description of its display buffers: the pixel formats, tiling
// modes and the attribute record it passes to video out, kept per attribute
// group by the driver and read when a flipped buffer becomes a frame.
#pragma once

#include <cstddef>
#include <string>

#include "common/enum_names.h"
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

enum class TilingMode : u32 {
    Tile = 0,   // the tiled display layout
    Linear = 1,
};

// The layout the game passes in.
struct BufferAttribute {
    PixelFormat pixelFormat;
    TilingMode tilingMode;
    u32 aspectRatio; // must be 0
    u32 width;       // pixels
    u32 height;      // pixels
    u32 pitchInPixel; // not below width
    u32 option;
    u32 reserved0; // must be 0
    u64 reserved1; // must be 0
};
static_assert(sizeof(BufferAttribute) == 40);
static_assert(offsetof(BufferAttribute, pitchInPixel) == 20);
static_assert(offsetof(BufferAttribute, reserved1) == 32);

struct BufferAttributeGroup {
    bool in_use = false;
    BufferAttribute attribute{};
};

// Whether a display buffer in this format can be shown: the 8-bit and
// 10-bit formats (not A16R16G16B16Float, nor values the game made up).
bool IsDisplayableFormat(PixelFormat format);

// The format's name for log lines; "Unknown (0x...)" for a value the game
// made up.
std::string GetPixelFormatString(PixelFormat format);

} // namespace Libraries::VideoOut

template <>
struct Common::EnumNameTable<Libraries::VideoOut::PixelFormat> {
    using E = Libraries::VideoOut::PixelFormat;
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::A8R8G8B8Srgb, "A8R8G8B8Srgb"},
        {E::A8B8G8R8Srgb, "A8B8G8R8Srgb"},
        {E::A2R10G10B10Srgb, "A2R10G10B10Srgb"},
        {E::A2R10G10B10, "A2R10G10B10"},
        {E::A2R10G10B10Bt2020Pq, "A2R10G10B10Bt2020Pq"},
        {E::A16R16G16B16Float, "A16R16G16B16Float"},
    };
};
