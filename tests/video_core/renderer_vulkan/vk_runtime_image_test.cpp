// The runtime's image transfers on lavapipe under validation: uploads,
// copies, clears, resolves and downloads against a CPU reference, the
// batching of their barriers, and copies the layers of a 3D image bound.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace {

using namespace ZyrnTest;
using VideoCore::Image;
using VideoCore::ImageInfo;

// Four bytes also fit the R32 and D32 formats used further down, so LevelBytes can keep this as
// its default texel size.
constexpr u32 Rgba8Bytes = 4;

// The layer count stays 1 and the slices are carried by size.depth, which Region and LevelBytes
// halve per level just as they do width and height.
ImageInfo VolumeInfo(u32 width, u32 height, u32 depth, vk::Format format) {
    ImageInfo info = ColorInfo(width, height, 1, 1, format);
    info.type = AmdGpu::ImageType::Color3D;
    info.size.depth = depth;
    return info;
}

// A tightly packed region of one level, `layers` layers from `base_layer`.
vk::BufferImageCopy Region(const ImageInfo& info, u32 level, u32 base_layer, u32 layers,
                           u64 offset, vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    // The two zeros after the offset are the row length and image height; Vulkan reads zero there
    // as tightly packed. Each extent stops at 1, since a mip never shrinks to nothing: an 8x4
    // image at level 3 is 1x1, not 1x0.
    return vk::BufferImageCopy{
        offset, 0, 0, vk::ImageSubresourceLayers{aspect, level, base_layer, layers}, {},
        vk::Extent3D{std::max(1u, info.size.width >> level),
                     std::max(1u, info.size.height >> level),
                     std::max(1u, info.size.depth >> level)}};
}

// Starting from a u64 keeps the whole product in 64 bits. For 16x8 with two layers, level 0 takes
// 16 * 8 * 2 * 4 = 1024 bytes and level 1 takes 8 * 4 * 2 * 4 = 256.
u64 LevelBytes(const ImageInfo& info, u32 level, u32 layers, u32 texel_bytes = Rgba8Bytes) {
    return u64{std::max(1u, info.size.width >> level)} * std::max(1u, info.size.height >> level) *
           std::max(1u, info.size.depth >> level) * layers * texel_bytes;
}

// Tests compare the returned bytes as a whole, so the regions given to DownloadRegions have to
// fill all of `size`; bytes no region covers have no defined value to compare with.
class RuntimeImageTest : public RuntimeTest {
protected:
    // Downloads the regions into a fresh host buffer of `size` bytes.
    std::vector<u8> DownloadRegions(Image* image, std::span<const vk::BufferImageCopy> regions,
                                    u64 size) {
        Buffer* readback = MakeBuffer(size, MemoryType::HostCached);
        runtime->DownloadImage(image, readback, regions);
        return FinishAndRead(*readback);
    }
};

// Both levels share one buffer: level 0 fills bytes 0 to 1023 and level 1 follows at 1024, which
// makes 1280 bytes. The same regions serve the upload and the download, so a wrong offset or layer
// stride in either shows up as a mismatch.
TEST_F(RuntimeImageTest, UploadCopyDownloadRoundTrip) {
    const ImageInfo src_info = ColorInfo(16, 8, 2, 2);
    Image* src = MakeImage(src_info);
    const u64 level0 = LevelBytes(src_info, 0, 2);
    const u64 level1 = LevelBytes(src_info, 1, 2);
    const std::vector<u8> pixels = Pattern(level0 + level1);
    const std::array regions = {Region(src_info, 0, 0, 2, 0), Region(src_info, 1, 0, 2, level0)};
    // The extra bits must be gone after the upload: the check is for equality with GpuModified,
    // not for that one bit being set.
    src->flags = VideoCore::GpuModified | 0x5;
    runtime->UploadImage(src, Upload(pixels), regions);
    EXPECT_EQ(src->flags, VideoCore::GpuModified);
    EXPECT_EQ(DownloadRegions(src, regions, pixels.size()), pixels);
    EXPECT_EQ(src->flags, VideoCore::GpuModified) << "a download leaves the flags alone";

    // Into a larger replacement with more levels and layers: the common ones.
    const ImageInfo dst_info = ColorInfo(16, 8, 3, 4);
    Image* dst = MakeImage(dst_info);
    dst->flags = 0x3;
    runtime->CopyImage(src, dst);
    EXPECT_EQ(dst->flags, VideoCore::GpuModified);
    // Built from the larger image but limited to levels 0 and 1 and layers 0 and 1, the part the
    // source has. The rest of dst was never written, so it is not read.
    const std::array dst_regions = {Region(dst_info, 0, 0, 2, 0),
                                    Region(dst_info, 1, 0, 2, level0)};
    EXPECT_EQ(DownloadRegions(dst, dst_regions, pixels.size()), pixels);
}

