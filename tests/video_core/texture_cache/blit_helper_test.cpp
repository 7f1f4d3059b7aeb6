// The blit helper on lavapipe under validation, and the runtime's multisample
// paths built on it. Multisampled results are read back sample by sample
// through a compute pass and compared with a CPU reference; the commands the
// runtime records are counted where they reach the command buffer.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/ms_fill_comp.h"
#include "video_core/texture_cache/ms_readback_comp.h"

namespace {

using namespace ZyrnTest;
using VideoCore::Image;
using VideoCore::ImageInfo;
using Texel = std::array<float, 4>;

constexpr auto FragmentShader = vk::PipelineStageFlagBits2::eFragmentShader;
constexpr auto ComputeShader = vk::PipelineStageFlagBits2::eComputeShader;
constexpr auto ShaderRead = vk::AccessFlagBits2::eShaderRead;
constexpr auto ShaderReadOnly = vk::ImageLayout::eShaderReadOnlyOptimal;
constexpr auto ColorAttachment = vk::ImageLayout::eColorAttachmentOptimal;
constexpr auto ColorOutput = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
// PrepareCopy puts colour targets in this access together with ColorOutput and ColorAttachment,
// and BackingSwitchCarriesEveryLayer expects the same three to be tracked after a switch.
constexpr auto ColorReadWrite =
    vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;

ImageInfo Info(vk::Format format, u32 width, u32 height, u32 samples = 1, u32 layers = 1) {
    ImageInfo info = ColorInfo(width, height, 1, layers, format);
    info.samples = samples;
    return info;
}

ImageInfo DepthInfo(u32 width, u32 height, u32 samples) {
    ImageInfo info = Info(vk::Format::eD32Sfloat, width, height, samples);
    // CopyAspectOf and ReadSamples choose the depth aspect by this flag, not by the format, so a
    // depth image without it would be viewed and copied as colour.
    info.properties.depth = 1;
    return info;
}

// The bytes ms_fill.comp writes to sample `s` of pixel (x, y).
std::array<u8, 4> FillBytes(u32 x, u32 y, u32 s) {
    // Pixel (1, 2), sample 3 gives 16 + 9 = 25, 32 + 15 = 47, 40 + 150 = 190 and 255 - 90 = 165.
    // The samples of one pixel all differ, so an average or a wrong sample index shows up in the
    // comparison. With coordinates up to 7 and four samples no channel wraps past 255.
    return {static_cast<u8>(16 * x + 3 * s), static_cast<u8>(16 * y + 5 * s),
            static_cast<u8>(40 + 50 * s), static_cast<u8>(255 - 30 * s)};
}

// Texel `i` of a channel image: four depths, exact in binary, sample s of
// a reinterpreted depth image takes channel s.
Texel ChannelTexel(u32 i) {
    // Texel 5 is {0.078125, 0.26953125, 0.9609375, 0.5}. The images built here have at most 64
    // texels, which keeps every channel within 0 to 1 and so usable as a depth; from i = 129 the
    // third channel would turn negative.
    return {static_cast<float>(i % 64) / 64.0f, 0.25f + static_cast<float>(i) / 256.0f,
            1.0f - static_cast<float>(i) / 128.0f, static_cast<float>(i % 3) / 4.0f};
}

// `depths` holds `samples` depths per pixel of a reinterpretation of a
// channel image.
void ExpectChannelDepths(const std::vector<float>& depths, u32 pixels, u32 samples) {
    // Guards the indexing below. A failure returns from this helper only, and the calling test
    // carries on. The values are then compared exactly, without a tolerance.
    ASSERT_EQ(depths.size(), pixels * samples);
    for (u32 p = 0; p < pixels; ++p) {
        for (u32 s = 0; s < samples; ++s) {
            EXPECT_EQ(depths[p * samples + s], ChannelTexel(p)[s])
                << "pixel " << p << " sample " << s;
        }
    }
}

// The RGBA8 bytes a read-back UNORM texel stands for.
std::array<u8, 4> Bytes(const Texel& texel) {
    std::array<u8, 4> bytes;
    for (std::size_t i = 0; i < 4; ++i) {
        // Rounds instead of truncating, because a byte divided by 255 and multiplied back can land
        // just under the whole number: 24.99999 must give 25, not 24.
        bytes[i] = static_cast<u8>(std::lround(texel[i] * 255.0f));
    }
    return bytes;
}

// `index` counts texels, not bytes: index 3 reads bytes 12 to 15.
std::array<u8, 4> BytesAt(const std::vector<u8>& pixels, u64 index) {
    return {pixels[index * 4], pixels[index * 4 + 1], pixels[index * 4 + 2], pixels[index * 4 + 3]};
}

// Counts the barrier and draw commands that reach a command buffer while it
// lives.
class CommandCounter {
public:
    u32 Barriers() const {
        return barriers.Value();
    }
    u32 Draws() const {
        return draws.Value();
    }

private:
    // Counting starts when the counter is built, so the tests call Finish before making one, to
    // keep earlier uploads out, and again before reading it, so that the commands under test have
    // arrived.
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdPipelineBarrier2> barriers;
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdDraw> draws;
};

// A compute pipeline whose descriptors are pushed: binding i has type i.
class ComputePass {
public:
    ComputePass(vk::Device device, std::span<const u32> code,
                std::initializer_list<vk::DescriptorType> types) {
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        for (const vk::DescriptorType type : types) {
            // The binding number is taken from the size before the push, so the first type gets
            // binding 0 and the second binding 1. The order of `types` must therefore match the
            // bindings declared in the shader.
            bindings.push_back({static_cast<u32>(bindings.size()), type, 1,
                                vk::ShaderStageFlagBits::eCompute});
        }
        // Vulkan accepts pushDescriptorSetKHR only for a set layout created with this flag. In
        // return no descriptor pool or set has to outlive the recorded commands.
        auto set = device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
        EXPECT_EQ(set.result, vk::Result::eSuccess);
        set_layout = std::move(set.value);
        auto layout_result = device.createPipelineLayoutUnique({{}, *set_layout});
        EXPECT_EQ(layout_result.result, vk::Result::eSuccess);
        layout = std::move(layout_result.value);
        // The size is in bytes although the code is a span of 32-bit words. The module is needed
        // only while the pipeline is created, so it stays a local and is destroyed when the
        // constructor ends.
        auto module = device.createShaderModuleUnique({{}, code.size_bytes(), code.data()});
        EXPECT_EQ(module.result, vk::Result::eSuccess);
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, *module.value, "main"}, *layout};
        auto created = device.createComputePipelineUnique(nullptr, info);
        EXPECT_EQ(created.result, vk::Result::eSuccess);
        pipeline = std::move(created.value);
    }

    // Runs one invocation per pixel of width x height.
    void Dispatch(vk::CommandBuffer cmdbuf, std::span<const vk::WriteDescriptorSet> writes,
                  u32 width, u32 height) const {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
        // Rounds up to whole groups of 8 x 8: an 8 x 4 image gives 1 x 1 groups, where plain
        // division would give zero rows and run nothing.
        cmdbuf.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    }

