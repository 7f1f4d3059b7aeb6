// Scene targets on lavapipe under synchronisation validation: which images
// get proxies and at what size, the proxies' states through every access,
// and the copies between proxy and native image, read back against a CPU
// model of point sampling (texel floor((x + 0.5) * source / destination),
// clamped) and watched through the dispatcher.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_draw_spy.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace ZyrnTest {
namespace vk_scene_resolution_test {

using Vulkan::SceneTargets;
using VideoCore::Image;
using VideoCore::ImageInfo;

// Short names for the two copy layouts; the fixture helpers use them both for the tracked
// transition and for the recorded copy, and the two have to agree.
constexpr vk::ImageLayout TransferSrc = vk::ImageLayout::eTransferSrcOptimal;
constexpr vk::ImageLayout TransferDst = vk::ImageLayout::eTransferDstOptimal;
// Bit of the disabled-optimisations mask that takes proxies away from half-size targets; the
// eligibility table below shows that full-size targets keep theirs when it is set.
constexpr u64 HalfSizeBit = u64{1} << 50;

// Starts from the colour description of the same size and turns it into a depth one. The stencil
// property is set just for the two combined formats, so eD32Sfloat yields depth without stencil.
ImageInfo DepthInfo(u32 width, u32 height, vk::Format format, u32 levels = 1) {
    ImageInfo info = ColorInfo(width, height, levels, 1, format);
    info.properties.depth = 1;
    info.properties.stencil = format == vk::Format::eD32SfloatS8Uint ||
                              format == vk::Format::eD24UnormS8Uint;
    return info;
}

// The source texel a point-sampled rescale from `source` to `destination`
// texels reads for destination texel `x`.
u32 ModelTexel(u32 x, u32 source, u32 destination) {
    // Numerator and denominator are doubled so that the half-texel centre stays in integers: 4
    // texels onto 2 give x = 1 -> 3 * 4 / 4 = 3. The 64-bit product avoids overflow, and the clamp
    // matters just for an x at or past the destination size, since below it the quotient is
    // already under `source`.
    return std::min<u32>(static_cast<u32>((u64{2} * x + 1) * source / (u64{2} * destination)),
                         source - 1);
}

// An RGBA8 texel naming its own position.
u32 PositionWord(u32 x, u32 y) {
    // x takes the low 16 bits and y the high 16, as the shift binds tighter than the or: (3, 2)
    // gives 0x20003. x has to stay below 65536 or it would run into y.
    return x | y << 16;
}

// Rows are tightly packed, four bytes a texel, which is the layout LevelRegion describes to the
// copy commands. The byte offset is computed in 64 bits.
std::vector<u8> PositionPattern(u32 width, u32 height) {
    std::vector<u8> bytes(u64{width} * height * 4);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            PutWord(bytes, (u64{y} * width + x) * 4, PositionWord(x, y));
        }
    }
    return bytes;
}

// The first texel of `actual` (RGBA8 or 32-bit words, width x height) that
// differs from the rescale of the position pattern of source_width x
// source_height; empty when all match.
std::string RescaleMismatch(const std::vector<u8>& actual, u32 width, u32 height,
                            u32 source_width, u32 source_height) {
    // Walks row by row and stops at the first difference. Returning text rather than a bool lets a
    // test compare with "" and have the failing texel and both words printed.
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u32 word = 0;
            std::memcpy(&word, actual.data() + (u64{y} * width + x) * 4, 4);
            const u32 expected = PositionWord(ModelTexel(x, source_width, width),
                                              ModelTexel(y, source_height, height));
            if (word != expected) {
                return fmt::format("texel ({}, {}) holds {:#x}, the model {:#x}", x, y, word,
                                   expected);
            }
        }
    }
    return {};
}

vk::BufferImageCopy LevelRegion(u32 width, u32 height, u32 level = 0,
                                vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    // Buffer offset, row length and image height are 0, which in Vulkan means tightly packed rows
    // taken from the image extent. The region covers a single level and layer, so width and height
    // must be those of that level, not of level 0.
    return {0, 0, 0, {aspect, level, 0, 1}, {}, {width, height, 1}};
}

