// Image descriptions from display buffers, texture descriptors, colour and
// depth targets: their fields, level layouts, refusals and the level and
// layer relations between descriptions.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/guest_descriptors.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;
using VideoCore::ImageInfo;
using Layout = std::vector<std::vector<u32>>; // size, pitch, height, offset per level

// Copies just the levels in use into plain vectors, so that a whole layout compares with one
// EXPECT_EQ and a failure prints the numbers. The order inside each row is the one given at
// Layout.
Layout LevelsOf(const ImageInfo& info) {
    Layout levels;
    for (u32 m = 0; m < info.levels; ++m) {
        const auto& level = info.mip_layout[m];
        levels.push_back({level.size, level.pitch, level.height, level.offset});
    }
    return levels;
}

// Builds a display buffer whose pitch equals its width, so padding seen in a result was added by
// ImageInfo and did not come from the input.
Libraries::VideoOut::BufferAttributeGroup DisplayBuffer(Libraries::VideoOut::PixelFormat format,
                                                        Libraries::VideoOut::TilingMode tiling,
                                                        u32 width, u32 height) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.in_use = true;
    group.attribute.pixelFormat = format;
    group.attribute.tilingMode = tiling;
    group.attribute.width = width;
    group.attribute.height = height;
    group.attribute.pitchInPixel = width;
    return group;
}

TEST(ImageInfoVideoOut, LinearAndTiledDisplayBuffers) {
    using Libraries::VideoOut::PixelFormat;
    using Libraries::VideoOut::TilingMode;
    // A linear buffer at this width needs no padding: 1920 * 1080 * 4 bytes is 8294400, and the
    // whole size is that one level.
    const ImageInfo linear{
        DisplayBuffer(PixelFormat::A8R8G8B8Srgb, TilingMode::Linear, 1920, 1080), 0x10000000};
    EXPECT_FALSE(linear.refused);
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearAligned);
    EXPECT_FALSE(linear.properties.tiled);
    EXPECT_EQ(linear.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(linear.type, ImageType::Color2D);
    EXPECT_EQ(linear.bits_per_block, 32u);
    EXPECT_EQ(linear.guest_address, 0x10000000u);
    EXPECT_EQ(LevelsOf(linear), (Layout{{8294400, 1920, 1080, 0}}));
    EXPECT_EQ(linear.guest_size, 8294400u);

    // The tiled form rounds 1080 rows up to 1088, so the same picture takes 1920 * 1088 * 4 =
    // 8355840 bytes.
    const ImageInfo tiled{DisplayBuffer(PixelFormat::A8R8G8B8Srgb, TilingMode::Tile, 1920, 1080),
                          0x10000000};
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_TRUE(tiled.properties.tiled);
    EXPECT_EQ(LevelsOf(tiled), (Layout{{8355840, 1920, 1088, 0}}));

    // Padding goes into the pitch, which grows from 1000 to 1024, while the visible width stays as
    // given. Code that copies rows needs the first, code that sizes the image needs the second.
    const ImageInfo narrow{DisplayBuffer(PixelFormat::A2R10G10B10, TilingMode::Tile, 1000, 64), 0};
    EXPECT_EQ(narrow.pitch, 1024u);
    EXPECT_EQ(narrow.size.width, 1000u);
}

TEST(ImageInfoVideoOut, PixelFormats) {
    using Libraries::VideoOut::PixelFormat;
    // Several guest formats share one host format. Both 8-bit channel orders give the same RGBA
    // format, and the 10-bit variants differ in their transfer function but end in the same Unorm
    // format.
    const std::pair<PixelFormat, vk::Format> cases[] = {
        {PixelFormat::A8R8G8B8Srgb, vk::Format::eR8G8B8A8Srgb},
        {PixelFormat::A8B8G8R8Srgb, vk::Format::eR8G8B8A8Srgb},
        {PixelFormat::A2R10G10B10, vk::Format::eA2B10G10R10UnormPack32},
        {PixelFormat::A2R10G10B10Srgb, vk::Format::eA2B10G10R10UnormPack32},
        {PixelFormat::A2R10G10B10Bt2020Pq, vk::Format::eA2B10G10R10UnormPack32},
    };
    for (const auto& [format, expected] : cases) {
        const ImageInfo info{
            DisplayBuffer(format, Libraries::VideoOut::TilingMode::Linear, 64, 64), 0};
        EXPECT_EQ(info.pixel_format, expected) << static_cast<u32>(format);
    }
}

