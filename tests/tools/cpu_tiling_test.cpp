// The CPU tiler's conversions, which move whole micro tiles at once, held
// against a conversion texel by texel from TexelAddress (itself checked
// against a Python model of the addressing rules): every tile mode and texel
// width, with partial micro tiles at right and bottom edges, pitches wider
// than the surface, partial slice groups, several samples, mip chains,
// block-compressed levels, bank swizzles, unaligned level offsets, guest
// spans that end inside the surface, and levels large enough to be streamed.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tile/cpu_tiling.h"
#include "tile/surface.h"
#include "video_core/amdgpu/tiling.h"
#include "support/random_bytes.h"

namespace cpu_tiling_test {

using TileTool::Surface;
using ZyrnTest::RandomBytes;
using TileTool::Tiling;

constexpr u32 TexelWidths[] = {8, 16, 32, 64, 96, 128};

struct Case {
    std::string name;
    Tiling tiling;
    u32 guest_bytes;  // of the guest span handed over
    u32 linear_bytes; // of the linear span handed over
};

// Calls `visit(texel, address)` for each texel a conversion of `linear_bytes`
// moves, in linear order: its byte in the linear span and the guest address
// of its bytes.
template <typename Visit>
void ForEachTexel(const Tiling& t, std::size_t size, Visit&& visit) {
    const u32 bytes = t.bits_per_texel / 8;
    std::size_t done = 0;
    for (u32 m = 0; m < t.num_levels; ++m) {
        const Tiling::Level& level = t.levels[m];
        const std::size_t texels = std::min<std::size_t>(level.size, size - done) / bytes;
        for (u32 i = 0; i < texels; ++i) {
            const u32 x = i % level.pitch;
            const u32 y = (i / level.pitch) % level.height;
            const u32 slice = i / (level.pitch * level.height);
            const u32 address = level.offset + TileTool::TexelAddress(t, level, x, y, slice);
            visit(done + std::size_t{i} * bytes, std::size_t{address / bytes} * bytes);
        }
        done += texels * bytes;
    }
}

std::vector<u8> ReferenceDetile(const Case& c, const std::vector<u8>& guest) {
    const u32 bytes = c.tiling.bits_per_texel / 8;
    const std::size_t size = std::min(c.guest_bytes, c.linear_bytes);
    std::vector<u8> linear(c.linear_bytes, 0xee);
    ForEachTexel(c.tiling, size, [&](std::size_t at, std::size_t address) {
        if (address + bytes <= size) {
            std::copy_n(guest.begin() + address, bytes, linear.begin() + at);
        } else {
            std::fill_n(linear.begin() + at, bytes, 0);
        }
    });
    return linear;
}

// Where two byte strings first differ, or nothing.
std::string FirstDifference(const std::vector<u8>& expected, const std::vector<u8>& actual) {
    const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (e == expected.end()) {
        return {};
    }
    return fmt::format("byte {}: {:#04x} expected, {:#04x} found", e - expected.begin(), *e, *a);
}

// Every tiled mode and width, each as a list of surfaces: thin modes with
// layers, thick ones with 3D slices past a whole slice group.
std::vector<Case> DescribedCases() {
    std::vector<Case> cases;
    for (u32 mode = 0; mode <= static_cast<u32>(AmdGpu::TileMode::Thick3DXThick); ++mode) {
        const auto tile_mode = static_cast<AmdGpu::TileMode>(mode);
        const u32 thickness = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(tile_mode));
        for (const u32 bits : TexelWidths) {
            std::vector<Surface> surfaces = {
                {mode, bits, 72, 40, 72},   // whole micro tiles, several macro tiles
                {mode, bits, 130, 66, 160}, // pitch wider than the surface
                {mode, bits, 128, 96, 128, 1, 5},
                {mode, bits, 64, 32, 64, 1, 1, 1, 4},
            };
            if (thickness > 1) {
                surfaces[0].volume = surfaces[1].volume = true;
                surfaces[0].depth = 2 * thickness + 1;
                surfaces[1].depth = thickness - 1;
            } else {
                surfaces[0].layers = 3;
            }
            // Block-compressed surfaces are never macro tiled.
            if ((bits == 64 || bits == 128) &&
                !AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(tile_mode))) {
                surfaces.push_back({mode, bits, 100, 60, 100, 1, 4, 1, 1, true});
            }
            for (const Surface& surface : surfaces) {
                std::string error;
                const auto info = TileTool::DescribeSurface(surface, error);
                if (!info || info->refused || !info->properties.tiled) {
                    continue;
                }
                Tiling tiling = TileTool::TilingOf(*info);
                const std::string name = fmt::format(
                    "{} {}-bit {}x{} pitch {} depth {} levels {} layers {} samples {}{}",
                    AmdGpu::NameOf(tile_mode), bits, surface.width, surface.height,
                    surface.pitch, surface.depth, surface.levels, surface.layers,
                    surface.samples, surface.block_compressed ? " BC" : "");
                cases.push_back({name, tiling, info->guest_size, info->guest_size});
                if (tiling.macro_tiled && surface.levels == 1) {
                    tiling.bank_swizzle = 5;
                    cases.push_back({name + " swizzle 5", tiling, info->guest_size,
                                     info->guest_size});
                }
            }
        }
    }
    return cases;
}

