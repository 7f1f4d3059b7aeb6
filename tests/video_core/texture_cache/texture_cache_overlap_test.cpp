// Overlap resolution on lavapipe: every outcome of one resolution step from
// descriptions built for it, the copies it makes checked on pixels read
// back, the error report of an unresolvable pair, and which descriptions can
// exchange contents by an alias copy.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/texture_cache_fixture.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::ImageType;
using AmdGpu::TileMode;
using Common::SlotId;
using VideoCore::Extent3D;
using VideoCore::GetAliasCopyExtent;
using BindingType = TextureCache::BindingType;

// A linear surface whose levels follow each other tightly; `bits` per texel,
// or per 4 x 4 block for a block-compressed format.
ImageInfo Surface(u64 address, u32 width, u32 height, vk::Format format, u32 bits, u32 levels = 1,
                  u32 layers = 1, bool block_compressed = false) {
    ImageInfo info = ColorInfo(width, height, levels, layers, format);
    info.guest_address = address;
    info.bits_per_block = bits;
    info.properties.block_compressed = block_compressed;
    // For a block-compressed format the byte size counts 4 x 4 blocks, so width and height are
    // shifted right by 2; other formats count texels as they are.
    const u32 shift = block_compressed ? 2 : 0;
    u32 offset = 0;
    for (u32 level = 0; level < levels; ++level) {
        const u32 w = std::max(width >> level, 1u);
        const u32 h = std::max(height >> level, 1u);
        // A 256 x 64 surface of 64-bit blocks gives 64 * 16 * 64 / 8 = 8192 bytes, as much as a 64
        // x 16 surface of 64-bit texels. The inner max keeps levels smaller than a block at one
        // whole block instead of zero bytes.
        const u32 size = std::max(w >> shift, 1u) * std::max(h >> shift, 1u) * bits / 8 * layers;
        // Width and height are stored in texels even for blocks. The size covers all layers of the
        // level, so layer n starts at offset + n * size / layers; the tests below build
        // subresource addresses from this.
        info.mip_layout[level] = {size, w, h, offset};
        offset += size;
    }
    // The sum over all levels. Several tests overwrite it afterwards to make two descriptions
    // differ in size while their levels stay the same.
    info.guest_size = offset;
    return info;
}

ImageInfo Rgba8(u64 address, u32 width, u32 height, u32 levels = 1, u32 layers = 1) {
    return Surface(address, width, height, vk::Format::eR8G8B8A8Unorm, 32, levels, layers);
}

// The depth property is set by hand because Surface starts from ColorInfo for every format.
ImageInfo Depth32(u64 address, u32 width, u32 height, u32 levels = 1) {
    ImageInfo info = Surface(address, width, height, vk::Format::eD32Sfloat, 32, levels);
    info.properties.depth = 1;
    return info;
}

