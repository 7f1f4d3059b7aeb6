/*
 * Checks a Vulkan format feature table on hand-made properties. Each test inserts formats with
 * chosen features, then asks the table for feature flags, for support, for a substitute format or
 * for warnings about guest formats. Optimal() turns a feature set into properties with nothing but
 * optimal tiling filled in, and both the fixture's Add and the substitution cases go through it.
 * Apart from eUndefined, a format has to be inserted before it is asked about; the last test shows
 * that the lookup otherwise stops on an assertion.
 */
#include <array>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_format_support.h"

namespace {

using Feature = vk::FormatFeatureFlagBits2;
using vk::Format;

vk::FormatProperties3 Optimal(vk::FormatFeatureFlags2 features) {
    vk::FormatProperties3 properties;
    properties.optimalTilingFeatures = features;
    return properties;
}

class FormatSupportTableTest : public ::testing::Test {
protected:
    void Add(Format format, vk::FormatFeatureFlags2 features) {
        table.Insert(format, Optimal(features));
    }
    Vulkan::FormatSupportTable table;
};

TEST_F(FormatSupportTableTest, FeaturesAreOptimalOrBufferNeverLinear) {
    vk::FormatProperties3 properties;
    properties.linearTilingFeatures = Feature::eSampledImage | Feature::eColorAttachment;
    table.Insert(Format::eR16Unorm, properties);
    EXPECT_FALSE(table.GetFormatFeatureFlags(Format::eR16Unorm));
    EXPECT_FALSE(table.IsFormatSupported(Format::eR16Unorm, Feature::eSampledImage));
    // An empty request holds even for a format without usable features, since no wanted bit is
    // missing.
    EXPECT_TRUE(table.IsFormatSupported(Format::eR16Unorm, {}));

    properties.optimalTilingFeatures = Feature::eSampledImage;
    properties.bufferFeatures = Feature::eUniformTexelBuffer;
    // Inserting the same format again replaces its properties. The linear bits are still set in
    // this struct, so eColorAttachment would turn up in the exact comparison below if linear
    // features counted.
    table.Insert(Format::eR16Unorm, properties);
    EXPECT_EQ(table.GetFormatFeatureFlags(Format::eR16Unorm),
              Feature::eSampledImage | Feature::eUniformTexelBuffer);
}

TEST_F(FormatSupportTableTest, UndefinedIsSupportedWithoutLookup) {
    // The table is empty here, so a true answer means that eUndefined never reaches the lookup
    // that would assert.
    EXPECT_TRUE(table.IsFormatSupported(Format::eUndefined, Feature::eStorageImage));
}

TEST_F(FormatSupportTableTest, SubstitutesOnlyListedFormats) {
    const auto depth = Feature::eDepthStencilAttachment;
    const auto color = Feature::eColorAttachment;
    struct Case {
        const char* name;
        // Three entries in every case give all cases one type; where fewer formats matter, an
        // unrelated one fills the last place.
        std::array<std::pair<Format, vk::FormatFeatureFlags2>, 3> device;
        Format asked;
        vk::FormatFeatureFlags2 wanted;
        Format result;
    };
    // D24S8 is preferred to D32S8, which is taken only when D24S8 lacks the feature too; with
    // neither usable, the asked format comes back. The RGBA8 case offers a usable unorm format and
    // still expects sRGB.
    const std::array cases{
        Case{"D16S8 -> D24S8",
             {{{Format::eD16UnormS8Uint, {}}, {Format::eD24UnormS8Uint, depth},
               {Format::eD32SfloatS8Uint, depth}}},
             Format::eD16UnormS8Uint, depth, Format::eD24UnormS8Uint},
        Case{"D16S8 -> D32S8",
             {{{Format::eD16UnormS8Uint, {}}, {Format::eD24UnormS8Uint, {}},
               {Format::eD32SfloatS8Uint, depth}}},
             Format::eD16UnormS8Uint, depth, Format::eD32SfloatS8Uint},
        Case{"D16S8 unchanged",
             {{{Format::eD16UnormS8Uint, {}}, {Format::eD24UnormS8Uint, {}},
               {Format::eD32SfloatS8Uint, {}}}},
             Format::eD16UnormS8Uint, depth, Format::eD16UnormS8Uint},
        Case{"RG8 sRGB -> unorm",
             {{{Format::eR8G8Srgb, {}}, {Format::eR8G8Unorm, color}, {Format::eR8Srgb, {}}}},
             Format::eR8G8Srgb, color, Format::eR8G8Unorm},
        Case{"R8 sRGB -> unorm",
             {{{Format::eR8Srgb, {}}, {Format::eR8Unorm, color}, {Format::eR8G8Srgb, {}}}},
             Format::eR8Srgb, color, Format::eR8Unorm},
        Case{"supported stays",
             {{{Format::eR8G8Srgb, color}, {Format::eR8G8Unorm, color}, {Format::eR8Srgb, {}}}},
             Format::eR8G8Srgb, color, Format::eR8G8Srgb},
        Case{"unlisted unsupported stays",
             {{{Format::eR8G8B8A8Srgb, {}}, {Format::eR8G8B8A8Unorm, color}, {Format::eR8Srgb, {}}}},
             Format::eR8G8B8A8Srgb, color, Format::eR8G8B8A8Srgb},
    };
    for (const Case& test : cases) {
        // A new table for each case, so that formats of an earlier case cannot answer for this
        // one.
        Vulkan::FormatSupportTable device;
        for (const auto& [format, features] : test.device) {
            device.Insert(format, Optimal(features));
        }
        EXPECT_EQ(device.GetSupportedFormat(test.asked, test.wanted), test.result) << test.name;
    }
}

TEST_F(FormatSupportTableTest, WarnsAboutGuestFormatsWithMissingFeatures) {
    Add(Format::eR8G8B8A8Srgb, Feature::eSampledImage);
    Add(Format::eD32Sfloat, Feature::eDepthStencilAttachment);
    // The second row maps to eUndefined, which was never inserted but counts as supported, so it
    // must neither assert nor warn.
    const std::array surface{
        Vulkan::GuestFormatRow{10, 9, Format::eR8G8B8A8Srgb,
                               Feature::eSampledImage | Feature::eColorAttachment |
                                   Feature::eStorageImage},
        Vulkan::GuestFormatRow{0, 0, Format::eUndefined, Feature::eSampledImage},
    };
    const std::array depth{
        Vulkan::GuestFormatRow{3, 0, Format::eD32Sfloat, Feature::eDepthStencilAttachment},
    };
    ZyrnTest::StderrCapture capture;
    table.WarnUnsupported(surface, depth);
    const std::string log = capture.Text();
    // Missing is what the row wants less what the format has: sampled, colour and storage less
    // sampled. The names come in the order of the flag bits, not in the order the row lists them.
    EXPECT_NE(log.find("Surface format data_format=10, number_format=9 is not fully supported "
                       "(vk_format=R8G8B8A8Srgb, missing features={ StorageImage | "
                       "ColorAttachment })"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Depth format"), std::string::npos) << log;
    EXPECT_EQ(log.find("Undefined"), std::string::npos) << log;
}

TEST_F(FormatSupportTableTest, UnqueriedFormatIsAnInternalError) {
    EXPECT_ASSERTION_STOP(
        (void)table.IsFormatSupported(Format::eR32G32Sfloat, Feature::eSampledImage),
        "Assertion Failed!\nProperties of format R32G32Sfloat have not been queried\\.");
}

} // namespace
