/*
 * Checks what the format queries answer for data and number formats: sizes in bits, component
 * counts, printable names, and the rewriting of formats and swizzles into other ones. Expected
 * sizes come from literals and also from parsing the enumerator's own name, which gives the size
 * table a second source to agree with. Tests that pass invalid values hold a StderrCapture across
 * the calls and then search its text, so they prove both the returned fallback and the logged
 * message.
 */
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
    // A BC1 block covers 4x4 texels, so 64 bits per block make 64 / 16 = 4 bits per element.
    // Format32_32_32 has one texel per block, and both sizes agree.
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat::FormatBc1), 64u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::FormatBc1), 4u);
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat::Format32_32_32), 96u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::Format32_32_32), 96u);
    // Reserved values inside the table have no components but an all-ones size. Values past the
    // table give 0 for the sizes as well, so a caller cannot test for just one of the two.
    for (const u32 reserved : {15u, 23u, 31u}) {
        EXPECT_EQ(AmdGpu::NumComponents(DataFormat(reserved)), 0u);
        EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat(reserved)), 0xFFFFFFFFu);
        EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat(reserved)), 0xFFFFFFFFu);
    }
}

TEST(DataFormat, ValuesPastTheTableAreLoggedAndGiveZero) {
    // The capture has to exist before the first bad call, because the messages are looked up only
    // after all three calls have returned.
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
    // Width in bits of every field, padding included, so that the sum is the full element size.
    std::vector<u32> widths;
    // Fields without an X prefix; smaller than widths.size() when the name has padding.
    u32 components = 0;
};

// Drops the prefix by length without comparing it, so the name must be at least that long.
// "Format10_11_11" leaves 10, 11 and 11: three components and 32 bits.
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
        // Letters such as the "Bc1" of "FormatBc1" end up here. Returning an empty layout also
        // discards widths already read, so a partly numeric name is never compared against a
        // partial sum.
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
    // Without this floor the test would pass with nothing compared if the parser rejected every
    // name.
    EXPECT_GT(checked, 20u);
}

TEST(DataFormat, BlockCompressedFormatsCountTexelsOfFourByFourBlocks) {
    for (u32 value = 35; value <= 41; ++value) {
        const DataFormat format{value};
        // Multiplying the element size avoids a division that could round: 4 bits per element must
        // go with exactly 64 per block.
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
    // Searching on from first + 1 demands a second record, so both unnamed lookups have to log,
    // not just one.
    EXPECT_NE(text.find("<Critical>", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("Unreachable code!\n"), std::string::npos);
}

TEST(FormatNormalisation, RewritesPairsWithoutAHostCounterpart) {
    struct Case {
        DataFormat data;
        NumberFormat number;
        DataFormat data_after;
        NumberFormat number_after;
    };
    using enum DataFormat;
    using enum NumberFormat;
    // Some rows are controls that must come back unchanged: Format16 Unorm stays while Format32
    // Unorm becomes Uint, and FormatBc7 keeps Srgb while FormatBc4 to FormatBc6 fall back to
    // Unorm.
    const Case cases[] = {
        {Format10_10_10_2, Unorm, Format2_10_10_10, Unorm},
        {Format5_5_5_1, Unorm, Format1_5_5_5, Unorm},
        {Format11_11_10, Float, Format10_11_11, Float},
        {Format32, Unorm, Format32, Uint},
        {Format32_32, Unorm, Format32_32, Uint},
        {Format32_32_32, Unorm, Format32_32_32, Uint},
        {Format32_32_32_32, Unorm, Format32_32_32_32, Uint},
        {Format16, Unorm, Format16, Unorm},
        {Format8_8, Uscaled, Format8_8, Uint},
        {Format16_16, Sscaled, Format16_16, Sint},
        {Format16_16_16_16, SnormNz, Format16_16_16_16, Sint},
        {FormatBc4, Srgb, FormatBc4, Unorm},
        {FormatBc5, Srgb, FormatBc5, Unorm},
        {FormatBc6, Srgb, FormatBc6, Unorm},
        {FormatBc7, Srgb, FormatBc7, Srgb},
        {Format8_8_8_8, Srgb, Format8_8_8_8, Srgb},
        {Format8_8_8_8, Ubnorm, Format8_8_8_8, Unorm},
        {Format8_8_8_8, UbnormNz, Format8_8_8_8, UbnormNz},
        {Format8, Float, Format8, Uint},
        {Format32, Float, Format32, Float},
        {Format16, Snorm, Format16, Snorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.data, c.number));
        EXPECT_EQ(AmdGpu::RemapDataFormat(c.data), c.data_after);
        // The number format is remapped against the original data format, not against data_after.
        EXPECT_EQ(AmdGpu::RemapNumberFormat(c.number, c.data), c.number_after);
    }
}

TEST(FormatNormalisation, SwizzlesFollowTheStoredComponentOrder) {
    using AmdGpu::CompMapping;
    using enum AmdGpu::CompSwizzle;
    const CompMapping xyzw{Red, Green, Blue, Alpha};
    const CompMapping wwww{Alpha, Alpha, Alpha, Alpha};
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format8, wwww), (CompMapping{Red, Red, Red, Red}));
    // Only Alpha is redirected to Red for a single-component format; the constants and Green pass
    // through.
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format16, CompMapping{Zero, One, Alpha, Green}),
              (CompMapping{Zero, One, Red, Green}));
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format5_6_5, xyzw),
              (CompMapping{Blue, Green, Red, Alpha}));
    // The full reversal goes with RemapDataFormat turning this format into Format2_10_10_10, whose
    // fields are named in the opposite order.
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format10_10_10_2, xyzw),
              (CompMapping{Alpha, Blue, Green, Red}));
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format4_4_4_4, xyzw),
              (CompMapping{Green, Blue, Alpha, Red}));
    // The same mapping that became all Red for Format8 stays as it is here, so the redirect
    // depends on the format.
    EXPECT_EQ(AmdGpu::RemapSwizzle(DataFormat::Format8_8_8_8, wwww), wwww);
}

} // namespace
