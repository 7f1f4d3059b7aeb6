/*
 * Drives the rasterizer's texture and sampler binding from hand-made shader resources and checks
 * what comes out. A test describes one fragment stage, binds it, then reads the descriptor infos,
 * the descriptor writes and the list of bound images that the bind left in the rasterizer; many
 * then record the result through a pipeline. Other tests go below the bind: they ask the
 * description cache for entries under chosen hashes, or ask whether a recorded texture set still
 * replays. Results belong to the latest bind, so a test reads or copies them before binding again.
 * Switches in a shared mask turn the cache or the sets off where a test needs the slower path.
 */
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"
#include "vk_binding_fixture.h"

namespace ZyrnTest {
namespace vk_rasterizer_textures_test {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using Shader::SwStage;
using Layout = vk::ImageLayout;
using Vulkan::VulkanRasterizer;

// Builds the stage, binds it and gives access to the results. The stage is a member because Bind
// and the prepared draws take its address; Stage() therefore refills it in place, and a prepared
// draw that points at it stays usable.
class TextureBindingTest : public BindingTest {
protected:
    // The fragment stage with the given image resources.
    Shader::Info& Stage(std::initializer_list<Shader::ImageResource> images) {
        // Starts from a fresh stage, so a second call in the same test replaces the earlier
        // resources instead of adding to them.
        stage = StageInfo(SwStage::Fragment, 0x5A);
        for (const Shader::ImageResource& image : images) {
            // A refused push has to fail the test here; otherwise the stage would bind fewer
            // images than the test goes on to index.
            EXPECT_TRUE(stage.images.push_back(image));
        }
        return stage;
    }
    bool BindStage() {
        return Bind({&stage});
    }
    // A view, not a copy: the next bind changes what it shows. Unlike bound_images it has an entry
    // for null textures too, and samplers appear in it after the images.
    std::span<const vk::DescriptorImageInfo> Infos() const {
        return rasterizer->ImageInfos();
    }
    // The index counts bound images, not descriptors. Null textures are left out of the list, so
    // with a null texture in front the two numberings differ.
    VideoCore::Image& BoundImage(u32 index) {
        return rasterizer->GetTextureCache().GetImage(rasterizer->bound_images[index]);
    }
    // The view the texture cache gives for the texture's description.
    vk::ImageView ViewOf(Common::SlotId id, const AmdGpu::Image& image,
                         const Shader::ImageResource& resource, u32 level = ~0u) {
        VideoCore::TextureCache::ImageDesc desc{
            {image, resource}, {image, resource}, VideoCore::TextureCache::BindingType::Texture};
        // The default keeps the mip range of the descriptor. A given level narrows the view to
        // that one mip, which is what a per-level element should hold: level 3 gives base 3, count
        // 1.
        if (level != ~0u) {
            desc.view_info.base_level = level;
            desc.view_info.level_count = 1;
        }
        return *rasterizer->GetTextureCache().FindTexture(id, desc, nullptr, false).handle;
    }