// Puts images into the cache through FindImage, then calls ResolveOverlap on one of them directly,
// so that the result and side effects of a single step can be checked apart from a whole lookup.
class OverlapTest : public TextureCacheTest {
protected:
    // This is a full lookup: a description overlapping an image already cached is itself resolved
    // against it. Tests that need two overlapping images therefore depend on the order in which
    // they cache them.
    SlotId Cached(const ImageInfo& info) {
        return Find({info, {}, BindingType::Texture});
    }
    // Backdates the last use relative to the current tick. The subtraction is unsigned and may
    // wrap if fewer ticks have passed, but current tick minus stored tick still gives `age`.
    void SetAge(SlotId id, u64 age) {
        ImageOf(id).last_gpu_tick = scheduler->CurrentTick() - age;
    }
    // Also called for images that a step has just dropped, so it relies on their slot still being
    // readable at that point.
    bool IsRegistered(SlotId id) {
        return (ImageOf(id).flags & VideoCore::Registered) != 0;
    }
    // ResolveOverlap is entered here without the lookup around it, so the cache's mutex is taken
    // for it and released on return. The default `merged` is the null id: no earlier step has
    // produced an image standing for the request.
    TextureCache::OverlapResult Resolve(const ImageInfo& info, BindingType binding, SlotId cached,
                                        SlotId merged = {}) {
        std::scoped_lock lock{Cache().GetMutex()};
        return Cache().ResolveOverlap(info, binding, cached, merged);
    }
    // One layer of one level of an RGBA8 image, once the GPU is done.
    std::vector<u8> ReadLayer(Image& image, u32 level, u32 layer, u32 width, u32 height) {
        // The width is widened to 64 bits before multiplying. In the region below, row length and
        // image height of 0 mean tightly packed rows, so the buffer holds exactly width * height
        // texels.
        auto* const readback = MakeBuffer(u64{width} * height * 4, MemoryType::HostCached);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, level, layer, 1}, {}, {width, height, 1}};
        runtime->DownloadImage(&image, readback, {&region, 1});
        return FinishAndRead(*readback);
    }
    // Clears every level and layer. In an RGBA8 image 1.0 reads back as 0xff in each byte and 0.0
    // as 0, which lets the copy tests tell by the bytes where a texel came from.
    void Fill(Image& image, float value) {
        const vk::ClearValue colour{vk::ClearColorValue{std::array{value, value, value, value}}};
        runtime->ClearImage(&image, {{0, 0}, {image.info.levels, image.info.layers}}, colour);
    }
};

// What one step is expected to give: the cached image, none, a view of the
// cached image, or a new image standing for both.
enum class Outcome { Cached, None, View, New };

// The defaults describe the plainest answer: the cached image is returned, stays registered, and
// no view override is given, which is what -1 in `mip` and `slice` stands for. `age` is in
// scheduler ticks since the last use.
struct OverlapCase {
    const char* name;
    ImageInfo cached;
    ImageInfo request;
    BindingType binding = BindingType::Texture;
    u64 age = 0;
    Outcome outcome = Outcome::Cached;
    bool cached_kept = true;
    s32 mip = -1;
    s32 slice = -1;
};