TEST_F(RuntimeImageTest, ClearAndResolveMatchCpuReference) {
    const ImageInfo info = ColorInfo(8, 8, 1, 3);
    Image* target = MakeImage(info);
    const std::vector<u8> pixels = Pattern(LevelBytes(info, 0, 3));
    const auto whole = Region(info, 0, 0, 3, 0);
    runtime->UploadImage(target, Upload(pixels), {&whole, 1});
    const vk::ClearValue red{vk::ClearColorValue{std::array{1.0f, 0.0f, 0.0f, 1.0f}}};
    // The range reads base level, base layer, level count, layer count. Only layer 1 is cleared;
    // layers 0 and 2 must keep the uploaded pattern.
    runtime->ClearImage(target, {0, 1, 1, 1}, red);
    EXPECT_EQ(target->flags, VideoCore::GpuModified);

    std::vector<u8> expected = pixels;
    const u64 layer_bytes = LevelBytes(info, 0, 1);
    // One layer is 8 * 8 * 4 = 256 bytes, so the reference changes bytes 256 to 511 and nothing
    // else.
    for (u64 i = layer_bytes; i < 2 * layer_bytes; i += Rgba8Bytes) {
        const std::array<u8, 4> texel{0xff, 0, 0, 0xff};
        std::copy(texel.begin(), texel.end(), expected.begin() + i);
    }
    EXPECT_EQ(DownloadRegions(target, {&whole, 1}, expected.size()), expected);

    // A single-sampled source is copied: layer 2 of the source into layer 0.
    Image* resolved = MakeImage(ColorInfo(8, 8, 1, 1));
    // The destination range names level 5 of an image with a single level, while the check below
    // reads level 0. It passes only if this path does not take the destination level literally.
    runtime->ResolveImage(target, resolved, {0, 2, 1, 1}, {5, 0, 1, 1});
    EXPECT_EQ(resolved->flags, VideoCore::GpuModified);
    const auto single = Region(resolved->info, 0, 0, 1, 0);
    EXPECT_EQ(DownloadRegions(resolved, {&single, 1}, layer_bytes),
              std::vector<u8>(pixels.begin() + 2 * layer_bytes, pixels.end()));

    // A 4-sample source of one colour resolves to that colour.
    ImageInfo ms_info = ColorInfo(8, 8);
    // Vulkan allows buffer copies only into single-sampled images, so this source gets its
    // contents from a clear instead of an upload.
    ms_info.samples = 4;
    Image* ms = MakeImage(ms_info);
    const vk::ClearValue grey{vk::ClearColorValue{std::array{0.0f, 1.0f, 0.0f, 1.0f}}};
    runtime->ClearImage(ms, {0, 0, 1, 1}, grey);
    runtime->ResolveImage(ms, resolved, {0, 0, 1, 1}, {0, 0, 1, 1});
    std::vector<u8> green(layer_bytes);
    // The vector starts out zeroed, so setting green and alpha is enough: the clear value 0, 1, 0,
    // 1 reads back as 00 ff 00 ff for each texel.
    for (u64 i = 0; i < layer_bytes; i += Rgba8Bytes) {
        green[i + 1] = 0xff;
        green[i + 3] = 0xff;
    }
    EXPECT_EQ(DownloadRegions(resolved, {&single, 1}, layer_bytes), green);
}

