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
    table.fill({0, ReservedBits, ReservedBits});
#define AMDGPU_SIZE_ENTRY(name, value, components, block, element)                            \
    table[value] = {components, block, element};
    AMDGPU_DATA_FORMATS(AMDGPU_SIZE_ENTRY)
#undef AMDGPU_SIZE_ENTRY
    return table;
}();

const FormatSizes* FindSizes(DataFormat format) {
    const u32 index = static_cast<u32>(format);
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

} // namespace AmdGpu