// The letters in the names group the cases by address: in A both start at the same one, in B the
// cached image starts above the request, in C the request starts above the cached image. The
// unlettered cases at the end concern depth.
TEST_F(OverlapTest, EveryOutcomeOfOneStep) {
    constexpr vk::Format Rgba16 = vk::Format::eR16G16B16A16Sfloat;
    constexpr vk::Format Bc4 = vk::Format::eBc4UnormBlock;
    constexpr vk::Format Bc1Rgba = vk::Format::eBc1RgbaUnormBlock;
    std::vector<OverlapCase> cases;
    u64 address = GuestStart;
    // Each case at an address of its own, 1 MiB apart.
    const auto next = [&address] {
        return address += 1_MiB;
    };
    // Works on a copy, so a case can state just the properties in which its request departs from a
    // plain surface.
    const auto with = [](ImageInfo info, const std::function<void(ImageInfo&)>& change) {
        change(info);
        return info;
    };

    // Runs as a statement of its own before each case, since both descriptions must read the same
    // new address. Two cases sharing an address would meet each other's images in the cache.
    next();
    cases.push_back({"same surface", Rgba8(address, 64, 64), Rgba8(address, 64, 64)});
    // Both sides of the age limit: at 32 ticks the unusable cached image is kept, at 33 it is
    // freed. The step returns no image either way.
    for (const u64 age : {32, 33}) {
        next();
        cases.push_back({"A1 other block rows", Rgba8(address, 64, 64), Rgba8(address, 64, 32),
                         BindingType::Texture, age, Outcome::None, age <= 32});
        next();
        cases.push_back({"A2 other bits per texel", Rgba8(address, 64, 64),
                         Surface(address, 64, 64, Rgba16, 64), BindingType::Texture, age,
                         Outcome::None, age <= 32});
    }
    next();
    // 64 x 16 texels and 256 x 64 texels in 4 x 4 blocks: the same rows.
    cases.push_back({"A4 compressed over uncompressed", Surface(address, 64, 16, Rgba16, 64),
                     Surface(address, 256, 64, Bc1Rgba, 64, 1, 1, true), BindingType::Texture, 0,
                     Outcome::New, false});
    next();
    cases.push_back({"A5 same size, one side 3D", Rgba8(address, 64, 64),
                     with(Rgba8(address, 64, 64),
                          [](ImageInfo& i) {
                              i.type = ImageType::Color3D;
                          }),
                     BindingType::Texture, 0, Outcome::New, false});
    next();
    // sRGB and UNORM of the same layout are view-compatible in Vulkan, so the cached image can
    // serve the request without a copy.
    cases.push_back({"A6 same size, compatible format", Rgba8(address, 64, 64),
                     Surface(address, 64, 64, vk::Format::eR8G8B8A8Srgb, 32)});
    next();
    // BC1 and BC4 both take 64 bits per block, so the sizes agree and view compatibility decides.
    // They belong to different compatibility classes; the step gives no image, yet leaves the
    // cached one registered.
    cases.push_back({"A6 same size, format it cannot be viewed as",
                     Surface(address, 64, 64, Bc1Rgba, 64, 1, 1, true),
                     Surface(address, 64, 64, Bc4, 64, 1, 1, true), BindingType::Texture, 0,
                     Outcome::None});
    next();
    // Padding doubles the guest size from 16384 to 32768 bytes without adding texels, so the
    // cached image still answers.
    cases.push_back({"A7 only the padding differs", Rgba8(address, 64, 64),
                     with(Rgba8(address, 64, 64), [](ImageInfo& i) {
                         i.properties.pow2_pad = 1;
                         i.guest_size *= 2;
                     })});
    next();
    cases.push_back(
        {"A8 other format, larger", Rgba8(address, 64, 64),
         with(Surface(address, 64, 64, vk::Format::eB8G8R8A8Unorm, 32), [](ImageInfo& i) {
             i.guest_size *= 2;
         })});
    next();
    // The cached image has 16384 + 4096 = 20480 bytes in two levels and the request 16384 in one:
    // the first level of the larger image is all the request needs.
    cases.push_back({"A8 cached is larger", Rgba8(address, 64, 64, 2), Rgba8(address, 64, 64)});
    next();
    // The reverse of the case before: the cached image lacks a level, so a new image with both
    // levels takes its place and the old one is unregistered.
    cases.push_back({"A9 more levels", Rgba8(address, 64, 64), Rgba8(address, 64, 64, 2),
                     BindingType::Texture, 0, Outcome::New, false});
    for (const u64 age : {32, 33}) {
        next();
        // The doubled size sets this pair apart from the equal-size cases above, and the tiling
        // differs. As in A1 and A2, age then decides whether the cached image is freed.
        cases.push_back({"A10 other tile mode", Rgba8(address, 64, 64),
                         with(Rgba8(address, 64, 64),
                              [](ImageInfo& i) {
                                  i.tile_mode = TileMode::Thin1DThin;
                                  i.guest_size *= 2;
                              }),
                         BindingType::Texture, age, Outcome::None, age <= 32});
    }
    next();
    // Format, tiling and level count agree and just the size differs. Even at age 40, past the
    // limit of 32, the cached image is kept.
    cases.push_back({"A11 unresolvable", Rgba8(address, 64, 64, 2),
                     with(Rgba8(address, 64, 64, 2),
                          [](ImageInfo& i) {
                              i.guest_size *= 2;
                          }),
                     BindingType::Texture, 40, Outcome::None});
    next();
    {
        // The levels take 16384, 4096 and 1024 bytes, so level 2 starts at 20480, where the cached
        // 16 x 16 image lies. With no merged image to copy it into, the step gives none and keeps
        // it; MipCopyTest covers the step with one.
        const ImageInfo request = Rgba8(address, 64, 64, 3);
        cases.push_back({"B cached is level 2, no merged image",
                         Rgba8(address + request.mip_layout[2].offset, 16, 16), request,
                         BindingType::Texture, 0, Outcome::None});
    }
    next();
    // 4 KiB into the single 16384-byte level is the start of no level or layer. The image is kept
    // in spite of its age of 40.
    cases.push_back({"B cached is no subresource", Rgba8(address + 4_KiB, 16, 16),
                     Rgba8(address, 64, 64), BindingType::Texture, 40, Outcome::None});
    next();
    {
        // Level 0 takes 4 * 16384 = 65536 bytes and each layer of level 1 takes 4096, so the
        // request lies at 65536 + 3 * 4096 = 77824 and must come back as mip 1, slice 3.
        const ImageInfo cached = Rgba8(address, 64, 64, 2, 4);
        const u32 layer_bytes = cached.mip_layout[1].size / 4;
        cases.push_back({"C request is level 1 layer 3", cached,
                         Rgba8(address + cached.mip_layout[1].offset + 3 * layer_bytes, 32, 32),
                         BindingType::Texture, 0, Outcome::View, true, 1, 3});
    }
    for (const u64 age : {32, 33}) {
        next();
        // 256 bytes is one row of 64 texels, so the request starts at the second row of level 0,
        // which no view can express. Here the cached image is freed once it is older than 32
        // ticks.
        cases.push_back({"C request is no subresource", Rgba8(address, 64, 64),
                         Rgba8(address + 256, 16, 16), BindingType::Texture, age, Outcome::None,
                         age <= 32});
    }
    next();
    cases.push_back({"depth target over colour",
                     Surface(address, 64, 64, vk::Format::eR32Sfloat, 32), Depth32(address, 64, 64),
                     BindingType::DepthTarget, 0, Outcome::New, false});
    next();
    // Sampling may use the cached depth image directly, so nothing is replaced. The storage case
    // below has the same pair of descriptions and needs a new image, so the binding type alone
    // makes the difference.
    cases.push_back({"texture over depth, no growth", Depth32(address, 64, 64),
                     Surface(address, 64, 64, vk::Format::eR32Sfloat, 32)});
    next();
    // The depth part matches, but the cached image has no stencil for the target to use, so it has
    // to be replaced.
    cases.push_back({"depth target, other stencil", Depth32(address, 64, 64),
                     with(Depth32(address, 64, 64),
                          [](ImageInfo& i) {
                              i.pixel_format = vk::Format::eD32SfloatS8Uint;
                              i.properties.stencil = 1;
                          }),
                     BindingType::DepthTarget, 0, Outcome::New, false});
    next();
    cases.push_back({"storage over depth", Depth32(address, 64, 64),
                     Surface(address, 64, 64, vk::Format::eR32Sfloat, 32), BindingType::Storage, 0,
                     Outcome::New, false});
    next();
    // Not a depth case for a colour target: the equal-size rule answers.
    cases.push_back({"render target with a depth description",
                     Surface(address, 64, 64, vk::Format::eR32Sfloat, 32), Depth32(address, 64, 64),
                     BindingType::RenderTarget, 0, Outcome::None});

    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SlotId cached = Cached(c.cached);
        ASSERT_TRUE(cached);
        // The age is set after the lookup, which may itself count as a use, and right before the
        // step that reads it.
        SetAge(cached, c.age);
        const auto result = Resolve(c.request, c.binding, cached);
        switch (c.outcome) {
        case Outcome::Cached:
            EXPECT_EQ(result.image_id, cached);
            break;
        case Outcome::None:
            EXPECT_FALSE(result.image_id);
            break;
        case Outcome::View:
            EXPECT_EQ(result.image_id, cached);
            break;
        case Outcome::New:
            ASSERT_TRUE(result.image_id);
            EXPECT_NE(result.image_id, cached);
            EXPECT_TRUE(IsRegistered(result.image_id));
            break;
        }
        // A view has the same id as a plain hit; these two numbers tell them apart. The check also
        // makes sure that every other outcome leaves them at -1.
        EXPECT_EQ(result.view_mip, c.mip);
        EXPECT_EQ(result.view_slice, c.slice);
        EXPECT_EQ(IsRegistered(cached), c.cached_kept);
    }
}

