// How much guest memory one level of a tiled or linear surface takes: the
// extents of a macro tile, and the padded pitch, height and bytes of a level
// under each of the GPU's layout rules. Shared by the image description and
// the tile manager.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>

#include "common/types.h"
#include "video_core/amdgpu/tiling.h"

namespace VideoCore {

struct MacroTileExtent {
    u32 width;  // texels
    u32 height; // texels

    constexpr bool operator==(const MacroTileExtent&) const = default;
};

// One level of one layer or slice: padded pitch and height in texels (blocks
// for block-compressed formats) and its bytes.
struct LevelSize {
    u32 pitch;
    u32 height;
    u64 slice_bytes;
};

namespace Detail {

constexpr u32 NumMacroTileSampleIndices = 4; // 1, 2, 4, 8 samples
constexpr u32 NumMacroTileModes = 27;        // the tile modes below DisplayLinearGeneral
constexpr u32 NumMacroTileBitsIndices = 5;   // 8, 16, 32, 64, 128 bits

using MacroTileTable =
    std::array<std::array<std::array<MacroTileExtent, NumMacroTileBitsIndices>, NumMacroTileModes>,
               NumMacroTileSampleIndices>;

// Built from the tiling rules when the library loads; (0, 0) for tile modes
// that are not macro tiled.
extern const MacroTileTable macro_tile_extents;
extern const MacroTileTable alt_macro_tile_extents;

// Every step of the layout rules is a power of two: masks, not divisions,
// keep the per-level work small.
constexpr u64 AlignUp(u64 value, u64 step) {
    return (value + step - 1) & ~(step - 1);
}

constexpr bool IsMultiple(u64 value, u64 step) {
    return (value & (step - 1)) == 0;
}

// The smallest power of two `n` for which n × value is a multiple of the
// power of two `quantum`: quantum over the powers of two value holds, whose
// count is its factors' trailing zeros (a zero factor holds them all).
constexpr u64 QuantumShare(u64 quantum, std::initializer_list<u32> factors) {
    u32 zeros = 0;
    for (const u32 factor : factors) {
        zeros += static_cast<u32>(std::countr_zero(factor));
    }
    const u32 quantum_zeros = static_cast<u32>(std::countr_zero(quantum));
    return quantum >> std::min(zeros, quantum_zeros);
}

} // namespace Detail

// The macro tile of a surface, in texels, for the normal or the alternate
// layout. 96-bit formats use the 64-bit extents. (0, 0) for a tile mode that
// is not macro tiled, or for bits or samples outside 8..128 and 1..8.
inline MacroTileExtent GetMacroTileExtents(AmdGpu::TileMode tile_mode, u32 bits_per_block,
                                           u32 samples, bool alt_tiling) {
    const u32 mode = static_cast<u32>(tile_mode);
    const u32 sample_index = static_cast<u32>(std::bit_width(samples)) - 1;
    const u32 bits_index = static_cast<u32>(std::bit_width(bits_per_block)) - 4;
    if (mode >= Detail::NumMacroTileModes || samples == 0 ||
        sample_index >= Detail::NumMacroTileSampleIndices || bits_per_block < 8 ||
        bits_index >= Detail::NumMacroTileBitsIndices) {
        return {0, 0};
    }
    const Detail::MacroTileTable& table =
        alt_tiling ? Detail::alt_macro_tile_extents : Detail::macro_tile_extents;
    return table[sample_index][mode][bits_index];
}

// Linear aligned: rows padded to 64 bytes (at least 8 texels), then the
// level to a multiple of 256 bytes (at least 64 texels) per row step. Both
// steps are powers of two for every known texel size, so the padded pitch is
// the width aligned to the larger of the row step and the pitch share of the
// level quantum, without stepping row by row.
inline LevelSize ImageSizeLinearAligned(u32 width, u32 height, u32 bits_per_block, u32 samples) {
    const u64 bytes_per_element = (bits_per_block + 7) / 8;
    const u64 step = std::max<u64>(64 / bytes_per_element, 8);
    const u64 quantum = std::max<u64>(256 / bytes_per_element, 64);
    u64 pitch = Detail::AlignUp(width, step);
    if (Detail::IsMultiple(pitch * height * samples, quantum)) {
        // Most levels: no padding past the row step.
    } else if (std::has_single_bit(step) && std::has_single_bit(quantum)) {
        pitch = Detail::AlignUp(width,
                                std::max(step, Detail::QuantumShare(quantum, {height, samples})));
    } else {
        while (!Detail::IsMultiple(pitch * height * samples, quantum)) {
            pitch += step;
        }
    }
    return {static_cast<u32>(pitch), height, (bits_per_block * pitch * height * samples + 7) / 8};
}

// 1D tiled: 8 x 8 micro tiles, the slice (times the micro-tile thickness) a
// multiple of 256 bytes: the pitch in micro tiles is a multiple of the share
// of 256 that one micro-tile column does not hold.
inline LevelSize ImageSize1DTiled(u32 width, u32 height, u32 bits_per_block, u32 samples,
                                  u32 thickness) {
    u64 pitch = Detail::AlignUp(width, 8);
    const u64 level_height = Detail::AlignUp(height, 8);
    u64 slice_bytes = pitch * level_height * samples * bits_per_block / 8;
    if (!Detail::IsMultiple(slice_bytes * thickness, 256)) {
        const u64 tiles_step = Detail::QuantumShare(
            256, {static_cast<u32>(level_height), samples, bits_per_block, thickness});
        pitch = Detail::AlignUp(width, 8 * tiles_step);
        slice_bytes = (pitch * level_height * samples * bits_per_block + 7) / 8;
    }
    return {static_cast<u32>(pitch), static_cast<u32>(level_height), slice_bytes};
}

// Macro tiled: whole macro tiles, except that a level past the first that is
// smaller than one macro tile in either direction is laid out 1D tiled.
inline LevelSize ImageSizeMacroTiled(u32 level, u32 width, u32 height, u32 bits_per_block,
                                     u32 samples, u32 thickness, MacroTileExtent macro_tile) {
    if (level != 0 && (width < macro_tile.width || height < macro_tile.height)) {
        return ImageSize1DTiled(width, height, bits_per_block, samples, thickness);
    }
    const u64 pitch = Detail::AlignUp(width, macro_tile.width);
    const u64 level_height = Detail::AlignUp(height, macro_tile.height);
    return {static_cast<u32>(pitch), static_cast<u32>(level_height),
            (u64{samples} * bits_per_block * pitch * level_height + 7) / 8};
}

} // namespace VideoCore