TEST_F(RuntimeImageTest, ColourBytesReachDepthUnchanged) {
    const ImageInfo color_info = ColorInfo(8, 4, 1, 1, vk::Format::eR32Sfloat);
    ImageInfo depth_info = ColorInfo(8, 4, 1, 1, vk::Format::eD32Sfloat);
    // ColorInfo describes a colour image, so the depth property has to be set by hand next to the
    // depth format.
    depth_info.properties.depth = 1;
    Image* color = MakeImage(color_info);
    Image* depth = MakeImage(depth_info);
    std::vector<u8> values(LevelBytes(color_info, 0, 1));
    // The 32 texels run from 0 to 31/64. These values are exact in a float and lie inside the 0 to
    // 1 depth range, so a byte comparison is fair and neither rounding nor clamping can excuse a
    // difference.
    for (std::size_t i = 0; i < values.size() / 4; ++i) {
        const float value = static_cast<float>(i) / 64.0f;
        std::memcpy(values.data() + i * 4, &value, 4);
    }
    const auto region = Region(color_info, 0, 0, 1, 0);
    runtime->UploadImage(color, Upload(values), {&region, 1});
    color->flags = VideoCore::GpuModified;
    runtime->CopyColorAndDepth(color, depth);
    EXPECT_EQ(depth->flags, VideoCore::GpuModified);
    // Same extent and offset as the colour region, but a depth image has to be addressed through
    // its depth aspect.
    const auto depth_region = Region(depth_info, 0, 0, 1, 0, vk::ImageAspectFlagBits::eDepth);
    EXPECT_EQ(DownloadRegions(depth, {&depth_region, 1}, values.size()), values);

    // And depth to depth through a depth-stencil copy.
    Image* copy = MakeImage(depth_info);
    runtime->CopyDepthStencil(depth, copy, {0, 0, 1, 1});
    EXPECT_EQ(DownloadRegions(copy, {&depth_region, 1}, values.size()), values);
}

// Level 1 of the 16x8 image is 8x4, exactly the size of the source. Only level 1 of layer 2 is
// downloaded, so data landing in another level or layer fails the test.
TEST_F(RuntimeImageTest, MipCopyLandsInLevelAndLayer) {
    const ImageInfo small = ColorInfo(8, 4);
    const ImageInfo big = ColorInfo(16, 8, 2, 3);
    Image* src = MakeImage(small);
    Image* dst = MakeImage(big);
    const std::vector<u8> pixels = Pattern(LevelBytes(small, 0, 1));
    const auto region = Region(small, 0, 0, 1, 0);
    runtime->UploadImage(src, Upload(pixels), {&region, 1});
    runtime->CopyMip(src, dst, 1, 2);
    const auto level1_layer2 = Region(big, 1, 2, 1, 0);
    EXPECT_EQ(DownloadRegions(dst, {&level1_layer2, 1}, pixels.size()), pixels);
}

// The source holds two 4x4 slices, 4 * 4 * 2 * 4 = 128 bytes, and the destination four. The copied
// depth must come from the shallower image.
TEST_F(RuntimeImageTest, CopyIntoDeeperVolumeReadsOnlyTheSource) {
    const ImageInfo shallow = VolumeInfo(4, 4, 2, vk::Format::eR8G8B8A8Unorm);
    const ImageInfo deep = VolumeInfo(4, 4, 4, vk::Format::eR8G8B8A8Unorm);
    Image* src = MakeImage(shallow);
    Image* dst = MakeImage(deep);
    const std::vector<u8> pixels = Pattern(LevelBytes(shallow, 0, 1));
    const auto region = Region(shallow, 0, 0, 1, 0);
    runtime->UploadImage(src, Upload(pixels), {&region, 1});
    // Validation fails the test if the copy reads slices 2 and 3 of the source.
    runtime->CopyImage(src, dst);
    // The region comes from the shallow description, so it covers slices 0 and 1 of the deep
    // volume; slices 2 and 3 hold nothing defined.
    EXPECT_EQ(DownloadRegions(dst, {&region, 1}, pixels.size()), pixels);

    // Two layers of a 2D image into the same deep volume: two slices.
    const ImageInfo layers = ColorInfo(4, 4, 1, 2);
    Image* flat = MakeImage(layers);
    const auto both_layers = Region(layers, 0, 0, 2, 0);
    // Reversed bytes tell the result of this copy from what the first one left in the same slices.
    const std::vector<u8> reversed(pixels.rbegin(), pixels.rend());
    runtime->UploadImage(flat, Upload(reversed), {&both_layers, 1});
    runtime->CopyImage(flat, dst);
    // Two packed layers and two packed slices have the same byte layout, the second starting at
    // byte 64 in both, so one buffer can be compared with the other.
    EXPECT_EQ(DownloadRegions(dst, {&region, 1}, pixels.size()), reversed);
}

