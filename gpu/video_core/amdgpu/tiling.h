// Tile modes of the GPU's surfaces and the properties derived from them:
// array mode, micro-tile mode, pipe configuration, sample and tile split, and
// the bank layout of macro-tile modes, each for the GPU's normal and its
// alternate configuration (the caller picks which applies). Pure look-ups; a
// value outside a table is logged as a critical line and answered with a
// neutral value (linear, one bank, no split) so the caller can go on.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"

// X(name, value, array mode, micro-tile mode, pipe config, alt pipe config,
//   sample split, hardware tile split in bytes)
#define AMDGPU_TILE_MODES(X)                                                                   \
    X(Depth2DThin64, 0, 4, 2, 12, 16, 1, 64)                                                   \
    X(Depth2DThin128, 1, 4, 2, 12, 16, 1, 128)                                                 \
    X(Depth2DThin256, 2, 4, 2, 12, 16, 1, 256)                                                 \
    X(Depth2DThin512, 3, 4, 2, 12, 16, 1, 512)                                                 \
    X(Depth2DThin1K, 4, 4, 2, 12, 16, 1, 1024)                                                 \
    X(Depth1DThin, 5, 2, 2, 12, 16, 1, 64)                                                     \
    X(Depth2DThinPrt256, 6, 6, 2, 12, 16, 1, 256)                                              \
    X(Depth2DThinPrt1K, 7, 6, 2, 12, 16, 1, 1024)                                              \
    X(DisplayLinearAligned, 8, 1, 0, 12, 16, 1, 64)                                            \
    X(Display1DThin, 9, 2, 0, 12, 16, 1, 64)                                                   \
    X(Display2DThin, 10, 4, 0, 12, 16, 2, 64)                                                  \
    X(DisplayThinPrt, 11, 5, 0, 10, 16, 2, 64)                                                 \
    X(Display2DThinPrt, 12, 6, 0, 12, 16, 2, 64)                                               \
    X(Thin1DThin, 13, 2, 1, 12, 16, 1, 64)                                                     \
    X(Thin2DThin, 14, 4, 1, 12, 16, 2, 64)                                                     \
    X(Thin3DThin, 15, 12, 1, 10, 16, 2, 64)                                                    \
    X(ThinThinPrt, 16, 5, 1, 10, 16, 2, 64)                                                    \
    X(Thin2DThinPrt, 17, 6, 1, 12, 16, 2, 64)                                                  \
    X(Thin3DThinPrt, 18, 12, 1, 12, 16, 2, 64)                                                 \
    X(Thick1DThick, 19, 3, 4, 12, 16, 1, 64)                                                   \
    X(Thick2DThick, 20, 7, 4, 12, 16, 1, 64)                                                   \
    X(Thick3DThick, 21, 13, 4, 10, 16, 1, 64)                                                  \
    X(ThickThickPrt, 22, 9, 4, 10, 16, 1, 64)                                                  \
    X(Thick2DThickPrt, 23, 10, 4, 12, 16, 1, 64)                                               \
    X(Thick3DThickPrt, 24, 15, 4, 10, 16, 1, 64)                                               \
    X(Thick2DXThick, 25, 8, 4, 12, 16, 1, 64)                                                  \
    X(Thick3DXThick, 26, 14, 4, 10, 16, 1, 64)                                                 \
    X(DisplayLinearGeneral, 31, 0, 0, 0, 0, 1, 64)

// X(name, value, macro-tiled, partially resident, micro-tile thickness)
#define AMDGPU_ARRAY_MODES(X)                                                                  \
    X(ArrayLinearGeneral, 0, false, false, 1)                                                  \
    X(ArrayLinearAligned, 1, false, false, 1)                                                  \
    X(Array1DTiledThin1, 2, false, false, 1)                                                   \
    X(Array1DTiledThick, 3, false, false, 4)                                                   \
    X(Array2DTiledThin1, 4, true, false, 1)                                                    \
    X(ArrayPrtTiledThin1, 5, true, true, 1)                                                    \
    X(ArrayPrt2DTiledThin1, 6, true, true, 1)                                                  \
    X(Array2DTiledThick, 7, true, false, 4)                                                    \
    X(Array2DTiledXThick, 8, true, false, 8)                                                   \
    X(ArrayPrtTiledThick, 9, true, true, 4)                                                    \
    X(ArrayPrt2DTiledThick, 10, true, true, 4)                                                 \
    X(ArrayPrt3DTiledThin1, 11, true, true, 1)                                                 \
    X(Array3DTiledThin1, 12, true, false, 1)                                                   \
    X(Array3DTiledThick, 13, true, false, 4)                                                   \
    X(Array3DTiledXThick, 14, true, false, 8)                                                  \
    X(ArrayPrt3DTiledThick, 15, true, true, 4)