    Shader::Info stage;
};

// One descriptor that must bind as null. The depth flag goes to the shader resource, not to the
// descriptor, and log is a piece of the expected message rather than the whole of it.
struct NullCase {
    const char* what;
    AmdGpu::Image image;
    bool depth;
    const char* log; // null: bound silently
};

// An unusable descriptor is not a failed bind: the bind still succeeds and the descriptor keeps
// its place with a null view.
TEST_F(TextureBindingTest, UnusableDescriptorsBindTheNullImage) {
    // This is 0x10000000000, the first address that needs more than 40 bits. The message prints
    // the size fields as they are encoded, less one, so the 16-texel texture shows pitch and width
    // 15.
    const u64 high = u64{1} << 40;
    const std::vector<NullCase> cases{
        {"zero address", GuestTexture(0), false, nullptr},
        {"invalid format", GuestTexture(GuestStart, 16, DataFormat::FormatInvalid), false,
         nullptr},
        {"depth on 32_32", GuestTexture(GuestStart, 16, DataFormat::Format32_32,
                                        NumberFormat::Float),
         true, nullptr},
        {"not an image type", [&] {
             // GuestTexture gives a usable type, so the field is overwritten afterwards. Type 3
             // lies outside 8 to 15, the range the random test draws its image types from.
             AmdGpu::Image image = GuestTexture(GuestStart);
             image.type = 3;
             return image;
         }(), false, nullptr},
        // Data format 8 is normalised to 9 before the message prints it.
        {"past 2^40", GuestTexture(high, 16, DataFormat::Format10_10_10_2),
         false, "Rejecting invalid T# address=0x10000000000, pitch=15, width=15, data_format=9, "
                "num_format=0"},
        {"reserved data format", GuestTexture(GuestStart, 16, static_cast<DataFormat>(23)), false,
         "data_format=23"},
        {"number format 8", GuestTexture(GuestStart, 16, DataFormat::Format8_8_8_8,
                                         static_cast<NumberFormat>(8)),
         false, "num_format=8"},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.what);
        Stage({InlineImage(c.image, false, c.depth)});
        // Must exist before the bind to catch its messages. A new capture for each case keeps one
        // case's message from satisfying the next.
        StderrCapture log;
        ASSERT_TRUE(BindStage());
        ASSERT_EQ(Infos().size(), 1u);
        EXPECT_EQ(Infos()[0].imageView, vk::ImageView{});
        // A null texture leaves no image in the list, so there is no image whose marks would have
        // to be cleared later.
        EXPECT_TRUE(rasterizer->bound_images.empty());
        if (c.log != nullptr) {
            EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
        } else {
            // The silent cases rule out the rejection message, not other output.
            EXPECT_EQ(log.Text().find("Rejecting"), std::string::npos) << log.Text();
        }
        RecordThroughPipeline({&stage});
    }
}

// Four-word descriptors take their pitch from the width; cubes bind six
// layers per cube.
TEST_F(TextureBindingTest, FourWordAndCubeDescriptorsAreWidenedBeforeLookup) {
    AmdGpu::Image wide = GuestTexture(GuestStart + 0xD0000, 32);
    wide.pitch = 99; // in the words a four-word descriptor does not have
    Shader::ImageResource four_words = InlineImage(wide);
    // Marks the descriptor as four words long. The stale pitch of 99 must then be ignored, and the
    // image found with its width, 32, as pitch.
    four_words.is_r128 = true;
    AmdGpu::Image cube = GuestTexture(GuestStart + 0xE0000, 16);
    // The field holds the count less one: 1 means two cubes, hence the 2 * 6 = 12 layers expected
    // below.
    cube.depth = 1;
    Shader::ImageResource cube_resource = InlineImage(cube);
    cube_resource.sharp_pattern = Shader::SharpPattern::CubeTo2DArray;
    Stage({four_words, cube_resource});
    ASSERT_TRUE(BindStage());
    ASSERT_EQ(rasterizer->bound_images.size(), 2u);
    EXPECT_EQ(BoundImage(0).info.pitch, 32u);
    EXPECT_EQ(BoundImage(1).info.layers, 12u);
    RecordThroughPipeline({&stage});
}

// A written texture whose format the device cannot store to binds null: a
// view with storage usage would be invalid. Read, the same texture binds.
TEST_F(TextureBindingTest, WrittenTextureOfAFormatWithoutStorageBindsNull) {
    ASSERT_FALSE(GetInstance().IsFormatSupported(vk::Format::eR5G6B5UnormPack16,
                                                 vk::FormatFeatureFlagBits2::eStorageImage))
        << "the case needs a format the device cannot store to";
    const AmdGpu::Image image = GuestTexture(GuestStart + 0xF0000, 16, DataFormat::Format5_6_5);
    // The same descriptor twice, differing just in the written flag, so a null first view can be
    // blamed on the write and not on the format or address.
    Stage({InlineImage(image, true), InlineImage(image)});
    StderrCapture log;
    ASSERT_TRUE(BindStage());
    EXPECT_EQ(Infos()[0].imageView, vk::ImageView{});
    EXPECT_NE(Infos()[1].imageView, vk::ImageView{});
    EXPECT_NE(log.Text().find("has format R5G6B5UnormPack16, which shaders cannot write: "
                              "bound as null"),
              std::string::npos)
        << log.Text();
    RecordThroughPipeline({&stage});
}

// The storage and depth flags describe the shader resource. The target flag describes the image
// itself, so it can be applied only after a first bind has created that image.
struct LayoutCase {
    const char* what;
    bool storage;
    bool depth;
    bool target;
};

// The layout table: rebinding marks move colour images whole, depth images
// and plain bindings only the view's range.
TEST_F(TextureBindingTest, EachBindingTakesTheLayoutItsMarksCallFor) {
    // The layout for sampling a current target depends on the device: the feedback-loop layout
    // where it is supported, General elsewhere.
    const bool feedback = GetInstance().IsAttachmentFeedbackLoopSupported();
    const std::vector<std::pair<LayoutCase, Layout>> cases{
        {{"sampled", false, false, false}, Layout::eShaderReadOnlyOptimal},
        {{"storage", true, false, false}, Layout::eGeneral},
        {{"read as depth", false, true, false}, Layout::eDepthStencilReadOnlyOptimal},
        {{"current colour target", false, false, true},
         feedback ? Layout::eAttachmentFeedbackLoopOptimalEXT : Layout::eGeneral},
    };
    u64 address = GuestStart;
    for (const auto& [c, expected] : cases) {
        SCOPED_TRACE(c.what);
        // A separate 64 KiB for each case gives each its own image. Sharing one would carry usage
        // bits over, and the exact storage and texture checks below would see the earlier case.
        address += 64_KiB;
        // The depth case needs a format that can be read as depth; 32_32 read that way binds null,
        // as the table of unusable descriptors shows.
        const AmdGpu::Image image =
            c.depth ? GuestTexture(address, 16, DataFormat::Format32, NumberFormat::Float)
                    : GuestTexture(address);
        Stage({InlineImage(image, c.storage, c.depth)});
        if (c.target) {
            // This first bind is there to create the image, so that its mark can be set by hand.
            ASSERT_TRUE(BindStage());
            BoundImage(0).binding.target_bound = 1;
            // Resetting bindings clears the marks of the images in this list. Emptying it first
            // lets target_bound survive into the second bind, which has to see it.
            rasterizer->bound_images.clear();
        }
        ASSERT_TRUE(BindStage());
        ASSERT_EQ(Infos().size(), 1u);
        EXPECT_EQ(Infos()[0].imageLayout, expected);
        EXPECT_NE(Infos()[0].imageView, vk::ImageView{});
        VideoCore::Image& bound = BoundImage(0);
        EXPECT_EQ(bound.usage.storage, c.storage ? 1u : 0u);
        EXPECT_EQ(bound.usage.texture, c.storage ? 0u : 1u);
        EXPECT_EQ(bound.binding.texture_bound, 1u);
        // The target case ends at the chosen layout: its mark was set by hand, with no attachment
        // behind it.
        if (!c.target) {
            RecordThroughPipeline({&stage});
        }
    }
}

// Layouts are chosen after all marks of the stage: the earlier sampled
// binding of an image the stage also writes moves to General too.
TEST_F(TextureBindingTest, ATextureAlsoWrittenInTheStageIsBoundGeneralTwice) {
    const AmdGpu::Image image = GuestTexture(GuestStart + 0x10000);
    Stage({InlineImage(image), InlineImage(image, true)});
    ASSERT_TRUE(BindStage());
    ASSERT_EQ(Infos().size(), 2u);
    // Had the layout been chosen while walking the bindings, this one would have been settled as
    // read-only before the write behind it was seen.
    EXPECT_EQ(Infos()[0].imageLayout, Layout::eGeneral);
    EXPECT_EQ(Infos()[1].imageLayout, Layout::eGeneral);
    EXPECT_EQ(BoundImage(0).binding.written_while_bound, 1u);
    // The two bindings share a layout but not a descriptor type, which still follows each
    // resource's own written flag.
    EXPECT_EQ(Writes()[0].descriptorType, vk::DescriptorType::eSampledImage);
    EXPECT_EQ(Writes()[1].descriptorType, vk::DescriptorType::eStorageImage);
    RecordThroughPipeline({&stage});
}

// Checks how a mip range becomes descriptor elements. Levels 2 to 5 give four elements, an
// inverted range gives one at its base, and an immediate level gives one at base plus offset, six
// in all.
TEST_F(TextureBindingTest, MipFallbackBindsOneSingleLevelViewPerElement) {
    // 64 texels give seven levels, 0 to 6, so levels 2 to 5 all exist.
    AmdGpu::Image image = GuestTexture(GuestStart + 0x20000, 64);
    image.base_level = 2;
    image.last_level = 5;
    Shader::ImageResource per_level = InlineImage(image, true);
    per_level.mip_mode = Shader::MipMode::Dynamic;
    AmdGpu::Image inverted = image;
    inverted.base_level = 3;
    inverted.last_level = 1;
    Shader::ImageResource below = InlineImage(inverted, true);
    below.mip_mode = Shader::MipMode::Dynamic;
    Shader::ImageResource at_offset = InlineImage(image, true);
    at_offset.mip_mode = Shader::MipMode::Immediate;
    // Relative to the base level, not absolute: 2 + 1 selects level 3, which the last view check
    // looks for.
    at_offset.mip_level = 1;
    Stage({per_level, below, at_offset});
    ASSERT_TRUE(BindStage());

    ASSERT_EQ(Writes().size(), 3u);
    EXPECT_EQ(Writes()[0].descriptorCount, 4u);
    // Binding numbers advance by the element count of the resource before: four elements put this
    // one at 4, and its single element puts the next at 5.
    EXPECT_EQ(Writes()[1].dstBinding, 4u);
    EXPECT_EQ(Writes()[1].descriptorCount, 1u) << "last level below base: one element";
    EXPECT_EQ(Writes()[2].dstBinding, 5u);
    ASSERT_EQ(Infos().size(), 6u);
    const Common::SlotId id = rasterizer->bound_images[0];
    // A plain written resource without a mip mode; the level is given to ViewOf instead, so the
    // expected views do not come from the fallback being tested.
    Shader::ImageResource storage = InlineImage(image, true);
    for (u32 level = 2; level <= 5; ++level) {
        // The element index is the level less the base: level 2 is element 0 and level 5 is
        // element 3.
        EXPECT_EQ(Infos()[level - 2].imageView, ViewOf(id, image, storage, level)) << level;
    }
    EXPECT_EQ(Infos()[4].imageView,
              ViewOf(rasterizer->bound_images[4], inverted, InlineImage(inverted, true), 3));
    EXPECT_EQ(Infos()[5].imageView, ViewOf(rasterizer->bound_images[5], image, storage, 3));
    RecordThroughPipeline({&stage});
}

// Victims: the older way, unless a pair of this bind points at it; then the
// other way, then the overflow pool, whose 65th use refuses the bind.
TEST_F(TextureBindingTest, DescriptionCacheEvictsByAgeAndSparesWhatThisBindUses) {
    // Calls the cache directly with chosen hashes, so the test decides which set each descriptor
    // lands in.
    const Shader::ImageResource resource{};
    const auto texture = [&](u32 n) { return GuestTexture(GuestStart + n * 0x1000); };
    const u64 set = 5;
    VulkanRasterizer::ImageDescEntry* a = rasterizer->CachedImageDescEntry(texture(1), resource, set);
    // Hashes 2048 apart select the same set, so these two textures fill both of its ways.
    VulkanRasterizer::ImageDescEntry* b =
        rasterizer->CachedImageDescEntry(texture(2), resource, set + 2048);
    ASSERT_NE(a, b);
    // The hit does more than return a: it makes a the more recently used way, which decides the
    // next victim.
    EXPECT_EQ(rasterizer->CachedImageDescEntry(texture(1), resource, set), a) << "a hit";
    // b is older now: the next miss replaces it.
    EXPECT_EQ(rasterizer->CachedImageDescEntry(texture(3), resource, set), b);
    const auto third = std::bit_cast<std::array<u32, 8>>(texture(3));
    EXPECT_EQ(b->key, third);
    // All ones marks an entry that holds a description but has not been resolved to an image yet.
    // A replaced way must not keep the generation of its former texture.
    EXPECT_EQ(b->resolved_generation, ~u64{0});

    // Both ways in use by the current bind: the pool takes the rest.
    a->bind_serial = b->bind_serial = rasterizer->BindSerial();
    // Each turn uses a new texture, so none can hit an earlier pool entry. Texture 99 after the
    // loop is also new and finds both the ways and the pool used up.
    for (u32 i = 0; i < VulkanRasterizer::MaxOverflowEntries; ++i) {
        VulkanRasterizer::ImageDescEntry* entry =
            rasterizer->CachedImageDescEntry(texture(10 + i), resource, set);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry, a);
        EXPECT_NE(entry, b);
    }
    EXPECT_EQ(rasterizer->CachedImageDescEntry(texture(99), resource, set), nullptr);

