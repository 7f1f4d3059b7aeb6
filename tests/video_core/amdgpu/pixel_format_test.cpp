#include <charconv>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "video_core/amdgpu/pixel_format.h"

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

TEST(DataFormat, EdgeSizes) {
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat::FormatBc1), 64u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::FormatBc1), 4u);
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat::Format32_32_32), 96u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::Format32_32_32), 96u);
    for (const u32 reserved : {15u, 23u, 31u}) {
        EXPECT_EQ(AmdGpu::NumComponents(DataFormat(reserved)), 0u);
        EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat(reserved)), 0xFFFFFFFFu);
        EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat(reserved)), 0xFFFFFFFFu);
    }
}

TEST(DataFormat, ValuesPastTheTableAreLoggedAndGiveZero) {
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(AmdGpu::NumComponents(DataFormat(42)), 0u);
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat(63)), 0u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat(1000)), 0u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("[Debug] <Critical>"), std::string::npos);
    EXPECT_NE(text.find("Assertion Failed!\nInvalid data format = 42\n"), std::string::npos);
    EXPECT_NE(text.find("Assertion Failed!\nInvalid data format = 63\n"), std::string::npos);
    EXPECT_NE(text.find("Assertion Failed!\nInvalid data format = 1000\n"), std::string::npos);
}

// Parses the component widths a format's name spells out ("Format10_11_11");
// an "X" field is padding, not a component. Empty for other names.
struct NamedLayout {
    std::vector<u32> widths;
    u32 components = 0;
};

NamedLayout LayoutFromName(std::string_view name) {
    NamedLayout layout;
    name.remove_prefix(std::string_view{"Format"}.size());
    while (!name.empty()) {
        const bool padding = name.front() == 'X';
        if (padding) {
            name.remove_prefix(1);
        }
        u32 width = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), width);
        if (error != std::errc{}) {
            return {};
        }
        layout.widths.push_back(width);
        layout.components += padding ? 0 : 1;
        name.remove_prefix(end - name.data());
        if (!name.empty() && name.front() == '_') {
            name.remove_prefix(1);
        }
    }
    return layout;
}

TEST(DataFormat, SizesAgreeWithTheLayoutTheNameSpells) {
    u32 checked = 0;
    for (const auto& [format, name] : Common::EnumNameTable<DataFormat>::entries) {
        const NamedLayout layout = LayoutFromName(name);
        if (layout.widths.empty()) {
            continue; // invalid, two-texel and block-compressed formats
        }
        u32 bits = 0;
        for (const u32 width : layout.widths) {
            bits += width;
        }
        EXPECT_EQ(AmdGpu::NumBitsPerBlock(format), bits) << name;
        EXPECT_EQ(AmdGpu::NumBitsPerElement(format), bits) << name;
        EXPECT_EQ(AmdGpu::NumComponents(format), layout.components) << name;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

TEST(DataFormat, BlockCompressedFormatsCountTexelsOfFourByFourBlocks) {
    for (u32 value = 35; value <= 41; ++value) {
        const DataFormat format{value};
        EXPECT_EQ(AmdGpu::NumBitsPerElement(format) * 16, AmdGpu::NumBitsPerBlock(format));
    }
}

TEST(FormatNames, PrintableNamesAndUnnamedValues) {
    EXPECT_EQ(AmdGpu::NameOf(DataFormat::Format5_9_9_9), "Format5_9_9_9");
    EXPECT_EQ(AmdGpu::NameOf(NumberFormat::UbnormNz), "UbnormNz");
    EXPECT_EQ(fmt::format("{} {}", DataFormat::FormatBc7, NumberFormat::Srgb), "FormatBc7 Srgb");
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(AmdGpu::NameOf(NumberFormat(8)), "");
    EXPECT_EQ(AmdGpu::NameOf(DataFormat(15)), "");
    const std::string text = capture.Text();
    const std::size_t first = text.find("<Critical>");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("<Critical>", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("Unreachable code!\n"), std::string::npos);
}

} // namespace