// Levels changed by hand from a described surface: extents that leave
// partial micro tiles, unaligned offsets, and spans shorter than the data.
std::vector<Case> EdgeCases() {
    std::vector<Case> cases;
    for (const auto mode :
         {AmdGpu::TileMode::Thin1DThin, AmdGpu::TileMode::Thin2DThin,
          AmdGpu::TileMode::Display2DThin, AmdGpu::TileMode::Depth2DThin128,
          AmdGpu::TileMode::Thick2DThick, AmdGpu::TileMode::Thin3DThin,
          AmdGpu::TileMode::Thin2DThinPrt}) {
        const u32 thickness = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(mode));
        for (const u32 bits : TexelWidths) {
            Surface surface{static_cast<u32>(mode), bits, 256, 128, 256, 1, 1, 2};
            if (thickness > 1) {
                surface.volume = true;
                surface.layers = 1;
                surface.depth = thickness + 2;
            }
            std::string error;
            const auto info = TileTool::DescribeSurface(surface, error);
            EXPECT_TRUE(info.has_value()) << error;
            if (!info) {
                continue;
            }
            const Tiling base = TileTool::TilingOf(*info);
            const u32 bytes = bits / 8;
            const std::string name = fmt::format("{} {}-bit", AmdGpu::NameOf(mode), bits);
            const auto level = [&](u32 pitch, u32 height, u32 slices, u32 offset) {
                Tiling t = base;
                t.num_levels = 1;
                t.levels[0] = {pitch * height * slices * bytes, pitch, height, offset};
                return t;
            };
            const u32 size = info->guest_size;
            cases.push_back({name + " 20x13, 3 slices", level(20, 13, 3, 0), size, size});
            cases.push_back({name + " 5x3", level(5, 3, 1, 0), size, size});
            // Thick micro tiles of which the level holds fewer slices.
            cases.push_back({name + " 64x64, 3 slices", level(64, 64, 3, 0), size, size});
            cases.push_back({name + " 64x64 at offset 12", level(64, 64, 2, 12), size, size});
            cases.push_back({name + " 64x64 at offset 3", level(64, 64, 2, 3), size, size});
            // Micro tiles past the guest span read as zero and are not written.
            cases.push_back({name + " guest span ends inside", base, size / 2 + 100, size});
            cases.push_back({name + " linear span ends inside", base, size, size / 3 + 7});
        }
    }
    return cases;
}