// Puts a SceneTargets on top of the runtime fixture, with the `slots` vector answering its image
// lookups. The tests read its internal maps and flags directly, so a change to how entries, recent
// slots or cached features are stored shows up here.
class SceneTargetsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        scene.emplace(GetInstance(), *scheduler, *runtime,
                      [this](Common::SlotId slot, u64 uid) -> Image* {
                          // An index past the vector or an empty slot answers null, so a lookup
                          // cannot reach outside the images the test placed.
                          if (slot.index >= slots.size() || slots[slot.index] == nullptr) {
                              return nullptr;
                          }
                          Image* image = slots[slot.index];
                          // A non-zero uid must match the image now in the slot, which is how a
                          // reused slot is told from the original; uid 0 accepts whatever image is
                          // there.
                          return uid == 0 || image->uid == uid ? image : nullptr;
                      });
        // Construction registers the object with the runtime. The state tests depend on that link,
        // because NativeUse reaches the proxies solely through Runtime::Transit.
        ASSERT_EQ(runtime->scene_targets, &*scene);
        // SetSize answers true when the raster size changes. 1280x720 is two thirds of 1920x1080,
        // so a full-size target gets a 1280x720 proxy and a 960x540 one a 640x360 proxy.
        ASSERT_TRUE(scene->SetSize({1280, 720}));
    }
    void TearDown() override {
        // The scene goes first, while the runtime it unregisters from still exists; the next line
        // checks that no pointer to it is left behind.
        scene.reset();
        EXPECT_EQ(runtime->scene_targets, nullptr);
        RuntimeTest::TearDown();
    }

    // The image in a slot of its own.
    Common::SlotId Place(const ImageInfo& info) {
        // Each call appends, so a slot index is the image's position in `slots` and images placed
        // in a row get rising indices. The HasVulkanImage check keeps a failed creation from
        // surfacing later as a puzzling mismatch.
        Image* image = MakeImage(info);
        EXPECT_TRUE(image->HasVulkanImage());
        slots.push_back(image);
        return {static_cast<u32>(slots.size() - 1)};
    }
    Image& At(Common::SlotId slot) {
        return *slots[slot.index];
    }
    const SceneTargets::Entry* Find(Common::SlotId slot, u32 level) {
        // Looks up without creating, unlike SceneTargets::Get, so a test can also assert that a
        // level has no proxy. Null means there is none.
        const auto found = scene->entries.find(SceneTargets::Key(At(slot).uid, level));
        return found == scene->entries.end() ? nullptr : found->second.get();
    }
    // A native access of the whole image, as Runtime::Transit tells it.
    void NativeUse(Common::SlotId slot, vk::AccessFlags2 access) {
        // Just the transfer-write bit makes this a write; other access goes out as a read in the
        // transfer source layout. The direction decides what becomes of the proxy: a read leaves
        // it in step, a write leaves it stale.
        const bool write = static_cast<bool>(access & vk::AccessFlagBits2::eTransferWrite);
        runtime->Transit(&At(slot), write ? TransferDst : TransferSrc,
                         vk::PipelineStageFlagBits2::eCopy, access);
        // Emits the batched transition now, so that it cannot mix with the barriers of the next
        // step a test observes.
        runtime->FlushBarriers();
    }
    // Marks the format as the device lacking blits, keeping only these features.
    void SetFeatures(vk::Format format, vk::FormatFeatureFlags features) {
        // Plants an answer in the feature cache and marks it known, which keeps the device from
        // being asked. The value indexes the array directly, so this works for formats numbered
        // below 256.
        const auto value = static_cast<u32>(format);
        scene->feature_cache[value] = static_cast<u32>(features);
        scene->feature_known[value] = true;
    }
    // Sampling and depth attachment without either blit feature: a depth format with these can be
    // copied between native image and proxy by a draw but not by a blit.
    static constexpr vk::FormatFeatureFlags DrawnOnly =
        vk::FormatFeatureFlagBits::eSampledImage | vk::FormatFeatureFlagBits::eDepthStencilAttachment;

    // The bytes of the proxy's level 0 once the GPU is done.
    std::vector<u8> ReadProxy(SceneTargets::Entry& entry, vk::ImageAspectFlags aspect,
                              u32 texel_bytes = 4) {
        // The proxy's own extent sizes the buffer, as it differs from the native image's.
        // `texel_bytes` is the size of the copied aspect, not of the whole format.
        const vk::Extent3D extent = entry.proxy.CreateInfo().extent;
        Buffer* readback =
            MakeBuffer(u64{extent.width} * extent.height * texel_bytes, MemoryType::HostCached);
        // Going through Transition keeps the tracked layout of the entry true to what the recorded
        // copy finds; a bare barrier here would leave later transitions starting from a wrong
        // layout.
        scene->Transition(entry, aspect, TransferSrc, vk::PipelineStageFlagBits2::eCopy,
                          vk::AccessFlagBits2::eTransferRead);
        const vk::BufferImageCopy region = LevelRegion(extent.width, extent.height, 0, aspect);
        scheduler->Record([image = entry.proxy.Handle(), buffer = readback->Handle(),
                           region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImageToBuffer(image, TransferSrc, buffer, region);
        });
        return FinishAndRead(*readback);
    }
    // Writes the bytes into the proxy's level 0.
    void WriteProxy(SceneTargets::Entry& entry, const std::vector<u8>& bytes) {
        // Changes the contents but not the current and dirty flags. For the bytes to be resolved
        // to the native image, the proxy must already be ahead, so call Attachment first.
        const vk::Extent3D extent = entry.proxy.CreateInfo().extent;
        scene->Transition(entry, vk::ImageAspectFlagBits::eColor, TransferDst,
                          vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite);
        const vk::BufferImageCopy region = LevelRegion(extent.width, extent.height);
        scheduler->Record([image = entry.proxy.Handle(), buffer = Upload(bytes)->Handle(),
                           region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBufferToImage(buffer, image, TransferDst, region);
        });
    }
    std::vector<u8> Download(Common::SlotId slot, const vk::BufferImageCopy& region, u64 size) {
        Buffer* readback = MakeBuffer(size, MemoryType::HostCached);
        runtime->DownloadImage(&At(slot), readback, {&region, 1});
        return FinishAndRead(*readback);
    }
    // The spy's capture of everything recorded so far.
    std::vector<std::string> Recorded(DrawSpy& spy) {
        // Finishing makes deferred recording reach the command buffer before the capture is taken.
        // Taking empties the capture, so a call whose result is ignored serves to drop the lines
        // of the setup before the step under test.
        scheduler->Finish();
        return spy.Take();
    }

    // Indexed by SlotId::index. A test may overwrite an element to imitate a slot being reused by
    // another image.
    std::vector<Image*> slots;
    // Optional, so that it can be built after the runtime in SetUp and destroyed before it in
    // TearDown.
    std::optional<SceneTargets> scene;
};

// --- Eligibility and proxy sizes ---

