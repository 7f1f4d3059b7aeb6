// Samplers from guest sampler descriptors against fixed device limits: the
// device is stood for by its SamplerLimits, so capabilities this machine
// lacks are covered too. Border colours come from guest memory mapped by the
// stand-in engine.
#include <array>
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "guest_memory.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using VideoCore::MakeSamplerParams;
using VideoCore::SamplerLimits;

// Turns guest sampler descriptors into Vulkan create parameters and compares them, without
// creating a sampler. SamplerFields holds the raw field values, Sampler packs them into the four
// descriptor words, and MakeSamplerParams combines those with device limits, a border colour
// table, a compare flag and an extra LOD bias. The outcome is read from params.create and, for
// colours taken from the table, from params.custom_border and params.border. Tests for a missing
// capability copy these limits and clear one flag. The SamplerBorderColor fixture maps the table's
// page before each of its tests and unmaps it afterwards.
constexpr SamplerLimits Device{.anisotropy = true,
                               .max_anisotropy = 8.0f,
                               .max_lod_bias = 16.0f,
                               .custom_border_color = true};
// The low eight bits have to be zero, because the table register is given this address shifted
// right by eight.
constexpr u64 TableAddress = StandinEngine::GuestBase + 0x900'0000;
// At 16 bytes an entry, one page holds 256 colours, indices 0 to 255.
constexpr u64 Page = 4096;

struct SamplerFields {
    // The address mode tests use 1 for mirrored repeat, 2 for clamp to edge and 6 for clamp to
    // border.
    u32 clamp_x = 0;
    u32 clamp_y = 0;
    u32 clamp_z = 0;
    // The power of two of the ratio: 2 means 4x and 4 means 16x.
    u32 max_aniso = 0;
    u32 depth_compare = 0;
    // Both LOD bounds are unsigned with eight fraction bits, so 0x080 is 0.5.
    u32 min_lod = 0;
    u32 max_lod = 0;
    u32 lod_bias = 0; // 14-bit two's complement
    // 0 is nearest and 1 is linear; 2 and 3 are the anisotropic variants for both the magnifying
    // and the minifying filter.
    u32 mag_filter = 0;
    u32 min_filter = 0;
    u32 mip_filter = 0;
    u32 border_index = 0;
    // 0 to 2 select fixed colours, and 3 selects the table entry at border_index.
    u32 border_type = 0;
};

// Fields are shifted into place without masks, so a value that is too wide spills into its
// neighbour: clamp_y = 8 would set clamp_z to 1. A negative bias must therefore be given as 14
// bits, as in 0x3F00, and not sign-extended to 32.
AmdGpu::Sampler Sampler(const SamplerFields& f) {
    return std::bit_cast<AmdGpu::Sampler>(std::array<u32, 4>{
        f.clamp_x | (f.clamp_y << 3) | (f.clamp_z << 6) | (f.max_aniso << 9) |
            (f.depth_compare << 12),
        f.min_lod | (f.max_lod << 12),
        f.lod_bias | (f.mag_filter << 20) | (f.min_filter << 22) | (f.mip_filter << 26),
        f.border_index | (f.border_type << 30),
    });
}

constexpr AmdGpu::BorderColorBuffer NoTable{0};

