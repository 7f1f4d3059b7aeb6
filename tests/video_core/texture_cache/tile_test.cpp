// Macro-tile extents: the rows the layout rules name, the alternate layout,
// and Thin3DThinPrt, which keeps its plain 3D array mode and pipe
// configuration yet takes the partially resident macro tiles.
#include <gtest/gtest.h>

#include "video_core/texture_cache/tile.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::GetMacroTileExtents;
using VideoCore::MacroTileExtent;

TEST(MacroTileExtents, NamedRowsForOneSample) {
    struct Row {
        TileMode mode;
        MacroTileExtent extents[5]; // 8, 16, 32, 64, 128 bits
    };
    const Row rows[] = {
        {TileMode::Thin2DThin, {{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}},
        {TileMode::Display2DThin, {{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}},
        {TileMode::Thick2DThick, {{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {TileMode::Depth2DThin64, {{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
    };
    for (const Row& row : rows) {
        for (u32 i = 0; i < 5; ++i) {
            EXPECT_EQ(GetMacroTileExtents(row.mode, 8u << i, 1, false), row.extents[i])
                << AmdGpu::NameOf(row.mode) << " " << (8u << i);
        }
    }
    // 96-bit formats take the 64-bit column.
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 96, 1, false), (MacroTileExtent{128, 64}));
}

TEST(MacroTileExtents, Thin3DThinPrtKeepsItsTableRowButTakesPrtMacroTiles) {
    EXPECT_EQ(AmdGpu::GetArrayMode(TileMode::Thin3DThinPrt), AmdGpu::ArrayMode::Array3DTiledThin1);
    EXPECT_EQ(AmdGpu::GetPipeConfig(TileMode::Thin3DThinPrt),
              AmdGpu::PipeConfig::P8_32x32_16x16);
    // 8 bits, one sample: macro-tile mode 0 + 8, bank height 8, 16 banks,
    // aspect 4, 8 pipes.
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin3DThinPrt, 8, 1, false),
              (MacroTileExtent{256, 256}));
    // Thin3DThin, the same array mode without the exception: mode 0, 8 pipes
    // of configuration 10.
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin3DThin, 8, 1, false), (MacroTileExtent{256, 128}));
}

TEST(MacroTileExtents, AlternateLayoutAndSamples) {
    // 32 bits: macro-tile mode 2; alternate bank height 2, 8 banks, aspect 1,
    // 16 pipes.
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 32, 1, true), (MacroTileExtent{128, 128}));
    // 4 samples of 32 bits: tile bytes 1024, split 512, mode 3.
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 32, 4, false), (MacroTileExtent{128, 64}));
}

TEST(MacroTileExtents, NoneOutsideTheTables) {
    const MacroTileExtent none{0, 0};
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin1DThin, 32, 1, false), none);
    EXPECT_EQ(GetMacroTileExtents(TileMode::DisplayLinearGeneral, 32, 1, false), none);
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 32, 16, false), none);
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 32, 0, false), none);
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 4, 1, false), none);
    EXPECT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 256, 1, false), none);
}

} // namespace