// The merged image lies 8 MiB away and overlaps nothing here; it is just an id that the step has
// to pass through. An exact match returns it in preference to the cached image, and so does a step
// that frees the cached one.
TEST_F(OverlapTest, MergedImageIsReturnedWhereTheStepKeepsNoImageOfItsOwn) {
    const SlotId merged = Cached(Rgba8(GuestStart + 8_MiB, 64, 64));
    const SlotId same = Cached(Rgba8(GuestStart, 64, 64));
    EXPECT_EQ(Resolve(Rgba8(GuestStart, 64, 64), BindingType::Texture, same, merged).image_id,
              merged);
    const SlotId old_tiling = Cached(Rgba8(GuestStart + 1_MiB, 64, 64));
    // 33 is the first age past the limit, so this takes the freeing side of the tile mode case.
    SetAge(old_tiling, 33);
    ImageInfo tiled = Rgba8(GuestStart + 1_MiB, 64, 64);
    tiled.tile_mode = TileMode::Thin1DThin;
    tiled.guest_size *= 2;
    EXPECT_EQ(Resolve(tiled, BindingType::Texture, old_tiling, merged).image_id, merged);
    EXPECT_FALSE(IsRegistered(old_tiling));
    // Inside a cached image without being a subresource: no image, even
    // with a merged one.
    const SlotId outer = Cached(Rgba8(GuestStart + 2_MiB, 64, 64));
    EXPECT_FALSE(
        Resolve(Rgba8(GuestStart + 2_MiB + 256, 16, 16), BindingType::Texture, outer, merged)
            .image_id);
    EXPECT_TRUE(IsRegistered(merged));
}