private:
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

// Puts the helper beside two compute passes that don't depend on it: `fill` writes a known value
// to each sample and `readback` copies samples out to a buffer. Tests bring images into the right
// layouts with the Prepare functions, call the helper or the runtime, then compare what
// ReadSamples, ReadPixels or ReadDepths returns.
class BlitHelperTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        const vk::Device device = GetInstance().GetDevice();
        // Built after the base set-up because it takes the fixture's scheduler. The descriptor
        // types given to the two passes below follow the binding order their Dispatch callers
        // write.
        helper.emplace(GetInstance(), *scheduler);
        readback.emplace(device, ms_readback_comp,
                         std::initializer_list{vk::DescriptorType::eSampledImage,
                                               vk::DescriptorType::eStorageBuffer});
        fill.emplace(device, ms_fill_comp,
                     std::initializer_list{vk::DescriptorType::eStorageImage});
    }
    void TearDown() override {
        // Waits for the GPU first, since recorded commands may still use the views, pipelines and
        // images destroyed below. The views go before the raw images they look at, and the base
        // tear-down comes last because everything here was made from its device.
        scheduler->Finish();
        for (const vk::ImageView view : views) {
            GetInstance().GetDevice().destroyImageView(view);
        }
        helper.reset();
        readback.reset();
        fill.reset();
        raw_images.clear();
        RuntimeTest::TearDown();
    }

    // A view of level 0, `layer`, that lives as long as the test.
    vk::ImageView View(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                       u32 layer = 0) {
        const vk::ImageViewCreateInfo info{{}, image, vk::ImageViewType::e2D, format, {},
                                           vk::ImageSubresourceRange{aspect, 0, 1, layer, 1}};
        const auto [result, view] = GetInstance().GetDevice().createImageView(info);
        EXPECT_EQ(result, vk::Result::eSuccess);
        // createImageView returns a plain handle that nothing frees by itself, so it is kept in
        // `views` for TearDown; the caller gets a copy and must not destroy it.
        return views.emplace_back(view);
    }

    // An RGBA8 colour image of `samples` samples filled by ms_fill.comp,
    // left readable by fragment shaders in SHADER_READ_ONLY_OPTIMAL.
    vk::Image FilledMsImage(u32 width, u32 height, u32 samples) {
        constexpr auto format = vk::Format::eR8G8B8A8Unorm;
        // Storage lets the compute pass write individual samples, and sampled lets the helper read
        // the result. Multisampled storage images are optional in Vulkan, hence the query of the
        // supported counts below.
        constexpr auto usage = vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eSampled;
        const auto [result, properties] =
            GetInstance().GetPhysicalDevice().getImageFormatProperties(
                format, vk::ImageType::e2D, vk::ImageTiling::eOptimal, usage, {});
        EXPECT_EQ(result, vk::Result::eSuccess);
        // The sample count bits have the same values as the counts they name, so 4 becomes e4.
        // This holds for powers of two only.
        const auto count = static_cast<vk::SampleCountFlagBits>(samples);
        EXPECT_TRUE(properties.sampleCounts & count) << "no multisampled storage images";
        // Held by the fixture and not by the runtime, so the runtime doesn't track its layout.
        // That is why both transitions are written by hand below and why callers pass no source to
        // PrepareCopy.
        auto& raw = raw_images.emplace_back(std::make_unique<VideoCore::UniqueImage>(
            GetInstance().GetDevice(), GetInstance().GetAllocator()));
        raw->Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, format, {width, height, 1}, 1, 1,
                                        count, vk::ImageTiling::eOptimal, usage});
        const vk::Image image = raw->Handle();
        const vk::ImageView view = View(image, format, vk::ImageAspectFlagBits::eColor);
        // Captures copies of the handles and sizes, so the lambda doesn't depend on this
        // function's locals however late it runs.
        scheduler->Record([this, image, view, width, height](vk::CommandBuffer cmdbuf) {
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // A new image has no earlier work to wait for, and starting from eUndefined lets its
            // old contents be dropped, which is harmless because the fill pass then writes the
            // image. Storage writes need the general layout.
            const vk::ImageMemoryBarrier2 to_general{
                vk::PipelineStageFlagBits2::eNone, {}, ComputeShader,
                vk::AccessFlagBits2::eShaderWrite, vk::ImageLayout::eUndefined,
                vk::ImageLayout::eGeneral, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                image, range};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &to_general});
            const vk::DescriptorImageInfo target{nullptr, view, vk::ImageLayout::eGeneral};
            const vk::WriteDescriptorSet write{nullptr, 0, 0, 1, vk::DescriptorType::eStorageImage,
                                               &target};
            fill->Dispatch(cmdbuf, {&write, 1}, width, height);
            // Makes the compute writes visible to fragment shader reads and moves the image to the
            // layout the helper's source is expected in.
            const vk::ImageMemoryBarrier2 to_read{
                ComputeShader, vk::AccessFlagBits2::eShaderWrite, FragmentShader, ShaderRead,
                vk::ImageLayout::eGeneral, ShaderReadOnly, VK_QUEUE_FAMILY_IGNORED,
                VK_QUEUE_FAMILY_IGNORED, image, range};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &to_read});
        });
        return image;
    }

    // Prepares `dst` (the runtime's image) as the helper's colour target and
    // `src` (if given) as its source.
    void PrepareCopy(Image* src, Image* dst) {
        // A null source stands for an image from FilledMsImage, which is already readable by
        // fragment shaders. The helper receives bare image handles, so the transitions must be
        // flushed before it is called.
        if (src != nullptr) {
            runtime->Transit(src, ShaderReadOnly, FragmentShader, ShaderRead);
        }
        runtime->Transit(dst, ColorAttachment, ColorOutput, ColorReadWrite);
        runtime->FlushBarriers();
    }

    // Prepares `depth` as the target of a reinterpretation of `color`.
    void PrepareDepth(Image* color, Image* depth) {
        runtime->Transit(color, ShaderReadOnly, FragmentShader, ShaderRead);
        // Depth can be written in either the early or the late fragment tests, and a shader that
        // outputs its own depth normally has it written in the late ones, so both stages are
        // named.
        runtime->Transit(depth, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                             vk::PipelineStageFlagBits2::eLateFragmentTests,
                         vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
        runtime->FlushBarriers();
    }

    // Every sample of level 0, `layer` of the image's current (multisampled)
    // backing, pixel-major, once the GPU has run everything recorded.
    std::vector<Texel> ReadSamples(Image* image, u32 layer = 0) {
        const ImageInfo& info = image->info;
        // Taken from the backing and not from info.samples, because the two differ after a backing
        // switch or when the device lacks the requested count. An 8 x 4 image with four samples
        // needs 8 * 4 * 4 * 16 = 2048 bytes.
        const u32 samples = static_cast<u32>(image->backing->image.CreateInfo().samples);
        const u64 size = u64{info.size.width} * info.size.height * samples * sizeof(Texel);
        Buffer* out = MakeBuffer(size, MemoryType::HostCached);
        // Changes the tracked state of the image, so a test that checks the layout left by an
        // earlier operation must do so before calling this.
        runtime->Transit(image, ShaderReadOnly, ComputeShader, ShaderRead);
        runtime->FlushBarriers();
        const vk::ImageAspectFlags aspect = info.properties.depth
                                                ? vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth}
                                                : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor};
        const vk::ImageView view =
            View(image->backing->image.Handle(), info.pixel_format, aspect, layer);
        scheduler->Record([this, view, buffer = out->Handle(), size, width = info.size.width,
                           height = info.size.height](vk::CommandBuffer cmdbuf) {
            const vk::DescriptorImageInfo source{nullptr, view, ShaderReadOnly};
            const vk::DescriptorBufferInfo texels{buffer, 0, size};
            const std::array writes{
                vk::WriteDescriptorSet{nullptr, 0, 0, 1, vk::DescriptorType::eSampledImage, &source},
                vk::WriteDescriptorSet{nullptr, 1, 0, 1, vk::DescriptorType::eStorageBuffer,
                                       nullptr, &texels}};
            readback->Dispatch(cmdbuf, writes, width, height);
            // Waiting for the GPU to finish doesn't by itself make shader writes visible to the
            // CPU; this dependency on the host stage does.
            const vk::MemoryBarrier2 to_host{ComputeShader, vk::AccessFlagBits2::eShaderWrite,
                                             vk::PipelineStageFlagBits2::eHost,
                                             vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        });
        scheduler->Finish();
        // Cached host memory may be non-coherent, so stale cache lines are dropped after the wait
        // and before the copy below. The result holds sample s of pixel p at p * samples + s.
        out->Invalidate(0, size);
        std::vector<Texel> result(size / sizeof(Texel));
        std::memcpy(result.data(), out->MappedData().data(), size);
        return result;
    }

    // Level 0, `layer` of a single-sampled colour image, as bytes.
    std::vector<u8> ReadPixels(Image* image, u32 layer = 0) {
        const ImageInfo& info = image->info;
        // Assumes four bytes per texel, which fits RGBA8 and D32 float, the formats read here. A
        // 16-byte format such as that of ChannelImage would need a larger buffer.
        const u64 size = u64{info.size.width} * info.size.height * 4;
        const vk::BufferImageCopy region{0, 0, 0, {CopyAspectOf(*image), 0, layer, 1}, {},
                                         {info.size.width, info.size.height, 1}};
        Buffer* out = MakeBuffer(size, MemoryType::HostCached);
        runtime->DownloadImage(image, out, {&region, 1});
        return FinishAndRead(*out);
    }

    static vk::ImageAspectFlags CopyAspectOf(const Image& image) {
        return image.info.properties.depth ? vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth}
                                    : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor};
    }

    // An RGBA32F image whose texels are ChannelTexel.
    Image* ChannelImage(u32 width, u32 height) {
        Image* image = MakeImage(Info(vk::Format::eR32G32B32A32Sfloat, width, height));
        // Texels are laid out row by row, so texel i is pixel y * width + x, the same index
        // ExpectChannelDepths uses to look up its reference value.
        std::vector<u8> bytes(width * height * sizeof(Texel));
        for (u32 i = 0; i < width * height; ++i) {
            const Texel texel = ChannelTexel(i);
            std::memcpy(bytes.data() + i * sizeof(Texel), texel.data(), sizeof(Texel));
        }
        Fill(image, bytes);
        return image;
    }

    // The depth of every sample of a depth image's current backing, whatever its count.
    std::vector<float> ReadDepths(Image* depth) {
        std::vector<float> depths;
        // Vulkan copies only single-sampled images to a buffer, so this case goes through
        // ReadPixels and its four bytes per texel are taken as one float. Multisampled backings go
        // through the compute pass, where the depth arrives in the first component.
        if (depth->backing->image.CreateInfo().samples == vk::SampleCountFlagBits::e1) {
            const std::vector<u8> bytes = ReadPixels(depth);
            depths.resize(bytes.size() / sizeof(float));
            std::memcpy(depths.data(), bytes.data(), bytes.size());
            return depths;
        }
        for (const Texel& sample : ReadSamples(depth)) {
            depths.push_back(sample[0]);
        }
        return depths;
    }

    // Uploads `bytes` into level 0 of every layer of a single-sampled image.
    void Fill(Image* image, const std::vector<u8>& bytes) {
        const ImageInfo& info = image->info;
        // One region covers all the layers, and the zero row length and image height mean tightly
        // packed data, so `bytes` must hold the layers one after another without gaps.
        const vk::BufferImageCopy region{0, 0, 0, {CopyAspectOf(*image), 0, 0, info.layers}, {},
                                         {info.size.width, info.size.height, 1}};
        runtime->UploadImage(image, Upload(bytes), {&region, 1});
    }

    // Optional because the helper and both passes need a device, which exists only once SetUp
    // runs; TearDown empties them while that device is still there.
    std::optional<VideoCore::BlitHelper> helper;
    std::optional<ComputePass> readback;
    std::optional<ComputePass> fill;
    std::vector<vk::ImageView> views;
    std::vector<std::unique_ptr<VideoCore::UniqueImage>> raw_images;
};

