// How much guest memory one level of a tiled or linear surface takes: what
// a tile mode and an array mode mean for the layout, the extents of a macro
// tile, and the padded pitch and height of a level under each of the GPU's
// layout rules.
#pragma once

#include <algorithm>
#include <array>
#include <bit>

#include "common/types.h"
#include "video_core/amdgpu/tiling.h"

namespace VideoCore {

struct MacroTileExtent {
    u32 width;  // texels
    u32 height; // texels

    constexpr bool operator==(const MacroTileExtent&) const = default;
};

// What the layout rules read of a tile mode and of an array mode.
struct TileModeLayout {
    bool known; // a tile mode the GPU has
    AmdGpu::ArrayMode array_mode;
};

struct ArrayModeLayout {
    bool macro_tiled;
    u32 thickness; // slices of a micro tile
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

constexpr u32 NumTileModeValues = 32;  // the 5-bit tile-mode fields
constexpr u32 NumArrayModeValues = 16; // the 4-bit array modes

// Filled from the tiling rules when the library loads, so that describing
// a surface looks its modes up without a call.
extern const std::array<TileModeLayout, NumTileModeValues> tile_mode_layouts;
extern const std::array<ArrayModeLayout, NumArrayModeValues> array_mode_layouts;

} // namespace Detail

// Unknown (linear aligned) for a value the GPU has no tile mode for.
inline TileModeLayout LayoutOf(AmdGpu::TileMode mode) {
    const u32 index = static_cast<u32>(mode);
    if (index >= Detail::NumTileModeValues) {
        return {false, AmdGpu::ArrayMode::ArrayLinearAligned};
    }
    return Detail::tile_mode_layouts[index];
}

// Neither macro tiled nor thick for a value outside the array modes.
inline ArrayModeLayout LayoutOf(AmdGpu::ArrayMode mode) {
    const u32 index = static_cast<u32>(mode);
    if (index >= Detail::NumArrayModeValues) {
        return {false, 1};
    }
    return Detail::array_mode_layouts[index];
}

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

// The padded pitch and height of one level, in texels (blocks for
// block-compressed formats). Every layout rule pads both to powers of two
// that depend on the image and at most on the level's height, so a rule
// keeps what is constant for the image and a level costs a few masks. The
// level's bytes are pitch x height x samples x bits / 8, whole bytes for
// every known texel size (8, 16, 32, 64, 96, 128 bits), which the rules
// take as given. No rule pads by more than 4096 texels in either direction.
// A rule pads every extent up to its UniformExtent in both directions alike
// (0 when no such extent is known).
struct LevelPad {
    u64 pitch;
    u64 height;
};

// Linear general: rows are not padded.
struct LinearGeneralRule {
    static constexpr u32 UniformExtent = 0;

    LevelPad operator()(u32 width, u32 height) const {
        return {width, height};
    }
};

// Linear aligned: rows padded to 64 bytes (at least 8 texels), then the
// pitch stepped by that row step until the level is a multiple of 256 bytes
// (at least 64 texels). Both steps are powers of two, so the stepping ends
// at the width aligned to the larger of the row step and the pitch share of
// the quantum that the height and samples do not hold.
struct LinearAlignedRule {
    static constexpr u32 UniformExtent = 0;

    LinearAlignedRule(u32 bits_per_block, u32 samples) {
        const u32 bytes_per_element = (bits_per_block + 7) / 8;
        const u32 quantum = std::max(256 / bytes_per_element, 64u);
        step = std::max(64 / bytes_per_element, 8u);
        quantum_zeros = static_cast<u32>(std::countr_zero(quantum));
        sample_zeros = static_cast<u32>(std::countr_zero(samples));
    }

    LevelPad operator()(u32 width, u32 height) const {
        const u32 held = std::min(static_cast<u32>(std::countr_zero(height)) + sample_zeros,
                                  quantum_zeros);
        return {Detail::AlignUp(width, std::max(step, u64{1} << (quantum_zeros - held))), height};
    }

    u64 step;
    u32 quantum_zeros;
    u32 sample_zeros;
};

// 1D tiled: 8 x 8 micro tiles, the pitch stepped by one micro tile until the
// slice (times the micro-tile thickness) is a multiple of 256 bytes: the
// pitch in micro tiles ends at a multiple of the share of 256 that the
// height, samples, bits and thickness do not hold.
struct Tiled1DRule {
    // Up to one micro tile: one micro-tile row, one pitch step.
    static constexpr u32 UniformExtent = 8;

    Tiled1DRule(u32 bits_per_block, u32 samples, u32 thickness)
        : zeros{static_cast<u32>(std::countr_zero(bits_per_block) + std::countr_zero(samples) +
                                 std::countr_zero(thickness))} {}

    LevelPad operator()(u32 width, u32 height) const {
        const u64 level_height = Detail::AlignUp(height, 8);
        // 256 bytes are 2^11 bits: the pitch is a multiple of 8 x 2^(8 - held).
        const u32 held = std::min(static_cast<u32>(std::countr_zero(level_height)) + zeros, 8u);
        return {Detail::AlignUp(width, u64{1} << (11 - held)), level_height};
    }

    u32 zeros; // of bits x samples x thickness
};

// Macro tiled: whole macro tiles for the first level and every level that
// holds one; the smaller levels after them are laid out 1D tiled.
struct MacroTiledRule {
    static constexpr u32 UniformExtent = 0;

    bool Holds(u32 width, u32 height) const {
        return width >= macro_tile.width && height >= macro_tile.height;
    }

    LevelPad operator()(u32 width, u32 height) const {
        return {Detail::AlignUp(width, macro_tile.width),
                Detail::AlignUp(height, macro_tile.height)};
    }

    MacroTileExtent macro_tile;
};

} // namespace VideoCore