// The request has one level and the cached image two. The replacement has to be a depth image with
// both levels, and take over the old image's pixels and usage before that image is unregistered.
TEST_F(OverlapTest, DepthReplacementTakesTheLargerResourcesAndTheContents) {
    ImageInfo colour = Surface(GuestStart, 64, 64, vk::Format::eR32Sfloat, 32, 2);
    const SlotId cached = Cached(colour);
    Image& cached_image = ImageOf(cached);
    // 0.25 is exact in both R32 and D32 floats, so the depths read back can be compared for
    // equality.
    Fill(cached_image, 0.25f);
    cached_image.usage.render_target = 1;
    const auto result = Resolve(Depth32(GuestStart, 64, 64), BindingType::DepthTarget, cached);
    ASSERT_TRUE(result.image_id);
    Image& image = ImageOf(result.image_id);
    EXPECT_EQ(image.info.levels, 2u);
    EXPECT_TRUE(image.info.properties.depth);
    // With a dirty bit left set, guest memory would count as newer than the contents just copied
    // in.
    EXPECT_EQ(image.flags & VideoCore::ImageDirtyBits, 0u);
    EXPECT_EQ(image.usage.render_target, 1u);
    EXPECT_EQ(image.info.htile_clear_word, 0u);
    EXPECT_FALSE(IsRegistered(cached));

    // ReadLevel copies the colour aspect, so the depth aspect needs a region of its own.
    auto* const readback = MakeBuffer(64 * 64 * 4, MemoryType::HostCached);
    const vk::BufferImageCopy region{0,  0,          0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1},
                                     {}, {64, 64, 1}};
    runtime->DownloadImage(&image, readback, {&region, 1});
    const std::vector<u8> bytes = FinishAndRead(*readback);
    std::vector<float> depths(64 * 64);
    // The 16384 bytes read back fill exactly 64 * 64 floats; the vector has to be sized for them
    // beforehand.
    std::memcpy(depths.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(std::all_of(depths.begin(), depths.end(), [](float d) {
        return d == 0.25f;
    }));
}

