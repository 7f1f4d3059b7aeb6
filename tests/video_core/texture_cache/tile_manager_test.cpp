// The GPU tile manager on lavapipe under validation, held against the CPU
// tiler of tools/tile (written apart from the shaders, and itself checked
// against a Python model of the addressing rules): both conversions must
// give the same bytes for every tile mode and texel width.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tile/cpu_tiling.h"
#include "tile/gpu_tiling.h"
#include "tile/surface.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"
#include "support/random_bytes.h"

namespace {

using namespace ZyrnTest;
using TileTool::Surface;
using VideoCore::ImageInfo;
using VideoCore::TileManager;

constexpr u32 TexelWidths[] = {8, 16, 32, 64, 96, 128};

ImageInfo Describe(const Surface& surface) {
    std::string error;
    const auto info = TileTool::DescribeSurface(surface, error);
    EXPECT_TRUE(info.has_value()) << error;
    return info.value_or(ImageInfo{});
}

std::string NameOf(const ImageInfo& info) {
    return fmt::format("{} {}-bit {}x{} levels {} layers {} depth {} samples {} swizzle {}{}",
                       AmdGpu::NameOf(info.tile_mode), info.bits_per_block, info.size.width,
                       info.size.height, info.levels, info.layers, info.size.depth, info.samples,
                       info.alt_bank, info.properties.block_compressed ? " BC" : "");
}

// Where two byte strings first differ, or nothing.
std::string FirstDifference(const std::vector<u8>& expected, const std::vector<u8>& actual) {
    if (expected.size() != actual.size()) {
        return fmt::format("sizes {} and {}", expected.size(), actual.size());
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return fmt::format("byte {}: {:#04x} expected, {:#04x} found", i, expected[i],
                               actual[i]);
        }
    }
    return {};
}

std::vector<u8> CpuDetile(const ImageInfo& info, const std::vector<u8>& guest) {
    std::vector<u8> linear(info.guest_size);
    TileTool::Detile(TileTool::TilingOf(info), guest, linear);
    return linear;
}

// `guest` with level 0 of `linear` tiled over it.
std::vector<u8> CpuTileLevelZero(const ImageInfo& info, const std::vector<u8>& linear,
                                 std::vector<u8> guest) {
    TileTool::Tiling tiling = TileTool::TilingOf(info);
    tiling.num_levels = 1;
    TileTool::Tile(tiling, linear, std::span<u8>{guest.data(), info.guest_size});
    return guest;
}

class TileManagerTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        gpu.emplace(GetInstance(), *scheduler, *runtime);
    }
    void TearDown() override {
        gpu.reset();
        RuntimeTest::TearDown();
    }

    // The GPU detiles `info` as the CPU does; a failure names the surface.
    void ExpectDetileAgrees(const ImageInfo& info, u32 seed) {
        const std::vector<u8> guest = RandomBytes(info.guest_size, seed);
        const auto linear = gpu->Detile(info, guest);
        ASSERT_TRUE(linear.has_value()) << NameOf(info);
        EXPECT_EQ(FirstDifference(CpuDetile(info, guest), *linear), "") << NameOf(info);
    }

    // The GPU tiles level 0 of `info` over a guest buffer of `guest_bytes`
    // (at least the guest size) as the CPU does, bytes past the guest size
    // untouched. Where the layout gives several texels one guest address
    // (96-bit texels), the order of the writes is not defined: each word of
    // the guest texel then holds that word of one of them.
    void ExpectTileAgrees(const ImageInfo& info, u32 seed, std::size_t guest_bytes = 0) {
        const std::vector<u8> linear = RandomBytes(info.guest_size, seed);
        const std::vector<u8> before =
            RandomBytes(std::max<std::size_t>(guest_bytes, info.guest_size), seed + 1);
        const auto guest = gpu->Tile(info, linear, before);
        ASSERT_TRUE(guest.has_value()) << NameOf(info);
        ASSERT_EQ(guest->size(), before.size());

        const TileTool::Tiling tiling = TileTool::TilingOf(info);
        const TileTool::Tiling::Level& level = tiling.levels[0];
        const u32 bytes = info.bits_per_block / 8;
        // Linear texels by the guest texel they land in.
        std::vector<std::vector<u32>> writers(info.guest_size / bytes);
        bool shared = false;
        const u32 texels = std::min(level.size, info.guest_size) / bytes;
        for (u32 t = 0; t < texels; ++t) {
            const u32 x = t % level.pitch;
            const u32 y = (t / level.pitch) % level.height;
            const u32 slice = t / (level.pitch * level.height);
            const u32 index = (level.offset + TileTool::TexelAddress(tiling, level, x, y, slice)) /
                              bytes;
            if (index < writers.size()) {
                shared |= !writers[index].empty();
                writers[index].push_back(t);
            }
        }
        if (!shared) {
            EXPECT_EQ(FirstDifference(CpuTileLevelZero(info, linear, before), *guest), "")
                << NameOf(info);
            return;
        }
        // The shader stores a texel word by word, so racing writers of one
        // guest texel may each leave some of its words.
        const u32 word = std::min(bytes, 4u);
        for (std::size_t i = 0; i < writers.size(); ++i) {
            for (u32 w = 0; w < bytes; w += word) {
                const auto word_of = [&](const std::vector<u8>& data, std::size_t index) {
                    const auto begin = data.begin() + index * bytes + w;
                    return std::vector<u8>(begin, begin + word);
                };
                const std::vector<u8> found = word_of(*guest, i);
                bool expected = writers[i].empty() && found == word_of(before, i);
                for (const u32 t : writers[i]) {
                    expected |= found == word_of(linear, t);
                }
                ASSERT_TRUE(expected) << NameOf(info) << ": guest texel " << i << " word " << w;
            }
        }
        const std::size_t end = writers.size() * bytes;
        EXPECT_TRUE(std::equal(before.begin() + end, before.end(), guest->begin() + end))
            << NameOf(info);
    }

    std::optional<TileTool::GpuTiling> gpu;
};

// One surface of every tiled mode and width: odd extents, several layers,
// and for thick modes enough 3D slices for their rotations.
std::vector<ImageInfo> EveryTileModeAndWidth() {
    std::vector<ImageInfo> infos;
    for (u32 mode = 0; mode <= static_cast<u32>(AmdGpu::TileMode::Thick3DXThick); ++mode) {
        const auto tile_mode = static_cast<AmdGpu::TileMode>(mode);
        const u32 thickness = AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(tile_mode));
        for (const u32 bits : TexelWidths) {
            Surface surface{mode, bits, 72, 40, 72};
            if (thickness > 1) {
                surface.volume = true;
                surface.depth = 2 * thickness + 1;
            } else {
                surface.layers = 3;
            }
            const ImageInfo info = Describe(surface);
            if (!info.refused && info.properties.tiled) {
                infos.push_back(info);
            }
        }
    }
    return infos;
}

TEST_F(TileManagerTest, DetileAgreesWithCpuForEveryTileModeAndWidth) {
    const auto infos = EveryTileModeAndWidth();
    ASSERT_FALSE(infos.empty());
    u32 seed = 1;
    for (const ImageInfo& info : infos) {
        ExpectDetileAgrees(info, seed++);
    }
}

TEST_F(TileManagerTest, TileAgreesWithCpuForEveryTileModeAndWidth) {
    const auto infos = EveryTileModeAndWidth();
    ASSERT_FALSE(infos.empty());
    u32 seed = 1000;
    for (const ImageInfo& info : infos) {
        ExpectTileAgrees(info, seed++);
    }
}