// Transit returns whether it queued a barrier. A read following a read in the same layout needs
// none, even when it comes from another shader stage.
TEST_F(RuntimeImageTest, TransitQueuesOnlyWhatChanges) {
    Image* image = MakeImage(ColorInfo(4, 4));
    const auto layout = vk::ImageLayout::eShaderReadOnlyOptimal;
    const auto stage = vk::PipelineStageFlagBits2::eFragmentShader;
    const auto read = vk::AccessFlagBits2::eShaderRead;
    EXPECT_TRUE(runtime->Transit(image, layout, stage, read));
    EXPECT_FALSE(runtime->Transit(image, layout, vk::PipelineStageFlagBits2::eComputeShader, read));
    runtime->ClearImage(image, {0, 0, 1, 1}, vk::ClearValue{});
    // After a write even the same layout and access need a barrier.
    EXPECT_TRUE(runtime->Transit(image, vk::ImageLayout::eTransferDstOptimal, CopyStage,
                                 TransferWrite));
    // Records the barrier queued by the last Transit, so the test does not end with it pending.
    runtime->FlushBarriers();
}

TEST_F(RuntimeImageTest, TransfersFlushOnlyOnConflicts) {
    const ImageInfo info = ColorInfo(8, 8);
    Image* image = MakeImage(info);
    const u64 bytes = LevelBytes(info, 0, 1);
    Buffer* first = Upload(Pattern(bytes));
    Buffer* second = Upload(Pattern(bytes));
    const auto region = Region(info, 0, 0, 1, 0);
    runtime->UploadImage(image, first, {&region, 1});
    runtime->UploadImage(image, second, {&region, 1});
    // The second upload flushed (the first wrote the image): the first
    // buffer's read is no longer pending.
    EXPECT_FALSE(runtime->IsBufferAccessed(first, 0, 4, true));
    EXPECT_TRUE(runtime->IsBufferAccessed(second, 0, 4, true));

    // Room for two results of 256 bytes each, so that two downloads can write the same buffer
    // without overlapping.
    Buffer* readback = MakeBuffer(2 * bytes, MemoryType::HostCached);
    runtime->DownloadImage(image, readback, {&region, 1});
    auto disjoint = region;
    disjoint.bufferOffset = bytes;
    runtime->DownloadImage(image, readback, {&disjoint, 1});
    EXPECT_TRUE(runtime->IsBufferAccessed(readback, 0, 4, false)) << "disjoint: no flush";
    // Writes bytes 0 to 255 a second time, which conflicts with the first download. The check
    // looks at the other half: its pending write is gone only if everything was flushed.
    runtime->DownloadImage(image, readback, {&region, 1});
    EXPECT_FALSE(runtime->IsBufferAccessed(readback, bytes, 4, false)) << "overlap: flush";

    // Writing the readback back in reads what the download wrote.
    runtime->UploadImage(image, readback, {&region, 1});
    // Asks with false, so the read the upload has just added does not count and only a write still
    // pending would.
    EXPECT_FALSE(runtime->IsBufferAccessed(readback, 0, 4, false));
    const auto pixels = FinishAndRead(*readback);
    EXPECT_EQ(std::vector<u8>(pixels.begin(), pixels.begin() + bytes), Pattern(bytes));
}