    // With the cache off every call rebuilds.
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 5, __ATOMIC_RELAXED);
    // Releases both ways from the current bind, so the call below is not refused for lack of a
    // victim.
    a->bind_serial = b->bind_serial = 0;
    // Entry a still holds texture 1, so a cache hit would return this 1. Reading all ones
    // afterwards shows that the description was built anew.
    a->resolved_generation = 1;
    VulkanRasterizer::ImageDescEntry* again =
        rasterizer->CachedImageDescEntry(texture(1), resource, set);
    EXPECT_EQ(again->resolved_generation, ~u64{0});
}

// A bind resolves each descriptor once per texture-cache generation; pairs of
// the same bind keep their descriptions even when their set overflows.
TEST_F(TextureBindingTest, CollidingDescriptorsInOneBindEachKeepTheirImage) {
    // Three textures compete for one two-way set within a single bind. If the third took over a
    // way still in use, two bindings would end up with the same image.
    std::array<AmdGpu::Image, 3> images{GuestTexture(GuestStart + 0x30000),
                                        GuestTexture(GuestStart + 0x40000),
                                        GuestTexture(GuestStart + 0x50000)};
    Stage({InlineImage(images[0]), InlineImage(images[1]), InlineImage(images[2])});
    // Prepared hashes that all land in set 9.
    const std::array<u64, 3> hashes{9, 9 + 2048, 9 + 4096};
    draw = {};
    draw.num_stages = 1;
    draw.stages[0] = {.info = &stage, .images = images.data(), .image_hashes = hashes.data(),
                      .num_images = 3};
    // Turns recorded texture sets off, so the second round resolves through the description cache
    // again instead of replaying the first.
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 45, __ATOMIC_RELAXED);
    rasterizer->SetPreparedDraw(&draw);
    // The second round starts with the entries the first one left behind, so stale ones would show
    // up as a wrong address.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(BindStage());
        ASSERT_EQ(rasterizer->bound_images.size(), 3u);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(BoundImage(i).info.guest_address, images[i].Address()) << i;
        }
    }
    // The draw points at arrays local to this test, so the rasterizer must let go of it before
    // they go out of scope.
    rasterizer->SetPreparedDraw(nullptr);
}