// Mip chains, samples, bank swizzles, block-compressed surfaces (converted in
// 4 x 4 blocks), pitches of one and several macro tiles, many 3D slices.
TEST_F(TileManagerTest, DetileAgreesWithCpuForLayoutVariants) {
    using enum AmdGpu::TileMode;
    struct Case {
        Surface surface;
        u8 bank_swizzle;
    };
    const auto mode = [](AmdGpu::TileMode m) { return static_cast<u32>(m); };
    const Case cases[] = {
        {{mode(Thin2DThin), 32, 300, 200, 300, 1, 7}, 0},
        {{mode(Thin1DThin), 8, 100, 60, 100, 1, 5, 2}, 0},
        {{mode(Display2DThin), 64, 130, 70, 130, 1, 4}, 3},
        {{mode(Thin3DThin), 128, 64, 64, 64, 1, 1, 17}, 5},
        {{mode(Thin2DThin), 32, 8, 8, 8}, 0},
        {{mode(Thick3DThick), 32, 40, 40, 40, 33, 1, 1, 1, false, false, true}, 0},
        {{mode(Thick3DXThick), 16, 40, 40, 40, 33, 1, 1, 1, false, false, true}, 1},
        {{mode(Depth2DThin64), 32, 64, 48, 64, 1, 1, 1, 2}, 0},
        {{mode(Depth2DThin256), 16, 64, 48, 64, 1, 1, 1, 4}, 0},
        {{mode(Depth1DThin), 32, 40, 24, 40, 1, 1, 1, 8}, 0},
        {{mode(Thin1DThin), 64, 256, 128, 256, 1, 6, 1, 1, true}, 0},
        {{mode(Thin1DThin), 128, 60, 36, 60, 1, 3, 2, 1, true}, 0},
    };
    u32 seed = 2000;
    for (const Case& c : cases) {
        ImageInfo info = Describe(c.surface);
        ASSERT_FALSE(info.refused) << NameOf(info);
        info.alt_bank = c.bank_swizzle;
        ExpectDetileAgrees(info, seed++);
    }
}

// Texels whose guest address lies past the guest bytes read as zero and are
// not written: a level placed near the end of the surface.
TEST_F(TileManagerTest, AddressesPastTheGuestBytesAreNotTouched) {
    ImageInfo info = Describe({static_cast<u32>(AmdGpu::TileMode::Thin2DThin), 32, 64, 64, 64});
    info.mip_layout[0].offset = info.guest_size / 2;
    ExpectDetileAgrees(info, 3000);
    ExpectTileAgrees(info, 3001, 2 * info.guest_size);
}

// A texel count that is not a multiple of the workgroup size: the last
// partial workgroup is converted too.
TEST_F(TileManagerTest, TailTexelsBeyondTheLastFullWorkgroupAreConverted) {
    ImageInfo info = Describe({static_cast<u32>(AmdGpu::TileMode::Thin1DThin), 32, 8, 8, 8});
    info.mip_layout[0] = {400, 10, 10, 0};
    info.guest_size = 400; // 100 texels: one full workgroup and 36 more
    ExpectDetileAgrees(info, 4000);
}

// TileImage with fewer regions than the description has levels converts the
// copied levels only; the guest bytes of the other levels keep their values.
TEST_F(TileManagerTest, TileImageWithFewerRegionsThanLevelsWritesOnlyThoseLevels) {
    const ImageInfo info =
        Describe({static_cast<u32>(AmdGpu::TileMode::Thin2DThin), 32, 256, 256, 256, 1, 4});
    ASSERT_EQ(info.levels, 4u);
    const std::vector<u8> linear = RandomBytes(info.guest_size, 5000);
    const std::vector<u8> before = RandomBytes(info.guest_size, 5001);
    const auto guest = gpu->Tile(info, linear, before);
    ASSERT_TRUE(guest.has_value());
    const u32 level_one = info.mip_layout[1].offset;
    EXPECT_EQ(FirstDifference({before.begin() + level_one, before.end()},
                              {guest->begin() + level_one, guest->end()}),
              "");
    EXPECT_EQ(FirstDifference(CpuTileLevelZero(info, linear, before), *guest), "");
}

TEST_F(TileManagerTest, SurfacesThatAreNotTiledPassThrough) {
    const ImageInfo info = Describe(
        {static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned), 32, 64, 16, 64});
    ASSERT_FALSE(info.properties.tiled);
    const Buffer* input = MakeBuffer(info.guest_size + 256);
    const auto [linear, offset] = gpu->Manager().DetileImage(input, 256, info);
    EXPECT_EQ(linear, input);
    EXPECT_EQ(offset, 256u);

    // TileImage copies the image straight to the output offset.
    const std::vector<u8> texels = RandomBytes(info.guest_size, 6000);
    const std::vector<u8> before = RandomBytes(info.guest_size + 512, 6001);
    VideoCore::Image* image = MakeImage(info);
    const vk::BufferImageCopy region{0, 64, 16, {image->aspect_mask, 0, 0, 1}, {}, {64, 16, 1}};
    runtime->UploadImage(image, Upload(texels), {&region, 1});
    Buffer* output = Upload(before);
    ASSERT_TRUE(gpu->Manager().TileImage(image, {&region, 1}, output, 256));
    std::vector<u8> expected = before;
    std::memcpy(expected.data() + 256, texels.data(), texels.size());
    EXPECT_EQ(FirstDifference(expected, FinishAndRead(*output)), "");
    EXPECT_EQ(gpu->Manager().NumPipelines(), 0u);
}