// The cached image is level 2, layer 1 of a lower request that the merged
// image already stands for.
class MipCopyTest : public OverlapTest {
protected:
    void SetUp() override {
        OverlapTest::SetUp();
        // With two layers the levels take 32768, 8192 and 2048 bytes. Level 2 starts at 40960 and
        // its layer 1, the cached image, at 41984.
        request = Rgba8(GuestStart, 64, 64, 3, 2);
        const auto& level = request.mip_layout[2];
        // The level first: looked up second, it would be served as a view.
        cached = Cached(Rgba8(GuestStart + level.offset + level.size / 2, 16, 16));
        merged = Cached(request);
        ASSERT_TRUE(merged);
        ASSERT_TRUE(cached);
        // The clears come after both lookups, so anything these may have copied is overwritten.
        // From here on 0 marks the merged image's own texels and 0xff those of the cached level.
        Fill(ImageOf(merged), 0.0f);
        Fill(ImageOf(cached), 1.0f);
    }

    ImageInfo request;
    SlotId merged;
    SlotId cached;
};

TEST_F(MipCopyTest, CachedLevelIsCopiedIntoTheMergedImageAndFreed) {
    const auto result = Resolve(request, BindingType::Texture, cached, merged);
    EXPECT_EQ(result.image_id, merged);
    EXPECT_FALSE(IsRegistered(cached));
    Image& image = ImageOf(merged);
    EXPECT_EQ(ReadLayer(image, 2, 1, 16, 16), std::vector<u8>(16 * 16 * 4, 0xff));
    // The neighbours must stay untouched: the other layer of the same level, and the same layer
    // one level up. A copy to the wrong subresource would show in one of them.
    EXPECT_EQ(ReadLayer(image, 2, 0, 16, 16), std::vector<u8>(16 * 16 * 4, 0));
    EXPECT_EQ(ReadLayer(image, 1, 1, 32, 32), std::vector<u8>(32 * 32 * 4, 0));
}

// A cached image bound as a target is given up differently: it is marked for a rebind, its bound
// state passes to the merged image, and its pixels are not carried over, so the level still reads
// as 0.
TEST_F(MipCopyTest, BoundTargetIsFreedForARebindWithoutACopy) {
    ImageOf(cached).binding.target_bound = 1;
    const auto result = Resolve(request, BindingType::Texture, cached, merged);
    EXPECT_EQ(result.image_id, merged);
    EXPECT_EQ(ImageOf(cached).binding.needs_rebind, 1u);
    EXPECT_FALSE(IsRegistered(cached));
    Image& image = ImageOf(merged);
    EXPECT_EQ(image.binding.target_bound, 1u);
    EXPECT_EQ(ReadLayer(image, 2, 1, 16, 16), std::vector<u8>(16 * 16 * 4, 0));
}

TEST_F(OverlapTest, FindImageServesALevelOfACachedImageThroughItsOverrides) {
    const ImageInfo whole = Rgba8(GuestStart, 64, 64, 2, 4);
    const SlotId cached = Cached(whole);
    const u32 layer_bytes = whole.mip_layout[1].size / 4;
    TextureCache::ImageDesc level{
        Rgba8(GuestStart + whole.mip_layout[1].offset + 2 * layer_bytes, 32, 32),
        {},
        BindingType::Texture};
    // Each pass starts from a fresh copy because FindImage writes the base level and layer into
    // the description it is given. Reusing one would let the second pass succeed on values left by
    // the first.
    for (int lookup = 0; lookup < 2; ++lookup) {
        // The second lookup is answered from the memo, overrides included.
        TextureCache::ImageDesc desc = level;
        EXPECT_EQ(Cache().FindImage(desc, false), cached);
        EXPECT_EQ(desc.view_info.base_level, 1u);
        EXPECT_EQ(desc.view_info.base_layer, 2u);
    }
}