TEST_F(SceneTargetsTest, EligibilityAndProxySize) {
    using Size = Vulkan::SceneResolution::Size;
    // One row of the table. The defaults describe the usual 1280x720 raster with nothing disabled,
    // and a proxy_width of 0 skips the size check, as it does for the ineligible rows.
    struct Case {
        const char* what;
        std::function<Common::SlotId()> make;
        bool eligible;
        u32 level = 0;
        u32 proxy_width = 0; // 0: not asked
        u32 proxy_height = 0;
        Size raster{1280, 720};
        u64 disabled = 0;
    };
    // Returns a maker instead of a slot, so the image is created inside the loop, after the row's
    // raster size and disabled bits are in force. The arguments are captured by copy because the
    // maker outlives this call.
    const auto color = [this](u32 width, u32 height, u32 levels = 1, u32 layers = 1) {
        return [=, this] { return Place(ColorInfo(width, height, levels, layers)); };
    };
    // Vulkan gives 960 x 540 ten levels at most: the description claims more.
    const auto half_of_levels = [this](u32 levels) {
        // 960 halves nine times before it reaches 1, which gives the ten levels. The larger count
        // is written into the description after the image exists, so the real image stays valid
        // while the eligibility rule sees the claimed number.
        return [=, this] {
            const Common::SlotId slot = Place(ColorInfo(960, 540, 10));
            At(slot).info.levels = levels;
            return slot;
        };
    };
    // Sizes scale by raster over 1920x1080 and then shift by the level: 960x540 becomes 640x360,
    // level 3 of it 80x45, and level 12 is held at 1x1 instead of reaching 0. A raster width of
    // 1281 has no whole half, which rules out half-size targets. The step from 16 to 17 levels
    // matches the entry key, where level 16 would coincide with level 0 of the next uid.
    const Case cases[]{
        {"full size", color(1920, 1080), true, 0, 1280, 720},
        {"half size", color(960, 540), true, 0, 640, 360},
        {"half size at an odd raster width", color(960, 540), false, 0, 0, 0, {1281, 720}},
        {"half size with bit 50", color(960, 540), false, 0, 0, 0, {1280, 720}, HalfSizeBit},
        {"full size with bit 50", color(1920, 1080), true, 0, 1280, 720, {1280, 720},
         HalfSizeBit},
        {"half size, 16 levels, level 1", half_of_levels(16), true, 1, 320, 180},
        {"half size, 16 levels, level 3", half_of_levels(16), true, 3, 80, 45},
        {"half size, 16 levels, level 12", half_of_levels(16), true, 12, 1, 1},
        {"half size, 17 levels", half_of_levels(17), false},
        {"half-size depth of 2 levels",
         [this] { return Place(DepthInfo(960, 540, vk::Format::eD32Sfloat, 2)); }, false},
        {"full size, 2 levels", color(1920, 1080, 2), false},
        {"full size, 2 layers", color(1920, 1080, 1, 2), false},
        {"full size, 2 samples",
         [this] {
             // Changes the description alone; the Vulkan image behind it was created before this.
             const Common::SlotId slot = Place(ColorInfo(1920, 1080));
             At(slot).info.samples = 2;
             return slot;
         },
         false},
        {"block-compressed",
         [this] {
             ImageInfo info = ColorInfo(1920, 1080, 1, 1, vk::Format::eBc1RgbaUnormBlock);
             info.properties.block_compressed = 1;
             return Place(info);
         },
         false},
        // Lavapipe has no 2-sample images.
        {"a 4-sample backing",
         [this] {
             // Here the backing image carries the samples, so the row shows that eligibility looks
             // at the backing as well as at the description. The create info is checked to prove
             // that the switch took place.
             const Common::SlotId slot = Place(ColorInfo(1920, 1080));
             runtime->SetBackingSamples(&At(slot), 4, false);
             EXPECT_EQ(At(slot).backing->image.CreateInfo().samples,
                       vk::SampleCountFlagBits::e4);
             return slot;
         },
         false},
        {"1920 x 1081", color(1920, 1081), false},
        {"full-size depth", [this] { return Place(DepthInfo(1920, 1080, vk::Format::eD32Sfloat)); },
         true, 0, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is ignored because rows sharing a raster size answer false here.
        scene->SetSize(c.raster);
        // Has to be a named object: a temporary would be gone at the end of this statement, before
        // the row is checked.
        const DisabledOptimizations bits{c.disabled};
        const Common::SlotId slot = c.make();
        EXPECT_EQ(scene->Eligible(At(slot)), c.eligible);
        // EligibleScene is the narrower question: of the eligible targets, it accepts the
        // 1920-wide ones and refuses the half-size ones.
        EXPECT_EQ(scene->EligibleScene(At(slot)),
                  c.eligible && At(slot).info.size.width == 1920);
        if (c.proxy_width != 0) {
            // Width sits in the low 32 bits and height in the high 32, so 640x360 comes back as
            // 360 << 32 | 640.
            const u64 size = scene->ProxySize(At(slot), c.level);
            EXPECT_EQ(static_cast<u32>(size), c.proxy_width);
            EXPECT_EQ(static_cast<u32>(size >> 32), c.proxy_height);
        }
    }
}

// How a depth format is copied decides whether it is eligible. Each way of
// stencil runs in a child: stencil export (the device's), the extension
// hidden, and ZYRN_SCENE_STENCIL_BITS.
class SceneTargetsChild : public SceneTargetsTest {};

// Runs in the children started by DepthEligibilityFollowsTheWayOfStencil, since the way of stencil
// is chosen from the environment and the device extensions. It first proves that the child really
// got the intended way, then checks which depth formats that way can serve.
TEST_F(SceneTargetsChild, DepthEligibility) {
    ZYRN_CHILD_ONLY();
    const bool stencil_export = GetInstance().IsShaderStencilExportSupported();
    const bool bits = scene->stencil_bits;
    // The way the parent set up for this child.
    const char* expected_way = std::getenv("ZYRN_TEST_STENCIL_WAY");
    // An assertion rather than an expectation, because a null pointer must not reach the string
    // comparison that follows.
    ASSERT_NE(expected_way, nullptr);
    EXPECT_EQ(fmt::format("stencil export {} bits {}", stencil_export ? 1 : 0, bits ? 1 : 0),
              expected_way);
    EXPECT_EQ(static_cast<bool>(scene->stencil_export_module), stencil_export && !bits);
    // Exactly one of the two modules exists. With the extension hidden and the variable unset,
    // that is the bits module, even though stencil_bits is false.
    EXPECT_NE(static_cast<bool>(scene->stencil_export_module),
              static_cast<bool>(scene->stencil_bits_module));
    struct Case {
        const char* what;
        vk::Format format;
        std::optional<vk::FormatFeatureFlags> features; // none: the device's
        bool eligible;
        bool resampled;
    };
    // A blittable format is resampled by a draw just when the bits way is forced. Without blits,
    // plain depth can still be drawn, but depth-stencil also needs some way to write stencil, so
    // with neither export nor bits it is refused.
    const Case cases[]{
        {"blittable depth", vk::Format::eD32Sfloat, std::nullopt, true, bits},
        {"blittable depth-stencil", vk::Format::eD32SfloatS8Uint, std::nullopt, true, bits},
        {"drawable depth", vk::Format::eD32Sfloat, DrawnOnly, true, true},
        {"drawable depth-stencil", vk::Format::eD32SfloatS8Uint, DrawnOnly,
         stencil_export || bits, stencil_export || bits},
        {"depth neither blitted nor drawn", vk::Format::eD32Sfloat,
         vk::FormatFeatureFlags{vk::FormatFeatureFlagBits::eSampledImage}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the features planted by the row before, so a row without its own features asks
        // the device again.
        scene->feature_known = {};
        if (c.features) {
            SetFeatures(c.format, *c.features);
        }
        const Common::SlotId slot = Place(DepthInfo(1920, 1080, c.format));
        EXPECT_EQ(scene->Eligible(At(slot)), c.eligible);
        EXPECT_EQ(scene->ShaderResampled(At(slot)), c.resampled);
    }
}

// A plain TEST, as the parent needs no device objects of its own: each row starts a child whose
// environment picks the way of stencil.
TEST(SceneTargets, DepthEligibilityFollowsTheWayOfStencil) {
    struct Case {
        EnvChanges env;
        const char* mode;
    };
    // The mode text must match, character for character, what the child formats from its own
    // state. Setting the bits variable to "0" is expected to behave like leaving it unset.
    const Case cases[]{
        {{}, "stencil export 1 bits 0"},
        {WithTestLayer({{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS", "VK_EXT_shader_stencil_export"}}),
         "stencil export 0 bits 0"},
        {{{"ZYRN_SCENE_STENCIL_BITS", "1"}}, "stencil export 1 bits 1"},
        {{{"ZYRN_SCENE_STENCIL_BITS", "0"}}, "stencil export 1 bits 0"},
    };
    for (const Case& c : cases) {
        EnvChanges env = c.env;
        env["ZYRN_TEST_STENCIL_WAY"] = c.mode;
        const ChildResult result = RunTestInChild("SceneTargetsChild.DepthEligibility", env);
        EXPECT_EQ(result.exit_code, 0) << c.mode << ":\n" << result.output;
    }
}

TEST_F(SceneTargetsTest, FormatFeaturesAreAskedOncePerFormat) {
    // Values below 256 live in the array, the others in the map.
    const std::array formats{vk::Format::eR8G8B8A8Unorm, vk::Format::eG8B8G8R8422Unorm};
    // The reference answers are fetched before the counter below starts, so these direct queries
    // are not counted.
    std::array<vk::FormatFeatureFlags, 2> expected{};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        expected[i] =
            GetInstance().GetPhysicalDevice().getFormatProperties(formats[i]).optimalTilingFeatures;
    }
    const CommandCount<&vk::DispatchLoaderDynamic::vkGetPhysicalDeviceFormatProperties> queries;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < formats.size(); ++i) {
            EXPECT_EQ(scene->Features(formats[i]), expected[i]);
        }
    }
    EXPECT_TRUE(scene->Blittable(vk::Format::eR8G8B8A8Unorm));
    // Six Features calls and one Blittable call come down to one query per format; Blittable has
    // to reuse the cached answer too.
    EXPECT_EQ(queries.Value(), 2u);
}

// --- States ---

// Each access moves the proxy between stale, in step and ahead; every copy
// is one blit of the whole level.
TEST_F(SceneTargetsTest, StatesFollowEveryAccess) {
    DrawSpy spy;
    spy.CaptureCopies();
    const Common::SlotId slot = Place(ColorInfo(1920, 1080));
    // Finishes and empties the capture, so each call reports the blits since the previous one.
    // Calling it twice in a row would make the second answer empty.
    const auto blits = [&] {
        std::vector<std::string> found;
        for (const std::string& line : Recorded(spy)) {
            if (line.starts_with("blit")) {
                found.push_back(line);
            }
        }
        return found;
    };
    // Either direction reads and writes level 0 of the proxy, which has a single level. A fill
    // goes from native to proxy size, a resolve the other way.
    const std::string fill = "blit { Color } 0 (0,0)-(1920,1080) -> 0 (0,0)-(1280,720) Nearest";
    const std::string resolve = "blit { Color } 0 (0,0)-(1280,720) -> 0 (0,0)-(1920,1080) Nearest";
    // Looks the entry up afresh on each call and follows the pointer unchecked, so it may be
    // called only while the proxy exists, not between the size change and the next Get.
    const auto state = [&] {
        const SceneTargets::Entry* entry = Find(slot, 0);
        return std::pair{entry->current, entry->dirty};
    };
    using State = std::pair<bool, bool>;
    // `current` says the proxy holds valid contents; `dirty` says it has something the native
    // image lacks. Stale calls for a fill before use, ahead for a resolve before native use, and
    // in step for neither.
    constexpr State stale{false, false};
    constexpr State in_step{true, false};
    constexpr State ahead{true, true};

    // The first Get both creates the proxy and fills it, hence in step and one fill blit. The
    // reference is good until the raster size changes further down; after that the entry is gone
    // and must be fetched again.
    SceneTargets::Entry& entry = scene->Get(slot, 0);
    EXPECT_EQ(state(), in_step);
    EXPECT_EQ(entry.proxy.CreateInfo().extent, (vk::Extent3D{1280, 720, 1}));
    EXPECT_EQ(entry.proxy.CreateInfo().mipLevels, 1u);
    EXPECT_EQ(entry.proxy.CreateInfo().format, At(slot).backing->image.CreateInfo().format);
    EXPECT_TRUE(At(slot).has_scene_proxy);
    EXPECT_TRUE(scene->proxied_images.contains(At(slot).uid));
    EXPECT_EQ(blits(), std::vector{fill});

    VideoCore::ImageViewInfo view{};
    // Handing out the attachment marks the proxy ahead at once, before anything is drawn into it.
    // It was in step, so no fill is recorded.
    const SceneTargets::ProxyAttachment target = scene->Attachment(slot, view);
    EXPECT_EQ(state(), ahead);
    EXPECT_EQ(target.image, entry.proxy.Handle());
    EXPECT_EQ(target.layout, vk::ImageLayout::eColorAttachmentOptimal);
    EXPECT_TRUE(blits().empty());

    NativeUse(slot, vk::AccessFlagBits2::eTransferRead);
    EXPECT_EQ(state(), in_step);
    EXPECT_EQ(blits(), std::vector{resolve});
    NativeUse(slot, vk::AccessFlagBits2::eTransferRead);
    EXPECT_TRUE(blits().empty()) << "in step: nothing to resolve";

    // A write resolves what is ahead first, then leaves the proxy stale;
    // the next attachment refills it.
    scene->Attachment(slot, view);
    NativeUse(slot, vk::AccessFlagBits2::eTransferWrite);
    EXPECT_EQ(state(), stale);
    EXPECT_EQ(blits(), std::vector{resolve});
    scene->Attachment(slot, view);
    EXPECT_EQ(state(), ahead);
    EXPECT_EQ(blits(), std::vector{fill});

    scene->ResolveAll();
    EXPECT_EQ(state(), in_step);
    EXPECT_EQ(blits(), std::vector{resolve});

    // The same size changes nothing; a new one resolves, then drops every proxy.
    scene->Attachment(slot, view);
    const u64 generation = scene->generation;
    EXPECT_FALSE(scene->SetSize({1280, 720}));
    EXPECT_EQ(Find(slot, 0), &entry);
    // Equal first and last positions mean that the unchanged size was not logged a second time.
    EXPECT_EQ(Log().find("raster 1280x720, half"), Log().rfind("raster 1280x720, half"));
    EXPECT_TRUE(scene->SetSize({1600, 900}));
    EXPECT_EQ(blits(), std::vector{resolve});
    EXPECT_EQ(scene->generation, generation + 1);
    EXPECT_TRUE(scene->entries.empty());
    EXPECT_TRUE(scene->proxied_images.empty());
    // The recent slots refer to entries, so they have to be emptied together with the map or a
    // later Get could return a dropped proxy.
    EXPECT_TRUE(std::ranges::all_of(scene->recent, [](const auto& r) { return !r.entry; }));
    EXPECT_NE(Log().find("Scene resolution: raster 1600x900, half-resolution targets 800x450, "
                         "UI 1920x1080 (live)\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(scene->Get(slot, 0).proxy.CreateInfo().extent, (vk::Extent3D{1600, 900, 1}));
}

// Get tries its 8 recent slots before the map; views are made once per
// description.
TEST_F(SceneTargetsTest, RecentSlotsAndViewsAreReused) {
    // Ten levels are wanted because the test needs level 0 plus eight others to push it out of the
    // recent slots.
    const Common::SlotId slot = Place(ColorInfo(960, 540, 10));
    SceneTargets::Entry& first = scene->Get(slot, 0);
    const u32 written = scene->recent_next;
    EXPECT_EQ(&scene->Get(slot, 0), &first);
    EXPECT_EQ(scene->recent_next, written) << "a recent hit writes no slot";
    // Eight new levels overwrite all eight slots, so level 0 is left in the map alone. Finding it
    // there takes a slot again, which makes the ninth write.
    for (u32 level = 1; level <= 8; ++level) {
        scene->Get(slot, level);
    }
    // The counter is compared without wrapping, so it counts the writes and is not itself a slot
    // index below 8.
    EXPECT_EQ(scene->recent_next, written + 8);
    EXPECT_EQ(&scene->Get(slot, 0), &first) << "from the map, level 0 having left the slots";
    EXPECT_EQ(scene->recent_next, written + 9);

    VideoCore::ImageViewInfo view{};
    const vk::ImageView made = scene->View(first, At(slot), view);
    EXPECT_EQ(scene->View(first, At(slot), view), made);
    VideoCore::ImageViewInfo other_level = view;
    other_level.base_level = 3; // part of the description alone
    VideoCore::ImageViewInfo swizzled = view;
    swizzled.mapping.r = vk::ComponentSwizzle::eB;
    EXPECT_NE(scene->View(first, At(slot), other_level), made);
    EXPECT_NE(scene->View(first, At(slot), swizzled), made);
    // Views are keyed by the whole description. Two descriptions differing just in base_level get
    // separate views, although the proxy has a single level to show.
    EXPECT_EQ(first.views.size(), 3u);
}

TEST_F(SceneTargetsTest, ASecondAttachmentRecordsNoBarrier) {
    DrawSpy spy;
    spy.CaptureCopies();
    const Common::SlotId slot = Place(DepthInfo(1920, 1080, vk::Format::eD32Sfloat));
    VideoCore::ImageViewInfo view{};
    view.format = vk::Format::eD32Sfloat;
    const SceneTargets::ProxyAttachment first = scene->Attachment(slot, view);
    EXPECT_EQ(first.layout, vk::ImageLayout::eDepthStencilAttachmentOptimal);
    // Drops the fill and the transition of the first attachment. It also finishes the recording,
    // so the second attachment must know the layout from the tracked state and not from the batch
    // in progress.
    Recorded(spy);
    const SceneTargets::ProxyAttachment second = scene->Attachment(slot, view);
    EXPECT_EQ(second.view, first.view);
    EXPECT_TRUE(Recorded(spy).empty());
}

TEST_F(SceneTargetsTest, ProxyCurrentOnlyForSampledColourLevelsInStep) {
    const Common::SlotId color = Place(ColorInfo(960, 540, 2));
    const Common::SlotId next = Place(ColorInfo(1920, 1080)); // the uid after `color`'s
    const Common::SlotId depth = Place(DepthInfo(1920, 1080, vk::Format::eD32Sfloat));
    // The key collision tested below needs neighbouring uids, so these two images must be placed
    // one right after the other.
    ASSERT_EQ(At(next).uid, At(color).uid + 1);
    scene->Get(color, 0);
    // This proxy has to be current, or a lookup that wrongly landed on it through level 16 of
    // `color` would answer false anyway and the collision would not show.
    scene->Get(next, 0);
    scene->Get(depth, 0);
    EXPECT_TRUE(scene->ProxyCurrent(At(color), 0, 1));
    EXPECT_TRUE(scene->ProxyCurrent(At(next), 0, 1));
    EXPECT_FALSE(scene->ProxyCurrent(At(depth), 0, 1)) << "depth proxies are never sampled";
    EXPECT_FALSE(scene->ProxyCurrent(At(color), 0, 2)) << "a view of two levels";
    EXPECT_FALSE(scene->ProxyCurrent(At(color), 1, 1)) << "a level that never had a proxy";
    // Level 16 of `color` would share its key with level 0 of `next`.
    EXPECT_FALSE(scene->ProxyCurrent(At(color), 16, 1)) << "a level from the game past the image";
    // Set by hand to imitate the middle of a copy, when the native image itself must be used; it
    // is put back at once because the checks below need normal answers.
    scene->copying = true;
    EXPECT_FALSE(scene->ProxyCurrent(At(color), 0, 1)) << "during a copy";
    scene->copying = false;
    NativeUse(color, vk::AccessFlagBits2::eTransferWrite);
    EXPECT_FALSE(scene->ProxyCurrent(At(color), 0, 1)) << "stale";

    // A current proxy is sampled in SHADER_READ_ONLY_OPTIMAL.
    scene->Get(color, 0);
    VideoCore::ImageViewInfo view{};
    const SceneTargets::Proxy proxy = scene->SampleProxy(At(color), view);
    ASSERT_TRUE(proxy.found);
    EXPECT_EQ(proxy.layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    view.level_count = 2;
    EXPECT_FALSE(scene->SampleProxy(At(color), view).found);
}

TEST_F(SceneTargetsTest, ReadAnswersTheLevelZeroProxyInGeneral) {
    DrawSpy spy;
    spy.CaptureCopies();
    const Common::SlotId slot = Place(ColorInfo(960, 540, 3));
    VideoCore::ImageViewInfo view{};
    // A view of level 2 is still answered with the level 0 proxy, and no proxy for level 2 may
    // appear as a by-product.
    view.base_level = 2;
    for (int read = 0; read < 2; ++read) {
        const SceneTargets::ProxyView proxy = scene->Read(
            slot, view, vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead);
        ASSERT_NE(Find(slot, 0), nullptr);
        EXPECT_EQ(proxy.image, Find(slot, 0)->proxy.Handle());
        EXPECT_EQ(proxy.layout, vk::ImageLayout::eGeneral);
        EXPECT_EQ(Find(slot, 2), nullptr);
        const std::vector<std::string> lines = Recorded(spy);
        // The loop index doubles as the expected count. The first read comes from the layout the
        // fill left, so it has no General->General barrier; the second finds the proxy already in
        // General and must still record one.
        EXPECT_EQ(std::ranges::count(lines, "barrier General->General"), read) << "always a barrier";
    }
}

// A dirty proxy whose slot now holds another image resolves nothing into it;
// the sweep every 64 calls of an unchanged size releases it.
TEST_F(SceneTargetsTest, GoneImagesAreSkippedThenReleased) {
    DrawSpy spy;
    spy.CaptureCopies();
    const Common::SlotId slot = Place(ColorInfo(1920, 1080));
    // Kept now, because the slot holds a different image, with a different uid, by the time of the
    // last checks.
    const u64 uid = At(slot).uid;
    scene->Attachment(slot, VideoCore::ImageViewInfo{});
    // The new image has the same size and format, so the uid is what tells it apart. Without that
    // check the old proxy's contents would be resolved into it.
    slots[slot.index] = MakeImage(ColorInfo(1920, 1080));
    Recorded(spy);
    scene->ResolveAll();
    EXPECT_TRUE(Recorded(spy).empty());
    ASSERT_EQ(scene->entries.size(), 1u);

    const CommandCount<&vk::DispatchLoaderDynamic::vkDestroyImage> destroyed;
    // Starts the count at a known point: the 63 calls of the loop must leave the entry alone and
    // the 64th, after it, must sweep.
    scene->size_calls = 0;
    for (u32 call = 1; call < 64; ++call) {
        ASSERT_FALSE(scene->SetSize({1280, 720}));
    }
    EXPECT_EQ(scene->entries.size(), 1u);
    EXPECT_FALSE(scene->SetSize({1280, 720}));
    EXPECT_TRUE(scene->entries.empty());
    EXPECT_FALSE(scene->proxied_images.contains(uid));
    EXPECT_TRUE(std::ranges::all_of(scene->recent, [](const auto& r) { return !r.entry; }));
    EXPECT_EQ(destroyed.Value(), 0u) << "not before the GPU is done";
    scheduler->Finish();
    // Destruction is deferred until the GPU has passed the work that used the proxy. Finish waits
    // for that, and popping the pending operations then runs the single destroy.
    scheduler->PopPendingOperations();
    EXPECT_EQ(destroyed.Value(), 1u);
}

// --- Copies on the device ---

// A 960 x 540 target of three levels: level 0 fills a 576 x 324 proxy, and
// the 144 x 81 proxy of level 2 resolves onto 240 x 135. At this raster
// (1152 x 648) no pixel centre maps exactly onto a texel edge, where the
// driver's float arithmetic, not the model, would choose.
TEST_F(SceneTargetsTest, FillAndResolveMatchPointSampling) {
    DrawSpy spy;
    spy.CaptureCopies();
    // 1152x648 is 0.6 of 1920x1080. A fill reads at (2x + 1) * 5 / 6 and a resolve at (2x + 1) * 3
    // / 10; an odd number times 5 or 3 is not divisible by 6 or 10, so no sample falls on an edge.
    // At 1280x720 a resolve would read at (2x + 1) / 3, which is exactly 1 for x = 1.
    ASSERT_TRUE(scene->SetSize({1152, 648}));
    const Common::SlotId slot = Place(ColorInfo(960, 540, 3));
    const vk::BufferImageCopy level0 = LevelRegion(960, 540);
    runtime->UploadImage(&At(slot), Upload(PositionPattern(960, 540)), {&level0, 1});

    // The pattern is uploaded before the proxy exists, so it is the creating fill that has to
    // carry it over.
    SceneTargets::Entry& entry = scene->Get(slot, 0);
    EXPECT_EQ(RescaleMismatch(ReadProxy(entry, vk::ImageAspectFlagBits::eColor), 576, 324, 960,
                              540),
              "");

    VideoCore::ImageViewInfo view{};
    view.base_level = 2;
    // Creates the level 2 proxy and marks it ahead. This must precede WriteProxy, which sets no
    // flag; otherwise the native read below would find nothing to resolve.
    scene->Attachment(slot, view);
    SceneTargets::Entry& level2 = *scene->entries.at(SceneTargets::Key(At(slot).uid, 2));
    WriteProxy(level2, PositionPattern(144, 81));
    Recorded(spy);
    NativeUse(slot, vk::AccessFlagBits2::eTransferRead);
    EXPECT_EQ(RescaleMismatch(Download(slot, LevelRegion(240, 135, 2), 240 * 135 * 4), 240, 135,
                              144, 81),
              "");
    const std::vector<std::string> lines = Recorded(spy);
    // The count covers both the native read and the download after it: the first resolved the
    // proxy, so the second found it in step and recorded no further blit.
    EXPECT_EQ(std::ranges::count(lines,
                                 "blit { Color } 0 (0,0)-(144,81) -> 2 (0,0)-(240,135) Nearest"),
              1);
}

TEST_F(SceneTargetsTest, DepthStencilBlitsDepthThenStencil) {
    DrawSpy spy;
    spy.CaptureCopies();
    const Common::SlotId slot = Place(DepthInfo(1920, 1080, vk::Format::eD24UnormS8Uint));
    // Makes sure that the blit path is the one under test; a format resampled by the draw would
    // record no blits at all.
    ASSERT_FALSE(scene->ShaderResampled(At(slot)));
    Recorded(spy);
    scene->Get(slot, 0);
    std::vector<std::string> blits;
    for (const std::string& line : Recorded(spy)) {
        if (line.starts_with("blit")) {
            blits.push_back(line);
        }
    }
    // One blit per aspect, depth first. The comparison is on the whole list, so a third blit or
    // another order fails too.
    EXPECT_EQ(blits, (std::vector<std::string>{
                         "blit { Depth } 0 (0,0)-(1920,1080) -> 0 (0,0)-(1280,720) Nearest",
                         "blit { Stencil } 0 (0,0)-(1920,1080) -> 0 (0,0)-(1280,720) Nearest"}));
}

// The resampling draw between small depth images of its own.
class ResampleTest : public SceneTargetsTest {
protected:
    // Source and destination in the layouts the draw wants.
    std::pair<Image*, Image*> Images(vk::Format format, u32 source, u32 destination) {
        // Makes the two square images; Draw below moves them into the layouts the pass needs.
        Image* src = MakeImage(DepthInfo(source, source, format));
        Image* dst = MakeImage(DepthInfo(destination, destination, format));
        return {src, dst};
    }
    void Draw(Image* src, Image* dst) {
        // Resample is given bare image handles, so the caller must have both images in place
        // first: the source readable by the fragment shader, the destination as depth attachment
        // for early and late tests alike.
        runtime->Transit(src, vk::ImageLayout::eShaderReadOnlyOptimal,
                         vk::PipelineStageFlagBits2::eFragmentShader,
                         vk::AccessFlagBits2::eShaderSampledRead);
        runtime->Transit(dst, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                             vk::PipelineStageFlagBits2::eLateFragmentTests,
                         vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                             vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
        // Transit batches its barriers, so they have to be emitted before the draw is recorded.
        runtime->FlushBarriers();
        scene->Resample(src->backing->image.Handle(), dst->backing->image.Handle(), *dst,
                        {dst->info.size.width, dst->info.size.height});
    }
    // One side length suffices, as the images are square. `texel_bytes` is 4 for the depth aspect
    // of the formats used here and 1 for stencil, which Vulkan copies out as separate packed
    // bytes.
    std::vector<u8> Read(Image* image, vk::ImageAspectFlags aspect, u32 texel_bytes) {
        const u32 side = image->info.size.width;
        Buffer* readback = MakeBuffer(u64{side} * side * texel_bytes, MemoryType::HostCached);
        const vk::BufferImageCopy region = LevelRegion(side, side, 0, aspect);
        runtime->DownloadImage(image, readback, {&region, 1});
        return FinishAndRead(*readback);
    }
};

// Depth values naming their texel: (x + 4 y + 1) / 32.
std::vector<u8> DepthPattern(u32 side) {
    std::vector<u8> bytes(u64{side} * side * 4);
    for (u32 i = 0; i < side * side; ++i) {
        // For a side of 4 the values run from 1/32 to 16/32, which floats hold exactly, so the
        // test can recover the texel without a tolerance. Adding 1 keeps the first texel apart
        // from a depth of 0.
        PutWord(bytes, u64{i} * 4, std::bit_cast<u32>(static_cast<float>(i % side + 4 * (i / side) + 1) / 32.0f));
    }
    return bytes;
}

// 4 texels onto 2 take texels 1 and 3; onto 8 they take 0, 0, 1, 1, 2, 2, 3, 3.
TEST_F(ResampleTest, TheDrawPointSamplesDepth) {
    // One case shrinks and one enlarges, so both directions of the rescale are covered.
    for (const u32 side : {2u, 8u}) {
        SCOPED_TRACE(side);
        const auto [src, dst] = Images(vk::Format::eD32Sfloat, 4, side);
        const vk::BufferImageCopy region = LevelRegion(4, 4, 0, vk::ImageAspectFlagBits::eDepth);
        runtime->UploadImage(src, Upload(DepthPattern(4)), {&region, 1});
        Draw(src, dst);
        const std::vector<u8> depth = Read(dst, vk::ImageAspectFlagBits::eDepth, 4);
        std::vector<u32> columns;
        for (u32 y = 0; y < side; ++y) {
            for (u32 x = 0; x < side; ++x) {
                float value = 0;
                std::memcpy(&value, depth.data() + (u64{y} * side + x) * 4, 4);
                // Inverts DepthPattern: texel (3, 1) was stored as 8 / 32 and comes back as 7. A
                // depth of 0 would wrap to a huge number and fail the comparison.
                const u32 texel = static_cast<u32>(value * 32.0f) - 1;
                if (y == 0) {
                    columns.push_back(texel % 4);
                }
                EXPECT_EQ(texel, ModelTexel(x, 4, side) + 4 * ModelTexel(y, 4, side))
                    << x << ", " << y;
            }
        }
        // Written out by hand, so that the texel choice is also checked against numbers that do
        // not come from ModelTexel.
        const std::vector<u32> expected =
            side == 2 ? std::vector<u32>{1, 3} : std::vector<u32>{0, 0, 1, 1, 2, 2, 3, 3};
        EXPECT_EQ(columns, expected);
    }
}

// Stencil 0xA5 (and its neighbours) survives the draw, by stencil export
// here and one bit per draw in a child with ZYRN_SCENE_STENCIL_BITS=1.
class ResampleChild : public ResampleTest {};

// Compares the stencil result with the point-sampling model, then checks by which commands it was
// reached. Both ways must give the same texels and differ just in the recorded draws.
TEST_F(ResampleChild, StencilSurvivesTheDraw) {
    ZYRN_CHILD_ONLY();
    DrawSpy spy;
    spy.CaptureCopies();
    const auto [src, dst] = Images(vk::Format::eD32SfloatS8Uint, 4, 8);
    std::vector<u8> stencil(16);
    for (u32 i = 0; i < 16; ++i) {
        // Across the four values each bit is set in some texels and clear in others, so a bit that
        // is lost or stuck shows up.
        stencil[i] = std::array<u8, 4>{0xA5, 0x5A, 0xFF, 0x00}[i % 4];
    }
    // A Vulkan buffer-image copy takes one aspect per region, hence a separate upload for depth
    // and for stencil.
    const std::array regions{LevelRegion(4, 4, 0, vk::ImageAspectFlagBits::eDepth),
                             LevelRegion(4, 4, 0, vk::ImageAspectFlagBits::eStencil)};
    runtime->UploadImage(src, Upload(DepthPattern(4)), {&regions[0], 1});
    runtime->UploadImage(src, Upload(stencil), {&regions[1], 1});
    Recorded(spy);
    Draw(src, dst);
    // Taken before the read-back, so that the list holds the draw's own commands.
    const std::vector<std::string> lines = Recorded(spy);
    const std::vector<u8> result = Read(dst, vk::ImageAspectFlagBits::eStencil, 1);
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            EXPECT_EQ(result[y * 8 + x], stencil[ModelTexel(y, 4, 8) * 4 + ModelTexel(x, 4, 8)])
                << x << ", " << y;
        }
    }
    std::vector<std::string> pushes;
    std::ranges::copy_if(lines, std::back_inserter(pushes),
                         [](const std::string& line) { return line.starts_with("push"); });
    const auto draws = std::ranges::count_if(
        lines, [](const std::string& line) { return line.starts_with("draw"); });
    if (scene->stencil_bits) {
        // One draw with value 0 and then one for each stencil bit. 0xA5 is built from the draws
        // for 1, 4, 32 and 128. Since each of those can just add its bit, the stencil has to start
        // cleared; with export a single draw writes whole values and the old contents do not
        // matter.
        EXPECT_EQ(draws, 9);
        EXPECT_EQ(pushes, (std::vector<std::string>{"push 0 0", "push 0 1", "push 0 2", "push 0 4",
                                                    "push 0 8", "push 0 16", "push 0 32",
                                                    "push 0 64", "push 0 128"}));
        EXPECT_EQ(std::ranges::count(lines, "rendering 8x8 depth DontCare stencil Clear"), 1);
        EXPECT_EQ(std::ranges::count(lines, "stencil write mask 128"), 1);
    } else {
        EXPECT_EQ(draws, 1);
        EXPECT_TRUE(pushes.empty());
        EXPECT_EQ(std::ranges::count(lines, "rendering 8x8 depth DontCare stencil DontCare"), 1);
    }
}

TEST(SceneTargets, StencilSurvivesTheResamplingDrawEitherWay) {
    // The variable is set explicitly in both runs, so a value inherited from the parent's
    // environment cannot decide the outcome.
    for (const char* bits : {"0", "1"}) {
        const ChildResult result = RunTestInChild("ResampleChild.StencilSurvivesTheDraw",
                                                  {{"ZYRN_SCENE_STENCIL_BITS", bits}});
        EXPECT_EQ(result.exit_code, 0) << "ZYRN_SCENE_STENCIL_BITS=" << bits << ":\n"
                                       << result.output;
    }
}

// One pipeline per format and stencil flag; the draw leaves every dynamic
// state to be set again, and its views go once the GPU has passed its tick.
TEST_F(ResampleTest, PipelinesAndViewsOfTheDraw) {
    const CommandCount<&vk::DispatchLoaderDynamic::vkDestroyImageView> destroyed;
    const auto [src, dst] = Images(vk::Format::eD32SfloatS8Uint, 4, 4);
    for (int draw = 0; draw < 2; ++draw) {
        // Cleared before each draw, so the set bits checked afterwards must come from the draw
        // itself.
        scheduler->CurrentDynamicState().dirty = 0;
        Draw(src, dst);
        EXPECT_EQ(scheduler->CurrentDynamicState().dirty, 0x3FFFFFFu);
    }
    // Two draws with the same format and stencil flag share one pipeline.
    EXPECT_EQ(scene->pipelines.size(), 1u);
    EXPECT_EQ(destroyed.Value(), 0u);
    scheduler->Finish();
    scheduler->PopPendingOperations();
    // Both draws' views are destroyed here, 2 * 3 = 6, and not earlier: the check before Finish
    // saw none, as the GPU could still have been using them.
    EXPECT_EQ(destroyed.Value(), 6u) << "three views a draw";

    const auto [depth_src, depth_dst] = Images(vk::Format::eD32Sfloat, 4, 4);
    Draw(depth_src, depth_dst);
    EXPECT_EQ(scene->pipelines.size(), 2u);
    // Asks for depth without stencil and must get the pipeline the draw just added, second in
    // creation order, and not a new one.
    EXPECT_EQ(scene->ResamplePipeline(vk::Format::eD32Sfloat, false),
              *scene->pipelines[1].pipeline);
    scheduler->Finish();
    scheduler->PopPendingOperations();
    // The count runs on from the six above: 6 + 2 = 8.
    EXPECT_EQ(destroyed.Value(), 8u) << "two without stencil";
}

// A depth target the device cannot blit is filled and resolved by the draw.
TEST_F(SceneTargetsTest, ADepthFormatWithoutBlitsGoesThroughTheDraw) {
    DrawSpy spy;
    spy.CaptureCopies();
    // Planted before the first eligibility question, so the target takes the draw path from its
    // very first fill.
    SetFeatures(vk::Format::eD32Sfloat, DrawnOnly);
    const Common::SlotId slot = Place(DepthInfo(1920, 1080, vk::Format::eD32Sfloat));
    ASSERT_TRUE(scene->Eligible(At(slot)));
    Recorded(spy);
    VideoCore::ImageViewInfo view{};
    view.format = vk::Format::eD32Sfloat;
    scene->Attachment(slot, view);
    NativeUse(slot, vk::AccessFlagBits2::eTransferRead);
    const std::vector<std::string> lines = Recorded(spy);
    // The rendering area is the destination's: 1280x720 for the fill that Attachment asks for,
    // 1920x1080 for the resolve that the native read sets off.
    EXPECT_EQ(std::ranges::count(lines, "rendering 1280x720 depth DontCare stencil none"), 1);
    EXPECT_EQ(std::ranges::count(lines, "rendering 1920x1080 depth DontCare stencil none"), 1);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) {
                  return line.starts_with("blit");
              }),
              0);
    // Fill and resolve have the same format and stencil flag, so one pipeline serves both.
    EXPECT_EQ(scene->pipelines.size(), 1u);
}

TEST_F(SceneTargetsTest, DebugFrameNamesEveryCopy) {
    const Common::SlotId slot = Place(ColorInfo(1920, 1080, 1, 1, vk::Format::eB8G8R8A8Unorm));
    scene->Get(slot, 0);
    EXPECT_EQ(Log().find("Scene fill"), std::string::npos);
    // Leaves the proxy stale, so that the Attachment below has to fill it again, this time with
    // the debug flag set.
    NativeUse(slot, vk::AccessFlagBits2::eTransferWrite);
    scene->debug_frame = true;
    scene->Attachment(slot, VideoCore::ImageViewInfo{});
    NativeUse(slot, vk::AccessFlagBits2::eTransferRead);
    // The two lines are searched as one string, so they must follow each other directly. Both name
    // the native size, also for the fill.
    EXPECT_NE(Log().find("Scene fill: B8G8R8A8Unorm 1920x1080 level 0\n"
                         "Scene resolve: B8G8R8A8Unorm 1920x1080 level 0\n"),
              std::string::npos)
        << Log();
}

} // namespace vk_scene_resolution_test
} // namespace ZyrnTest