TEST_F(TileManagerTest, PipelinesAreMadeOncePerTilingAndDirection) {
    TileManager& manager = gpu->Manager();
    const auto mode = static_cast<u32>(AmdGpu::TileMode::Thin2DThin);
    const ImageInfo small = Describe({mode, 32, 64, 64, 64});
    const ImageInfo large = Describe({mode, 32, 256, 128, 256, 1, 3});
    ASSERT_EQ(manager.NumPipelines(), 0u);
    const vk::Pipeline detiler = manager.GetTilingPipeline(small, false);
    const vk::Pipeline tiler = manager.GetTilingPipeline(small, true);
    EXPECT_NE(detiler, tiler);
    EXPECT_EQ(manager.NumPipelines(), 2u);
    // Extents and levels are not part of the key.
    EXPECT_EQ(manager.GetTilingPipeline(large, false), detiler);
    EXPECT_EQ(manager.GetTilingPipeline(large, true), tiler);
    ExpectDetileAgrees(large, 7000);
    ExpectTileAgrees(small, 7001);
    EXPECT_EQ(manager.NumPipelines(), 2u);
    // Samples and width are.
    const ImageInfo msaa = Describe({mode, 32, 64, 64, 64, 1, 1, 1, 4});
    EXPECT_NE(manager.GetTilingPipeline(msaa, false), detiler);
    EXPECT_NE(manager.GetTilingPipeline(Describe({mode, 16, 64, 64, 64}), false), detiler);
    EXPECT_EQ(manager.NumPipelines(), 4u);
    EXPECT_NE(Log().find("Creating tiling pipeline Thin2DThin_32 detiler"), std::string::npos);
}

// Tiled surfaces the shaders cannot convert record nothing and are refused.
TEST_F(TileManagerTest, UnconvertibleSurfacesAreRefused) {
    const ImageInfo base = Describe({static_cast<u32>(AmdGpu::TileMode::Thin2DThin), 32, 64, 64, 64});
    struct Case {
        const char* name;
        ImageInfo info;
        u64 buffer_bytes;
        u64 offset;
    };
    ImageInfo odd_width = base;
    odd_width.bits_per_block = 24;
    ImageInfo empty = base;
    empty.guest_size = 0;
    const u64 alignment = GetInstance().GetProperties().limits.minStorageBufferOffsetAlignment;
    std::vector<Case> cases{
        {"texel width without a shader", odd_width, base.guest_size, 0},
        {"no guest bytes", empty, base.guest_size, 0},
        {"guest bytes past the buffer", base, base.guest_size, 256},
    };
    if (alignment > 1) {
        cases.push_back({"offset not aligned for storage", base, base.guest_size + alignment,
                         alignment / 2});
    }
    for (const Case& c : cases) {
        const Buffer* input = MakeBuffer(c.buffer_bytes);
        const auto [linear, offset] = gpu->Manager().DetileImage(input, c.offset, c.info);
        EXPECT_EQ(linear, nullptr) << c.name;
    }
    EXPECT_EQ(gpu->Manager().NumPipelines(), 0u);
    EXPECT_NE(Log().find("not converted: no shader for its texel width"), std::string::npos);
}

TEST(TilingKey, AllFourFieldsTellKeysApart) {
    using Key = TileManager::TilingKey;
    const Key key{14, 32, 1, false};
    const Key::Hash hash;
    for (const Key& other : {Key{13, 32, 1, false}, Key{14, 64, 1, false}, Key{14, 32, 2, false},
                             Key{14, 32, 1, true}}) {
        EXPECT_NE(key, other);
        EXPECT_NE(hash(key), hash(other));
    }
    EXPECT_EQ(hash(key), hash(Key{14, 32, 1, false}));
}

} // namespace
