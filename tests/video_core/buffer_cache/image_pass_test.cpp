// The image pass of texel-buffer synchronisation on lavapipe, over a texture
// cache that holds the images and metadata surfaces a test places: HTile
// ranges take a fill, an image at the range is re-tiled into the arena
// level by level while its levels fit, and ranges without an image are
// answered from the memo until the set of images changes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/disabled_optimizations.h"
#include "video_core/buffer_cache/buffer_cache_fixture.h"
#include "video_core/texture_cache/image.h"

namespace image_pass_test {

using namespace ZyrnTest;
using MetaType = VideoCore::TextureCacheServices::MetaType;

constexpr u32 Side = 64;
constexpr u32 Levels = 4;

class ImagePassTest : public BufferCacheTest {
protected:
    void SetUp() override {
        BufferCacheTest::SetUp();
        MakeCache();
    }

    VideoCore::Buffer* ArenaOf(u64 address, u32 size) {
        const u64 first = address >> cache->SparsePageBits();
        const u64 last = (address + size - 1) >> cache->SparsePageBits();
        VideoCore::Buffer* const arena = cache->GetArena(first, last);
        EXPECT_NE(arena, nullptr);
        EXPECT_TRUE(cache->EnsureResident(arena, first, last));
        return arena;
    }
    // Synchronises [address, address + size) as a texel buffer the GPU reads.
    bool TexelSync(u64 address, u32 size) {
        return cache->SynchronizeMemory(ArenaOf(address, size), address, size, false, true);
    }
    // A 64 x 64 RGBA8 image of four tightly packed levels at `address`.
    VideoCore::Image* MakeLevelledImage(u64 address) {
        VideoCore::ImageInfo info = ColorInfo(Side, Side, Levels);
        u32 offset = 0;
        for (u32 level = 0; level < Levels; ++level) {
            const u32 side = Side >> level;
            info.mip_layout[level] = {side * side * 4, side, side, offset};
            offset += side * side * 4;
        }
        info.guest_address = address;
        info.guest_size = offset;
        return MakeImage(info);
    }
    u64 ArenaEnd(u64 address) {
        const VideoCore::Buffer* const arena = ArenaOf(address, 1);
        return arena->CpuAddr() + arena->SizeBytes();
    }
};

TEST_F(ImagePassTest, HTileRangesAreFilledWith15AndOtherMetadataIsLogged) {
    const u64 htile = GuestStart + 1_MiB;
    textures.metas[htile] = {MetaType::HTile, 0};
    // A range that ends inside a word keeps that word's uploaded bytes.
    constexpr u32 Size = 32_KiB + 3;
    EXPECT_TRUE(TexelSync(htile, Size));
    const VideoCore::Buffer* const arena = ArenaOf(htile, Size);
    std::vector<u8> expected(Size);
    const u32 fill = VideoCore::BufferCache::HTileFillValue;
    for (u32 i = 0; i + 4 <= Size; i += 4) {
        std::memcpy(expected.data() + i, &fill, 4);
    }
    std::memcpy(expected.data() + 32_KiB, reinterpret_cast<const u8*>(htile) + 32_KiB, 3);
    EXPECT_EQ(Read(*arena, htile - arena->CpuAddr(), Size), expected);
    EXPECT_EQ(textures.searches, 0u);

    // CMask and FMask ranges are searched for images as any other.
    const u64 cmask = GuestStart + 2_MiB;
    textures.metas[cmask] = {MetaType::CMask, 0};
    EXPECT_FALSE(TexelSync(cmask, 32_KiB));
    EXPECT_EQ(textures.searches, 1u);
    EXPECT_NE(Log().find("Unhandled metadata type CMask"), std::string::npos);
}

TEST_F(ImagePassTest, RangesWithoutImageAreSearchedOncePerGeneration) {
    const u64 a = GuestStart + 4_MiB;
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_EQ(textures.searches, 1u);
    // Any new image makes the next synchronisation search again.
    textures.PlaceImage(GuestStart + 8_MiB, MakeLevelledImage(GuestStart + 8_MiB));
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_EQ(textures.searches, 2u);
    // 16 KiB further on, the same size takes the same slot: the two ranges
    // evict each other, and each is searched again.
    const u64 b = a + 16_KiB;
    EXPECT_FALSE(TexelSync(b, 32_KiB));
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_FALSE(TexelSync(a, 32_KiB));
    EXPECT_EQ(textures.searches, 4u);
    // A range of another size is another entry.
    EXPECT_FALSE(TexelSync(a, 36_KiB));
    EXPECT_EQ(textures.searches, 5u);
    {
        // Bit 10 switches the memo off.
        const DisabledOptimizations no_memo{u64{1} << 10};
        EXPECT_FALSE(TexelSync(a, 32_KiB));
        EXPECT_EQ(textures.searches, 6u);
    }
    // Ranges the GPU writes, and plain reads, are never searched.
    cache->SynchronizeMemory(ArenaOf(b, 32_KiB), b, 32_KiB, true, true);
    cache->SynchronizeMemory(ArenaOf(b, 32_KiB), b, 32_KiB, false, false);
    EXPECT_EQ(textures.searches, 6u);
    EXPECT_TRUE(textures.tilings.empty());
}

TEST_F(ImagePassTest, AnImageAtTheRangeIsRetiledLevelByLevel) {
    const u64 address = GuestStart + 12_MiB + 256;
    VideoCore::Image* const image = MakeLevelledImage(address);
    textures.PlaceImage(address, image);
    // A slot in a colliding pair with an image: the image is found each time.
    EXPECT_FALSE(TexelSync(address + 16_KiB, 32_KiB));
    EXPECT_TRUE(TexelSync(address, 32_KiB));
    // Found images are not memoised; the runtime's pre-use hook runs before
    // the image is touched.
    std::vector<std::string> events;
    runtime->pre_access_context = &events;
    runtime->pre_access_hook = [](void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back("hook");
    };
    textures.touched.clear();
    EXPECT_TRUE(TexelSync(address, 32_KiB));
    runtime->pre_access_hook = nullptr;
    EXPECT_EQ(events, std::vector<std::string>{"hook"});
    EXPECT_EQ(textures.touched, std::vector<VideoCore::Image*>{image});
    EXPECT_EQ(textures.searches, 3u);
    EXPECT_FALSE(TexelSync(address + 16_KiB, 32_KiB));
    EXPECT_EQ(textures.searches, 3u);

    ASSERT_EQ(textures.tilings.size(), 2u);
    const auto& tiling = textures.tilings.back();
    const VideoCore::Buffer* const arena = ArenaOf(address, 32_KiB);
    EXPECT_EQ(tiling.image, image);
    EXPECT_EQ(tiling.output, arena);
    EXPECT_EQ(tiling.output_offset, address - arena->CpuAddr());
    ASSERT_EQ(tiling.regions.size(), Levels);
    for (u32 level = 0; level < Levels; ++level) {
        SCOPED_TRACE(level);
        const vk::BufferImageCopy& region = tiling.regions[level];
        const auto& mip = image->info.mip_layout[level];
        EXPECT_EQ(region.bufferOffset, mip.offset);
        EXPECT_EQ(region.bufferRowLength, mip.pitch);
        EXPECT_EQ(region.bufferImageHeight, mip.height);
        EXPECT_EQ(region.imageSubresource,
                  vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, level, 0, 1));
        EXPECT_EQ(region.imageOffset, vk::Offset3D{});
        EXPECT_EQ(region.imageExtent, vk::Extent3D(Side >> level, Side >> level, 1));
    }
}