TEST_F(BlitHelperTest, SingleSampledSourceCoversEverySample) {
    constexpr u32 W = 8, H = 4;
    Image* src = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H));
    Image* dst = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H, 4));
    const std::vector<u8> pixels = Pattern(W * H * 4);
    Fill(src, pixels);
    PrepareCopy(src, dst);
    // The flag after the format tells whether the source is multisampled; here it is false, and
    // the 4 is the destination's count. Each pixel of the source must then appear in all four
    // samples of the destination.
    helper->CopyBetweenMsImages(W, H, 4, vk::Format::eR8G8B8A8Unorm, false,
                                src->backing->image.Handle(), dst->backing->image.Handle());
    const std::vector<Texel> samples = ReadSamples(dst);
    ASSERT_EQ(samples.size(), W * H * 4);
    for (u32 p = 0; p < W * H; ++p) {
        for (u32 s = 0; s < 4; ++s) {
            EXPECT_EQ(Bytes(samples[p * 4 + s]), BytesAt(pixels, p))
                << "pixel " << p << " sample " << s;
        }
    }
}

TEST_F(BlitHelperTest, MultisampledSourceGivesSampleZeroOrSampleToSample) {
    constexpr u32 W = 8, H = 8;
    const vk::Image source = FilledMsImage(W, H, 4);

    // Into one sample: sample 0, not an average of the differing samples.
    Image* single = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H));
    PrepareCopy(nullptr, single);
    helper->CopyBetweenMsImages(W, H, 1, vk::Format::eR8G8B8A8Unorm, true, source,
                                single->backing->image.Handle());
    // Built row by row to match the tightly packed order ReadPixels returns.
    std::vector<u8> expected;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            const auto bytes = FillBytes(x, y, 0);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(ReadPixels(single), expected);

    // Between equal counts: sample i to sample i.
    Image* multi = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H, 4));
    PrepareCopy(nullptr, multi);
    helper->CopyBetweenMsImages(W, H, 4, vk::Format::eR8G8B8A8Unorm, true, source,
                                multi->backing->image.Handle());
    const std::vector<Texel> samples = ReadSamples(multi);
    ASSERT_EQ(samples.size(), W * H * 4);
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            for (u32 s = 0; s < 4; ++s) {
                // Pixel (1, 2), sample 3 is found at (2 * 8 + 1) * 4 + 3 = 71. Comparing each
                // sample with its own reference also catches samples that arrive in the wrong
                // order.
                EXPECT_EQ(Bytes(samples[(y * W + x) * 4 + s]), FillBytes(x, y, s))
                    << x << "," << y << " sample " << s;
            }
        }
    }
    // One pipeline per destination sample count for a multisampled source.
    EXPECT_EQ(helper->NumCopyPipelines(), 2u);
}

