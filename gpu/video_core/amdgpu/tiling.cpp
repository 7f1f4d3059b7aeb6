/*
 * Answers questions about surface tiling from constexpr tables, built by expanding the header's
 * X-macro lists into arrays indexed by the raw enum value. Most getters read one field through
 * FindTileMode, FindMacroTile or FindArrayMode, which log a value they have no row for and hand
 * back a neutral one. CalculateTileSplit and CalculateMacrotileMode combine those getters to turn
 * a tile mode, an element size and a sample count into a split and a macro-tile index. The tables
 * are constant, so calls need no particular order.
 */
#include <algorithm>
#include <bit>

#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {

namespace {

// valid tells a listed mode from a gap, whose zeroed fields would otherwise read as
// ArrayLinearGeneral, Display and P2.
struct TileModeInfo {
    bool valid;
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    PipeConfig pipe_config;
    PipeConfig alt_pipe_config;
    u32 sample_split;
    u32 tile_split_hw;
};

constexpr u32 NumTileModes = 32;

// Starts from zeroed rows and fills only the listed values, so 27 to 30 keep valid == false. The
// list holds plain integers, hence the casts to the enums.
constexpr std::array<TileModeInfo, NumTileModes> TileModeTable = [] {
    std::array<TileModeInfo, NumTileModes> table{};
#define AMDGPU_TILE_ENTRY(name, value, array, micro, pipe, alt_pipe, sample_split, tile_split)  \
    table[value] = {true,                                                                      \
                    static_cast<ArrayMode>(array),                                             \
                    static_cast<MicroTileMode>(micro),                                         \
                    static_cast<PipeConfig>(pipe),                                             \
                    static_cast<PipeConfig>(alt_pipe),                                         \
                    sample_split,                                                              \
                    tile_split};
    AMDGPU_TILE_MODES(AMDGPU_TILE_ENTRY)
#undef AMDGPU_TILE_ENTRY
    return table;
}();

// Answer for a tile mode outside the table: linear, no split.
constexpr TileModeInfo NeutralTileMode{true,          ArrayMode::ArrayLinearGeneral,
                                       MicroTileMode::Display, PipeConfig::P2,
                                       PipeConfig::P2, 1,
                                       64};

// The range test comes first so that the table is not read past its end. A gap such as 28 and a
// value too large such as 40 both end in the neutral row.
const TileModeInfo& FindTileMode(TileMode mode) {
    const u32 index = static_cast<u32>(mode);
    if (index >= NumTileModes || !TileModeTable[index].valid) {
        LOG_CRITICAL(Debug, "Unreachable code!\nUnknown tile mode = {}", index);
        return NeutralTileMode;
    }
    return TileModeTable[index];
}

struct MacroTileInfo {
    u32 bank_width;
    u32 bank_height;
    u32 num_banks;
    u32 aspect;
    u32 alt_bank_height;
    u32 alt_num_banks;
    u32 alt_aspect;
};

constexpr u32 NumMacroTileModes = 16;

constexpr std::array<MacroTileInfo, NumMacroTileModes> MacroTileTable = [] {
    std::array<MacroTileInfo, NumMacroTileModes> table{};
#define AMDGPU_MACRO_ENTRY(value, width, height, banks, aspect, alt_height, alt_banks,          \
                           alt_aspect)                                                         \
    table[value] = {width, height, banks, aspect, alt_height, alt_banks, alt_aspect};
    AMDGPU_MACRO_TILE_MODES(AMDGPU_MACRO_ENTRY)
#undef AMDGPU_MACRO_ENTRY
    return table;
}();

// Answer for a macro-tile mode outside the table: one bank of one tile.
constexpr MacroTileInfo NeutralMacroTile{1, 1, 1, 1, 1, 1, 1};

// No valid flag is needed, because the list fills all 16 rows. The ~0u that CalculateMacrotileMode
// can return fails the range test and gets the one-bank row.
const MacroTileInfo& FindMacroTile(MacroTileMode mode) {
    const u32 index = static_cast<u32>(mode);
    if (index >= NumMacroTileModes) {
        LOG_CRITICAL(Debug, "Unreachable code!\nUnknown macro tile mode = {}", index);
        return NeutralMacroTile;
    }
    return MacroTileTable[index];
}

struct ArrayModeInfo {
    bool macro_tiled;
    bool prt;
    u32 thickness;
};

constexpr u32 NumArrayModes = 16;

constexpr std::array<ArrayModeInfo, NumArrayModes> ArrayModeTable = [] {
    std::array<ArrayModeInfo, NumArrayModes> table{};
#define AMDGPU_ARRAY_ENTRY(name, value, macro_tiled, prt, thickness)                           \
    table[value] = {macro_tiled, prt, thickness};
    AMDGPU_ARRAY_MODES(AMDGPU_ARRAY_ENTRY)
#undef AMDGPU_ARRAY_ENTRY
    return table;
}();

constexpr ArrayModeInfo NeutralArrayMode{false, false, 1};

const ArrayModeInfo& FindArrayMode(ArrayMode mode) {
    const u32 index = static_cast<u32>(mode);
    if (index >= NumArrayModes) {
        LOG_CRITICAL(Debug, "Unreachable code!\nUnknown array mode = {}", index);
        return NeutralArrayMode;
    }
    return ArrayModeTable[index];
}

