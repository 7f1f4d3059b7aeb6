// Which host formats can read the bytes of which: every Vulkan format the
// renderer uses belongs to one or more compatibility classes (formats of one
// class have the same texel block size), and an image of one format can be
// viewed as another when the other's classes are all among its own. Each
// block-compressed format also belongs to the uncompressed class of its block
// size, so a compressed image can stand in for uncompressed data, but not the
// other way round.
#pragma once

#include "common/types.h"

namespace vk {
enum class Format;
}

namespace VideoCore {

// One bit per class.
enum class CompatibilityClass : u32 {
    None = 0,
    Bits128 = 1 << 0,
    Bits16 = 1 << 1,
    Bits192 = 1 << 2,
    Bits24 = 1 << 3,
    Bits256 = 1 << 4,
    Bits32 = 1 << 5,
    Bits48 = 1 << 6,
    Bits64 = 1 << 7,
    Bits8 = 1 << 8,
    Bits96 = 1 << 9,
    Bc1Rgb = 1 << 10,
    Bc1Rgba = 1 << 11,
    Bc2 = 1 << 12,
    Bc3 = 1 << 13,
    Bc4 = 1 << 14,
    Bc5 = 1 << 15,
    Bc6h = 1 << 16,
    Bc7 = 1 << 17,
    D16 = 1 << 18,
    D16S8 = 1 << 19,
    D24 = 1 << 20,
    D24S8 = 1 << 21,
    D32 = 1 << 22,
    D32S8 = 1 << 23,
    S8 = 1 << 24,
};

constexpr CompatibilityClass operator|(CompatibilityClass lhs, CompatibilityClass rhs) {
    return static_cast<CompatibilityClass>(static_cast<u32>(lhs) | static_cast<u32>(rhs));
}

// True when an image of format `lhs` can be viewed as `rhs`: equal formats,
// or every class of `rhs` is one of `lhs`. Not symmetric. A format the table
// does not hold is compatible only with itself.
bool IsVulkanFormatCompatible(vk::Format lhs, vk::Format rhs);

} // namespace VideoCore