TEST_F(BlitHelperTest, ColourChannelsBecomeSampleDepths) {
    constexpr u32 W = 8, H = 4;
    Image* color = ChannelImage(W, H);
    Image* depth = MakeImage(DepthInfo(W, H, 4));
    PrepareDepth(color, depth);
    helper->ReinterpretColorAsMsDepth(W, H, 4, vk::Format::eR32G32B32A32Sfloat,
                                      vk::Format::eD32Sfloat, color->backing->image.Handle(),
                                      depth->backing->image.Handle());
    // Pixel 5 must end up with depths 0.078125, 0.26953125, 0.9609375 and 0.5 in samples 0 to 3,
    // one from each channel.
    ExpectChannelDepths(ReadDepths(depth), W * H, 4);
    EXPECT_EQ(helper->NumDepthPipelines(), 1u);
}

// Both operations leave no rendering scope open (a transfer command after
// them would fail validation inside one) and every dynamic state dirty; a
// pipeline is made once per key.
TEST_F(BlitHelperTest, PipelinesPerKeyAndStateLeftBehind) {
    constexpr u32 W = 4, H = 4;
    Buffer* scratch = MakeBuffer(256);
    const auto transfer_after = [&] {
        scheduler->Record([buffer = scratch->Handle()](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(buffer, 0, 256, 0);
        });
    };
    Vulkan::DynamicState& dynamic = scheduler->CurrentDynamicState();
    const auto copy = [&](vk::Format format) {
        Image* src = MakeImage(Info(format, W, H));
        Image* dst = MakeImage(Info(format, W, H, 4));
        PrepareCopy(src, dst);
        // Cleared just before the call, so the bits found afterwards were set by the helper and
        // not left over from earlier work.
        dynamic.dirty = 0;
        helper->CopyBetweenMsImages(W, H, 4, format, false, src->backing->image.Handle(),
                                    dst->backing->image.Handle());
        EXPECT_EQ(dynamic.dirty, Vulkan::DynamicState::AllDirty);
        transfer_after();
    };
    // New images are made on each call, so the repeat with the same format shows that the pipeline
    // key doesn't include the images. Only the change of format adds a second pipeline.
    copy(vk::Format::eR8G8B8A8Unorm);
    copy(vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(helper->NumCopyPipelines(), 1u);
    copy(vk::Format::eR16G16B16A16Sfloat);
    EXPECT_EQ(helper->NumCopyPipelines(), 2u);

    // Never filled, since this part looks only at the pipeline count and the state left behind,
    // not at the depths.
    Image* color = MakeImage(Info(vk::Format::eR32G32B32A32Sfloat, W, H));
    Image* depth = MakeImage(DepthInfo(W, H, 4));
    for (int i = 0; i < 2; ++i) {
        PrepareDepth(color, depth);
        dynamic.dirty = 0;
        helper->ReinterpretColorAsMsDepth(W, H, 4, vk::Format::eR32G32B32A32Sfloat,
                                          vk::Format::eD32Sfloat, color->backing->image.Handle(),
                                          depth->backing->image.Handle());
        EXPECT_EQ(dynamic.dirty, Vulkan::DynamicState::AllDirty);
        transfer_after();
    }
    EXPECT_EQ(helper->NumDepthPipelines(), 1u);
    scheduler->Finish();
}

TEST_F(BlitHelperTest, BackingSwitchCarriesEveryLayer) {
    constexpr u32 W = 8, H = 8, Layers = 2;
    Image* image = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H, 1, Layers));
    const std::vector<u8> pixels = Pattern(W * H * 4 * Layers);
    Fill(image, pixels);
    auto* const first = image->backing;
    // Gets the upload's own commands out of the way before the counter starts.
    scheduler->Finish();
    {
        const CommandCounter counter;
        runtime->SetBackingSamples(image, 4, true);
        // Must stay inside the scope: the commands have to reach the command buffer while the
        // counter lives.
        scheduler->Finish();
        EXPECT_EQ(counter.Barriers(), 1u);
        EXPECT_EQ(counter.Draws(), Layers) << "one draw per layer";
    }
    ASSERT_NE(image->backing, first);
    // Checked ahead of ReadSamples, which moves the backing to a shader-read layout.
    EXPECT_EQ(image->backing->state.layout, ColorAttachment);
    EXPECT_EQ(image->backing->state.stage, ColorOutput);
    EXPECT_EQ(image->backing->state.access, ColorReadWrite);
    for (u32 layer = 0; layer < Layers; ++layer) {
        const std::vector<Texel> samples = ReadSamples(image, layer);
        for (u32 p = 0; p < W * H; ++p) {
            for (u32 s = 0; s < 4; ++s) {
                // The upload packs the layers back to back, so layer 1, pixel 5 is texel 1 * 64 +
                // 5 = 69, at bytes 276 to 279.
                ASSERT_EQ(Bytes(samples[p * 4 + s]), BytesAt(pixels, layer * W * H + p))
                    << "layer " << layer << " pixel " << p;
            }
        }
    }
    // And back: the first backing again, holding sample 0 of each layer.
    runtime->SetBackingSamples(image, 1, true);
    EXPECT_EQ(image->backing, first);
    // Going back to one sample reuses the original backing, and the four-sample one stays in the
    // list, so there are two and not three.
    EXPECT_EQ(image->backing_images.size(), 2u);
    // 8 * 8 * 4 = 256 bytes, so layer 1 is compared with bytes 256 to 511 of the upload.
    const u64 layer_bytes = W * H * 4;
    for (u32 layer = 0; layer < Layers; ++layer) {
        EXPECT_EQ(ReadPixels(image, layer),
                  std::vector<u8>(pixels.begin() + layer * layer_bytes,
                                  pixels.begin() + (layer + 1) * layer_bytes));
    }
}

