// Image views and samplers made on lavapipe under validation: formats and
// aspects of depth, stencil and storage views, usage, minimum LOD, ranges the
// image lacks, view types the image does not allow, and debug names.
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "guest_memory.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/object_names.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::ImageType;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::ImageView;
using VideoCore::ImageViewInfo;
using VideoCore::ImageViewParams;
using VideoCore::MakeImageViewParams;

// Creates views and samplers on the fixture's device and checks what was chosen for them. The view
// tests work in two steps: MakeImageViewParams yields the format, aspect, usage, range and view
// type for direct comparison, and MakeView then creates a view from the same description, so that
// an invalid choice would also show up in Vulkan itself. MakeImageViewParams takes the minimum LOD
// support as an argument, whereas MakeView leaves that to the instance. Tests that check debug
// names construct ObjectNames before the view, because names are recorded only as they are given.
class ImageViewTest : public RuntimeTest {
protected:
    // Starts from a colour description and marks it as depth through the property bits. The
    // stencil flag has to agree with the format, since nothing here derives it.
    Image* DepthImage(vk::Format format, bool stencil) {
        ImageInfo info = ColorInfo(32, 32, 1, 1, format);
        info.properties.depth = 1;
        info.properties.stencil = stencil ? 1 : 0;
        return MakeImage(info);
    }

    // The view is returned by value, so a caller that ignores the result still has creation
    // tested, and the view is destroyed at the end of that statement.
    ImageView MakeView(const ImageViewInfo& info, const Image& image) {
        return ImageView{GetInstance(), info, image};
    }
};