// Report lines for a 64 x 64 RGBA8 surface of 2 levels, cached at
// 0x10000 bytes, requested at 0x20000 bytes, of age 40.
TEST_F(OverlapTest, UnresolvableOverlapIsReportedLineByLine) {
    const u64 address = GuestStart + 4_MiB;
    ImageInfo cached = Rgba8(address, 64, 64, 2);
    // The levels really add up to 20480 bytes. Both sizes are overwritten to give the pair equal
    // resources but different sizes, as in case A11, and round ratios in the report.
    cached.guest_size = 0x10000;
    ImageInfo request = Rgba8(address, 64, 64, 2);
    request.guest_size = 0x20000;
    const SlotId id = Cached(cached);
    SetAge(id, 40);
    // Read right after SetAge, so that tick - 40 is the value stored in the image. The report
    // prints both ticks and their difference.
    const u64 tick = scheduler->CurrentTick();
    const u64 last = tick - 40;
    EXPECT_FALSE(Resolve(request, BindingType::RenderTarget, id).image_id);
    // At 40 ticks the image is past the age at which other steps free it, but an unresolvable pair
    // is reported and left as it is.
    EXPECT_TRUE(IsRegistered(id));

    std::ostringstream expected;
    // Both halves of the report describe their image with the same lines. The size appears twice,
    // once in decimal at the top and once in hexadecimal at the end; only it differs between the
    // two images.
    const auto image_lines = [&](u32 size) {
        expected << fmt::format("  Address:        {:#x}\n", address)
                 << fmt::format("  Size:           {:#x} bytes\n", size)
                 << "  Format:         R8G8B8A8Unorm\n"
                 << "  Type:           9\n"
                 << "  Width:          64\n"
                 << "  Height:         64\n"
                 << "  Depth:          1\n"
                 << "  Pitch:          64\n"
                 << "  Mip levels:     2\n"
                 << "  Array layers:   1\n"
                 << "  Samples:        1\n"
                 << "  Tile mode:      0x8\n"
                 << "  Block size:     32 bits\n"
                 << "  Is block-comp:  0\n"
                 << fmt::format("  Guest size:     {:#x}\n", size);
    };
    expected << "Unresolvable image overlap with equal memory address:\n"
             << "=== OLD IMAGE (cached) ===\n";
    image_lines(0x10000);
    expected << "  Last accessed:  tick " << last << "\n"
             << "  Safe to delete: true\n"
             << "  isPow2:         false\n"
             << "  Alt tile:       false\n"
             << "\n"
             << "=== NEW IMAGE (requested) ===\n";
    // The calculated size counts the first level alone. The cached 65536 bytes exceed it by 49152,
    // or 300 percent; the requested 131072 exceed it by 114688, or 700 percent, which makes 8
    // times the expected and 2 times the old size.
    image_lines(0x20000);
    // Expected size 64 * 64 * 32 / 8 = 16384 bytes.
    expected << "  isPow2:         false\n"
             << "  Alt tile:       false\n"
             << "\n"
             << "=== COMPARISON ===\n"
             << "  Same format:           true\n"
             << "  Same type:             true\n"
             << "  Same tile mode:        true\n"
             << "  Same block size:       true\n"
             << "  Same BlockDim:         true\n"
             << "  Same pitch:            true\n"
             << "  Same pow2:             true\n"
             << "  Same alt tile:         true\n"
             << "  Old resources <= new:  true (old: 2, new: 2)\n"
             << "  Old size <= new size:  true\n"
             << "  Expected size (calc):  16384 bytes\n"
             << "  Size ratio (new/expected): 8.00x\n"
             << "  Size ratio (new/old):  2.00x\n"
             << "  Old vs expected diff:  49152 bytes (+300.00%)\n"
             << "  New vs expected diff:  114688 bytes (+700.00%)\n"
             << "  Merged image ID:       4294967295\n"
             << "  Binding type:          2\n"
             << "  Current tick:          " << tick << "\n"
             << "  Age (ticks since last access): 40";
    const std::string log = Log();
    const std::string header = "Unresolvable image overlap with equal memory address:";
    const auto begin = log.find(header);
    // Has to stop the test here, since substr throws for a start position of npos.
    ASSERT_NE(begin, std::string::npos) << log;
    // Searches backwards from the header, as the logger's prefix with the error level stands
    // before the message.
    EXPECT_NE(log.rfind("[Render.Vulkan] <Error>", begin), std::string::npos);
    // One character more than the expected text is compared, so that the last line has to end
    // right after the age: 401 in place of 40 would fail.
    EXPECT_EQ(log.substr(begin, expected.str().size() + 1), expected.str() + "\n");
}