// Levels of 1 MiB and more, whose linear side is written past the caches:
// each kind of planned move (gathers of 8-bit and 16-bit texels, unpacks of
// 8-bit display rows and of 32-bit texels, runs).
std::vector<Case> StreamedCases() {
    std::vector<Case> cases;
    const std::pair<AmdGpu::TileMode, u32> kinds[] = {
        {AmdGpu::TileMode::Thin1DThin, 8},    {AmdGpu::TileMode::Thin2DThin, 8},
        {AmdGpu::TileMode::Display2DThin, 8}, {AmdGpu::TileMode::Thin1DThin, 16},
        {AmdGpu::TileMode::Thin2DThin, 32},   {AmdGpu::TileMode::Thin2DThin, 64},
        {AmdGpu::TileMode::Thick2DThick, 128},
    };
    for (const auto& [mode, bits] : kinds) {
        const u32 side = bits == 128 ? 256 : 1024;
        Surface surface{static_cast<u32>(mode), bits, side, side, side};
        if (AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(mode)) > 1) {
            surface.volume = true;
            surface.depth = 4;
        }
        std::string error;
        const auto info = TileTool::DescribeSurface(surface, error);
        EXPECT_TRUE(info.has_value()) << error;
        if (!info) {
            continue;
        }
        const Tiling tiling = TileTool::TilingOf(*info);
        const std::string name = fmt::format("{} {}-bit {}x{}", AmdGpu::NameOf(mode), bits, side,
                                             side);
        cases.push_back({name, tiling, info->guest_size, info->guest_size});
    }
    return cases;
}

enum class CaseList { EveryModeAndWidth, EdgesAndSpans, Streamed };

class CpuTilingTest : public ::testing::TestWithParam<CaseList> {
protected:
    static std::vector<Case> Cases() {
        switch (GetParam()) {
        case CaseList::EveryModeAndWidth:
            return DescribedCases();
        case CaseList::EdgesAndSpans:
            return EdgeCases();
        case CaseList::Streamed:
            return StreamedCases();
        }
        return {};
    }
};

TEST_P(CpuTilingTest, DetileTakesEachTexelFromItsAddress) {
    const auto cases = Cases();
    ASSERT_FALSE(cases.empty());
    u32 seed = 1;
    for (const Case& c : cases) {
        const std::vector<u8> guest = RandomBytes(c.guest_bytes, seed++);
        std::vector<u8> linear(c.linear_bytes, 0xee);
        TileTool::Detile(c.tiling, guest, linear);
        EXPECT_EQ(FirstDifference(ReferenceDetile(c, guest), linear), "") << c.name;
    }
}