// Without the asked count the device gives a single-sampled backing with
// the image's levels: level 0 is carried each way, and every level moves to
// the tracked layout (validation checks the layouts at submission).
TEST_F(BlitHelperTest, SwitchToACountTheDeviceLacksCarriesLevelZero) {
    constexpr u32 W = 8, H = 8;
    // Three levels, of which only level 0 is filled and compared.
    Image* image = MakeImage(ColorInfo(W, H, 3));
    const std::vector<u8> pixels = Pattern(W * H * 4);
    Fill(image, pixels);
    runtime->SetBackingSamples(image, 2, true);
    // Stops the test on a device that does offer two samples, where the rest wouldn't exercise the
    // fallback. The pixels read at the end have been through both switches.
    ASSERT_EQ(image->backing->image.CreateInfo().samples, vk::SampleCountFlagBits::e1);
    runtime->SetBackingSamples(image, 1, true);
    EXPECT_EQ(ReadPixels(image), pixels);
}

// A colour image used at another sample count is read at its own.
TEST_F(BlitHelperTest, ReinterpretationReadsTheSourceAtItsOwnCount) {
    constexpr u32 W = 4, H = 4;
    Image* color = ChannelImage(W, H);
    Image* depth = MakeImage(DepthInfo(W, H, 4));
    runtime->SetBackingSamples(color, 4, true);
    runtime->CopyColorAndDepth(color, depth);
    // The copy itself must have switched the colour image back to its first backing; the test
    // makes no such call. The depths below then show that the values survived the trip through
    // four samples.
    EXPECT_EQ(color->backing, &color->backing_images.front());
    ExpectChannelDepths(ReadDepths(depth), W * H, 4);
}