// Sets up a prepared draw with two real textures and a null one. The prepared hashes identify the
// recorded set, so a repeated bind can replay it.
class TextureSetTest : public TextureBindingTest {
protected:
    void SetUp() override {
        TextureBindingTest::SetUp();
        images = {GuestTexture(GuestStart + 0x60000), GuestTexture(GuestStart + 0x70000)};
        Stage({InlineImage(images[0]), InlineImage(images[1]), InlineImage(GuestTexture(0))});
        images[2] = GuestTexture(0);
        for (u32 i = 0; i < 3; ++i) {
            // The hash covers the descriptor and its shader resource, so the stage has to be
            // filled first, in the same order as the images array.
            hashes[i] = Vulkan::ImageDescriptorHash(images[i], stage.images[i]);
        }
        draw.num_stages = 1;
        draw.stages[0] = {.info = &stage, .images = images.data(),
                          .image_hashes = hashes.data(), .num_images = 3};
        rasterizer->SetPreparedDraw(&draw);
    }
    // Whether the stage's textures replay from its set; the marks of the
    // last bind stay as they are.
    bool Replays() {
        // Asks for the set directly instead of through a whole bind, so the answer reflects the
        // marks and hashes exactly as the test left them.
        VulkanRasterizer::TextureSet* slot = nullptr;
        bool pending = false;
        return rasterizer->BindTexturesFromSet(stage, draw.stages[0], pending, &slot);
    }