TEST(ImageInfoTexture, LevelLayouts) {
    // Expected layouts are literal numbers, so a change to the size rules can't alter both sides
    // at once. guest_size is the sum of the level sizes.
    struct Case {
        const char* name;
        TextureFields fields;
        Layout levels;
        u32 guest_size;
    };
    // The 32-bit chain starts at 256 * 256 * 4 = 262144 bytes and stops shrinking at 8x8 texels,
    // or 256 bytes, so levels 5 to 8 are equally large. BC1 divides by its 4x4 blocks: 256x256
    // texels are 64 * 64 blocks of 8 bytes, 32768 in all, and the floor of 8x8 blocks shows up as
    // 32x32 texels. The 20x20 byte texture first rounds to 24x24, which is 576 bytes, so the pitch
    // grows to 32 and gives 768. The linear one needs a pitch of 256 before three rows make a
    // multiple of 256.
    const Case cases[] = {
        {"macro-tiled levels, then the 1D rule below one macro tile",
         {.data_format = DataFormat::Format32, .tile_mode = TileMode::Thin2DThin, .width = 256,
          .height = 256, .last_level = 8},
         {{262144, 256, 256, 0},
          {65536, 128, 128, 262144},
          {16384, 64, 64, 327680},
          {4096, 32, 32, 344064},
          {1024, 16, 16, 348160},
          {256, 8, 8, 349184},
          {256, 8, 8, 349440},
          {256, 8, 8, 349696},
          {256, 8, 8, 349952}},
         350208},
        {"block-compressed levels counted in blocks, stored in texels",
         {.data_format = DataFormat::FormatBc1, .tile_mode = TileMode::Thin1DThin, .width = 256,
          .height = 256, .last_level = 8},
         {{32768, 256, 256, 0},
          {8192, 128, 128, 32768},
          {2048, 64, 64, 40960},
          {512, 32, 32, 43008},
          {512, 32, 32, 43520},
          {512, 32, 32, 44032},
          {512, 32, 32, 44544},
          {512, 32, 32, 45056},
          {512, 32, 32, 45568}},
         46080},
        {"1D slices grow to a multiple of 256 bytes",
         {.data_format = DataFormat::Format8, .tile_mode = TileMode::Thin1DThin, .width = 20,
          .height = 20},
         {{768, 32, 24, 0}},
         768},
        {"linear rows grow until the level is a multiple of 256 bytes",
         {.data_format = DataFormat::Format8, .tile_mode = TileMode::DisplayLinearAligned,
          .width = 100, .height = 3},
         {{768, 256, 3, 0}},
         768},
        {"power-of-two padded levels",
         {.data_format = DataFormat::Format32, .tile_mode = TileMode::Thin2DThin, .width = 100,
          .height = 60, .last_level = 1, .pow2_pad = true},
         {{32768, 128, 64, 0}, {8192, 64, 32, 32768}},
         40960},
        {"a thick volume",
         {.type = ImageType::Color3D, .data_format = DataFormat::Format32,
          .tile_mode = TileMode::Thick2DThick, .width = 64, .height = 64, .depth = 8},
         {{131072, 64, 64, 0}},
         131072},
        {"array layers multiply each level",
         {.type = ImageType::Color2DArray, .data_format = DataFormat::Format8,
          .tile_mode = TileMode::Thin1DThin, .width = 20, .height = 20, .depth = 3},
         {{3 * 768, 32, 24, 0}},
         3 * 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfo info{Texture(c.fields), Resource()};
        // A refused description has no layout worth comparing, so the test ends here instead of
        // adding failures that would hide the refusal.
        ASSERT_FALSE(info.refused);
        EXPECT_EQ(LevelsOf(info), c.levels);
        // Each level's offset is the end of the level before it, so the total must equal the last
        // offset plus the last size, as in 349952 + 256 = 350208.
        EXPECT_EQ(info.guest_size, c.guest_size);
    }
}

TEST(ImageInfoTexture, TypesLevelsLayersAndSamples) {
    // The type column holds what the description reports, which is simpler than the guest type:
    // cubes, arrays and multisampled textures become plain 2D, and 1D arrays become 1D, with the
    // difference moved into layers and samples.
    struct Case {
        const char* name;
        TextureFields fields;
        ImageType type;
        u32 levels;
        u32 layers;
        u32 samples;
    };
    // For multisampled types the last_level field holds the base-2 logarithm of the sample count,
    // so 2 means 4 samples and a single level. A cube has six layers per depth step, and padding
    // rounds 6 up to 8, 5 to 8 and 3 to 4. Levels end when the largest extent reaches 1: width 100
    // gives 100, 50, 25, 12, 6, 3, 1, which is seven, although the descriptor asks for sixteen.
    const Case cases[] = {
        {"cube", {.type = ImageType::Cube, .width = 64, .height = 64, .last_level = 2},
         ImageType::Color2D, 3, 6, 1},
        {"padded cube",
         {.type = ImageType::Cube, .width = 64, .height = 64, .pow2_pad = true},
         ImageType::Color2D, 1, 8, 1},
        {"cube array", {.type = ImageType::Cube, .width = 64, .height = 64, .depth = 2},
         ImageType::Color2D, 1, 12, 1},
        {"multisampled", {.type = ImageType::Color2DMsaa, .width = 64, .height = 64,
                          .last_level = 2},
         ImageType::Color2D, 1, 1, 4},
        {"multisampled array",
         {.type = ImageType::Color2DMsaaArray, .width = 64, .height = 64, .depth = 3,
          .last_level = 1, .pow2_pad = true},
         ImageType::Color2D, 1, 4, 2},
        {"1D array", {.type = ImageType::Color1DArray, .width = 64, .depth = 5},
         ImageType::Color1D, 1, 5, 1},
        {"1D ignores its height field",
         {.type = ImageType::Color1D, .tile_mode = TileMode::DisplayLinearAligned, .width = 8,
          .height = 64, .last_level = 15},
         ImageType::Color1D, 4, 1, 1},
        {"1D array ignores its height field",
         {.type = ImageType::Color1DArray, .tile_mode = TileMode::DisplayLinearAligned,
          .width = 8, .height = 64, .depth = 2},
         ImageType::Color1D, 1, 2, 1},
        {"padded 2D array", {.type = ImageType::Color2DArray, .width = 8, .height = 8,
                             .depth = 5, .pow2_pad = true},
         ImageType::Color2D, 1, 8, 1},
        {"volume", {.type = ImageType::Color3D, .width = 8, .height = 8, .depth = 4,
                    .last_level = 2},
         ImageType::Color3D, 3, 1, 1},
        {"levels past the extent are dropped",
         {.width = 100, .height = 1, .last_level = 15}, ImageType::Color2D, 7, 1, 1},
        {"a volume's depth counts for its levels",
         {.type = ImageType::Color3D, .width = 4, .height = 4, .depth = 64, .last_level = 15},
         ImageType::Color3D, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfo info{Texture(c.fields), Resource()};
        ASSERT_FALSE(info.refused);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.levels, c.levels);
        EXPECT_EQ(info.layers, c.layers);
        EXPECT_EQ(info.samples, c.samples);
        // The volume flag must follow the type, since a volume keeps its depth out of the layer
        // count and reports one layer.
        EXPECT_EQ(info.properties.volume, c.type == ImageType::Color3D);
        // The 1D rows leave 64 in the height field on purpose. The described height must still be
        // 1, or the level count and the guest size would both grow.
        if (c.type == ImageType::Color1D) {
            EXPECT_EQ(info.size.height, 1u);
            // Just the linear rows are checked for a single guest row, because a tiled 1D texture
            // still occupies whole tiles and is padded in height.
            if (c.fields.tile_mode == TileMode::DisplayLinearAligned) {
                EXPECT_EQ(info.mip_layout[0].height, 1u) << "one row in guest memory";
            }
        }
    }
}

TEST(ImageInfoTexture, FormatsAndProperties) {
    // The 10_10_10_2 guest layout is expected to share the host format of 2_10_10_10. The expected
    // value comes from the translation function, so this checks the aliasing and not a particular
    // host format.
    const ImageInfo packed{Texture({.data_format = DataFormat::Format10_10_10_2,
                                    .tile_mode = TileMode::DisplayLinearAligned,
                                    .width = 16,
                                    .height = 16}),
                           Resource()};
    EXPECT_EQ(packed.pixel_format,
              Vulkan::LiverpoolToVK::TrySurfaceFormat(DataFormat::Format2_10_10_10,
                                                      NumberFormat::Unorm));
    EXPECT_FALSE(packed.properties.tiled);
    EXPECT_EQ(packed.bits_per_block, 32u);

    // The shader's depth flag, not the descriptor, turns a colour format into a depth one: the
    // same 32-bit float texture without Resource(true) would stay a colour image. The 16-bit case
    // next to it takes the same route to D16.
    const ImageInfo depth{Texture({.data_format = DataFormat::Format32,
                                   .number_format = NumberFormat::Float,
                                   .width = 16,
                                   .height = 16}),
                          Resource(true)};
    EXPECT_EQ(depth.pixel_format, vk::Format::eD32Sfloat);
    EXPECT_TRUE(depth.properties.depth);
    const ImageInfo depth16{
        Texture({.data_format = DataFormat::Format16, .width = 16, .height = 16}), Resource(true)};
    EXPECT_EQ(depth16.pixel_format, vk::Format::eD16Unorm);

    // Bits per block covers the whole 4x4 block for a compressed format, so BC3 reports 128. The
    // address is a multiple of 256 and therefore comes back unchanged from the descriptor.
    const ImageInfo compressed{Texture({.data_format = DataFormat::FormatBc3,
                                        .tile_mode = TileMode::Thin1DThin,
                                        .width = 64,
                                        .height = 64,
                                        .pow2_pad = true,
                                        .address = 0x123400}),
                               Resource()};
    EXPECT_TRUE(compressed.properties.block_compressed);
    EXPECT_TRUE(compressed.properties.tiled);
    EXPECT_TRUE(compressed.properties.pow2_pad);
    EXPECT_EQ(compressed.bits_per_block, 128u);
    EXPECT_EQ(compressed.guest_address, 0x123400u);
    EXPECT_EQ(compressed.array_mode, AmdGpu::ArrayMode::Array1DTiledThin1);
    // Texture leaves alt_tile_mode at zero, which is why alternate tiling is off here.
    EXPECT_FALSE(compressed.alt_tiling);
}

TEST(ImageInfoTexture, AlternateBankFromTheAddress) {
    auto image = Texture({.data_format = DataFormat::Format32, .tile_mode = TileMode::Thin2DThin,
                          .width = 256, .height = 256, .address = 0x1234000});
    // The expected bank comes from address bits 12 to 14: 0x1234000 shifted right by 12 is 0x1234,
    // and its low three bits give 4. The result is nonzero on purpose, so it can't be confused
    // with the cases below that must give 0.
    image.alt_tile_mode = 1;
    // 32-bit Thin2DThin uses macro-tile mode 2, whose alternate layout has 8 banks.
    EXPECT_EQ(ImageInfo(image, Resource()).alt_bank, 0x1234 & 7);
    // With the flag off the address must not matter, even though its bits would still give bank 4.
    image.alt_tile_mode = 0;
    EXPECT_EQ(ImageInfo(image, Resource()).alt_bank, 0);
    image.alt_tile_mode = 1;
    // The 1D tile mode has no macro tiles and so no banks. The flag is switched on again first, so
    // that the tile mode alone accounts for the 0.
    image.tiling_index = static_cast<u32>(TileMode::Thin1DThin);
    EXPECT_EQ(ImageInfo(image, Resource()).alt_bank, 0);
}

TEST(ImageInfoColorTarget, TiledTargetSizedBySlice) {
    // The register holds no height. It has to come from slice divided by pitch, and 1920 * 1088 /
    // 1920 gives 1088 rows.
    const auto buffer = ColorTarget({.address = 0x4000000,
                                     .pitch = 1920,
                                     .slice = 1920 * 1088,
                                     .tile_mode = static_cast<u32>(TileMode::Display2DThin)});
    // An extent of 0 means that there is no hint, so the padded height from the slice becomes the
    // image height.
    const ImageInfo plain{buffer, AmdGpu::CbDbExtent{0}};
    EXPECT_FALSE(plain.refused);
    EXPECT_EQ(plain.pixel_format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_TRUE(plain.properties.tiled);
    EXPECT_EQ(plain.size.width, 1920u);
    EXPECT_EQ(plain.size.height, 1088u);
    EXPECT_EQ(plain.guest_address, 0x4000000u);
    EXPECT_EQ(LevelsOf(plain), (Layout{{8355840, 1920, 1088, 0}}));
    EXPECT_EQ(plain.cmask_address, 0u);
    EXPECT_EQ(plain.fmask_address, 0u);

    // The hint packs the width into the low 16 bits and the height above them. It trims the image
    // to 1080 rows, but the guest layout keeps 1088, because the memory behind the target does not
    // shrink with the hint.
    const ImageInfo hinted{buffer, AmdGpu::CbDbExtent{1920 | (1080u << 16)}};
    EXPECT_EQ(hinted.size.width, 1920u);
    EXPECT_EQ(hinted.size.height, 1080u);
    EXPECT_EQ(LevelsOf(hinted), (Layout{{8355840, 1920, 1088, 0}}));

    // slice_max 2 gives three layers, and fragments_log2 2 gives four samples. The guest size
    // multiplies both in: 64 * 64 texels * 4 bytes * 4 samples * 3 layers = 196608. Fast clear and
    // compression are both set, and the cmask and fmask addresses then come through unchanged.
    const ImageInfo layered{ColorTarget({.pitch = 64,
                                         .slice = 64 * 64,
                                         .slice_max = 2,
                                         .fast_clear = true,
                                         .compression = true,
                                         .fragments_log2 = 2,
                                         .cmask = 0x7000,
                                         .fmask = 0x9000}),
                            AmdGpu::CbDbExtent{0}};
    EXPECT_EQ(layered.samples, 4u);
    EXPECT_EQ(layered.layers, 3u);
    EXPECT_EQ(layered.guest_size, 4u * 64 * 64 * 4 * 3);
    EXPECT_EQ(layered.cmask_address, 0x7000u);
    EXPECT_EQ(layered.fmask_address, 0x9000u);
}

TEST(ImageInfoColorTarget, LinearTargets) {
    // Rows of 200 bytes pad to 256, so that three rows fill whole 256-byte units.
    const ImageInfo linear{
        ColorTarget({.pitch = 200,
                     .slice = 200 * 64,
                     .format = DataFormat::Format8,
                     .tile_mode = static_cast<u32>(TileMode::DisplayLinearAligned)}),
        AmdGpu::CbDbExtent{200 | (3u << 16)}};
    EXPECT_FALSE(linear.properties.tiled);
    // The level size covers the padded rows, 3 * 256 = 768, while the reported pitch stays at the
    // register's 200. Size and pitch * height therefore differ here, so one can't be computed from
    // the other.
    EXPECT_EQ(LevelsOf(linear), (Layout{{768, 200, 3, 0}}));

    // For a general linear target the first-slice field is a byte offset below the 256-byte unit
    // that the base address can't express: 0x8000 + 0x7C = 0x807C.
    const ImageInfo general{ColorTarget({.address = 0x8000,
                                         .pitch = 64,
                                         .slice = 64 * 64,
                                         .slice_start = 0x7C,
                                         .linear_general = true}),
                            AmdGpu::CbDbExtent{0}};
    // The linear flag wins over the tile mode field, which still holds its tiled default in this
    // target.
    EXPECT_EQ(general.tile_mode, TileMode::DisplayLinearGeneral);
    EXPECT_EQ(general.guest_address, 0x807Cu);
    EXPECT_FALSE(general.properties.tiled);
}

TEST(ImageInfoDepthTarget, SizesAddressesAndStencil) {
    // The slice is 2000 * 64 = 128000 texels, exactly 320 * 400, so the layout needs no extra
    // rows. The four addresses differ so that a mixed-up read, write, depth or stencil base shows
    // at once.
    const auto buffer = DepthTarget({.stencil = true,
                                     .htile = true,
                                     .z_read = 0x100000,
                                     .stencil_read = 0x200000,
                                     .z_write = 0x300000,
                                     .stencil_write = 0x400000,
                                     .pitch = 320,
                                     .height = 400,
                                     .slice = 2000 * 64});
    // The arguments after the buffer are the layer count, the htile address, the extent hint and
    // whether the target is written. False selects the read addresses.
    const ImageInfo read{buffer, 2, 0xABC00, AmdGpu::CbDbExtent{0}, false};
    EXPECT_FALSE(read.refused);
    EXPECT_EQ(read.pixel_format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(read.properties.depth);
    EXPECT_TRUE(read.properties.stencil);
    EXPECT_TRUE(read.properties.tiled);
    EXPECT_EQ(read.bits_per_block, 32u);
    EXPECT_EQ(read.layers, 2u);
    // 320 * 400 texels * 4 bytes * 2 layers is 1024000. Stencil is not part of this figure or of
    // bits_per_block, as it lives at its own address.
    EXPECT_EQ(read.guest_size, 1024000u);
    EXPECT_EQ(LevelsOf(read), (Layout{{1024000, 320, 400, 0}}));
    EXPECT_EQ(read.guest_address, 0x100000u);
    EXPECT_EQ(read.stencil_address, 0x200000u);
    // Stencil takes one byte per texel, and this size is not multiplied by the two layers.
    EXPECT_EQ(read.stencil_size, 320u * 400);
    EXPECT_EQ(read.htile_address, 0xABC00u);

    // The same registers with the write flag must give the other address pair. The 300-row hint
    // also reduces stencil_size, to 320 * 300, so that size follows the image height and not the
    // register height.
    const ImageInfo write{buffer, 2, 0xABC00, AmdGpu::CbDbExtent{320 | (300u << 16)}, true};
    EXPECT_EQ(write.guest_address, 0x300000u);
    EXPECT_EQ(write.stencil_address, 0x400000u);
    EXPECT_EQ(write.size.height, 300u);
    EXPECT_EQ(write.stencil_size, 320u * 300);

    // A nonzero htile address is passed although the target's htile flag is off, and the result
    // must be 0: the flag decides, not the argument. The size is 64 * 64 texels * 2 bytes * 2
    // samples = 16384.
    const ImageInfo z16{DepthTarget({.z_format = AmdGpu::DepthBuffer::ZFormat::Z16,
                                     .samples_log2 = 1,
                                     .slice = 64 * 64}),
                        1, 0xABC00, AmdGpu::CbDbExtent{0}, false};
    EXPECT_EQ(z16.pixel_format, vk::Format::eD16Unorm);
    EXPECT_FALSE(z16.properties.stencil);
    EXPECT_EQ(z16.bits_per_block, 16u);
    EXPECT_EQ(z16.samples, 2u);
    EXPECT_EQ(z16.guest_size, 64u * 64 * 2 * 2);
    EXPECT_EQ(z16.htile_address, 0u); // no tile surface
}

// Each description a game can give that no image can stand for.
TEST(ImageInfoRefusal, LogsTheReasonAndTheFields) {
    using Libraries::VideoOut::PixelFormat;
    using Libraries::VideoOut::TilingMode;
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    // One row below depends on this pair having no host format. If the translation table ever
    // gained one, that row would test nothing, so the assumption is checked first.
    ASSERT_EQ(Vulkan::LiverpoolToVK::TrySurfaceFormat(DataFormat::Format5_6_5, NumberFormat::Sint),
              vk::Format::eUndefined);
    // Returns a function that builds the description later, inside the loop, so the log line is
    // written while stderr is being captured. The capture is by value because the fields are
    // temporaries that are gone by the time the function runs.
    const auto texture = [](const TextureFields& fields, bool depth = false) {
        return [=] { return ImageInfo{Texture(fields), Resource(depth)}; };
    };
    // Rows hold functions and not finished descriptions, which lets all constructors share one
    // table and one loop.
    struct Case {
        const char* reason;
        std::function<ImageInfo()> make;
    };
    // The size rows sit just past the limit. 16384 * 16384 * 16 bytes is exactly 2^32, one more
    // than 32 bits hold. In the two-level row, level 0 takes 3670016000 bytes and level 1 another
    // 917504000, which passes 4294967296 together. The address row starts 0x10000 below 2^40, but
    // its 256 * 256 * 4 bytes need 0x40000. In the multisampled rows last_level 4 asks for 16
    // samples and 5 asks for 32.
    const Case cases[] = {
        {"guest size over 32 bits",
         texture({.data_format = DataFormat::Format32_32_32_32, .tile_mode = TileMode::Thin1DThin,
                   .width = 16384, .height = 16384})},
        {"guest size over 32 bits",
         texture({.type = ImageType::Color2DArray, .data_format = DataFormat::Format8,
                  .tile_mode = TileMode::Thin1DThin, .width = 16384, .height = 16384,
                  .depth = 17})},
        // Level 0 fits in 32 bits, levels 0 and 1 together do not.
        {"guest size over 32 bits",
         texture({.data_format = DataFormat::Format32_32_32_32, .tile_mode = TileMode::Thin1DThin,
                   .width = 16384, .height = 14000, .last_level = 1})},
        {"guest range beyond 2^40",
         texture({.width = 256, .height = 256, .address = (u64{1} << 40) - 0x10000})},
        {"image type", texture({.type = ImageType::Invalid, .width = 4, .height = 4})},
        {"image type", texture({.type = ImageType{5}, .width = 4, .height = 4})},
        {"format without a host format",
         texture({.data_format = DataFormat::FormatInvalid, .width = 4, .height = 4})},
        {"format without a host format",
         texture({.data_format = DataFormat{15}, .width = 4, .height = 4})},
        {"format without a host format",
         texture({.data_format = DataFormat{50}, .width = 4, .height = 4})},
        {"format without a host format",
         texture({.data_format = DataFormat::Format5_6_5, .number_format = NumberFormat::Sint,
                  .width = 4, .height = 4})},
        {"block-compressed macro-tiled layout",
         texture({.data_format = DataFormat::FormatBc1, .tile_mode = TileMode::Thin2DThin,
                   .width = 64, .height = 64})},
        {"macro-tiled layout of more than 8 samples",
         texture({.type = ImageType::Color2DMsaa, .tile_mode = TileMode::Thin2DThin, .width = 64,
                  .height = 64, .last_level = 4})},
        {"sample count",
         texture({.type = ImageType::Color2DMsaa, .tile_mode = TileMode::Thin1DThin, .width = 8,
                  .height = 8, .last_level = 5})},
        {"unknown tile mode", texture({.tile_mode = TileMode{28}, .width = 4, .height = 4})},
        {"depth read of a colour format", texture({.width = 4, .height = 4}, true)},
        {"unknown video-out pixel format",
         [] {
             // The buffer's size and tiling are valid here, so the pixel format is the sole cause
             // for the refusal.
             return ImageInfo{
                 DisplayBuffer(PixelFormat::A16R16G16B16Float, TilingMode::Linear, 64, 64), 0};
         }},
        {"zero extent",
         [] { return ImageInfo{DisplayBuffer(PixelFormat::A8R8G8B8Srgb, TilingMode::Tile, 0, 64),
                               0}; }},
        {"zero extent",
         [] {
             // A slice smaller than one row of the pitch.
             return ImageInfo{ColorTarget({.pitch = 2048, .slice = 64}), AmdGpu::CbDbExtent{0}};
         }},
        {"unknown tile mode",
         [] { return ImageInfo{ColorTarget({.tile_mode = 30}), AmdGpu::CbDbExtent{0}}; }},
        {"invalid Z format",
         [] {
             // Stencil is enabled so that the row also covers a target with stencil but no depth
             // format, which is refused as well.
             return ImageInfo{DepthTarget({.z_format = ZFormat::Invalid, .stencil = true}), 1, 0,
                              AmdGpu::CbDbExtent{0}, false};
         }},
        {"invalid Z format",
         [] {
             // A raw value of 2 must end in the same reason as Invalid, and not in a stop on an
             // unexpected enum value.
             return ImageInfo{DepthTarget({.z_format = ZFormat{2}}), 1, 0, AmdGpu::CbDbExtent{0},
                              false};
         }},
        {"zero extent",
         [] { return ImageInfo{DepthTarget({}), 0, 0, AmdGpu::CbDbExtent{0}, false}; }},
        {"guest range beyond 2^40",
         [] {
             // Depth starts at 0 and fits, so the refusal has to come from the stencil range: it
             // starts 256 bytes below 2^40 and needs 64 * 64 bytes. Checking the depth range alone
             // would miss this.
             return ImageInfo{DepthTarget({.stencil = true, .stencil_read = (u64{1} << 40) - 256}),
                              1, 0, AmdGpu::CbDbExtent{0}, false};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The capture has to exist before make runs, because the constructor writes the log line.
        StderrCapture capture;
        const ImageInfo info = c.make();
        EXPECT_TRUE(info.refused);
        const std::string text = capture.Text();
        // The reason is matched with its brackets and the text that follows, so a longer reason
        // that merely contains this one does not pass.
        EXPECT_NE(text.find(std::string{"Refused image description ("} + c.reason + "): address"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" tile mode "), std::string::npos);
        EXPECT_NE(text.find(" bits per block "), std::string::npos);
        // Refused, not stopped: no assertion line on the way.
        EXPECT_EQ(text.find("Assertion Failed!"), std::string::npos) << text;
        // The description is input from a game, so a bad one must come back as a refused object;
        // the stop paths would end the emulator instead.
        EXPECT_EQ(text.find("Unreachable code!"), std::string::npos) << text;
    }
}

TEST(ImageInfoRefusal, UpdateSizeRefusesLayoutsWithoutARule) {
    // Starts from an accepted description, so the refusal below can come from nothing but the
    // changed field and the repeated UpdateSize call.
    ImageInfo info{Texture({.data_format = DataFormat::Format32, .width = 64, .height = 64}),
                   Resource()};
    ASSERT_FALSE(info.refused);
    StderrCapture capture;
    // Public fields can be changed after construction, and UpdateSize has to check them again.
    // Zero bits per block has no layout rule.
    info.bits_per_block = 0;
    info.UpdateSize();
    EXPECT_TRUE(info.refused);
    EXPECT_NE(capture.Text().find("(bits per block)"), std::string::npos);

    // No levels is an empty layout, not an error: nothing is added up, so the size is 0 and the
    // description stays accepted.
    ImageInfo levels = ImageInfo{};
    levels.levels = 0;
    levels.UpdateSize();
    EXPECT_FALSE(levels.refused);
    EXPECT_EQ(levels.guest_size, 0u);
}

TEST(ImageInfoRelations, MipOfAndSliceOf) {
    // Each part below is derived from this one: a full chain at a known address, whose level
    // offsets come from the computed layout and not from literals.
    const TextureFields whole{.data_format = DataFormat::Format32,
                              .tile_mode = TileMode::Thin2DThin,
                              .width = 256,
                              .height = 256,
                              .last_level = 8,
                              .address = 0x100000};
    const ImageInfo image{Texture(whole), Resource()};
    const u32 level1 = image.mip_layout[1].offset;
    TextureFields part = whole;
    // Halving width, height and pitch gives the extent of level 1, and last_level 0 leaves a
    // single level. Address, extent and layout all have to agree with the level for a match.
    part.width = part.height = part.pitch = 128;
    part.last_level = 0;
    part.address = 0x100000 + level1;
    ImageInfo level_info{Texture(part), Resource()};
    // MipOf returns the index of the level that the description covers, or -1 when there is none.
    // Level 1 starts 262144 bytes into the image.
    EXPECT_EQ(level_info.MipOf(image), 1);
    // Descriptors address in 256-byte units: move the description itself.
    level_info.guest_address += 16;
    // Sixteen bytes past the start lies inside level 1 but is not its beginning, so overlap alone
    // is not enough.
    EXPECT_EQ(level_info.MipOf(image), -1);

    // Another bit count is another surface.
    part.address = 0x100000 + level1;
    // Address and extent still equal those of level 1; only the texel size changes, from 32 to 64
    // bits.
    part.data_format = DataFormat::Format16_16_16_16;
    EXPECT_EQ(ImageInfo(Texture(part), Resource()).MipOf(image), -1);

    // A 2D description of a volume's level: a layer per slice.
    const TextureFields volume{.type = ImageType::Color3D, .data_format = DataFormat::Format32,
                               .tile_mode = TileMode::Thin1DThin, .width = 64, .height = 64,
                               .depth = 4, .last_level = 1, .address = 0x200000};
    // The volume's depth halves with each level, so level 1 of this 4-deep volume has two slices.
    const ImageInfo volume_info{Texture(volume), Resource()};
    // The two array layers stand for those two slices, with the level's own 32x32 extent and
    // address.
    TextureFields slices{.type = ImageType::Color2DArray, .data_format = DataFormat::Format32,
                         .tile_mode = TileMode::Thin1DThin, .width = 32, .height = 32,
                         .depth = 2, .address = 0x200000 + volume_info.mip_layout[1].offset};
    EXPECT_EQ(ImageInfo(Texture(slices), Resource()).MipOf(volume_info), 1);
    // Three layers are more than the two slices of level 1, so the description reaches past the
    // level and must not match.
    slices.depth = 3;
    EXPECT_EQ(ImageInfo(Texture(slices), Resource()).MipOf(volume_info), -1);

    // Layers of an array's level.
    const TextureFields array{.type = ImageType::Color2DArray, .data_format = DataFormat::Format32,
                              .tile_mode = TileMode::Thin1DThin, .width = 64, .height = 64,
                              .depth = 4, .last_level = 1, .address = 0x300000};
    const ImageInfo array_info{Texture(array), Resource()};
    // Layers of one level lie next to each other and have equal size. Level 1 holds 4 * 32 * 32 *
    // 4 = 16384 bytes, so one layer takes 4096.
    const u32 slice_bytes = array_info.mip_layout[1].size / 4;
    // The address skips level 0 and then two layers of level 1, so SliceOf has to report layer 2,
    // counted from zero.
    const TextureFields one_layer{.data_format = DataFormat::Format32,
                                  .tile_mode = TileMode::Thin1DThin, .width = 32, .height = 32,
                                  .address = 0x300000 + array_info.mip_layout[1].offset +
                                             2 * slice_bytes};
    // SliceOf takes the level from the caller and searches only its layers, in contrast to MipOf,
    // which finds the level itself.
    const ImageInfo layer_info{Texture(one_layer), Resource()};
    EXPECT_EQ(layer_info.SliceOf(array_info, 1), 2);
    EXPECT_EQ(layer_info.SliceOf(array_info, 0), -1); // the wrong level's extent
}

TEST(ImageInfoRelations, Compatibility) {
    // The fields are set directly because IsCompatible compares descriptions without needing a
    // layout or an address.
    ImageInfo a{};
    a.pixel_format = vk::Format::eBc1RgbaUnormBlock;
    a.bits_per_block = 64;
    ImageInfo b = a;
    b.pixel_format = vk::Format::eR16G16B16A16Unorm;
    // Both directions are true here, although the format table accepts the compressed format on
    // the left side only. Code that relies on the order of a pair must ask the table and not this
    // method.
    EXPECT_TRUE(a.IsCompatible(b));
    EXPECT_TRUE(b.IsCompatible(a));
    b.samples = 2;
    EXPECT_FALSE(a.IsCompatible(b));
    // Each field is put back before the next one changes, so every failed comparison has exactly
    // one cause.
    b.samples = 1;
    // The formats still match in class, so this shows that the block size is compared separately
    // from the format.
    b.bits_per_block = 32;
    EXPECT_FALSE(a.IsCompatible(b));
    b.bits_per_block = 64;
    // Now the block sizes agree and the format decides: a 32-bit class is neither BC1's class nor
    // the uncompressed class of its 8-byte block.
    b.pixel_format = vk::Format::eR32Sfloat;
    EXPECT_FALSE(a.IsCompatible(b));
}

TEST(PromoteFormatToDepth, OnlyR32AndR16HaveDepthTwins) {
    // The uint and float forms of R32 both promote to D32, as both hold the same 32 bits per
    // texel. For 16 bits it is Unorm that promotes, and the float form does not.
    EXPECT_EQ(VideoCore::PromoteFormatToDepth(vk::Format::eR32Uint), vk::Format::eD32Sfloat);
    EXPECT_EQ(VideoCore::PromoteFormatToDepth(vk::Format::eR32Sfloat), vk::Format::eD32Sfloat);
    EXPECT_EQ(VideoCore::PromoteFormatToDepth(vk::Format::eR16Unorm), vk::Format::eD16Unorm);
    // Undefined is the answer for a format without a depth twin, so a caller has to test for it
    // before creating an image.
    EXPECT_EQ(VideoCore::PromoteFormatToDepth(vk::Format::eR8Unorm), vk::Format::eUndefined);
    EXPECT_EQ(VideoCore::PromoteFormatToDepth(vk::Format::eR16Sfloat), vk::Format::eUndefined);
}

} // namespace
