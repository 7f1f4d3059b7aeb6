// The GPU's data and number formats as registers and resource descriptors
// carry them, with their printable names and the sizes derived from them.
// Every function is a pure table look-up. A value outside a table comes from
// the game: it is logged as a critical line and answered with a neutral value
// (no components, no bits, an empty name) so the caller can refuse the item.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"

// X(name, value, components, bits per block, bits per element). A block of a
// block-compressed format is 4 x 4 texels, so its element is one texel.
#define AMDGPU_DATA_FORMATS(X)                                                                 \
    X(FormatInvalid, 0, 0, 0, 0)                                                               \
    X(Format8, 1, 1, 8, 8)                                                                     \
    X(Format16, 2, 1, 16, 16)                                                                  \
    X(Format8_8, 3, 2, 16, 16)                                                                 \
    X(Format32, 4, 1, 32, 32)                                                                  \
    X(Format16_16, 5, 2, 32, 32)                                                               \
    X(Format10_11_11, 6, 3, 32, 32)                                                            \
    X(Format11_11_10, 7, 3, 32, 32)                                                            \
    X(Format10_10_10_2, 8, 4, 32, 32)                                                          \
    X(Format2_10_10_10, 9, 4, 32, 32)                                                          \
    X(Format8_8_8_8, 10, 4, 32, 32)                                                            \
    X(Format32_32, 11, 2, 64, 64)                                                              \
    X(Format16_16_16_16, 12, 4, 64, 64)                                                        \
    X(Format32_32_32, 13, 3, 96, 96)                                                           \
    X(Format32_32_32_32, 14, 4, 128, 128)                                                      \
    X(Format5_6_5, 16, 3, 16, 16)                                                              \
    X(Format1_5_5_5, 17, 4, 16, 16)                                                            \
    X(Format5_5_5_1, 18, 4, 16, 16)                                                            \
    X(Format4_4_4_4, 19, 4, 16, 16)                                                            \
    X(Format8_24, 20, 2, 32, 32)                                                               \
    X(Format24_8, 21, 2, 32, 32)                                                               \
    X(FormatX24_8_32, 22, 2, 64, 64)                                                           \
    X(FormatGB_GR, 32, 3, 16, 16)                                                              \
    X(FormatBG_RG, 33, 3, 16, 16)                                                              \
    X(Format5_9_9_9, 34, 4, 32, 32)                                                            \
    X(FormatBc1, 35, 4, 64, 4)                                                                 \
    X(FormatBc2, 36, 4, 128, 8)                                                                \
    X(FormatBc3, 37, 4, 128, 8)                                                                \
    X(FormatBc4, 38, 1, 64, 4)                                                                 \
    X(FormatBc5, 39, 2, 128, 8)                                                                \
    X(FormatBc6, 40, 3, 128, 8)                                                                \
    X(FormatBc7, 41, 4, 128, 8)

// X(name, value)
#define AMDGPU_NUMBER_FORMATS(X)                                                               \
    X(Unorm, 0)                                                                                \
    X(Snorm, 1)                                                                                \
    X(Uscaled, 2)                                                                              \
    X(Sscaled, 3)                                                                              \
    X(Uint, 4)                                                                                 \
    X(Sint, 5)                                                                                 \
    X(SnormNz, 6)                                                                              \
    X(Float, 7)                                                                                \
    X(Srgb, 9)                                                                                 \
    X(Ubnorm, 10)                                                                              \
    X(UbnormNz, 11)                                                                            \
    X(Ubint, 12)                                                                               \
    X(Unscaled, 13)

namespace AmdGpu {

// 6-bit hardware field; 15 and 23 to 31 are reserved, 42 and above unused.
enum class DataFormat : u32 {
#define AMDGPU_ENUMERATOR(name, value, ...) name = value,
    AMDGPU_DATA_FORMATS(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// 4-bit hardware field; 8 has no name.
enum class NumberFormat : u32 {
#define AMDGPU_ENUMERATOR(name, value) name = value,
    AMDGPU_NUMBER_FORMATS(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// Table extents: data formats 0 to 41, number formats 0 to 15.
constexpr u32 NumDataFormats = 42;
constexpr u32 NumNumberFormats = 16;

// One component selector of a swizzle, as descriptors and the colour-target
// swizzle table use them. 2 and 3 select nothing.
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

// The selectors for red, green, blue and alpha, in that order; in a
// descriptor they are the four bytes of one dword, lowest first.
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    constexpr bool operator==(const CompMapping&) const = default;
};

static_assert(sizeof(CompMapping) == sizeof(u32));

// The per-component conversion a shader applies around a formatted access
// whose number format the host's formats cannot express directly.
enum class NumberConversion : u32 {
    None = 0,
    Uscaled = 1,
    Sscaled = 2,
    Ubnorm = 3,
    SnormNz8 = 4,
    SnormNz16 = 5,
    Unorm32 = 6,
    Srgb = 7,
};

// Names as logs print them. The data- and number-format versions log
// "Unreachable code!" for a value without a name and return an empty view.
std::string_view NameOf(DataFormat format);
std::string_view NameOf(NumberFormat format);

// Component count and sizes in bits. Reserved values below 42 give 0
// components and all-ones sizes; values above 41 are logged and give 0.
u32 NumComponents(DataFormat format);
u32 NumBitsPerBlock(DataFormat format);
u32 NumBitsPerElement(DataFormat format);

// A guest format pair as the host formats know it. Every translation of an
// image or view format into a host format first rewrites the pair: the data
// formats that only order their components differently become the one the
// host table holds, and number formats without a host counterpart become the
// nearest one that has (decided on the data format as the guest gave it).
DataFormat RemapDataFormat(DataFormat format);
NumberFormat RemapNumberFormat(NumberFormat format, DataFormat data_format);

// The selectors of `mapping` rewritten for formats whose components are stored
// in another order than their host format reads them: one-component formats
// keep their only component in red, and the remapped data formats reorder.
CompMapping RemapSwizzle(DataFormat format, CompMapping mapping);

// The conversion a shader applies for the guest pair; nullopt for SnormNz
// with a data format other than the 8- and 16-bit ones, which no host
// conversion serves.
std::optional<NumberConversion> MapNumberConversion(NumberFormat format, DataFormat data_format);

} // namespace AmdGpu

template <>
struct Common::EnumNameTable<AmdGpu::DataFormat> {
#define AMDGPU_NAME_ENTRY(name, value, ...)                                                   \
    std::pair{AmdGpu::DataFormat::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_DATA_FORMATS(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::NumberFormat> {
#define AMDGPU_NAME_ENTRY(name, value)                                                         \
    std::pair{AmdGpu::NumberFormat::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_NUMBER_FORMATS(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};
