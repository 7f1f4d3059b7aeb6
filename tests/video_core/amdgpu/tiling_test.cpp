/*
 * Checks the tile-mode lookups against the words in the mode names, then the tile-split and
 * macro-tile-mode calculations against byte counts worked by hand. The name-driven test walks the
 * enum's own table and derives what each lookup should return, so the lookups are also checked
 * against each other. Values outside the enums and invalid arguments must log a message and still
 * return a usable value, which the tests read back from captured standard error. The macro tile
 * mode a calculation yields is the kind of value that the bank-layout lookups take.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "video_core/amdgpu/tiling.h"

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MacroTileMode;
using AmdGpu::MicroTileMode;
using AmdGpu::PipeConfig;
using AmdGpu::TileMode;

// The match is case-sensitive and finds the part anywhere, so "Thick" is also found inside
// "XThick"; callers that tell the two apart must ask for the longer word first.
bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The tile modes' names spell their layout: the micro-tile kind first, then
// 1D or 2D/3D (macro-tiled), "Prt" for partially resident layouts and
// "Thick"/"XThick" for 4 and 8 slices per micro tile.
TEST(TileMode, PropertiesAgreeWithTheLayoutTheNameSpells) {
    // Since the loop runs over the enum's name table, an added mode is checked against its name
    // without an edit here, and the trace below names the mode that fails.
    for (const auto& [mode, name] : Common::EnumNameTable<TileMode>::entries) {
        const ArrayMode array = AmdGpu::GetArrayMode(mode);
        const MicroTileMode micro = AmdGpu::GetMicroTileMode(mode);
        SCOPED_TRACE(std::string{name});
        // The one exception the table makes: this mode keeps the non-PRT 3D
        // array mode and the 16x16 pipe layout.
        const bool prt = Contains(name, "Prt") && mode != TileMode::Thin3DThinPrt;
        EXPECT_EQ(AmdGpu::IsPrt(array), prt);
        // "Prt" counts by itself, because a name such as ThinThinPrt holds neither "2D" nor "3D"
        // and is still macro-tiled.
        EXPECT_EQ(AmdGpu::IsMacroTiled(array),
                  Contains(name, "2D") || Contains(name, "3D") || Contains(name, "Prt"));
        // "XThick" has to be tried before "Thick": Thick2DXThick gives 8, Thick2DThick 4 and
        // Thin2DThin 1.
        const u32 thickness = Contains(name, "XThick") ? 8 : Contains(name, "Thick") ? 4 : 1;
        EXPECT_EQ(AmdGpu::GetMicroTileThickness(array), thickness);
        // The kind is taken from the start of the name, not from anywhere in it: Depth2DThin64
        // also holds "Thin" but is a depth mode. A name with none of the three prefixes is a
        // display mode.
        const MicroTileMode expected_micro = name.starts_with("Depth")   ? MicroTileMode::Depth
                                             : name.starts_with("Thick") ? MicroTileMode::Thick
                                             : name.starts_with("Thin")  ? MicroTileMode::Thin
                                                                         : MicroTileMode::Display;
        EXPECT_EQ(micro, expected_micro);
        // The array mode's own name says the same.
        const std::string_view array_name = Common::EnumName(array);
        // Compared with the corrected flag, not with the mode's name, so for Thin3DThinPrt the
        // array mode's name must hold no "Prt".
        EXPECT_EQ(Contains(array_name, "Prt"), prt);
        EXPECT_EQ(Contains(array_name, "3D"), Contains(name, "3D"));
        EXPECT_EQ(Contains(array_name, "Linear"), Contains(name, "Linear"));
        // Multisampled thin colour surfaces that are macro-tiled split by sample.
        const bool colour_thin = micro == MicroTileMode::Display || micro == MicroTileMode::Thin;
        // Thin2DThin gives 2, while Thin1DThin, which is not macro-tiled, and the depth and thick
        // modes give 1.
        EXPECT_EQ(AmdGpu::GetSampleSplit(mode),
                  colour_thin && AmdGpu::IsMacroTiled(array) ? 2u : 1u);
        // 3D and the non-2D partially resident layouts use the 8x16 pipe
        // layout; the rest the 16x16 one, linear general two pipes.
        const PipeConfig expected_pipes =
            mode == TileMode::DisplayLinearGeneral ? PipeConfig::P2
            : mode != TileMode::Thin3DThinPrt &&
                    (Contains(name, "3D") || (prt && !Contains(name, "2D")))
                ? PipeConfig::P8_32x32_8x16
                : PipeConfig::P8_32x32_16x16;
        // ThinThinPrt, partially resident without "2D", takes the 8x16 layout; Thick2DThickPrt has
        // "2D" and takes the 16x16 one.
        EXPECT_EQ(AmdGpu::GetPipeConfig(mode), expected_pipes);
        EXPECT_EQ(AmdGpu::GetAltPipeConfig(mode), mode == TileMode::DisplayLinearGeneral
                                                      ? PipeConfig::P2
                                                      : PipeConfig::P16_32x32_8x16);
    }
}

TEST(TileMode, DepthModesSplitAsTheirNamesSay) {
    const std::pair<TileMode, u32> cases[] = {
        {TileMode::Depth2DThin64, 64},      {TileMode::Depth2DThin128, 128},
        {TileMode::Depth2DThin256, 256},    {TileMode::Depth2DThin512, 512},
        {TileMode::Depth2DThin1K, 1024},    {TileMode::Depth2DThinPrt256, 256},
        {TileMode::Depth2DThinPrt1K, 1024}, {TileMode::Thin2DThin, 64},
    };
    // Splits are in bytes, so 1K is 1024. Thin2DThin has no split in its name: its table value is
    // 64, yet CalculateTileSplit gives 512 for it at 32 bpp, so for such a mode this value is not
    // the final split.
    for (const auto& [mode, split] : cases) {
        EXPECT_EQ(AmdGpu::GetTileSplitHw(mode), split) << AmdGpu::NameOf(mode);
    }
}

TEST(TileMode, ValuesWithoutAModeAreLoggedAndNeutral) {
    EXPECT_EQ(AmdGpu::NameOf(TileMode(27)), "");
    EXPECT_EQ(AmdGpu::NameOf(TileMode::Thick3DXThick), "Thick3DXThick");
    // Opened before the five bad calls, whose messages are read back from it below. Each call must
    // also return: the fallbacks are a linear array, one sample, no macro tiling, one bank and two
    // pipes.
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(AmdGpu::GetArrayMode(TileMode(27)), ArrayMode::ArrayLinearGeneral);
    EXPECT_EQ(AmdGpu::GetSampleSplit(TileMode(40)), 1u);
    EXPECT_EQ(AmdGpu::IsMacroTiled(ArrayMode(16)), false);
    EXPECT_EQ(AmdGpu::GetNumBanks(MacroTileMode(16)), 1u);
    EXPECT_EQ(AmdGpu::GetPipeCount(PipeConfig(4)), 2u);
    const std::string text = capture.Text();
    EXPECT_TRUE(Contains(text, "<Critical>"));
    // The two tile-mode calls use different numbers, 27 and 40, so each message can be traced to
    // its own call.
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown tile mode = 27\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown tile mode = 40\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown array mode = 16\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown macro tile mode = 16\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown pipe config = 4\n"));
}

// The count is the number right after the P; the tile sizes that follow do not change it, so both
// P8 layouts give 8.
TEST(PipeConfig, PipeCountIsInTheName) {
    EXPECT_EQ(AmdGpu::GetPipeCount(PipeConfig::P2), 2u);
    EXPECT_EQ(AmdGpu::GetPipeCount(PipeConfig::P8_32x32_8x16), 8u);
    EXPECT_EQ(AmdGpu::GetPipeCount(PipeConfig::P8_32x32_16x16), 8u);
    EXPECT_EQ(AmdGpu::GetPipeCount(PipeConfig::P16_32x32_8x16), 16u);
}

TEST(MacroTileMode, BankLayoutSpotValues) {
    // 0 and 8 start the ordinary and the partially resident half of the modes, as the calculation
    // adds 8 for the latter, and 15 is the last mode; 16 is already logged as unknown.
    const MacroTileMode m0{0};
    const MacroTileMode m8{8};
    const MacroTileMode m15{15};
    EXPECT_EQ(AmdGpu::GetBankHeight(m0), 4u);
    EXPECT_EQ(AmdGpu::GetNumBanks(m0), 16u);
    EXPECT_EQ(AmdGpu::GetMacrotileAspect(m0), 4u);
    EXPECT_EQ(AmdGpu::GetAltNumBanks(m0), 8u);
    EXPECT_EQ(AmdGpu::GetAltMacrotileAspect(m0), 2u);
    EXPECT_EQ(AmdGpu::GetBankHeight(m8), 8u);
    EXPECT_EQ(AmdGpu::GetAltBankHeight(m8), 4u);
    EXPECT_EQ(AmdGpu::GetAltNumBanks(m8), 16u);
    EXPECT_EQ(AmdGpu::GetNumBanks(m15), 2u);
    for (u32 mode = 0; mode < 16; ++mode) {
        EXPECT_EQ(AmdGpu::GetBankWidth(MacroTileMode(mode)), 1u);
    }
}

TEST(TileSplit, WorkedExamples) {
    // A thin micro tile is 8x8 pixels: 64 * 4 bytes = 256 at 32 bpp, times the mode's sample split
    // of 2 gives 512.
    EXPECT_EQ(AmdGpu::CalculateTileSplit(TileMode::Thin2DThin, ArrayMode::Array2DTiledThin1,
                                         MicroTileMode::Thin, 32),
              512u);
    // A depth surface takes the split of its mode, 256, whatever its bpp.
    for (const u32 bpp : {8u, 32u, 128u}) {
        EXPECT_EQ(AmdGpu::CalculateTileSplit(TileMode::Depth2DThin256, ArrayMode::Array2DTiledThin1,
                                             MicroTileMode::Depth, bpp),
                  256u);
    }
    // Never below 256 bytes, never above 1 KiB.
    EXPECT_EQ(AmdGpu::CalculateTileSplit(TileMode::Thin1DThin, ArrayMode::Array1DTiledThin1,
                                         MicroTileMode::Thin, 8),
              256u);
    // 64 * 16 bytes = 1024, times a sample split of 2 is 2048, cut to 1024. The 8 bpp case before
    // it has 64 bytes and a sample split of 1, raised to 256.
    EXPECT_EQ(AmdGpu::CalculateTileSplit(TileMode::Thin2DThin, ArrayMode::Array2DTiledThin1,
                                         MicroTileMode::Thin, 128),
              1024u);
}

TEST(MacroTileModeCalculation, WorkedExamples) {
    struct Case {
        TileMode mode;
        u32 bpp;
        u32 samples;
        u32 expected;
    };
    // A tile holds 64 * slices * bpp / 8 * samples bytes; that is cut at the split and counted in
    // 64-byte units, and the mode is the base-2 logarithm of the count, plus 8 if partially
    // resident. So 256 B is 4 units and mode 2, or 10. A 4 bpp tile has 32 bytes, less than one
    // unit, and is expected as all ones.
    const Case cases[] = {
        {TileMode::Thin2DThin, 32, 1, 2},         // 256 B tiles, split 512: 4 units
        {TileMode::ThinThinPrt, 32, 1, 10},       // the same, partially resident
        {TileMode::Thin2DThin, 4, 1, 0xFFFFFFFF}, // tiles under 64 B
        {TileMode::Thin2DThin, 8, 1, 0},          // 64 B tiles
        {TileMode::Thin2DThin, 64, 1, 3},         // 512 B tiles, split 1 KiB
        {TileMode::Thin2DThin, 128, 1, 4},        // 1 KiB tiles
        {TileMode::Thin2DThin, 32, 4, 3},         // 1 KiB of samples cut at the 512 B split
        {TileMode::Depth2DThin64, 32, 1, 0},      // depth split of 64 B
        {TileMode::Thick2DThick, 32, 1, 4},       // four slices: 1 KiB
        {TileMode::Thick2DXThick, 32, 1, 4},      // eight slices, cut at 1 KiB
        {TileMode::Thick2DThickPrt, 8, 16, 10},   // 4 KiB cut at 256 B: 4 units
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AmdGpu::CalculateMacrotileMode(c.mode, c.bpp, c.samples), c.expected)
            << AmdGpu::NameOf(c.mode) << " " << c.bpp << " " << c.samples;
    }
}

TEST(MacroTileModeCalculation, InvalidInputsAreLoggedAndGiveZero) {
    // 3 is no power of two and 32 is one step past the 16 accepted above; likewise 129 is just
    // past the accepted 128 bpp. The result 0 is also the valid mode of an 8 bpp tile, so only the
    // log tells a refusal from a real answer.
    const struct {
        TileMode mode;
        u32 bpp;
        u32 samples;
        const char* message;
    } cases[] = {
        {TileMode::Thin2DThin, 32, 3, "Assertion Failed!\nInvalid sample count 3\n"},
        {TileMode::Thin2DThin, 32, 32, "Assertion Failed!\nInvalid sample count 32\n"},
        {TileMode::Thin2DThin, 32, 0, "Assertion Failed!\nInvalid sample count 0\n"},
        {TileMode::Thin2DThin, 0, 1, "Assertion Failed!\nInvalid bpp 0\n"},
        {TileMode::Thin2DThin, 129, 1, "Assertion Failed!\nInvalid bpp 129\n"},
        {TileMode::Thin1DThin, 32, 1, "Assertion Failed!\nTile mode not macro tiled\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps an earlier message from satisfying a later check.
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(AmdGpu::CalculateMacrotileMode(c.mode, c.bpp, c.samples), 0u);
        EXPECT_TRUE(Contains(capture.Text(), c.message)) << capture.Text();
    }
}

} // namespace