TEST_F(ImageViewTest, DepthAndStencilViewsUseTheImageFormat) {
    const ObjectNames names;
    Image* depth = DepthImage(vk::Format::eD32Sfloat, false);
    ImageViewInfo info{};
    // A colour format is asked for on a depth image. Vulkan wants a depth view to have exactly the
    // image's format, so the parameters replace it.
    info.format = vk::Format::eR32Sfloat;
    const auto params = MakeImageViewParams(info, *depth, false);
    EXPECT_EQ(params.format, vk::Format::eD32Sfloat);
    EXPECT_EQ(params.aspect, vk::ImageAspectFlagBits::eDepth);
    EXPECT_EQ(params.kind, ImageViewParams::Kind::Depth);
    const ImageView view = MakeView(info, *depth);
    EXPECT_EQ(view.info.format, vk::Format::eR32Sfloat); // as asked for
    // After the extent come the guest address and guest size, both zero for this image; the
    // storage test below sets them and sees 0x2000:0x400.
    EXPECT_EQ(names.Of(*view.handle), "ImageView 32x32x1 0x0:0x0 0:0 0:0 (Depth)");

    Image* depth_stencil = DepthImage(vk::Format::eD32SfloatS8Uint, true);
    // eR8Uint picks the stencil aspect of the combined image, while the view's format remains the
    // combined one.
    info.format = vk::Format::eR8Uint;
    const auto stencil = MakeImageViewParams(info, *depth_stencil, false);
    EXPECT_EQ(stencil.format, vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(stencil.aspect, vk::ImageAspectFlagBits::eStencil);
    EXPECT_EQ(stencil.kind, ImageViewParams::Kind::Stencil);
    const ImageView stencil_view = MakeView(info, *depth_stencil);
    EXPECT_EQ(names.Of(*stencil_view.handle), "ImageView 32x32x1 0x0:0x0 0:0 0:0 (Stencil)");

    // Any other format sees the whole image, and still counts as a depth view.
    info.format = vk::Format::eD32SfloatS8Uint;
    const auto whole = MakeImageViewParams(info, *depth_stencil, false);
    EXPECT_EQ(whole.aspect,
              vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    EXPECT_EQ(whole.kind, ImageViewParams::Kind::Depth);
}

TEST_F(ImageViewTest, StorageViewsKeepStorageUsageAndDropSrgb) {
    const ObjectNames names;
    ImageInfo info = ColorInfo(16, 16, 1, 1, vk::Format::eR8G8B8A8Unorm);
    info.guest_address = 0x2000;
    info.guest_size = 0x400;
    Image* image = MakeImage(info);
    // Without storage usage on the image, the check below that a sampled view drops it would pass
    // without proving anything.
    ASSERT_TRUE(image->usage_flags & vk::ImageUsageFlagBits::eStorage);
    ImageViewInfo sampled{};
    sampled.format = vk::Format::eR8G8B8A8Srgb;
    const auto sampled_params = MakeImageViewParams(sampled, *image, false);
    // A view inherits all of the image's usage unless it is narrowed, and sRGB formats commonly
    // lack storage support, so the sampled view must leave that bit out.
    EXPECT_FALSE(sampled_params.usage & vk::ImageUsageFlagBits::eStorage);
    EXPECT_EQ(sampled_params.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(sampled_params.kind, ImageViewParams::Kind::Color);
    const ImageView sampled_view = MakeView(sampled, *image);
    EXPECT_EQ(names.Of(*sampled_view.handle), "ImageView 16x16x1 0x2000:0x400 0:0 0:0 (Color)");

    // Only the storage flag differs from the sampled view, so the change in usage and format below
    // comes from it alone.
    ImageViewInfo storage = sampled;
    storage.storage = true;
    const auto storage_params = MakeImageViewParams(storage, *image, false);
    EXPECT_EQ(storage_params.usage, image->usage_flags);
    EXPECT_EQ(storage_params.format, vk::Format::eR8G8B8A8Unorm);
    MakeView(storage, *image);

    // A depth target's writes make a storage view; a depth image has no
    // storage usage to keep.
    Image* depth = DepthImage(vk::Format::eD32Sfloat, false);
    ImageViewInfo depth_writes{};
    depth_writes.format = vk::Format::eD32Sfloat;
    depth_writes.storage = true;
    EXPECT_EQ(MakeImageViewParams(depth_writes, *depth, false).usage, depth->usage_flags);
    MakeView(depth_writes, *depth);
}

TEST_F(ImageViewTest, MinimumLodOnlyWithTheExtension) {
    Image* image = MakeImage(ColorInfo(64, 64, 4, 1));
    ImageViewInfo info{};
    info.min_lod = 0x180; // 1.5
    // level_count is still 1, so the last reachable level is 0 and 1.5 is cut to 0.0. The value is
    // present but zero, unlike the empty results below. Vulkan does not allow a minimum LOD past
    // the view's last level.
    EXPECT_EQ(MakeImageViewParams(info, *image, true).min_lod, 0.0f); // its only level
    info.level_count = 4;
    // With four levels the last is 3, so 0x180 / 256 = 1.5 fits unchanged.
    EXPECT_EQ(MakeImageViewParams(info, *image, true).min_lod, 1.5f);
    EXPECT_FALSE(MakeImageViewParams(info, *image, false).min_lod);
    info.min_lod = 0;
    // A zero minimum restricts nothing, so no value is given even with the extension.
    EXPECT_FALSE(MakeImageViewParams(info, *image, true).min_lod);
    // This device decides by itself; the view is valid either way.
    info.min_lod = 0x180;
    MakeView(info, *image);
}

TEST_F(ImageViewTest, RangesKeepWithinTheImage) {
    // Three levels, 0 to 2, and four layers, 0 to 3; the expected ranges below follow from these.
    Image* image = MakeImage(ColorInfo(64, 64, 3, 4));
    struct Case {
        const char* name;
        ImageViewInfo info;
        vk::ImageSubresourceRange range;
        vk::ImageViewType type;
    };
    // Base level 5 moves back to level 2, the last one, which leaves room for one of the two
    // levels asked for.
    ImageViewInfo past_levels{};
    past_levels.base_level = 5;
    past_levels.level_count = 2;
    // Layers 2 to 7 are asked for and only 2 and 3 exist, so the base stays and the count falls to
    // 2.
    ImageViewInfo past_layers{};
    past_layers.type = ImageType::Color2DArray;
    past_layers.base_layer = 2;
    past_layers.layer_count = 6;
    // Levels 1 and 2 and all four layers end exactly at the image's limits, so nothing may be cut.
    ImageViewInfo array{};
    array.type = ImageType::Color2DArray;
    array.base_level = 1;
    array.level_count = 2;
    array.layer_count = 4;
    const auto color = vk::ImageAspectFlagBits::eColor;
    const Case cases[] = {
        {"levels past the last", past_levels, {color, 2, 1, 0, 1}, vk::ImageViewType::e2D},
        {"layers past the last", past_layers, {color, 0, 1, 2, 2}, vk::ImageViewType::e2DArray},
        {"within", array, {color, 1, 2, 0, 4}, vk::ImageViewType::e2DArray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto params = MakeImageViewParams(c.info, *image, false);
        EXPECT_EQ(params.range, c.range);
        EXPECT_EQ(params.view_type, c.type);
        const ImageView view = MakeView(c.info, *image);
        // The view keeps the description as requested, even where the range it was created with is
        // smaller.
        EXPECT_EQ(view.info, c.info);
    }
}

TEST_F(ImageViewTest, IncompatibleTypesAreLoggedAndMadeAsTheImageAllows) {
    Image* image = MakeImage(ColorInfo(16, 16, 1, 2));
    ImageViewInfo info{};
    info.type = ImageType::Color3D;
    const auto params = MakeImageViewParams(info, *image, false);
    // A 2D image cannot carry a 3D view, so the view type falls back to the image's own and
    // creation still succeeds.
    EXPECT_EQ(params.view_type, vk::ImageViewType::e2D);
    MakeView(info, *image);
    EXPECT_NE(Log().find("image view type Color3D is incompatible with image type Color2D"),
              std::string::npos);

    // Slices of a volume seen as layers of a 2D array view, one level deep.
    ImageInfo volume_info = ColorInfo(16, 16, 2, 1);
    volume_info.type = ImageType::Color3D;
    volume_info.size.depth = 8;
    volume_info.properties.volume = 1;
    Image* volume = MakeImage(volume_info);
    ImageViewInfo slices{};
    // The layers of this view are depth slices: 2 to 5 out of the volume's 8. Vulkan limits such a
    // view of a 3D image to a single level, so the two levels requested become one.
    slices.type = ImageType::Color2DArray;
    slices.level_count = 2;
    slices.base_layer = 2;
    slices.layer_count = 4;
    const auto slice_params = MakeImageViewParams(slices, *volume, false);
    EXPECT_EQ(slice_params.range,
              (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 2, 4}));
    MakeView(slices, *volume);
}

// Takes raw descriptor words; bit_cast compiles only if the descriptor is exactly these 16 bytes.
AmdGpu::Sampler SamplerWords(u32 word0, u32 word1, u32 word2, u32 word3) {
    return std::bit_cast<AmdGpu::Sampler>(std::array<u32, 4>{word0, word1, word2, word3});
}

TEST_F(ImageViewTest, SamplersAreCreatedWithinTheDeviceLimits) {
    constexpr u64 Table = StandinEngine::GuestBase + 0xA00'0000;
    ASSERT_TRUE(StandinEngine::MapGuest(Table, 4096, true));
    const std::array<float, 4> color{1.0f, 0.5f, 0.25f, 1.0f};
    // Each table entry is four floats, 16 bytes, so this fills entry 1, the one the first sampler
    // selects.
    std::memcpy(reinterpret_cast<void*>(Table + 16), color.data(), sizeof(color));
    // The register holds the address without its low eight bits, so the table has to start on a
    // 256-byte boundary.
    const AmdGpu::BorderColorBuffer table{Table >> 8};
    const AmdGpu::Sampler samplers[] = {
        // Anisotropic, bias far past the device's limit, clamp to border.
        SamplerWords(6 | (4u << 9), 0xFFFu << 12, 0x1FFF | (3u << 20) | (3u << 22) | (2u << 26),
                     1 | (3u << 30)),
        // Point sampling with a comparison and a LOD range the wrong way round.
        SamplerWords(2 | (3u << 12), 0x300 | (0x100u << 12), 0, 2u << 30),
    };
    for (const auto& descriptor : samplers) {
        // The arguments after the table turn comparison on and add 0.25 to the LOD bias.
        const VideoCore::Sampler sampler{GetInstance(), descriptor, table, true, 0.25f};
        EXPECT_TRUE(sampler.handle);
        EXPECT_EQ(sampler.lru_id, 0u);
    }
    // The table has to stay mapped until the last sampler has been built.
    StandinEngine::UnmapAllGuest();
}

} // namespace
