// Images on lavapipe under validation: what each kind of description is
// created with, the device's refusals (made by the test layer where lavapipe
// accepts), allocation failure, uids and debug names, layout tracking by
// GetBarriers, and view lookup across backings.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/object_names.h"

namespace image_test {

using namespace ZyrnTest;
using VideoCore::BarrierList;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::ImageViewInfo;
using VideoCore::SubresourceRange;
using Usage = vk::ImageUsageFlagBits;
using Create = vk::ImageCreateFlagBits;

// Shared by the barrier tests below, which take a sampled read in the fragment shader as the usual
// state and a transfer write as the change from it.
constexpr auto ShaderReadOnly = vk::ImageLayout::eShaderReadOnlyOptimal;
constexpr auto TransferDstLayout = vk::ImageLayout::eTransferDstOptimal;
constexpr auto FragmentShader = vk::PipelineStageFlagBits2::eFragmentShader;
constexpr auto ShaderRead = vk::AccessFlagBits2::eShaderRead;

// Runs one named test in a process of its own, with env added to its environment. The exit code
// alone is not enough: a gtest run that matches no test, or skips the one it matched, also exits
// with 0. Looking for the summary of one passed test makes a misspelt or skipped name fail here.
// The child's output becomes the failure message.
void ExpectChildPasses(const std::string& test, const ZyrnTest::EnvChanges& env = {}) {
    const auto child = RunTestInChild(test, env);
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

using ImageTest = RuntimeTest;

TEST_F(ImageTest, ColorImageFieldsAtConstruction) {
    // The arguments are width, height, levels and layers, as the checks on mipLevels (3) and
    // arrayLayers (2) below confirm.
    ImageInfo info = ColorInfo(64, 32, 3, 2);
    info.guest_address = 0x1000;
    info.guest_size = 0x3000;
    const Image* image = MakeImage(info);
    ASSERT_TRUE(image->HasVulkanImage());
    EXPECT_EQ(image->flags, VideoCore::MaybeCpuDirty | VideoCore::CpuDirty | VideoCore::GpuDirty);
    // Summing the fields checks them in one comparison: a single set one makes the total differ
    // from 0.
    EXPECT_EQ(image->binding.texture_bound + image->binding.target_bound +
                  image->binding.needs_rebind + image->binding.written_while_bound,
              0u);
    EXPECT_EQ(image->usage.texture + image->usage.storage + image->usage.render_target +
                  image->usage.depth_target + image->usage.video_out,
              0u);
    // The two ticks start at opposite ends: the access tick at the largest u64, the GPU tick at 0.
    EXPECT_EQ(image->tick_accessed_last, ~u64{0});
    EXPECT_EQ(image->last_gpu_tick, 0u);
    EXPECT_FALSE(image->depth_owner_id);
    EXPECT_EQ(image->guest_range_begin, 0x1000u);
    // The end is exclusive: address 0x1000 plus size 0x3000 gives 0x4000.
    EXPECT_EQ(image->guest_range_end, 0x4000u);
    // One hash per level, so the count follows the three levels and not the two layers.
    EXPECT_EQ(image->mip_hashes.size(), 3u);
    for (const u64 hash : image->mip_hashes) {
        EXPECT_EQ(hash, 0u);
    }
    EXPECT_EQ(image->aspect_mask, vk::ImageAspectFlagBits::eColor);
    const auto& create = image->backing->image.CreateInfo();
    EXPECT_EQ(create.flags, Create::eMutableFormat | Create::eExtendedUsage);
    EXPECT_EQ(create.imageType, vk::ImageType::e2D);
    EXPECT_EQ(create.extent, (vk::Extent3D{64, 32, 1}));
    EXPECT_EQ(create.mipLevels, 3u);
    EXPECT_EQ(create.arrayLayers, 2u);
    EXPECT_EQ(create.samples, vk::SampleCountFlagBits::e1);
    // The feedback loop bit is expected only where the device supports it, so the expected usage
    // is put together at run time and not written as a constant.
    vk::ImageUsageFlags usage = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                                Usage::eStorage | Usage::eColorAttachment;
    if (GetInstance().IsAttachmentFeedbackLoopSupported()) {
        usage |= Usage::eAttachmentFeedbackLoopEXT;
    }
    EXPECT_EQ(image->usage_flags, usage);
    EXPECT_EQ(create.usage, usage);
    // Compared for equality, so an extra feature bit fails as well. Storage is in the usage above
    // but not among these features: the two sets are tracked separately.
    EXPECT_EQ(image->format_features,
              vk::FormatFeatureFlagBits2::eSampledImage |
                  vk::FormatFeatureFlagBits2::eColorAttachment |
                  vk::FormatFeatureFlagBits2::eTransferSrc |
                  vk::FormatFeatureFlagBits2::eTransferDst);
    // 64 * 32 * 4 * 2 = 16384 bytes is level 0 of both layers at four bytes a pixel. The two
    // smaller levels need room too, hence strictly greater.
    EXPECT_GT(image->backing->image.AllocationSize(), u64{64} * 32 * 4 * 2);
    EXPECT_EQ(image->backing->num_samples, 1u);
}

TEST_F(ImageTest, KindsOfImage) {
    struct Case {
        const char* name;
        ImageInfo info;
        vk::ImageCreateFlags flags;
        // Left empty, the usage is not compared; the loop below tests for that.
        vk::ImageUsageFlags usage;
        vk::ImageAspectFlags aspect;
        vk::ImageType type;
    };
    // The 2D view flag of a volume needs the extension and both of its features, for storage and
    // for sampled views. With one of them absent, the flag must be absent from the image too,
    // since flags are compared exactly.
    const auto& view_of_3d = GetInstance().GetImage2DViewOf3DFeatures();
    vk::ImageCreateFlags volume_flags =
        Create::eMutableFormat | Create::eExtendedUsage | Create::e2DArrayCompatible;
    if (GetInstance().IsImage2DViewOf3DSupported() && view_of_3d.image2DViewOf3D &&
        view_of_3d.sampler2DViewOf3D) {
        volume_flags |= Create::e2DViewCompatibleEXT;
    }
    // ColorInfo describes a 2D image, so the type, the depth and the volume property are set by
    // hand for a 3D one.
    ImageInfo volume = ColorInfo(16, 16, 1, 1, vk::Format::eR32Sfloat);
    volume.type = AmdGpu::ImageType::Color3D;
    volume.size.depth = 8;
    volume.properties.volume = 1;
    ImageInfo compressed = ColorInfo(64, 64, 1, 1, vk::Format::eBc1RgbaUnormBlock);
    compressed.properties.block_compressed = 1;
    ImageInfo depth = ColorInfo(64, 64, 1, 1, vk::Format::eD32Sfloat);
    depth.properties.depth = 1;
    ImageInfo depth_stencil = ColorInfo(64, 64, 1, 1, vk::Format::eD32SfloatS8Uint);
    depth_stencil.properties.depth = 1;
    depth_stencil.properties.stencil = 1;
    const vk::ImageUsageFlags depth_usage = Usage::eTransferSrc | Usage::eTransferDst |
                                            Usage::eSampled | Usage::eDepthStencilAttachment;
    const vk::ImageCreateFlags plain = Create::eMutableFormat | Create::eExtendedUsage;
    const vk::ImageCreateFlags compressed_flags =
        GetInstance().IsBlockTexelViewSupported() ? plain | Create::eBlockTexelViewCompatible
                                                  : plain;
    // Against a colour image, the block-compressed one loses the colour attachment usage but keeps
    // storage, while the depth ones swap both for the depth-stencil attachment. Stencil shows up
    // only in the aspect mask: flags and usage are the same for both depth rows.
    const Case cases[] = {
        {"volume", volume, volume_flags, {}, vk::ImageAspectFlagBits::eColor,
         vk::ImageType::e3D},
        {"block-compressed", compressed, compressed_flags,
         Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage,
         vk::ImageAspectFlagBits::eColor, vk::ImageType::e2D},
        {"depth", depth, plain, depth_usage, vk::ImageAspectFlagBits::eDepth, vk::ImageType::e2D},
        {"depth and stencil", depth_stencil, plain, depth_usage,
         vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil, vk::ImageType::e2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image* image = MakeImage(c.info);
        ASSERT_TRUE(image->HasVulkanImage());
        const auto& create = image->backing->image.CreateInfo();
        EXPECT_EQ(create.flags, c.flags);
        EXPECT_EQ(create.imageType, c.type);
        EXPECT_EQ(image->aspect_mask, c.aspect);
        if (c.usage) {
            EXPECT_EQ(image->usage_flags, c.usage);
        }
    }
}

TEST_F(ImageTest, UndefinedOrRefusedDescriptionsGetNoVulkanImage) {
    // The counter is shared by the whole process, and earlier tests may have advanced it, so the
    // checks are relative to its value here.
    const u64 next_uid = Image::global_image_uid.load();
    ImageInfo undefined = ColorInfo(16, 16);
    undefined.pixel_format = vk::Format::eUndefined;
    ImageInfo refused = ColorInfo(16, 16);
    refused.refused = true;
    for (const ImageInfo& info : {undefined, refused}) {
        const Image* image = MakeImage(info);
        EXPECT_FALSE(image->HasVulkanImage());
        EXPECT_EQ(image->backing, nullptr);
        EXPECT_TRUE(image->backing_images.empty());
        EXPECT_EQ(image->uid, 0u);
    }
    // The two images without a Vulkan image kept uid 0 and left the counter alone. The next real
    // image takes the incremented value: with the counter at 7 before the loop, it is still 7 here
    // and the new image gets 8.
    EXPECT_EQ(Image::global_image_uid.load(), next_uid);
    EXPECT_EQ(MakeImage(ColorInfo(16, 16))->uid, next_uid + 1);
}

// The texture cache keeps images in a slot vector, which moves them as it grows.
TEST_F(ImageTest, MovesKeepTheBackingAndItsViews) {
    Common::SlotVector<Image> store;
    std::vector<Common::SlotId> ids;
    std::vector<vk::ImageView> views;
    for (u32 i = 0; i < 5; ++i) {
        // Widths 8 to 12 tell the five images apart after a move. The Vulkan handle of each view
        // is stored by value, because a reference to the view or its image might not outlive the
        // next insert.
        ids.push_back(store.insert(GetInstance(), *runtime, *image_views, ColorInfo(8 + i, 8)));
        views.push_back(*store[ids.back()].FindView(ImageViewInfo{}, false).handle);
    }
    for (u32 i = 0; i < ids.size(); ++i) {
        Image& image = store[ids[i]];
        // The backing pointer refers to an element of the image's own backing_images. After a move
        // it has to point into the container of the image at its new place, not into that of the
        // one moved from.
        EXPECT_EQ(image.backing, &image.backing_images.front());
        EXPECT_EQ(image.info.size.width, 8 + i);
        // The same description must give back the handle made before the moves. The total of 5
        // after the loop confirms that no lookup had to create a second view.
        EXPECT_EQ(*image.FindView(ImageViewInfo{}, false).handle, views[i]);
    }
    EXPECT_EQ(image_views->size(), 5u);
}

// Images beyond the device's limits would be invalid to create.
TEST_F(ImageTest, DescriptionsBeyondTheDeviceLimitsGetNoVulkanImage) {
    // The limit is inclusive: one layer more is refused and logged, exactly max_layers still gets
    // a Vulkan image. The limit is read from the device, so the test holds whatever its value is.
    const u32 max_layers = GetInstance().GetProperties().limits.maxImageArrayLayers;
    const Image* image = MakeImage(ColorInfo(16, 16, 1, max_layers + 1));
    EXPECT_FALSE(image->HasVulkanImage());
    EXPECT_NE(Log().find("exceeds the device's limits"), std::string::npos);
    EXPECT_TRUE(MakeImage(ColorInfo(16, 16, 1, max_layers))->HasVulkanImage());
}

TEST_F(ImageTest, DebugNameUsesTheGuestFormat) {
    const ObjectNames names;
    ImageInfo info = ColorInfo(64, 32, 2, 3);
    info.tile_mode = AmdGpu::TileMode::Thin2DThin;
    info.guest_address = 0x10000;
    info.guest_size = 0x8000;
    const Image* image = MakeImage(info);
    // The name lists extent, tile mode, guest format, address and size, then layers, levels and
    // samples. ColorInfo takes levels before layers, so its 2, 3 appears as L:3 M:2.
    EXPECT_EQ(names.Of(image->backing->image.Handle()),
              "Image 64x32x1 Thin2DThin R8G8B8A8Unorm 0x10000:0x8000 L:3 M:2 S:1");

    // D16 with stencil is not a format lavapipe renders to: the device gets a
    // substitute, the name keeps what the guest asked for.
    ImageInfo depth = ColorInfo(8, 8, 1, 1, vk::Format::eD16UnormS8Uint);
    depth.properties.depth = 1;
    depth.properties.stencil = 1;
    depth.tile_mode = AmdGpu::TileMode::Depth2DThin64;
    const Image* substituted = MakeImage(depth);
    // Without a substitute the name check below would prove nothing, since the guest's format and
    // the device's would be the same. The assertion stops the test in that case.
    ASSERT_NE(substituted->backing->image.CreateInfo().format, vk::Format::eD16UnormS8Uint);
    EXPECT_EQ(names.Of(substituted->backing->image.Handle()),
              "Image 8x8x1 Depth2DThin64 D16UnormS8Uint 0x0:0x0 L:1 M:1 S:1");
}

// The first image with a format that a process makes gets uid 1.
using ImageUidChild = RuntimeTest;
// Absolute uids can be checked only in a process that has made no other image, because the counter
// is global. ImageUid.StartsAtOneInAProcess starts this test in such a child. The undefined image
// between the two real ones shows that it uses up no number: they get 1 and 2.
TEST_F(ImageUidChild, Numbering) {
    ZYRN_CHILD_ONLY();
    ImageInfo undefined = ColorInfo(4, 4);
    undefined.pixel_format = vk::Format::eUndefined;
    EXPECT_EQ(MakeImage(undefined)->uid, 0u);
    EXPECT_EQ(MakeImage(ColorInfo(4, 4))->uid, 1u);
    EXPECT_EQ(MakeImage(undefined)->uid, 0u);
    EXPECT_EQ(MakeImage(ColorInfo(4, 4))->uid, 2u);
}

TEST(ImageUid, StartsAtOneInAProcess) {
    ExpectChildPasses("ImageUidChild.Numbering");
}

// What the device answers for R8G8B8A8_UNORM (37) is set by the test layer;
// the parent passes what the image must then be like.
using ImageFormatQueryChild = RuntimeTest;
// Sums up the image in one string, or "no image", and compares it with ZYRN_TEST_EXPECTED. The
// parent has to set that variable, as getenv gives null otherwise and a std::string cannot be
// compared with null.
TEST_F(ImageFormatQueryChild, Create) {
    ZYRN_CHILD_ONLY();
    ImageInfo info = ColorInfo(16, 16);
    info.samples = 4;
    const Image* image = MakeImage(info);
    std::string state = "no image";
    if (image->HasVulkanImage()) {
        const auto& create = image->backing->image.CreateInfo();
        state = fmt::format(
            "storage {} samples {} supported {} features {}",
            (image->usage_flags & Usage::eStorage) ? 1 : 0, static_cast<u32>(create.samples),
            static_cast<u32>(image->supported_samples), vk::to_string(image->format_features));
    }
    EXPECT_EQ(state, std::getenv("ZYRN_TEST_EXPECTED"));
    // The text stops in the middle of the usage list on purpose: where the device supports
    // attachment feedback loops, another usage follows ColorAttachment.
    const std::string line =
        "image format R8G8B8A8Unorm type 2D is not supported (flags { MutableFormat | "
        "ExtendedUsage }, usage { TransferSrc | TransferDst | Sampled | Storage | "
        "ColorAttachment";
    const std::string log = Log();
    const std::size_t first = log.find(line);
    // The line must be there exactly when the parent set ZYRN_TEST_ERROR_LINE; its value does not
    // matter. The second search starts one character past the first hit, so a line logged twice
    // fails.
    EXPECT_EQ(first != std::string::npos, std::getenv("ZYRN_TEST_ERROR_LINE") != nullptr) << log;
    EXPECT_TRUE(first == std::string::npos || log.find(line, first + 1) == std::string::npos);
}

// An image the device gives no limits for would be invalid to create: the
// description then stands without a Vulkan image.
TEST(ImageFormatQuery, StorageDroppedOrNoImageWithoutLimits) {
    struct Case {
        const char* name;
        const char* refusal;
        std::string expected;
        bool error_line;
    };
    // Shared by both cases that get an image: dropping storage changes the usage but not the
    // recorded format features.
    const std::string all_features =
        "{ SampledImage | ColorAttachment | TransferSrc | TransferDst }";
    // Supported 5 is the mask of sample counts 1 and 4 (1 | 4). A refusal that goes away without
    // storage still gives an image, with storage 0 and no error line. A refusal in both forms
    // gives no image and logs the line. Any other failure gives no image either, but not that
    // line, which speaks only of unsupported formats.
    const Case cases[] = {
        {"accepted", "", "storage 1 samples 4 supported 5 features " + all_features, false},
        {"refused with storage only", "37s",
         "storage 0 samples 4 supported 5 features " + all_features, false},
        {"refused always", "37", "no image", true},
        {"another failure", "37=-1", "no image", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZyrnTest::EnvChanges env{{"ZYRN_TEST_LAYER_IMAGE_FORMATS", c.refusal},
                                 {"ZYRN_TEST_EXPECTED", c.expected}};
        if (c.error_line) {
            env["ZYRN_TEST_ERROR_LINE"] = "1";
        }
        ExpectChildPasses("ImageFormatQueryChild.Create", WithTestLayer(env));
    }
}

// With allocations of more than 1 MiB refused by the test layer, a 4 MiB
// image cannot be had. The limit is set only around it: the scheduler and
// runtime need larger allocations of their own.
using ImageAllocationChild = RuntimeTest;
TEST_F(ImageAllocationChild, Fails) {
    ZYRN_CHILD_ONLY();
    const u64 next_uid = Image::global_image_uid.load();
    ::setenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT", "1048576", 1);
    // Both images are made under the same limit. The small one needs about 16 * 16 * 4 = 1024
    // bytes and succeeds, which shows that the failure comes from the size and that one failed
    // image does not spoil the next.
    const Image* image = MakeImage(ColorInfo(1024, 1024));
    const Image* small = MakeImage(ColorInfo(16, 16));
    ::unsetenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT");
    EXPECT_FALSE(image->HasVulkanImage());
    EXPECT_TRUE(image->backing_images.empty());
    // A failed allocation does use up a uid, unlike an undefined or refused description, which
    // keeps 0.
    EXPECT_EQ(image->uid, next_uid + 1);
    EXPECT_NE(Log().find("Failed allocating image with error ErrorOutOfDeviceMemory"),
              std::string::npos);
    EXPECT_TRUE(small->HasVulkanImage());

    // A backing for another sample count that cannot be allocated leaves the
    // image on the one it has.
    Image* target = MakeImage(ColorInfo(1024, 1024));
    Image::BackingImage* first = target->backing;
    ::setenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT", "1048576", 1);
    runtime->SetBackingSamples(target, 4, true);
    ::unsetenv("ZYRN_TEST_LAYER_ALLOCATION_LIMIT");
    EXPECT_EQ(target->backing, first);
    EXPECT_EQ(target->backing_images.size(), 1u);
}

TEST(ImageAllocation, FailureLeavesNoVulkanImage) {
    ExpectChildPasses("ImageAllocationChild.Fails", WithTestLayer({}));
}

// Calls GetBarriers directly and compares the barriers it appends with the expected ones; nothing
// is recorded in a command buffer.
class ImageBarrierTest : public RuntimeTest {
protected:
    // The part of a barrier that says which subresources change layout and how. Stages and access
    // masks are left out and checked separately where they matter. Rows are filled by position:
    // level, levels, layer, layers, from, to.
    struct Seen {
        u32 level;
        u32 levels;
        u32 layer;
        u32 layers;
        vk::ImageLayout from;
        vk::ImageLayout to;

        bool operator==(const Seen&) const = default;
    };

    static std::vector<Seen> Barriers(const BarrierList& list) {
        std::vector<Seen> seen;
        for (const auto& barrier : list) {
            const auto& range = barrier.subresourceRange;
            seen.push_back({range.baseMipLevel, range.levelCount, range.baseArrayLayer,
                            range.layerCount, barrier.oldLayout, barrier.newLayout});
        }
        return seen;
    }
};

TEST_F(ImageBarrierTest, PartialThenWholeTransitionsOfThreeLevelsAndTwoLayers) {
    Image* image = MakeImage(ColorInfo(16, 16, 3, 2));
    BarrierList first;
    // The range is base level 1 and layer 0, then an extent of one level and two layers. It gives
    // one barrier per subresource, not one covering both layers, because each may come from a
    // different state.
    image->GetBarriers(first, ShaderReadOnly, ShaderRead, FragmentShader,
                       SubresourceRange{{1, 0}, {1, 2}});
    constexpr auto Undefined = vk::ImageLayout::eUndefined;
    EXPECT_EQ(Barriers(first), (std::vector<Seen>{{1, 1, 0, 1, Undefined, ShaderReadOnly},
                                                  {1, 1, 1, 1, Undefined, ShaderReadOnly}}));
    // A partial transition splits the tracking of the whole image, not only of the range: 3 levels
    // * 2 layers = 6 states.
    EXPECT_EQ(image->backing->subresource_states.size(), 6u);

    BarrierList second;
    // Without a range the whole image is meant. As the states differ, it still takes six barriers,
    // level by level with the layers inside, each from its own old layout.
    image->GetBarriers(second, TransferDstLayout, vk::AccessFlagBits2::eTransferWrite,
                       vk::PipelineStageFlagBits2::eCopy, std::nullopt);
    EXPECT_EQ(Barriers(second),
              (std::vector<Seen>{{0, 1, 0, 1, Undefined, TransferDstLayout},
                                 {0, 1, 1, 1, Undefined, TransferDstLayout},
                                 {1, 1, 0, 1, ShaderReadOnly, TransferDstLayout},
                                 {1, 1, 1, 1, ShaderReadOnly, TransferDstLayout},
                                 {2, 1, 0, 1, Undefined, TransferDstLayout},
                                 {2, 1, 1, 1, Undefined, TransferDstLayout}}));
    // Index 2 is level 1, layer 0 (1 * 2 + 0), touched by the first call. Its source stage and
    // access come from that call, so the copy waits for the shader read.
    EXPECT_EQ(second[2].srcStageMask, FragmentShader);
    EXPECT_EQ(second[2].srcAccessMask, ShaderRead);
    // Now that all subresources agree, the split states are dropped and the single state of the
    // backing counts again.
    EXPECT_TRUE(image->backing->subresource_states.empty());
    EXPECT_EQ(image->backing->state.layout, TransferDstLayout);
}

TEST_F(ImageBarrierTest, RepeatedReadsNeedNoBarrierButWritesDo) {
    Image* image = MakeImage(ColorInfo(16, 16, 2, 1));
    BarrierList barriers;
    // The list is never cleared in this test: GetBarriers appends, so each size checked below is a
    // running total.
    image->GetBarriers(barriers, ShaderReadOnly, ShaderRead, FragmentShader, std::nullopt);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
    EXPECT_EQ(barriers[0].subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
    EXPECT_EQ(barriers[0].dstStageMask, FragmentShader);
    // Same layout and same read access: no barrier is added, even for another stage, and the
    // tracked state stays as it was.
    image->GetBarriers(barriers, ShaderReadOnly, ShaderRead,
                       vk::PipelineStageFlagBits2::eComputeShader, std::nullopt);
    EXPECT_EQ(barriers.size(), 1u);
    EXPECT_EQ(image->backing->state.stage, FragmentShader);

    const auto write = vk::AccessFlagBits2::eTransferWrite;
    // The first write changes the layout. The second changes nothing, yet needs a barrier because
    // two writes must be ordered: 1 + 1 + 1 = 3.
    image->GetBarriers(barriers, TransferDstLayout, write, vk::PipelineStageFlagBits2::eCopy,
                       std::nullopt);
    image->GetBarriers(barriers, TransferDstLayout, write, vk::PipelineStageFlagBits2::eCopy,
                       std::nullopt);
    EXPECT_EQ(barriers.size(), 3u);
}

TEST_F(ImageBarrierTest, ARangeOverTheWholeImageIsNoRange) {
    Image* image = MakeImage(ColorInfo(16, 16, 3, 2));
    BarrierList barriers;
    // Three levels and two layers from 0, 0 are the whole image, so the range is treated like
    // nullopt: one barrier and no split states.
    image->GetBarriers(barriers, ShaderReadOnly, ShaderRead, FragmentShader,
                       SubresourceRange{{0, 0}, {3, 2}});
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
    EXPECT_TRUE(image->backing->subresource_states.empty());
}

TEST_F(ImageBarrierTest, RangeOutsideTheImageIsABrokenInvariant) {
    Image* image = MakeImage(ColorInfo(16, 16, 2, 2));
    BarrierList barriers;
    // Level 1 exists, but two layers from layer 1 reach layer 2 of an image that has only 0 and 1.
    // The message names the first subresource outside, as level:layer.
    EXPECT_ASSERTION_STOP(image->GetBarriers(barriers, ShaderReadOnly, ShaderRead, FragmentShader,
                                             SubresourceRange{{1, 1}, {1, 2}}),
                          "Subresource 1:2 outside the image");
}

// Transitions of single subresources and of the whole image, recorded through
// the runtime, under synchronisation validation.
using ImageSyncChild = RuntimeTest;
// Pixel values are not compared here. The sequence is chosen so that neighbouring subresources
// have different last accesses when a later command covers them together.
TEST_F(ImageSyncChild, SplitAndWholeTransitions) {
    ZYRN_CHILD_ONLY();
    Image* image = MakeImage(ColorInfo(16, 16, 3, 2));
    // 16 * 16 * 4 * 2 = 2048 bytes, level 0 of both layers. Each region reads from offset 0, which
    // is enough for the smaller levels: level 1 needs 8 * 8 * 4 * 2 = 512.
    const std::vector<u8> pixels = Pattern(16 * 16 * 4 * 2);
    Buffer* source = Upload(pixels);
    std::vector<vk::BufferImageCopy> regions;
    for (u32 level = 0; level < 3; ++level) {
        regions.push_back({0, 0, 0, {vk::ImageAspectFlagBits::eColor, level, 0, 2}, {},
                           {16u >> level, 16u >> level, 1}});
    }
    runtime->UploadImage(image, source, regions);
    // Clears one layer of level 1 and leaves the other as uploaded. The download of level 1 below
    // then covers two layers in different states, and each needs its own barrier.
    runtime->ClearImage(image, SubresourceRange{{1, 1}, {1, 1}}, vk::ClearValue{});
    runtime->ClearImage(image, SubresourceRange{{2, 0}, {1, 2}}, vk::ClearValue{});
    Buffer* readback = MakeBuffer(pixels.size(), MemoryType::HostCached);
    const vk::BufferImageCopy level1{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 1, 0, 2}, {},
                                     {8, 8, 1}};
    runtime->DownloadImage(image, readback, {&level1, 1});
    // Only regions[0], level 0, is uploaded again. Clearing its layer 0 and then reading both
    // layers repeats the split on a level that the first clears left alone.
    runtime->UploadImage(image, source, {regions.data(), 1});
    runtime->ClearImage(image, SubresourceRange{{0, 0}, {1, 1}}, vk::ClearValue{});
    runtime->DownloadImage(image, readback, {regions.data(), 1});
    FinishAndRead(*readback);
}

TEST(ImageSyncValidation, SplitAndWholeTransitionsHaveNoHazard) {
    // Synchronisation validation is switched on through the environment, so it applies to this
    // child only and not to the other tests.
    ExpectChildPasses(
        "ImageSyncChild.SplitAndWholeTransitions",
        {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
}

using ImageViewLookupTest = RuntimeTest;

TEST_F(ImageViewLookupTest, FindsEachViewOncePerBacking) {
    Image* image = MakeImage(ColorInfo(16, 16, 2, 1));
    ImageViewInfo first{};
    ImageViewInfo second{};
    second.base_level = 1;
    // References last until the view store grows: compare the Vulkan views.
    const auto find = [&](const ImageViewInfo& info) {
        return *image->FindView(info, false).handle;
    };
    // Follows the store and the index of the last view found together. Looking up a has one view
    // stored; b makes it two.
    const vk::ImageView a = find(first);
    EXPECT_EQ(find(first), a);
    EXPECT_EQ(image_views->size(), 1u);
    const vk::ImageView b = find(second);
    EXPECT_NE(b, a);
    EXPECT_EQ(image_views->size(), 2u);
    EXPECT_EQ(image->backing->last_view_index, 0u); // creation does not move it
    // A lookup that finds an existing view moves the index to it: 1 for the second view, then back
    // to 0 for the first.
    EXPECT_EQ(find(second), b);
    EXPECT_EQ(image->backing->last_view_index, 1u);
    EXPECT_EQ(find(first), a);
    EXPECT_EQ(image->backing->last_view_index, 0u);
    EXPECT_EQ(image->FindView(second, false).info, second);

    // Views belong to the backing they were made of.
    Image::BackingImage* single = image->backing;
    runtime->SetBackingSamples(image, 4, false);
    ASSERT_NE(image->backing, single);
    // Vulkan has no multisampled image of several levels.
    EXPECT_EQ(image->backing->image.CreateInfo().mipLevels, 1u);
    // The description is one the first backing already has a view for, but the new backing needs
    // its own. That makes three in the store: two of the old backing and one of the new.
    const vk::ImageView multi = find(first);
    EXPECT_NE(multi, a);
    EXPECT_EQ(image_views->size(), 3u);
    EXPECT_EQ(image->backing->view_infos.size(), 1u);
    EXPECT_EQ(single->view_infos.size(), 2u);
    EXPECT_EQ(find(first), multi);
}

TEST_F(ImageViewLookupTest, GuestSamplesChooseTheBacking) {
    ImageInfo info = ColorInfo(16, 16);
    info.samples = 4;
    Image* image = MakeImage(info);
    runtime->SetBackingSamples(image, 1, false);
    ASSERT_EQ(image->backing->num_samples, 1u);
    // With false the lookup leaves the backing at 1 sample, although the guest described 4. With
    // true it switches to the 4 of the description before it looks for the view.
    image->FindView(ImageViewInfo{}, false);
    EXPECT_EQ(image->backing->num_samples, 1u);
    image->FindView(ImageViewInfo{}, true);
    EXPECT_EQ(image->backing->num_samples, 4u);
    // The content came along: the new backing was drawn into.
    EXPECT_EQ(image->backing->state.layout, vk::ImageLayout::eColorAttachmentOptimal);

    // Two multisampled counts are alike enough.
    runtime->SetBackingSamples(image, 2, false);
    // The guest's 4 and the backing's 2 are both multisampled, so this lookup does not switch,
    // even with true.
    image->FindView(ImageViewInfo{}, true);
    EXPECT_EQ(image->backing->num_samples, 2u);
    // Changing the backing recorded draws that use these images; they are waited for before the
    // test ends.
    scheduler->Finish();
}

TEST_F(ImageViewLookupTest, IntegerImagesSwitchSamplesWithoutTheirContents) {
    Image* image = MakeImage(ColorInfo(16, 16, 1, 1, vk::Format::eR32Uint));
    runtime->SetBackingSamples(image, 4, true);
    EXPECT_EQ(image->backing->num_samples, 4u);
    // Unlike the colour image above, whose new backing was drawn into and ends in the attachment
    // layout, this one is still in the undefined layout: nothing was copied. The log has to say
    // so, since the switch itself succeeds.
    EXPECT_EQ(image->backing->state.layout, vk::ImageLayout::eUndefined);
    EXPECT_NE(Log().find("Sample count of an integer R32Uint image changes from 1 to 4 without "
                         "its contents"),
              std::string::npos);
}

} // namespace image_test
