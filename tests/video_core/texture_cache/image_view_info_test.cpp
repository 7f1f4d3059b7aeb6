// View descriptions from colour targets, depth targets and texture
// descriptors: levels, layers, types, formats and swizzles.
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/guest_descriptors.h"
#include "video_core/texture_cache/image_view.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using VideoCore::ImageViewInfo;

// Builds an ImageViewInfo from guest descriptors and compares its fields with the expected ones,
// then checks how image types turn into Vulkan view types. Each descriptor test makes its input
// with a helper such as ColorTarget, DepthTarget or Texture and hands it to an ImageViewInfo
// constructor. RangeOf gathers the type, levels and layers into a Range, so that one EXPECT_EQ
// covers all five, while format, mapping, storage and minimum LOD are compared on their own. The
// tests share no state and create no Vulkan view.
struct Range {
    ImageType type;
    u32 base_level;
    u32 level_count;
    u32 base_layer;
    u32 layer_count;

    bool operator==(const Range&) const = default;
};

// The initialisers follow the declaration order of Range. Four of the five are u32, so two swapped
// entries would still compile.
Range RangeOf(const ImageViewInfo& info) {
    return {info.type, info.base_level, info.level_count, info.base_layer, info.layer_count};
}

TEST(ImageViewInfoTarget, ColorTargetLayers) {
    // Both slice bounds are inclusive, so 2 to 2 is one layer, and a single layer gives a plain 2D
    // type.
    const ImageViewInfo one{ColorTarget({.slice_start = 2, .slice_max = 2})};
    EXPECT_EQ(RangeOf(one), (Range{ImageType::Color2D, 0, 1, 2, 1}));
    EXPECT_EQ(one.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_FALSE(one.storage);
    EXPECT_EQ(one.mapping, vk::ComponentMapping{});

    // 5 - 2 + 1 = 4 layers; more than one turns the type into an array.
    const ImageViewInfo array{ColorTarget({.slice_start = 2, .slice_max = 5})};
    EXPECT_EQ(RangeOf(array), (Range{ImageType::Color2DArray, 0, 1, 2, 4}));

    // The slice-start field of a linear-general target holds address bits.
    const ImageViewInfo general{
        ColorTarget({.slice_start = 0x7C, .slice_max = 0, .linear_general = true})};
    EXPECT_EQ(RangeOf(general), (Range{ImageType::Color2D, 0, 1, 0, 1}));

    // A maximum below the start cannot make a negative count.
    const ImageViewInfo backwards{ColorTarget({.slice_start = 6, .slice_max = 2})};
    // Unsigned 2 - 6 + 1 would wrap to a huge count. The count stops at 1 instead, and the start
    // stays at 6.
    EXPECT_EQ(RangeOf(backwards), (Range{ImageType::Color2D, 0, 1, 6, 1}));

    // srgb is number type 6.
    const ImageViewInfo srgb{ColorTarget({.number_type = 6})};
    EXPECT_EQ(srgb.format, vk::Format::eR8G8B8A8Srgb);
}

TEST(ImageViewInfoTarget, DepthTargetLayersAndWrites) {
    const auto buffer = DepthTarget({.stencil = true});
    // The first slice sits in the low bits of the view word and the last one starts at bit 13.
    // Slices 1 to 4 inclusive make four layers.
    const ImageViewInfo writes{buffer, AmdGpu::DepthView{1 | (4u << 13)},
                               AmdGpu::DepthControl{1u << 2}};
    EXPECT_EQ(RangeOf(writes), (Range{ImageType::Color2DArray, 0, 1, 1, 4}));
    EXPECT_EQ(writes.format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(writes.storage);
    // Every control bit except bit 2 is set, which shows that storage depends on that bit alone.
    const ImageViewInfo reads{buffer, AmdGpu::DepthView{0}, AmdGpu::DepthControl{~(1u << 2)}};
    EXPECT_EQ(RangeOf(reads), (Range{ImageType::Color2D, 0, 1, 0, 1}));
    EXPECT_FALSE(reads.storage);
}

TEST(ImageViewInfoTexture, LevelsLayersAndTypes) {
    struct Case {
        const char* name;
        TextureFields fields;
        // Passed on to Resource. An array descriptor read without it shrinks to one layer, but a
        // cube keeps all its faces as a 2D array.
        bool arrayed;
        // For cubes the layer count comes from the inclusive array bounds: 0 to 5 gives 6, 6 to 11
        // gives 6 from layer 6, and the padded cube's 0 to 7 gives 8.
        Range range;
    };
    // For 2D arrays, depth is the number of layers and bounds the range. With depth 4, layers 1 to
    // 9 become 1 to 3, which is three layers. With a base of 6 and a last of 9, both ends fall to
    // layer 3, which leaves one layer. In the multisampled rows a last_level of 2 adds no levels,
    // so the count stays 1.
    const Case cases[] = {
        {"cube", {.type = ImageType::Cube, .last_array = 5}, false,
         {ImageType::Color2DArray, 0, 1, 0, 6}},
        {"padded cube", {.type = ImageType::Cube, .last_array = 7, .pow2_pad = true}, false,
         {ImageType::Color2DArray, 0, 1, 0, 8}},
        {"cube array, from the second cube",
         {.type = ImageType::Cube, .depth = 2, .base_array = 6, .last_array = 11}, true,
         {ImageType::Color2DArray, 0, 1, 6, 6}},
        {"array read as one layer",
         {.type = ImageType::Color2DArray, .depth = 4, .base_array = 9, .last_array = 3}, false,
         {ImageType::Color2D, 0, 1, 3, 1}},
        {"array read as an array",
         {.type = ImageType::Color2DArray, .depth = 8, .base_array = 2, .last_array = 5}, true,
         {ImageType::Color2DArray, 0, 1, 2, 4}},
        {"array past its last layer",
         {.type = ImageType::Color2DArray, .depth = 4, .base_array = 1, .last_array = 9}, true,
         {ImageType::Color2DArray, 0, 1, 1, 3}},
        {"array starting past its end",
         {.type = ImageType::Color2DArray, .depth = 4, .base_array = 6, .last_array = 9}, true,
         {ImageType::Color2DArray, 0, 1, 3, 1}},
        {"1D array read as one layer", {.type = ImageType::Color1DArray, .depth = 3}, false,
         {ImageType::Color1D, 0, 1, 0, 1}},
        {"multisampled array read as one layer",
         {.type = ImageType::Color2DMsaaArray, .depth = 4, .last_level = 2, .base_array = 1,
          .last_array = 3},
         false, {ImageType::Color2DMsaa, 0, 1, 1, 1}},
        {"multisampled array read as an array",
         {.type = ImageType::Color2DMsaaArray, .depth = 4, .last_level = 2, .last_array = 3},
         true, {ImageType::Color2DMsaaArray, 0, 1, 0, 4}},
        {"levels from the base level", {.base_level = 2, .last_level = 6}, false,
         {ImageType::Color2D, 2, 5, 0, 1}},
        {"base level past the last one", {.base_level = 9, .last_level = 3}, false,
         {ImageType::Color2D, 9, 1, 0, 1}},
        {"volume", {.type = ImageType::Color3D, .depth = 8, .last_level = 3, .base_array = 5},
         false, {ImageType::Color3D, 0, 4, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resource takes its flags in the order depth, array, storage, as the later tests show.
        const ImageViewInfo info{Texture(c.fields), Resource(false, c.arrayed)};
        // Levels 2 to 6 give 6 - 2 + 1 = 5. A base level of 9 past a last level of 3 is kept, with
        // a count of 1; nothing here fits it to a real image. The volume ignores base_array 5 and
        // has layer 0 only, with its depth left out of the range.
        EXPECT_EQ(RangeOf(info), c.range);
    }
}

TEST(ImageViewInfoTexture, SwizzlesFollowTheFormat) {
    using enum AmdGpu::CompSwizzle;
    // With a one-component format, the Alpha selector becomes eR. Passed through as eA it would
    // read 1, since Vulkan fills a missing alpha with one.
    const ImageViewInfo r8{Texture({.data_format = DataFormat::Format8,
                                    .swizzle = {Red, Green, Blue, Alpha}}),
                           Resource()};
    EXPECT_EQ(r8.mapping, (vk::ComponentMapping{vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eG,
                                                vk::ComponentSwizzle::eB,
                                                vk::ComponentSwizzle::eR}));
    // This format's components come in reverse order, so each selector is mirrored: Red becomes
    // eA, Green eB, Blue eG and Alpha eR.
    const ImageViewInfo packed{Texture({.data_format = DataFormat::Format10_10_10_2,
                                        .swizzle = {Red, Green, Blue, Alpha}}),
                               Resource()};
    EXPECT_EQ(packed.mapping,
              (vk::ComponentMapping{vk::ComponentSwizzle::eA, vk::ComponentSwizzle::eB,
                                    vk::ComponentSwizzle::eG, vk::ComponentSwizzle::eR}));
    // Zero and One name constants rather than components, so they pass through whatever the
    // format.
    const ImageViewInfo constants{Texture({.swizzle = {Zero, One, Blue, Red}}), Resource()};
    EXPECT_EQ(constants.mapping,
              (vk::ComponentMapping{vk::ComponentSwizzle::eZero, vk::ComponentSwizzle::eOne,
                                    vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eR}));
}

TEST(ImageViewInfoTexture, FormatsMinLodAndStorage) {
    using enum AmdGpu::CompSwizzle;
    const auto srgb = Texture({.data_format = DataFormat::Format8_8_8_8,
                               .number_format = NumberFormat::Srgb,
                               .min_lod = 0x180,
                               .swizzle = {Blue, Green, Red, One}});
    const ImageViewInfo sampled{srgb, Resource()};
    EXPECT_EQ(sampled.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_FALSE(sampled.storage);
    // The description keeps the raw fixed-point field; 0x180 is 1.5 with eight fraction bits.
    EXPECT_EQ(sampled.min_lod, 0x180u);
    EXPECT_EQ(sampled.mapping.r, vk::ComponentSwizzle::eB);

    // Shader writes skip sRGB encoding and the swizzle.
    const ImageViewInfo storage{srgb, Resource(false, false, true)};
    EXPECT_EQ(storage.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_TRUE(storage.storage);
    // Vulkan requires the identity mapping for views bound as storage images, so the Blue, Green,
    // Red, One order is dropped here though the sampled view keeps it.
    EXPECT_EQ(storage.mapping, vk::ComponentMapping{});

    // The depth flag alone picks eD32Sfloat over a colour format of the same width.
    const ImageViewInfo depth{Texture({.data_format = DataFormat::Format32,
                                       .number_format = NumberFormat::Float}),
                              Resource(true)};
    EXPECT_EQ(depth.format, vk::Format::eD32Sfloat);
    // Vulkan has no 32-bit normalised colour format; with the number format left at its default,
    // the integer format of that width is expected.
    const ImageViewInfo normalised{Texture({.data_format = DataFormat::Format32}), Resource()};
    EXPECT_EQ(normalised.format, vk::Format::eR32Uint);
}

TEST(ImageViewInfo, EqualityCoversEveryField) {
    const ImageViewInfo base{};
    EXPECT_EQ(base, ImageViewInfo{});
    // Each call starts from a fresh copy of base, so changes do not add up and each line tests one
    // field. The value set has to differ from the field's default, or the check fails. A field
    // added to ImageViewInfo needs its own line below, because nothing here notices it.
    auto differs = [&](auto change) {
        ImageViewInfo other = base;
        change(other);
        return !(other == base);
    };
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.type = ImageType::Color2DArray; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.format = vk::Format::eR8Unorm; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.base_level = 1; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.base_layer = 1; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.level_count = 2; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.layer_count = 2; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.mapping.g = vk::ComponentSwizzle::eR; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.min_lod = 1; }));
    EXPECT_TRUE(differs([](ImageViewInfo& v) { v.storage = true; }));
}

TEST(ConvertImageViewType, TypesAndCompatibility) {
    using VideoCore::ConvertImageViewType;
    using VideoCore::IsViewTypeCompatible;
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1D), vk::ImageViewType::e1D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2D), vk::ImageViewType::e2D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color3D), vk::ImageViewType::e3D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1DArray), vk::ImageViewType::e1DArray);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DArray), vk::ImageViewType::e2DArray);
    // Vulkan has no multisampled view types; the sample count belongs to the image, so these map
    // to the ordinary 2D ones.
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DMsaa), vk::ImageViewType::e2D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DMsaaArray), vk::ImageViewType::e2DArray);

    // The view type comes first and the image type second. The order matters: a 2D view of a
    // volume is allowed, while a volume view of a 2D image is not.
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color1DArray, ImageType::Color1D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color1D, ImageType::Color2D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DMsaa, ImageType::Color3D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DArray, ImageType::Color2D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color2D, ImageType::Color1D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color3D, ImageType::Color3D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color3D, ImageType::Color2D));
    // Cube is refused as a view type; texture descriptors of cubes have already become
    // Color2DArray by this point.
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Cube, ImageType::Color2D));
}

} // namespace