TEST_F(BlitHelperTest, ColourIntoMultisampledDepthIsReinterpreted) {
    constexpr u32 W = 8, H = 4;
    Image* color = ChannelImage(W, H);
    Image* depth = MakeImage(DepthInfo(W, H, 4));
    color->flags = VideoCore::GpuModified;
    // A recognisable mark, compared after the copy to show that the runtime leaves the
    // destination's flags alone.
    depth->flags = 0x1;
    scheduler->Finish();
    {
        const CommandCounter counter;
        runtime->CopyColorAndDepth(color, depth);
        scheduler->Finish();
        EXPECT_EQ(counter.Barriers(), 1u) << "both transitions in one barrier";
        EXPECT_EQ(counter.Draws(), 1u);
    }
    EXPECT_EQ(depth->flags, 0x1u) << "the callers mark the destination";
    ExpectChannelDepths(ReadDepths(depth), W * H, 4);
}

// A depth image asked for a count the device lacks has fewer samples; the
// draw renders at the count it has, each sample taking its own channel.
TEST_F(BlitHelperTest, UnsupportedSampleCountRendersAtTheBackingCount) {
    constexpr u32 W = 4, H = 4;
    Image* color = ChannelImage(W, H);
    Image* depth = MakeImage(DepthInfo(W, H, 2));
    runtime->CopyColorAndDepth(color, depth);
    // The count comes from the backing because the device decides it. If that is one sample,
    // ReadDepths takes its single-sampled path and only channel 0 is compared.
    const auto actual = static_cast<u32>(depth->backing->image.CreateInfo().samples);
    ExpectChannelDepths(ReadDepths(depth), W * H, actual);
}