    // The prepared draw points into both arrays, so a change a test makes here reaches the next
    // bind without setting the draw again.
    std::array<AmdGpu::Image, 3> images{};
    std::array<u64, 3> hashes{};
};

TEST_F(TextureSetTest, ARecordedSetReplaysTheSameBindings) {
    ASSERT_TRUE(BindStage()) << "records";
    // Copied, because the second bind replaces what Infos() shows and the comparison would
    // otherwise be of the list with itself.
    const std::vector<vk::DescriptorImageInfo> recorded(Infos().begin(), Infos().end());
    ASSERT_TRUE(BindStage()) << "replays";
    ASSERT_EQ(Infos().size(), recorded.size());
    for (u32 i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(Infos()[i], recorded[i]) << i;
    }
    EXPECT_EQ(Infos()[2].imageView, vk::ImageView{}) << "the null texture keeps its place";
    // Two images for three descriptors: the null texture is replayed as a descriptor but not as a
    // bound image.
    EXPECT_EQ(rasterizer->bound_images.size(), 2u);
    EXPECT_EQ(BoundImage(0).binding.texture_bound, 1u);
    EXPECT_EQ(Writes().size(), 3u);
    RecordThroughPipeline({&stage});
    EXPECT_TRUE(Replays());
}

// One named change to something a recorded set depends on, run between a successful replay and a
// refused one.
struct Invalidation {
    const char* what;
    std::function<void()> change;
};

