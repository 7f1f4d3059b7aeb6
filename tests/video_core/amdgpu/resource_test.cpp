// The descriptor views read the guest's words at the positions the hardware
// gives each field.
#include <array>
#include <bit>

#include <gtest/gtest.h>

#include "video_core/amdgpu/resource.h"

namespace {

// std::bit_cast compiles only if T is exactly N words long and trivially copyable, so a descriptor
// that changes size breaks the build here instead of reading misplaced bits.
template <typename T, std::size_t N>
T FromWords(const std::array<u32, N>& words) {
    return std::bit_cast<T>(words);
}

TEST(ImageDescriptor, ReadsEachFieldFromItsBits) {
    std::array<u32, 8> words{};
    words[0] = 0x89ABCDEF; // base address, low 32 bits
    // Address bits 32-37, minimum LOD, data and number formats.
    words[1] = 0x25 | (0x180u << 8) | (0x23u << 20) | (0x9u << 26);
    words[2] = 1919 | (1079u << 14);
    // Packed from bit 0 up: four 3-bit swizzles, two levels at bits 12 and 16, the tile mode at
    // 20, pow2pad at 25 and the type at 28. The swizzle codes 4 to 7 must come back as red, green,
    // blue and alpha.
    words[3] = 4 | (5u << 3) | (6u << 6) | (7u << 9) | (2u << 12) | (9u << 16) | (14u << 20) |
               (1u << 25) | (13u << 28);
    words[4] = 5 | (2047u << 13);
    words[5] = 3 | (7u << 13);
    words[6] = 1u << 24;
    const auto image = FromWords<AmdGpu::Image>(words);
    // The address counts 256-byte units: 0x25 from word 1 goes above the 32 bits of word 0, and
    // the shift by 8 turns 0x2589ABCDEF units into bytes.
    EXPECT_EQ(image.Address(), u64{0x2589ABCDEF} << 8);
    EXPECT_EQ(image.min_lod, 0x180u);
    EXPECT_EQ(image.GetDataFormat(), AmdGpu::DataFormat::FormatBc1);
    EXPECT_EQ(image.GetNumberFormat(), AmdGpu::NumberFormat::Srgb);
    EXPECT_EQ(image.width, 1919u);
    EXPECT_EQ(image.height, 1079u);
    EXPECT_EQ(image.DstSelect(), (AmdGpu::CompMapping{AmdGpu::CompSwizzle::Red,
                                                      AmdGpu::CompSwizzle::Green,
                                                      AmdGpu::CompSwizzle::Blue,
                                                      AmdGpu::CompSwizzle::Alpha}));
    EXPECT_EQ(image.base_level, 2u);
    EXPECT_EQ(image.last_level, 9u);
    EXPECT_EQ(image.GetTileMode(), AmdGpu::TileMode::Thin2DThin);
    EXPECT_EQ(image.pow2pad, 1u);
    EXPECT_EQ(image.GetType(), AmdGpu::ImageType::Color2DArray);
    EXPECT_EQ(image.depth, 5u);
    EXPECT_EQ(image.pitch, 2047u);
    EXPECT_EQ(image.base_array, 3u);
    EXPECT_EQ(image.last_array, 7u);
    EXPECT_EQ(image.alt_tile_mode, 1u);
    // With each bit but 24 set, a field read one bit off would give 1 here; the first pass, with
    // bit 24 alone in the word, would give 0 for it.
    words[6] = ~(1u << 24);
    EXPECT_EQ(FromWords<AmdGpu::Image>(words).alt_tile_mode, 0u);
}

TEST(SamplerDescriptor, ReadsEachFieldFromItsBits) {
    const std::array<u32, 4> words{
        2 | (1u << 3) | (6u << 6) | (3u << 9) | (4u << 12) | (1u << 15) | (5u << 16) | (1u << 20),
        0x080 | (0x3FFu << 12),
        0x3F00 | (3u << 20) | (1u << 22) | (2u << 26),
        17 | (3u << 30),
    };
    const auto sampler = FromWords<AmdGpu::Sampler>(words);
    EXPECT_EQ(sampler.ClampX(), AmdGpu::ClampMode::ClampLastTexel);
    EXPECT_EQ(sampler.ClampY(), AmdGpu::ClampMode::Mirror);
    EXPECT_EQ(sampler.ClampZ(), AmdGpu::ClampMode::ClampBorder);
    EXPECT_EQ(sampler.max_aniso, 3u);
    EXPECT_EQ(sampler.DepthCompareFunc(), AmdGpu::DepthCompare::Greater);
    EXPECT_EQ(sampler.force_unnormalized, 1u);
    EXPECT_EQ(sampler.aniso_threshold, 5u);
    EXPECT_EQ(sampler.force_degamma, 1u);
    // LODs count in steps of 1/256: 0x080 is 128, and 128 / 256 = 0.5.
    EXPECT_FLOAT_EQ(sampler.MinLod(), 0.5f);
    EXPECT_FLOAT_EQ(sampler.MaxLod(), 0x3FF / 256.0f);
    // The bias is signed: read as unsigned, 0x3F00 / 256 would give 63 instead of -1.
    EXPECT_FLOAT_EQ(sampler.LodBias(), -1.0f); // 0x3F00 is -256 in 14 bits
    EXPECT_EQ(sampler.MagFilter(), AmdGpu::Filter::AnisoLinear);
    EXPECT_EQ(sampler.MinFilter(), AmdGpu::Filter::Bilinear);
    EXPECT_EQ(sampler.GetMipFilter(), AmdGpu::MipFilter::Linear);
    EXPECT_EQ(sampler.border_color_index, 17u);
    EXPECT_EQ(sampler.BorderColorType(), AmdGpu::BorderColor::Custom);
}

TEST(SamplerDescriptor, AnisotropyRatiosPast16ReadAs16) {
    const float expected[] = {1, 2, 4, 8, 16, 16, 16, 16};
    for (u32 ratio = 0; ratio < 8; ++ratio) {
        // The code sits in bits 9 to 11 and stands for two to its power; codes 5 to 7 would be 32
        // to 128 and are held at 16.
        const auto sampler = FromWords<AmdGpu::Sampler>(std::array<u32, 4>{ratio << 9, 0, 0, 0});
        EXPECT_EQ(sampler.MaxAniso(), expected[ratio]) << ratio;
    }
}

TEST(BorderColorBuffer, TakesFortyBitsOfAddress) {
    // The top 24 bits, 0xFFFF00, lie outside the field and must be dropped before the shift from
    // 256-byte units to bytes.
    const AmdGpu::BorderColorBuffer buffer{0xFFFF'0012'3456'789Aull};
    EXPECT_EQ(buffer.Address(), u64{0x12'3456'789A} << 8);
}

TEST(ImageType, PrintsItsName) {
    EXPECT_EQ(fmt::format("{}", AmdGpu::ImageType::Color2DMsaaArray), "Color2DMsaaArray");
    // 3 has no enumerator, so the lookup yields an empty name.
    EXPECT_EQ(Common::EnumName(AmdGpu::ImageType{3}), "");
}

} // namespace