// A micro tile is 8 x 8 elements.
constexpr u32 MicroTileElements = 64;
constexpr u32 MinTileSplitBytes = 256;
constexpr u32 MaxTileSplitBytes = 1024;
constexpr u32 MacroTileUnitBytes = 64;
constexpr u32 MaxSamples = 16;
constexpr u32 MaxBpp = 128;
// Partially resident modes use the upper half of the macro-tile table.
constexpr u32 PrtMacroTileBase = 8;

// The division leaves no remainder, since 64 elements are a multiple of 8: 32 bpp at thickness 1
// gives 32 * 1 * 64 / 8 = 256 bytes, at thickness 4 it gives 1024.
u32 MicroTileBytes(u32 bpp, u32 thickness) {
    return bpp * thickness * MicroTileElements / 8;
}

} // namespace

std::string_view NameOf(TileMode mode) {
    return Common::EnumName(mode);
}

ArrayMode GetArrayMode(TileMode mode) {
    return FindTileMode(mode).array_mode;
}

MicroTileMode GetMicroTileMode(TileMode mode) {
    return FindTileMode(mode).micro_tile_mode;
}

PipeConfig GetPipeConfig(TileMode mode) {
    return FindTileMode(mode).pipe_config;
}

PipeConfig GetAltPipeConfig(TileMode mode) {
    return FindTileMode(mode).alt_pipe_config;
}

u32 GetSampleSplit(TileMode mode) {
    return FindTileMode(mode).sample_split;
}

u32 GetTileSplitHw(TileMode mode) {
    return FindTileMode(mode).tile_split_hw;
}

u32 GetBankWidth(MacroTileMode mode) {
    return FindMacroTile(mode).bank_width;
}

u32 GetBankHeight(MacroTileMode mode) {
    return FindMacroTile(mode).bank_height;
}

u32 GetNumBanks(MacroTileMode mode) {
    return FindMacroTile(mode).num_banks;
}

u32 GetMacrotileAspect(MacroTileMode mode) {
    return FindMacroTile(mode).aspect;
}

u32 GetAltBankHeight(MacroTileMode mode) {
    return FindMacroTile(mode).alt_bank_height;
}

u32 GetAltNumBanks(MacroTileMode mode) {
    return FindMacroTile(mode).alt_num_banks;
}

u32 GetAltMacrotileAspect(MacroTileMode mode) {
    return FindMacroTile(mode).alt_aspect;
}

bool IsMacroTiled(ArrayMode mode) {
    return FindArrayMode(mode).macro_tiled;
}

bool IsPrt(ArrayMode mode) {
    return FindArrayMode(mode).prt;
}

u32 GetMicroTileThickness(ArrayMode mode) {
    return FindArrayMode(mode).thickness;
}

// Each listed configuration becomes a case. With no default label, any other value leaves the
// switch and gets the count of P2 after the log line.
u32 GetPipeCount(PipeConfig config) {
    switch (config) {
#define AMDGPU_PIPE_CASE(name, value, pipes)                                                   \
    case PipeConfig::name:                                                                     \
        return pipes;
        AMDGPU_PIPE_CONFIGS(AMDGPU_PIPE_CASE)
#undef AMDGPU_PIPE_CASE
    }
    LOG_CRITICAL(Debug, "Unreachable code!\nUnknown pipe config = {}", static_cast<u32>(config));
    return 2;
}

// Depth surfaces take the split from the table; the others derive it from one single-sample micro
// tile. Thin2DThin at 32 bpp gives 256 bytes * sample split 2 = 512. bpp is not range-checked
// here.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp) {
    u32 split;
    if (micro_tile_mode == MicroTileMode::Depth) {
        split = GetTileSplitHw(tile_mode);
    } else {
        const u32 tile_bytes = MicroTileBytes(bpp, GetMicroTileThickness(array_mode));
        // The floor lifts small elements: 8 bpp thin with sample split 2 gives 64 * 2 = 128,
        // raised to 256. At 128 bpp, 1024 * 2 = 2048 is cut to 1024 by the cap below.
        split = std::max(MinTileSplitBytes, tile_bytes * GetSampleSplit(tile_mode));
    }
    return std::min(split, MaxTileSplitBytes);
}

u32 CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples) {
    // has_single_bit is false for 0, so 1, 2, 4, 8 and 16 pass. Together with the bpp limit this
    // keeps the byte products below well inside u32.
    if (num_samples > MaxSamples || !std::has_single_bit(num_samples)) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid sample count {}", num_samples);
        return 0;
    }
    if (bpp < 1 || bpp > MaxBpp) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid bpp {}", bpp);
        return 0;
    }
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    if (!IsMacroTiled(array_mode)) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nTile mode not macro tiled");
        return 0;
    }
    const u32 tile_bytes =
        MicroTileBytes(bpp, GetMicroTileThickness(array_mode)) * num_samples;
    const u32 split =
        CalculateTileSplit(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp);
    // Thin2DThin at 32 bpp with 4 samples has 1024 bytes against a split of 512, so 8 units and
    // index 3; Thin2DThinPrt gives 3 + 8 = 11. As the split is at most 1024, there are at most 16
    // units.
    const u32 units = std::min(tile_bytes, split) / MacroTileUnitBytes;
    // floor(log2(0)) counts as -1: non-PRT gives all ones, PRT gives 7.
    const u32 log2 = units == 0 ? ~0u : static_cast<u32>(std::bit_width(units) - 1);
    return IsPrt(array_mode) ? log2 + PrtMacroTileBase : log2;
}

} // namespace AmdGpu