// X(name, value, pipe count)
#define AMDGPU_PIPE_CONFIGS(X)                                                                 \
    X(P2, 0, 2)                                                                                \
    X(P8_32x32_8x16, 10, 8)                                                                    \
    X(P8_32x32_16x16, 12, 8)                                                                   \
    X(P16_32x32_8x16, 16, 16)

// X(value, bank width, bank height, banks, aspect, alt bank height, alt banks,
//   alt aspect). Modes 0 to 7 serve ordinary surfaces, 8 to 15 partially
// resident ones. The alternate bank width equals the normal one.
#define AMDGPU_MACRO_TILE_MODES(X)                                                             \
    X(0, 1, 4, 16, 4, 4, 8, 2)                                                                 \
    X(1, 1, 2, 16, 2, 4, 8, 2)                                                                 \
    X(2, 1, 1, 16, 2, 2, 8, 1)                                                                 \
    X(3, 1, 1, 16, 2, 2, 8, 1)                                                                 \
    X(4, 1, 1, 8, 1, 1, 8, 1)                                                                  \
    X(5, 1, 1, 4, 1, 1, 8, 1)                                                                  \
    X(6, 1, 1, 2, 1, 1, 4, 1)                                                                  \
    X(7, 1, 1, 2, 1, 1, 2, 1)                                                                  \
    X(8, 1, 8, 16, 4, 4, 16, 2)                                                                \
    X(9, 1, 4, 16, 4, 4, 8, 2)                                                                 \
    X(10, 1, 2, 16, 2, 2, 8, 1)                                                                \
    X(11, 1, 1, 16, 2, 1, 8, 1)                                                                \
    X(12, 1, 1, 8, 1, 1, 4, 1)                                                                 \
    X(13, 1, 1, 4, 1, 1, 4, 1)                                                                 \
    X(14, 1, 1, 2, 1, 1, 2, 1)                                                                 \
    X(15, 1, 1, 2, 1, 1, 2, 1)

namespace AmdGpu {

// 5-bit hardware field; 27 to 30 are not tile modes.
enum class TileMode : u32 {
#define AMDGPU_ENUMERATOR(name, value, ...) name = value,
    AMDGPU_TILE_MODES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

enum class ArrayMode : u32 {
#define AMDGPU_ENUMERATOR(name, value, ...) name = value,
    AMDGPU_ARRAY_MODES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// 3 is produced by no tile mode.
enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Thick = 4,
};

enum class PipeConfig : u32 {
#define AMDGPU_ENUMERATOR(name, value, ...) name = value,
    AMDGPU_PIPE_CONFIGS(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// Index 0 to 15 into the macro-tile table; the values have no names.
enum class MacroTileMode : u32 {};

// The tile mode's name, or an empty view for a value without one.
std::string_view NameOf(TileMode mode);

ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
PipeConfig GetPipeConfig(TileMode mode);
PipeConfig GetAltPipeConfig(TileMode mode);
// Multiplier of the tile split for multisampled surfaces.
u32 GetSampleSplit(TileMode mode);
// Tile split in bytes as the hardware table gives it (depth modes use it).
u32 GetTileSplitHw(TileMode mode);

u32 GetBankWidth(MacroTileMode mode);
u32 GetBankHeight(MacroTileMode mode);
u32 GetNumBanks(MacroTileMode mode);
u32 GetMacrotileAspect(MacroTileMode mode);
u32 GetAltBankHeight(MacroTileMode mode);
u32 GetAltNumBanks(MacroTileMode mode);
u32 GetAltMacrotileAspect(MacroTileMode mode);

bool IsMacroTiled(ArrayMode mode);
// Partially resident (sparse) layouts.
bool IsPrt(ArrayMode mode);
// Depth of one micro tile in slices: 1, 4 or 8.
u32 GetMicroTileThickness(ArrayMode mode);

u32 GetPipeCount(PipeConfig config);

// Tile split in bytes, at most 1 KiB; `bpp` is bits per element.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp);
// Index of the macro-tile mode for a macro-tiled surface: floor(log2 of the
// smaller of the tile's bytes and the tile split, in 64-byte units), moved up
// by 8 for partially resident layouts. An invalid sample count, bpp or a tile
// mode that is not macro-tiled is logged and gives 0.
u32 CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples);

} // namespace AmdGpu

template <>
struct Common::EnumNameTable<AmdGpu::TileMode> {
#define AMDGPU_NAME_ENTRY(name, value, ...)                                                   \
    std::pair{AmdGpu::TileMode::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_TILE_MODES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::ArrayMode> {
#define AMDGPU_NAME_ENTRY(name, value, ...)                                                   \
    std::pair{AmdGpu::ArrayMode::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_ARRAY_MODES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::PipeConfig> {
#define AMDGPU_NAME_ENTRY(name, value, ...)                                                   \
    std::pair{AmdGpu::PipeConfig::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_PIPE_CONFIGS(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};