TEST_F(BlitHelperTest, UnsupportedColourAndDepthPairsOnlyWarn) {
    constexpr u32 W = 4, H = 4;
    Image* color = MakeImage(Info(vk::Format::eR32G32B32A32Sfloat, W, H));
    Image* ms_color = MakeImage(Info(vk::Format::eR32G32B32A32Sfloat, W, H, 4));
    Image* ms_depth = MakeImage(DepthInfo(W, H, 4));
    ms_color->flags = 0x1;
    scheduler->Finish();
    const struct {
        Image* src;
        // The first pair has no depth image at all, and the second has a source that is itself
        // multisampled. Both must be refused without recording a barrier or a draw.
        Image* dst;
    } pairs[] = {{color, ms_color}, {ms_color, ms_depth}};
    for (const auto& pair : pairs) {
        std::string log;
        {
            const CommandCounter counter;
            const StderrCapture capture;
            runtime->CopyColorAndDepth(pair.src, pair.dst);
            // Submits while stderr is still captured, so validation messages raised by the
            // submission land in `log` as well.
            scheduler->Finish();
            EXPECT_EQ(counter.Barriers() + counter.Draws(), 0u);
            log = capture.Text();
        }
        EXPECT_NE(log.find("Unimplemented depth overlap copy"), std::string::npos) << log;
        EXPECT_FALSE(HasValidationError(log)) << log;
    }
    EXPECT_EQ(ms_color->flags, 0x1u) << "the destination keeps its marks";
}