TEST_F(TextureSetTest, ASetIsDroppedWhenWhatItRecordedMoves) {
    const std::vector<Invalidation> cases{
        {"image registered",
         [this] {
             // Binding an address not used before registers a new image. The original stage is
             // then restored, so the later refusal comes from the registration and not from
             // different resources.
             ASSERT_TRUE(Bind({&Stage({InlineImage(GuestTexture(GuestStart + 0x90000))})}));
             Stage({InlineImage(images[0]), InlineImage(images[1]), InlineImage(images[2])});
         }},
        {"target bound", [this] { BoundImage(0).binding.target_bound = 1; }},
        {"needs rebind", [this] { BoundImage(1).binding.needs_rebind = 1; }},
        {"CPU wrote it",
         [this] { rasterizer->InvalidateMemory(images[0].Address(), 4, false); }},
        {"other hashes", [this] { hashes[1] ^= 1; }},
        {"sets off",
         [] { __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 45, __ATOMIC_RELAXED); }},
    };
    for (const Invalidation& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the optimisations on, whatever the mask held before.
        __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
        ASSERT_TRUE(BindStage());
        ASSERT_TRUE(BindStage());
        // Proves that a usable set exists before the change; without this, the refusal afterwards
        // could simply mean that nothing had been recorded.
        ASSERT_TRUE(Replays());
        // The direct replay was not a whole bind. Binding once more puts the bound images and
        // marks in their normal state before the change touches them.
        ASSERT_TRUE(BindStage());
        c.change();
        EXPECT_FALSE(Replays());
        // A full bind records it again.
        ASSERT_TRUE(BindStage());
    }
}

TEST_F(TextureSetTest, WrittenOrPerLevelResourcesAreNeverRecorded) {
    // One written image is enough to keep the whole stage out of the sets, although the other two
    // would qualify.
    stage.images[1].is_written = true;
    ASSERT_TRUE(BindStage());
    ASSERT_TRUE(BindStage());
    EXPECT_FALSE(Replays());
    VulkanRasterizer::TextureSet* slot = nullptr;
    bool pending = false;
    rasterizer->BindTexturesFromSet(stage, draw.stages[0], pending, &slot);
    // A null slot differs from an ordinary miss: the stage is not even offered a place to record
    // into.
    EXPECT_EQ(slot, nullptr);
}

// An image can name another as its depth owner, and binding it then binds the owner. The first
// bind merely creates both images, so that the link can be set by hand.
TEST_F(TextureBindingTest, ALiveDepthOwnerStandsInForItsImage) {
    const AmdGpu::Image first = GuestTexture(GuestStart + 0xA0000);
    const AmdGpu::Image second = GuestTexture(GuestStart + 0xB0000);
    Stage({InlineImage(first), InlineImage(second)});
    ASSERT_TRUE(BindStage());
    const Common::SlotId first_id = rasterizer->bound_images[0];
    const Common::SlotId owner_id = rasterizer->bound_images[1];
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    cache.GetImage(first_id).depth_owner_id = owner_id;
    // The link needs the uid as well as the slot id, because a slot can be reused for another
    // image while its id looks the same.
    cache.GetImage(first_id).depth_owner_uid = cache.GetImage(owner_id).uid;
    Stage({InlineImage(first)});
    ASSERT_TRUE(BindStage());
    EXPECT_EQ(rasterizer->bound_images[0], owner_id);

    cache.GetImage(first_id).depth_owner_uid += 1; // the owner slot was reused
    ASSERT_TRUE(BindStage());
    EXPECT_EQ(rasterizer->bound_images[0], first_id);
    EXPECT_EQ(cache.GetImage(first_id).depth_owner_id, Common::SlotId{}) << "link reset";
}