// Tiling writes each texel to its address and nothing else. Where the layout
// gives several texels one address (96-bit texels), any of them may land.
TEST_P(CpuTilingTest, TilePutsEachTexelAtItsAddressOnly) {
    const auto cases = Cases();
    ASSERT_FALSE(cases.empty());
    u32 seed = 1000;
    for (const Case& c : cases) {
        const u32 bytes = c.tiling.bits_per_texel / 8;
        const std::vector<u8> linear = RandomBytes(c.linear_bytes, seed++);
        const std::vector<u8> before = RandomBytes(c.guest_bytes, seed++);
        std::vector<u8> guest = before;
        TileTool::Tile(c.tiling, linear, guest);

        // Per guest texel: whether some linear texel goes there, and whether
        // the texel found there is one of those.
        const std::size_t size = std::min(c.guest_bytes, c.linear_bytes);
        std::vector<bool> written(size / bytes + 1);
        std::vector<bool> landed(size / bytes + 1);
        ForEachTexel(c.tiling, size, [&](std::size_t at, std::size_t address) {
            if (address + bytes <= size) {
                written[address / bytes] = true;
                if (std::equal(guest.begin() + address, guest.begin() + address + bytes,
                               linear.begin() + at)) {
                    landed[address / bytes] = true;
                }
            }
        });
        for (std::size_t i = 0; i * bytes < guest.size(); ++i) {
            const auto found = guest.begin() + i * bytes;
            const std::size_t length = std::min<std::size_t>(bytes, guest.size() - i * bytes);
            const bool expected =
                i < written.size() && written[i]
                    ? landed[i]
                    : std::equal(found, found + length, before.begin() + i * bytes);
            ASSERT_TRUE(expected) << c.name << ": guest texel " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, CpuTilingTest,
                         ::testing::Values(CaseList::EveryModeAndWidth, CaseList::EdgesAndSpans,
                                           CaseList::Streamed),
                         [](const auto& info) {
                             switch (info.param) {
                             case CaseList::EveryModeAndWidth:
                                 return "EveryModeAndWidth";
                             case CaseList::EdgesAndSpans:
                                 return "EdgesAndSpans";
                             case CaseList::Streamed:
                                 return "Streamed";
                             }
                             return "";
                         });

// Streamed micro tiles move in whole cache lines: 8-bit ones eight at a
// time, 64- and 128-bit ones line by line, joined across lines where the
// linear span is off them. A linear span at any offset from a line, with
// rows that start on lines or not, still takes every texel from its address,
// the tiles at either end of a run of whole tiles included (a guest span
// ending inside the level cuts runs short).
TEST(CpuTilingLinearAlignment, DetileTakesEachTexelFromItsAddress) {
    constexpr u32 LineBytes = 64;
    struct Shape {
        Surface surface;
        std::vector<std::pair<u32, u32>> levels; // pitch and height, all of 1 MiB or more
    };
    const auto mode = [](AmdGpu::TileMode m) { return static_cast<u32>(m); };
    // 8-bit: rows on lines, rows 16 bytes off them (streamed 16 bytes at a
    // time), and rows too narrow to stream whose last micro tiles do not fill
    // a group of eight. Wider texels: rows on lines, and rows of a whole
    // number of lines with texels past the last whole micro tile.
    const Shape shapes[] = {
        {{mode(AmdGpu::TileMode::Thin1DThin), 8, 1088, 1088, 1088},
         {{1024, 1024}, {1040, 1040}, {1000, 1080}}},
        {{mode(AmdGpu::TileMode::Thick2DThick), 128, 160, 160, 160, 4, 1, 1, 1, false, false,
          true},
         {{128, 128}, {148, 120}}},
        {{mode(AmdGpu::TileMode::Thin2DThin), 64, 512, 512, 512}, {{512, 512}, {520, 500}}},
    };
    for (const Shape& shape : shapes) {
        std::string error;
        const auto info = TileTool::DescribeSurface(shape.surface, error);
        ASSERT_TRUE(info.has_value()) << error;
        const u32 size = info->guest_size;
        const u32 bytes = shape.surface.bits / 8;
        const u32 slices = shape.surface.depth;
        for (const auto& [pitch, height] : shape.levels) {
            Tiling tiling = TileTool::TilingOf(*info);
            tiling.levels[0] = {pitch * height * slices * bytes, pitch, height, 0};
            const std::string name = fmt::format("{}-bit pitch {} height {}",
                                                 shape.surface.bits, pitch, height);
            for (const Case& c : {Case{name, tiling, size, size},
                                  Case{name + ", guest span ends inside", tiling, size / 2 + 100,
                                       size}}) {
                const std::vector<u8> guest = RandomBytes(c.guest_bytes, 7);
                const std::vector<u8> expected = ReferenceDetile(c, guest);
                for (const u32 offset : {0u, 1u, 8u, 16u, 40u, 56u}) {
                    std::vector<u8> buffer(c.linear_bytes + 2 * LineBytes, 0xee);
                    const u32 start = (LineBytes - reinterpret_cast<std::uintptr_t>(
                                                       buffer.data()) % LineBytes) % LineBytes +
                                      offset;
                    const std::span<u8> linear{buffer.data() + start, c.linear_bytes};
                    TileTool::Detile(c.tiling, guest, linear);
                    EXPECT_EQ(FirstDifference(expected, {linear.begin(), linear.end()}), "")
                        << c.name << " at line offset " << offset;
                    // Nothing lands outside the linear span.
                    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + start,
                                            [](u8 b) { return b == 0xee; }) &&
                                std::all_of(buffer.begin() + start + c.linear_bytes, buffer.end(),
                                            [](u8 b) { return b == 0xee; }))
                        << c.name << " at line offset " << offset;
                }
            }
        }
    }
}

} // namespace cpu_tiling_test
