/*
 * Answers questions about guest surface formats by table look-up and switch: names, component
 * counts, bit sizes, and the host-side pair, swizzle and shader conversion that stand in for a
 * guest format. The three size queries share one bounds-checked look-up into a table built at
 * compile time. The remapping functions are independent of each other, but all expect the guest's
 * original values. A caller therefore has to derive swizzle and number conversion before it
 * overwrites the pair with the remapped one.
 */
#include "common/logging/log.h"
#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

namespace {

struct FormatSizes {
    u32 components;
    u32 bits_per_block;
    u32 bits_per_element;
};

constexpr u32 ReservedBits = 0xFFFFFFFF;

// Indexed by data format; reserved slots keep the all-ones sizes.
constexpr std::array<FormatSizes, NumDataFormats> FormatSizeTable = [] {
    std::array<FormatSizes, NumDataFormats> table{};
    // Filling comes first, so a slot without a row, such as 15, keeps 0 components and all-ones
    // sizes, whereas FormatInvalid in slot 0 gets real zeros.
    table.fill({0, ReservedBits, ReservedBits});
#define AMDGPU_SIZE_ENTRY(name, value, components, block, element)                            \
    table[value] = {components, block, element};
    // A row whose value is 42 or more would index past the array during constant evaluation and
    // fail to compile, so NumDataFormats has to grow along with the list.
    AMDGPU_DATA_FORMATS(AMDGPU_SIZE_ENTRY)
#undef AMDGPU_SIZE_ENTRY
    return table;
}();

const FormatSizes* FindSizes(DataFormat format) {
    const u32 index = static_cast<u32>(format);
    // Only 42 and above give null here; reserved values such as 23 pass and yield their all-ones
    // slot, so a non-zero bit size alone does not prove a format valid.
    if (index >= NumDataFormats) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nInvalid data format = {}", index);
        return nullptr;
    }
    return &FormatSizeTable[index];
}

} // namespace

std::string_view NameOf(DataFormat format) {
    const std::string_view name = Common::EnumName(format);
    if (name.empty()) {
        LOG_CRITICAL(Debug, "Unreachable code!");
    }
    return name;
}

std::string_view NameOf(NumberFormat format) {
    const std::string_view name = Common::EnumName(format);
    if (name.empty()) {
        LOG_CRITICAL(Debug, "Unreachable code!");
    }
    return name;
}

u32 NumComponents(DataFormat format) {
    const FormatSizes* sizes = FindSizes(format);
    return sizes ? sizes->components : 0;
}

u32 NumBitsPerBlock(DataFormat format) {
    const FormatSizes* sizes = FindSizes(format);
    return sizes ? sizes->bits_per_block : 0;
}

u32 NumBitsPerElement(DataFormat format) {
    const FormatSizes* sizes = FindSizes(format);
    return sizes ? sizes->bits_per_element : 0;
}

DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    default:
        return format;
    }
}

NumberFormat RemapNumberFormat(NumberFormat format, DataFormat data_format) {
    switch (format) {
    case NumberFormat::Unorm:
        switch (data_format) {
        case DataFormat::Format32:
        case DataFormat::Format32_32:
        case DataFormat::Format32_32_32:
        case DataFormat::Format32_32_32_32:
            // Pairs with the Unorm32 result of MapNumberConversion: the host reads raw integers
            // and the shader does the normalising, so both lists of 32-bit formats must stay
            // equal.
            return NumberFormat::Uint;
        default:
            return format;
        }
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Srgb:
        switch (data_format) {
        case DataFormat::FormatBc4:
        case DataFormat::FormatBc5:
        case DataFormat::FormatBc6:
            // Of these three, only Bc6 also gets a shader conversion from MapNumberConversion; Bc4
            // and Bc5 are read as plain Unorm.
            return NumberFormat::Unorm;
        default:
            return format;
        }
    case NumberFormat::Ubnorm:
        return NumberFormat::Unorm;
    case NumberFormat::Float:
        return data_format == DataFormat::Format8 ? NumberFormat::Uint : format;
    default:
        return format;
    }
}

// Switches on the guest format: Format11_11_10 already rewritten to Format10_11_11 would fall to
// the default and lose its reordering.
CompMapping RemapSwizzle(DataFormat format, CompMapping m) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32: {
        const auto alpha_to_red = [](CompSwizzle s) {
            // Changes selector values, not their places: {Red, Green, Blue, Alpha} becomes {Red,
            // Green, Blue, Red}.
            return s == CompSwizzle::Alpha ? CompSwizzle::Red : s;
        };
        return {alpha_to_red(m.r), alpha_to_red(m.g), alpha_to_red(m.b), alpha_to_red(m.a)};
    }
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        // Moves whole selectors between outputs: {Red, Zero, Zero, One} becomes {Zero, Zero, Red,
        // One}.
        return {m.b, m.g, m.r, m.a};
    case DataFormat::Format10_10_10_2:
        return {m.a, m.b, m.g, m.r};
    case DataFormat::Format4_4_4_4:
        return {m.g, m.b, m.a, m.r};
    default:
        return m;
    }
}

std::optional<NumberConversion> MapNumberConversion(NumberFormat format, DataFormat data_format) {
    switch (format) {
    case NumberFormat::Uscaled:
        return NumberConversion::Uscaled;
    case NumberFormat::Sscaled:
        return NumberConversion::Sscaled;
    case NumberFormat::Ubnorm:
        return NumberConversion::Ubnorm;
    case NumberFormat::SnormNz:
        switch (data_format) {
        case DataFormat::Format8:
        case DataFormat::Format8_8:
        case DataFormat::Format8_8_8_8:
            return NumberConversion::SnormNz8;
        case DataFormat::Format16:
        case DataFormat::Format16_16:
        case DataFormat::Format16_16_16_16:
            return NumberConversion::SnormNz16;
        default:
            // Differs from None, which means the access needs no conversion; RemapNumberFormat
            // still answers Sint for such a pair, so only this result reveals the refusal.
            return std::nullopt;
        }
    case NumberFormat::Unorm:
        switch (data_format) {
        case DataFormat::Format32:
        case DataFormat::Format32_32:
        case DataFormat::Format32_32_32:
        case DataFormat::Format32_32_32_32:
            return NumberConversion::Unorm32;
        default:
            return NumberConversion::None;
        }
    case NumberFormat::Srgb:
        return data_format == DataFormat::FormatBc6 ? NumberConversion::Srgb
                                                    : NumberConversion::None;
    default:
        return NumberConversion::None;
    }
}

} // namespace AmdGpu