TEST_F(TextureBindingTest, SamplersComeFromThePreparedStageOrPatchedUserData) {
    // The first word is 0x7FF: nine low bits for the pattern to replace, and two bits above them
    // that must survive.
    auto words = std::array<u32, 4>{0x1FF | (3u << 9), 0, 0, 0};
    Shader::SamplerResource resource{};
    resource.sharp_dwords = words;
    resource.sampler_pattern = Shader::SharpPattern::ForceClampToLastTexel;
    stage = StageInfo(SwStage::Fragment, 0x5B);
    ASSERT_TRUE(stage.samplers.push_back(resource));
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    auto patched = words;
    // What the clamp pattern should yield: 0x7FF loses its low nine bits and gains 0x12, giving
    // 0x612.
    patched[0] = (patched[0] & ~0x1FFu) | 0x12;
    ASSERT_TRUE(BindStage());
    EXPECT_EQ(Infos()[0].sampler,
              cache.GetSampler(std::bit_cast<AmdGpu::Sampler>(patched), {}, false, 0.0f));

    // The unpatched words on purpose. The stage still carries its clamp pattern, so a binder that
    // patched prepared samplers again would return a different sampler.
    const auto prepared_sharp = std::bit_cast<AmdGpu::Sampler>(words);
    draw = {};
    draw.num_stages = 1;
    draw.stages[0] = {.info = &stage, .samplers = &prepared_sharp, .num_samplers = 1};
    rasterizer->SetPreparedDraw(&draw);
    ASSERT_TRUE(BindStage());
    EXPECT_EQ(Infos()[0].sampler, cache.GetSampler(prepared_sharp, {}, false, 0.0f))
        << "used as it was prepared";
    rasterizer->SetPreparedDraw(nullptr);
    RecordThroughPipeline({&stage});
}

// More images than a draw holds skip it with a log line, never an exception.
TEST_F(TextureBindingTest, BindingsBeyondTheImageListSkipTheDraw) {
    AmdGpu::Image image = GuestTexture(GuestStart + 0xC0000, 256);
    // Levels 0 to 8 are the full chain of a 256-texel image, down to a single texel.
    image.last_level = 8;
    Shader::ImageResource per_level = InlineImage(image, true);
    per_level.mip_mode = Shader::MipMode::Dynamic; // nine elements each
    stage = StageInfo(SwStage::Fragment, 0x5C);
    // Eight resources fit the stage's list, but they expand to 8 * 9 = 72 elements. The limit is
    // met while binding, not while describing the stage.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(stage.images.push_back(per_level));
    }
    StderrCapture log;
    EXPECT_FALSE(BindStage());
    EXPECT_NE(log.Text().find("draw skipped"), std::string::npos) << log.Text();
}