TEST(SamplerParams, Anisotropy) {
    struct Case {
        const char* name;
        SamplerLimits limits;
        SamplerFields fields;
        bool enabled;
        float max;
    };
    // max_anisotropy stays at 8, so the expected ratio of 1 can come only from the cleared flag.
    SamplerLimits without = Device;
    without.anisotropy = false;
    // 1 << 4 = 16 is cut to the device's 8, while 1 << 2 = 4 passes. One anisotropic filter is
    // enough, whether it magnifies or minifies; with both bilinear the ratio field has no effect.
    const Case cases[] = {
        {"ratio 16 within a limit of 8", Device, {.max_aniso = 4, .min_filter = 3}, true, 8.0f},
        {"ratio 4", Device, {.max_aniso = 2, .mag_filter = 2}, true, 4.0f},
        {"ratio field 6 reads as 16", Device, {.max_aniso = 6, .min_filter = 3}, true, 8.0f},
        {"bilinear filters ignore the ratio", Device,
         {.max_aniso = 4, .mag_filter = 1, .min_filter = 1}, false, 1.0f},
        {"a device without anisotropy", without, {.max_aniso = 4, .min_filter = 3}, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto params = MakeSamplerParams(c.limits, Sampler(c.fields), NoTable, false, 0.0f);
        EXPECT_EQ(params.create.anisotropyEnable, c.enabled ? VK_TRUE : VK_FALSE);
        EXPECT_EQ(params.create.maxAnisotropy, c.max);
    }
}

TEST(SamplerParams, LodBiasAndRange) {
    // -256 in 14 bits is -1.0; the extra bias adds to it.
    auto params = MakeSamplerParams(Device, Sampler({.lod_bias = 0x3F00}), NoTable, false, 0.5f);
    EXPECT_FLOAT_EQ(params.create.mipLodBias, -0.5f);
    // 8191 / 256 is almost 32, beyond the device's 16.
    params = MakeSamplerParams(Device, Sampler({.lod_bias = 0x1FFF}), NoTable, false, 0.0f);
    EXPECT_FLOAT_EQ(params.create.mipLodBias, 16.0f);
    params = MakeSamplerParams(Device, Sampler({.lod_bias = 0x2000}), NoTable, false, -1.0f);
    // 0x2000 is the most negative bias, -8192 / 256 = -32. Adding -1 gives -33, which is held at
    // the device's -16.
    EXPECT_FLOAT_EQ(params.create.mipLodBias, -16.0f);

    params = MakeSamplerParams(Device, Sampler({.min_lod = 0x080, .max_lod = 0x3FF}), NoTable,
                               false, 0.0f);
    EXPECT_FLOAT_EQ(params.create.minLod, 0.5f);
    // The bound keeps its fraction, 1023 / 256 or just under 4, rather than being rounded to a
    // whole level.
    EXPECT_FLOAT_EQ(params.create.maxLod, 0x3FF / 256.0f);
    // A range the wrong way round becomes an empty one at the minimum.
    params = MakeSamplerParams(Device, Sampler({.min_lod = 0x300, .max_lod = 0x100}), NoTable,
                               false, 0.0f);
    // 0x300 is 3.0 and 0x100 is 1.0. Vulkan requires maxLod to be no less than minLod, so the
    // maximum is raised to 3.0.
    EXPECT_FLOAT_EQ(params.create.minLod, 3.0f);
    EXPECT_FLOAT_EQ(params.create.maxLod, 3.0f);
}

TEST(SamplerParams, FiltersAddressModesAndCompare) {
    // The three address modes differ from each other, as do the two filters, so a mix-up between
    // fields shows up below.
    const auto params = MakeSamplerParams(
        Device,
        Sampler({.clamp_x = 1, .clamp_y = 2, .clamp_z = 6, .depth_compare = 3, .mag_filter = 1,
                 .min_filter = 0, .mip_filter = 2}),
        NoTable, true, 0.0f);
    const vk::SamplerCreateInfo& create = params.create;
    EXPECT_EQ(create.addressModeU, vk::SamplerAddressMode::eMirroredRepeat);
    EXPECT_EQ(create.addressModeV, vk::SamplerAddressMode::eClampToEdge);
    EXPECT_EQ(create.addressModeW, vk::SamplerAddressMode::eClampToBorder);
    EXPECT_EQ(create.magFilter, vk::Filter::eLinear);
    EXPECT_EQ(create.minFilter, vk::Filter::eNearest);
    EXPECT_EQ(create.mipmapMode, vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(create.compareEnable, VK_TRUE);
    // Comparison is switched on by the flag argument, while the descriptor's depth_compare of 3
    // picks the operator.
    EXPECT_EQ(create.compareOp, vk::CompareOp::eLessOrEqual);
    EXPECT_EQ(create.unnormalizedCoordinates, VK_FALSE);
    EXPECT_EQ(create.flags, vk::SamplerCreateFlags{});
    EXPECT_FALSE(MakeSamplerParams(Device, Sampler({}), NoTable, false, 0.0f).create.compareEnable);
}

class SamplerBorderColor : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no test writes to an
        // unmapped address.
        ASSERT_TRUE(StandinEngine::MapGuest(TableAddress, Page, true));
    }
    void TearDown() override {
        // Every test maps the same address, so the page has to be released before the next one
        // starts.
        StandinEngine::UnmapAllGuest();
    }
};

