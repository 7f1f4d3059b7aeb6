/*
 * Works out, once at load time, the tables that the inline lookups in tile.h index: the array mode
 * behind each tile mode, the tiling class and thickness of each array mode, and the macro tile
 * extents for the normal and the alternate layout. The builders walk every index a table has, so a
 * lookup needs no call into the tiling rules.
 */
#include "video_core/texture_cache/tile.h"

namespace VideoCore::Detail {

namespace {

// Thin3DThinPrt keeps the plain 3D array mode of its table row, yet its
// macro tiles are those of the partially resident modes.
constexpr u32 PrtMacroTileModes = 8;

MacroTileTable BuildMacroTileTable(bool alt) {
    MacroTileTable table{};
    for (u32 sample_index = 0; sample_index < NumMacroTileSampleIndices; ++sample_index) {
        for (u32 mode_index = 0; mode_index < NumMacroTileModes; ++mode_index) {
            const auto tile_mode = static_cast<AmdGpu::TileMode>(mode_index);
            if (!AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(tile_mode))) {
                continue;
            }
            for (u32 bits_index = 0; bits_index < NumMacroTileBitsIndices; ++bits_index) {
                // The shifts mirror the index arithmetic in GetMacroTileExtents: bits_index 0 to 4
                // stands for 8 to 128 bits, sample_index 0 to 3 for 1 to 8 samples.
                u32 index = AmdGpu::CalculateMacrotileMode(tile_mode, 8u << bits_index,
                                                           1u << sample_index);
                if (tile_mode == AmdGpu::TileMode::Thin3DThinPrt) {
                    index += PrtMacroTileModes;
                }
                const auto mode = static_cast<AmdGpu::MacroTileMode>(index);
                const AmdGpu::PipeConfig pipe_config =
                    alt ? AmdGpu::GetAltPipeConfig(tile_mode) : AmdGpu::GetPipeConfig(tile_mode);
                const u32 pipes = AmdGpu::GetPipeCount(pipe_config);
                const u32 bank_height =
                    alt ? AmdGpu::GetAltBankHeight(mode) : AmdGpu::GetBankHeight(mode);
                const u32 banks = alt ? AmdGpu::GetAltNumBanks(mode) : AmdGpu::GetNumBanks(mode);
                const u32 aspect =
                    alt ? AmdGpu::GetAltMacrotileAspect(mode) : AmdGpu::GetMacrotileAspect(mode);
                // Bank width comes from the same getter for both layouts. With bank width 1, 8
                // pipes, aspect 2, bank height 2 and 16 banks, the tile is 8 * 1 * 8 * 2 = 128
                // texels wide and 8 * 2 * 16 / 2 = 128 high.
                table[sample_index][mode_index][bits_index] = {
                    8 * AmdGpu::GetBankWidth(mode) * pipes * aspect,
                    8 * bank_height * banks / aspect,
                };
            }
        }
    }
    return table;
}

std::array<TileModeLayout, NumTileModeValues> BuildTileModeLayouts() {
    std::array<TileModeLayout, NumTileModeValues> table{};
    for (u32 index = 0; index < NumTileModeValues; ++index) {
        const auto mode = static_cast<AmdGpu::TileMode>(index);
        table[index] = {false, AmdGpu::ArrayMode::ArrayLinearAligned};
        // An empty name marks a value that is no tile mode; it keeps the linear entry with known
        // set to false.
        if (!AmdGpu::NameOf(mode).empty()) {
            table[index] = {true, AmdGpu::GetArrayMode(mode)};
        }
    }
    return table;
}

std::array<ArrayModeLayout, NumArrayModeValues> BuildArrayModeLayouts() {
    std::array<ArrayModeLayout, NumArrayModeValues> table{};
    for (u32 index = 0; index < NumArrayModeValues; ++index) {
        const auto mode = static_cast<AmdGpu::ArrayMode>(index);
        table[index] = {AmdGpu::IsMacroTiled(mode), AmdGpu::GetMicroTileThickness(mode)};
    }
    return table;
}

} // namespace

// Static initialisers in other source files have no fixed order against these and may still see
// zeros, so they must not read the tables.
const std::array<TileModeLayout, NumTileModeValues> tile_mode_layouts = BuildTileModeLayouts();
const std::array<ArrayModeLayout, NumArrayModeValues> array_mode_layouts =
    BuildArrayModeLayouts();
const MacroTileTable macro_tile_extents = BuildMacroTileTable(false);
const MacroTileTable alt_macro_tile_extents = BuildMacroTileTable(true);

} // namespace VideoCore::Detail