TEST_F(ImagePassTest, LevelsPastTheBuffersEndAreLeftOut) {
    // Levels 0 and 1 end 20 KiB into the image, level 2 at 21 KiB: with
    // 20.5 KiB of arena left only the first two fit.
    const u64 end = ArenaEnd(GuestStart);
    const u64 address = end - 20_KiB - 512;
    textures.PlaceImage(address, MakeLevelledImage(address));
    EXPECT_TRUE(TexelSync(address, 20_KiB + 512));
    ASSERT_EQ(textures.tilings.size(), 1u);
    ASSERT_EQ(textures.tilings[0].regions.size(), 2u);
    EXPECT_EQ(textures.tilings[0].regions[1].imageSubresource.mipLevel, 1u);
    // Not even level 0 fits: nothing is recorded.
    const u64 last = end - 8_KiB;
    textures.PlaceImage(last, MakeLevelledImage(last));
    EXPECT_FALSE(TexelSync(last, 8_KiB));
    EXPECT_EQ(textures.tilings.size(), 1u);
}

TEST_F(ImagePassTest, AnImageStartingElsewhereLeavesTheUploadAndIsLoggedOnce) {
    const u64 address = GuestStart + 16_MiB + 4_KiB;
    textures.PlaceImage(address, MakeLevelledImage(address - 4_KiB));
    EXPECT_FALSE(TexelSync(address, 32_KiB));
    EXPECT_FALSE(TexelSync(address, 32_KiB));
    EXPECT_TRUE(textures.tilings.empty());
    const VideoCore::Buffer* const arena = ArenaOf(address, 32_KiB);
    EXPECT_EQ(Read(*arena, address - arena->CpuAddr(), 32_KiB), GuestBytes(address, 32_KiB));
    const std::string line = fmt::format("Texel buffer aliases image subresources {:x} : {:x}",
                                         address, address - 4_KiB);
    const std::string log = Log();
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

} // namespace image_pass_test