// Sample copies and the reinterpretation, recorded through the runtime; run
// in a child under synchronisation validation.
class BlitHelperChild : public BlitHelperTest {};

TEST_F(BlitHelperChild, MultisampleWorkload) {
    ZYRN_CHILD_ONLY();
    constexpr u32 W = 8, H = 8;
    Image* image = MakeImage(Info(vk::Format::eR8G8B8A8Unorm, W, H));
    Fill(image, Pattern(W * H * 4));
    runtime->SetBackingSamples(image, 4, true);
    // Writes to the four-sample backing between the two switches, so the switch back has to wait
    // for this clear as well as for the earlier draw.
    runtime->ClearImage(image, {0, 0, 1, 1}, vk::ClearValue{});
    runtime->SetBackingSamples(image, 1, true);
    Image* color = ChannelImage(W, H);
    Image* depth = MakeImage(DepthInfo(W, H, 4));
    runtime->CopyColorAndDepth(color, depth);
    // Repeats the copy so that the same depth image is written twice in a row, which is a hazard
    // unless the second write waits for the first.
    runtime->CopyColorAndDepth(color, depth);
    // The values are dropped; the two reads are here to add the compute and transfer accesses that
    // follow the draws to the checked workload.
    ReadSamples(depth);
    ReadPixels(image);
}

// A plain TEST without the fixture, so this process sets up no device for it. The validation
// setting is passed in the child's environment, where the layer picks it up when the child creates
// its instance.
TEST(BlitHelperSyncValidation, MultisampleWorkloadHasNoHazard) {
    const auto child =
        RunTestInChild("BlitHelperChild.MultisampleWorkload",
                       {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    // The exit code covers failed expectations in the child, while hazards are looked for
    // separately in its output, since a validation message alone needn't change the exit code.
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_EQ(child.output.find("SYNC-HAZARD"), std::string::npos) << child.output;
}

} // namespace