// Works on descriptions alone, so it needs no device or cache. Most cases change a single property
// of an otherwise matching pair, and several appear in both directions because source and
// destination are not interchangeable.
TEST(AliasCopyExtent, FollowsLayoutFormatAndDirection) {
    constexpr u64 Address = 0x100000;
    const auto rgba8 = [](u32 w, u32 h, u32 layers = 1) {
        return Surface(Address, w, h, vk::Format::eR8G8B8A8Unorm, 32, 1, layers);
    };
    // Gives a narrower surface the row pitch of a wider one, so that their rows start at the same
    // addresses and width is what is left to compare.
    const auto same_pitch = [](ImageInfo info, u32 pitch) {
        info.pitch = pitch;
        return info;
    };
    struct Case {
        const char* name;
        ImageInfo src;
        ImageInfo dst;
        std::optional<Extent3D> expected;
    };
    // Only the depth flag is set and the format stays RGBA8, so it is the flag that rules out the
    // copy. The tiled description below isolates the tile mode in the same way.
    ImageInfo depth = rgba8(512, 64);
    depth.properties.depth = 1;
    ImageInfo tiled = rgba8(512, 32);
    tiled.tile_mode = TileMode::Thin1DThin;
    // An image of a block format can be read as 64-bit texels, not back.
    const ImageInfo as_blocks = Surface(Address, 512, 64, vk::Format::eBc1RgbaUnormBlock, 64);
    const ImageInfo as_texels = Surface(Address, 512, 32, vk::Format::eR16G16B16A16Sfloat, 64);
    // An expected nullopt means that no copy is possible. Otherwise the extent is the area both
    // sides share: 512 x 64 and 512 x 32 give 512 x 32. With one format the widths may differ at
    // equal pitch, while two compatible formats also need equal widths.
    const std::vector<Case> cases = {
        {"larger into smaller, same format", same_pitch(rgba8(256, 256, 2), 256),
         same_pitch(rgba8(128, 128), 256), Extent3D{128, 128, 1}},
        {"smaller into larger, same format", same_pitch(rgba8(128, 128), 256),
         same_pitch(rgba8(256, 256, 2), 256), std::nullopt},
        {"compatible formats, taller into shorter", rgba8(512, 64),
         Surface(Address, 512, 32, vk::Format::eB8G8R8A8Unorm, 32), Extent3D{512, 32, 1}},
        {"compatible formats, shorter into taller",
         Surface(Address, 512, 32, vk::Format::eB8G8R8A8Unorm, 32), rgba8(512, 64),
         Extent3D{512, 32, 1}},
        {"formats compatible one way", as_blocks, as_texels, Extent3D{512, 32, 1}},
        {"formats compatible the other way", as_texels, as_blocks, std::nullopt},
        {"depth side", depth, rgba8(512, 32), std::nullopt},
        {"two levels", Surface(Address, 512, 64, vk::Format::eR8G8B8A8Unorm, 32, 2), rgba8(512, 32),
         std::nullopt},
        {"other tiling", rgba8(512, 64), tiled, std::nullopt},
        {"other address", rgba8(512, 64),
         Surface(Address + 4_KiB, 512, 32, vk::Format::eR8G8B8A8Unorm, 32), std::nullopt},
        {"other width", rgba8(512, 64), same_pitch(rgba8(256, 32), 512), Extent3D{256, 32, 1}},
        {"other width, other format", rgba8(512, 64),
         same_pitch(Surface(Address, 256, 32, vk::Format::eB8G8R8A8Unorm, 32), 512), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = GetAliasCopyExtent(c.src, c.dst);
        // Presence is asserted first because the extent is read through the optional; a mismatch
        // ends the test, and the trace names the case.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->width, c.expected->width);
            EXPECT_EQ(got->height, c.expected->height);
            EXPECT_EQ(got->depth, c.expected->depth);
        }
    }
}

} // namespace