TEST_F(SamplerBorderColor, FixedColors) {
    const std::pair<u32, vk::BorderColor> cases[] = {
        {0, vk::BorderColor::eFloatTransparentBlack},
        {1, vk::BorderColor::eFloatOpaqueBlack},
        {2, vk::BorderColor::eFloatOpaqueWhite},
    };
    for (const auto& [type, expected] : cases) {
        // The fixed colours are reached with a table address of zero, so they need no entry in
        // guest memory.
        const auto params = MakeSamplerParams(Device, Sampler({.border_type = type}), NoTable,
                                              false, 0.0f);
        EXPECT_EQ(params.create.borderColor, expected);
        EXPECT_FALSE(params.custom_border);
    }
}

TEST_F(SamplerBorderColor, CustomColorFromTheGuestTable) {
    const std::array<float, 4> color{0.25f, 0.5f, 0.75f, 1.0f};
    // Entry 3 begins 48 bytes into the table.
    std::memcpy(reinterpret_cast<void*>(TableAddress + 3 * 16), color.data(), sizeof(color));
    const AmdGpu::BorderColorBuffer table{TableAddress >> 8};
    const auto params = MakeSamplerParams(Device, Sampler({.border_index = 3, .border_type = 3}),
                                          table, false, 0.0f);
    EXPECT_EQ(params.create.borderColor, vk::BorderColor::eFloatCustomEXT);
    // Stops here on failure, since the border structure means something only when a custom colour
    // is in use.
    ASSERT_TRUE(params.custom_border);
    EXPECT_EQ(params.border.format, vk::Format::eR32G32B32A32Sfloat);
    for (int i = 0; i < 4; ++i) {
        // The floats are compared exactly, because the entry is expected to arrive without any
        // conversion.
        EXPECT_EQ(params.border.customBorderColor.float32[i], color[i]) << i;
    }
}

TEST_F(SamplerBorderColor, EntriesOutsideGuestMemoryReadAsBlack) {
    const AmdGpu::BorderColorBuffer table{TableAddress >> 8};
    struct Case {
        const char* name;
        u32 index;
    };
    // Entry 255 is the page's last; 256 lies past it, 4095 far beyond.
    for (const Case c : {Case{"first entry past the page", 256}, Case{"last index", 4095}}) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the first case's message from satisfying the second
        // one's check.
        ZyrnTest::StderrCapture capture;
        const auto params = MakeSamplerParams(
            Device, Sampler({.border_index = c.index, .border_type = 3}), table, false, 0.0f);
        // The fallback is opaque black, not the transparent black of border type 0.
        EXPECT_EQ(params.create.borderColor, vk::BorderColor::eFloatOpaqueBlack);
        EXPECT_FALSE(params.custom_border);
        EXPECT_NE(capture.Text().find("is not in guest memory, using black"), std::string::npos);
    }
    // Entry 255 covers bytes 4080 to 4095 and ends exactly with the page. Entry 256 would start at
    // 4096, the first byte outside.
    const auto last = MakeSamplerParams(
        Device, Sampler({.border_index = 255, .border_type = 3}), table, false, 0.0f);
    EXPECT_TRUE(last.custom_border);
}

TEST_F(SamplerBorderColor, DevicesWithoutCustomColorsUseBlack) {
    SamplerLimits limits = Device;
    limits.custom_border_color = false;
    ZyrnTest::StderrCapture capture;
    const AmdGpu::BorderColorBuffer table{TableAddress >> 8};
    // The table is mapped and entry 0 lies inside it, so the fallback is due to the device limit
    // and not to the address.
    const auto params = MakeSamplerParams(limits, Sampler({.border_type = 3}), table, false, 0.0f);
    EXPECT_EQ(params.create.borderColor, vk::BorderColor::eFloatOpaqueBlack);
    EXPECT_FALSE(params.custom_border);
    EXPECT_NE(capture.Text().find("Custom border color is not supported, falling back to black"),
              std::string::npos);
}

} // namespace
