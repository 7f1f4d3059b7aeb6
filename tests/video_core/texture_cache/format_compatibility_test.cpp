// The class table against the Vulkan headers' own format traits: every pair
// of the 153 formats is compatible exactly when the traits put both in one
// class, or the left one is block-compressed and the right one is the
// uncompressed class of its block size.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_common.h"
#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/texture_cache/format_compatibility.h"

namespace {

using VideoCore::IsVulkanFormatCompatible;

// Builds the list that the pair test and the Undefined test walk. Core format values run without
// gaps from 1 to the sRGB BC7 format at 146, so a counting loop reaches them; the extension
// formats have values far above that and are named one by one.
std::vector<vk::Format> TableFormats() {
    std::vector<vk::Format> formats;
    // The loop starts at 1 because 0 is Undefined, which gets a test of its own.
    for (int value = 1; value <= VK_FORMAT_BC7_SRGB_BLOCK; ++value) {
        formats.push_back(static_cast<vk::Format>(value));
    }
    for (const vk::Format format :
         {vk::Format::eR10X6UnormPack16, vk::Format::eR10X6G10X6Unorm2Pack16,
          vk::Format::eR12X4UnormPack16, vk::Format::eR12X4G12X4Unorm2Pack16,
          vk::Format::eA4R4G4B4UnormPack16, vk::Format::eA4B4G4R4UnormPack16}) {
        formats.push_back(format);
    }
    return formats;
}

// Works out the answer from the header traits alone, so the table is checked against a second
// source. The relation has a direction: a compressed lhs accepts an uncompressed rhs, but the
// swapped pair is false.
bool Expected(vk::Format lhs, vk::Format rhs) {
    const std::string lhs_class = vk::compatibilityClass(lhs);
    const std::string rhs_class = vk::compatibilityClass(rhs);
    if (lhs_class == rhs_class) {
        return true;
    }
    // blockSize counts bytes and the class names count bits. BC1 has 8-byte blocks, so it accepts
    // the class "64-bit"; BC3 has 16-byte blocks and accepts "128-bit".
    return vk::isCompressed(lhs) && !vk::isCompressed(rhs) &&
           rhs_class == std::to_string(vk::blockSize(lhs) * 8) + "-bit";
}

TEST(FormatCompatibility, AgreesWithTheVulkanFormatClasses) {
    const std::vector<vk::Format> formats = TableFormats();
    // 146 core formats plus 6 extension formats plus Undefined make 153. A list of another length
    // stops the test before pairs are compared.
    ASSERT_EQ(formats.size() + 1, 153u); // with Undefined
    int compatible = 0;
    for (const vk::Format lhs : formats) {
        for (const vk::Format rhs : formats) {
            const bool expected = Expected(lhs, rhs);
            // ASSERT ends the test at the first wrong pair, since one wrong class could otherwise
            // print thousands of failures out of 152 * 152 pairs.
            ASSERT_EQ(IsVulkanFormatCompatible(lhs, rhs), expected)
                << vk::to_string(lhs) << " as " << vk::to_string(rhs);
            // A table that matched equal formats alone would count just 152 here, far below the
            // floor checked after the loops.
            compatible += expected ? 1 : 0;
        }
    }
    // Not a table of equal formats only.
    EXPECT_GT(compatible, 2000);
}

TEST(FormatCompatibility, UndefinedIsContainedInEverySet) {
    for (const vk::Format format : TableFormats()) {
        EXPECT_TRUE(IsVulkanFormatCompatible(format, vk::Format::eUndefined));
        EXPECT_FALSE(IsVulkanFormatCompatible(vk::Format::eUndefined, format));
    }
    EXPECT_TRUE(IsVulkanFormatCompatible(vk::Format::eUndefined, vk::Format::eUndefined));
}

TEST(FormatCompatibility, EdgeCases) {
    using F = vk::Format;
    struct Case {
        F lhs;
        F rhs;
        bool compatible;
    };
    // These rows are written by hand and don't go through Expected, so they hold even if the
    // traits are misread there. BC1 with and without alpha share a block size yet are separate
    // classes, so they fail both ways.
    const Case cases[] = {
        {F::eR8G8B8A8Unorm, F::eR32Uint, true},
        {F::eR32Uint, F::eR8G8B8A8Unorm, true},
        {F::eBc1RgbaUnormBlock, F::eR16G16B16A16Unorm, true},
        {F::eR16G16B16A16Unorm, F::eBc1RgbaUnormBlock, false},
        {F::eBc1RgbUnormBlock, F::eBc1RgbaUnormBlock, false},
        {F::eBc1RgbaUnormBlock, F::eBc1RgbUnormBlock, false},
        {F::eBc3UnormBlock, F::eR32G32B32A32Sfloat, true},
        {F::eBc3UnormBlock, F::eR16G16B16A16Sfloat, false},
        {F::eBc7UnormBlock, F::eBc7SrgbBlock, true},
        {F::eD32Sfloat, F::eR32Sfloat, false},
        {F::eR32Sfloat, F::eD32Sfloat, false},
        {F::eD32Sfloat, F::eD32Sfloat, true},
        {F::eR8Unorm, F::eUndefined, true},
        {F::eUndefined, F::eR8Unorm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVulkanFormatCompatible(c.lhs, c.rhs), c.compatible)
            << vk::to_string(c.lhs) << " as " << vk::to_string(c.rhs);
    }
}

TEST(FormatCompatibility, FormatsOutsideTheTableMatchOnlyThemselves) {
    // This format's value lies beyond the listed ones. Unlike a table format it does not accept
    // Undefined, so equality is its one way to match.
    const auto outside = vk::Format::eG8B8G8R8422Unorm;
    EXPECT_TRUE(IsVulkanFormatCompatible(outside, outside));
    EXPECT_FALSE(IsVulkanFormatCompatible(outside, vk::Format::eUndefined));
    EXPECT_FALSE(IsVulkanFormatCompatible(vk::Format::eR8G8B8A8Unorm, outside));
}

} // namespace