// Random descriptor words from user data, inline or past its end: binding
// never fails or reads outside guest memory, and the layout accepts it.
TEST_F(TextureBindingTest, RandomDescriptorWordsBindWithoutFault) {
    // The fixed seed makes a failing round repeatable. Adding or removing a draw from the
    // generator shifts the values of all later rounds.
    std::mt19937_64 random{2024};
    std::array<u32, 16> user_data{};
    int views = 0;
    int nulls = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        stage = StageInfo(SwStage::Fragment, 0x5D);
        stage.user_data = user_data;
        stage.flat_user_data.resize(24);
        for (u32& word : stage.flat_user_data) {
            word = static_cast<u32>(random());
        }
        // The flattened user data has 24 words, so locations 24 to 29 point past its end.
        const auto location = [&] { return static_cast<u16>(random() % 30); };
        for (int i = 0; i < 3; ++i) {
            Shader::BufferResource buffer{};
            for (u32 w = 0; w < 4; ++w) {
                buffer.sharp_dwords[w] = static_cast<u32>(random());
                buffer.sharp_locations[w] = location();
            }
            // A set bit takes that word from the location in user data; a clear bit uses the
            // inline word.
            buffer.sharp_location_mask = static_cast<u8>(random() & 0xF);
            // Guest buffers mostly inside the window.
            if (random() % 2 == 0) {
                // The bits for words 0 and 1 are cleared so that the inline address written here
                // is used, not one from user data.
                buffer.sharp_location_mask &= ~1u;
                buffer.sharp_dwords[0] = static_cast<u32>(GuestStart + random() % GuestWindow);
                buffer.sharp_location_mask &= ~2u;
                // The low half continues the address and becomes zero; the upper half stays
                // random.
                buffer.sharp_dwords[1] &= 0xFFFF0000u;
            }
            ASSERT_TRUE(stage.buffers.push_back(buffer));
        }
        for (int i = 0; i < 3; ++i) {
            // Every image type and data format. Half of them are plain: in
            // guest memory, unorm, linear, few levels from a base within
            // them. The rest take any number format, tiling, level and layer
            // range, and some any address.
            const bool plain = random() % 2 == 0;
            AmdGpu::Image image = GuestTexture(GuestStart + (random() % 64) * 0x10000);
            // Types 8 to 15 are the image types. One in eight of the images that are not plain
            // draws from 0 to 15 instead and may get another type.
            image.type = !plain && random() % 8 == 0 ? random() % 16 : 8 + random() % 8;
            image.data_format = random() % 64;
            image.num_format = plain ? 0 : random() % 16;
            image.width = random() % 64;
            image.height = random() % 64;
            image.pitch = image.width + (random() % 2) * (random() % 64);
            image.depth = random() % 4;
            image.last_level = random() % (plain ? 3 : 16);
            // Needs last_level set first. For plain images the base stays within the range: a last
            // level of 2 allows 0 to 2, and the + 1 avoids a modulo by zero when it is 0.
            image.base_level = random() % (plain ? image.last_level + 1 : 16);
            image.base_array = random() % 8;
            image.last_array = random() % 8;
            image.pow2pad = random() % 4 == 0;
            if (!plain && random() % 2 == 0) {
                image.tiling_index = random() % 32;
            }
            if (!plain && random() % 3 == 0) {
                image.base_address = random() % (u64{1} << 38);
            }
            // Taken after all the edits, since the resource carries these words and not the image.
            const auto words = std::bit_cast<std::array<u32, 8>>(image);
            Shader::ImageResource resource{};
            resource.sharp_dwords = words;
            resource.is_depth = random() % 4 == 0;
            resource.is_written = random() % 4 == 0;
            if (random() % 4 == 0) {
                // Takes the first descriptor word from user data, so that part of the address is
                // random or comes from past the end.
                resource.sharp_location_mask = 1;
                resource.sharp_locations[0] = location();
            }
            ASSERT_TRUE(stage.images.push_back(resource));
        }
        Shader::SamplerResource sampler{};
        for (u32 w = 0; w < 4; ++w) {
            sampler.sharp_dwords[w] = static_cast<u32>(random());
        }
        sampler.sampler_pattern = static_cast<Shader::SharpPattern>(random() % 8);
        ASSERT_TRUE(stage.samplers.push_back(sampler));
        if (!BindStage()) {
            continue;
        }
        // Three buffers, three images and one sampler. Bad descriptors still get their write.
        EXPECT_EQ(Writes().size(), 7u);
        // Limited to the image entries; the sampler's entry behind them has no view and would be
        // counted as a null.
        for (const vk::DescriptorImageInfo& image : Infos().first(3)) {
            ++(image.imageView ? views : nulls);
        }
    }
    // Both roads were taken.
    EXPECT_GT(views, 30);
    // The two counts share at most 200 * 3 = 600 images, so 30 is a low bar that fails when one of
    // the outcomes has all but vanished.
    EXPECT_GT(nulls, 30);
}

} // namespace vk_rasterizer_textures_test
} // namespace ZyrnTest