TEST_F(RuntimeImageTest, BarrierBatchLargerThanOneDeferredCommandIsSplit) {
    // Per-layer tracking of 2048 layers: one barrier per layer when the
    // whole image moves, more than one record chunk carries (1354).
    constexpr u32 Layers = 2048;
    // With at most 1354 barriers to a chunk, 2048 need at least two. The 1x1 layers keep the whole
    // image at 8192 bytes.
    const ImageInfo info = ColorInfo(1, 1, 1, Layers);
    Image* image = MakeImage(info);
    const vk::ClearValue white{vk::ClearColorValue{std::array{1.0f, 1.0f, 1.0f, 1.0f}}};
    // Clearing the halves separately touches parts of the image, which is what brings in the
    // per-layer tracking that the full download then has to move.
    runtime->ClearImage(image, {0, 0, 1, Layers / 2}, white);
    runtime->ClearImage(image, {0, Layers / 2, 1, Layers / 2}, white);
    // The chunk limit applies to deferred recording only; in direct mode the test would pass
    // without any split.
    ASSERT_FALSE(scheduler->IsRecordingDirect());
    const auto all = Region(info, 0, 0, Layers, 0);
    EXPECT_EQ(DownloadRegions(image, {&all, 1}, Layers * Rgba8Bytes),
              std::vector<u8>(Layers * Rgba8Bytes, 0xff));
}

// Each sample count has one backing. Switching back must return the same pointer, so the second
// backing must neither move nor replace the first.
TEST_F(RuntimeImageTest, BackingSamplesAreCreatedOnceAndReused) {
    ImageInfo info = ColorInfo(8, 8);
    info.samples = 4;
    Image* image = MakeImage(info);
    auto* const first = image->backing;
    runtime->SetBackingSamples(image, 4, false);
    EXPECT_EQ(image->backing, first);
    runtime->SetBackingSamples(image, 1, false);
    auto* const single = image->backing;
    EXPECT_NE(single, first);
    EXPECT_EQ(single->image.CreateInfo().samples, vk::SampleCountFlagBits::e1);
    // The new backing starts in the undefined layout: nothing has been copied into it or moved it
    // to another layout yet.
    EXPECT_EQ(single->state.layout, vk::ImageLayout::eUndefined);
    runtime->SetBackingSamples(image, 4, false);
    EXPECT_EQ(image->backing, first);
    runtime->SetBackingSamples(image, 1, false);
    EXPECT_EQ(image->backing, single);
    EXPECT_EQ(image->backing_images.size(), 2u);
}

struct LayerCase {
    AmdGpu::ImageType src_type;
    u32 src_layers;
    AmdGpu::ImageType dst_type;
    u32 dst_layers;
    u32 depth;
    Vulkan::CopyLayers expected;
};

TEST(SanitizeCopyLayers, CoercesLayersThatDoNotFit) {
    using AmdGpu::ImageType;
    // Between images that are not 3D but of one type, both sides take the smaller count: 6 and 4
    // give 4. With a volume on one side, its count is 1 and the other side's is tied to the depth:
    // 6 layers into depth 4 give 4, and depth 8 gives 8 even where the image has 3 layers. Two
    // volumes give 1 and 1, whatever their layer fields say. The 1D to 2D pair keeps 3 and 5.
    const LayerCase cases[] = {
        {ImageType::Color2D, 6, ImageType::Color2D, 4, 1, {4, 4}},
        {ImageType::Color2D, 6, ImageType::Color3D, 1, 4, {4, 1}},
        {ImageType::Color3D, 1, ImageType::Color2D, 3, 8, {1, 8}},
        {ImageType::Color3D, 2, ImageType::Color3D, 2, 4, {1, 1}},
        {ImageType::Color1D, 3, ImageType::Color2D, 5, 1, {3, 5}},
    };
    for (const auto& c : cases) {
        ImageInfo src{};
        src.type = c.src_type;
        src.layers = c.src_layers;
        ImageInfo dst{};
        dst.type = c.dst_type;
        dst.layers = c.dst_layers;
        const auto layers = Vulkan::SanitizeCopyLayers(src, dst, c.depth);
        EXPECT_EQ(layers.src, c.expected.src);
        EXPECT_EQ(layers.dst, c.expected.dst);
    }
}

} // namespace
