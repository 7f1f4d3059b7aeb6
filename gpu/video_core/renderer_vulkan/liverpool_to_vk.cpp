/*
 * Translates the guest GPU's register values into Vulkan enums, formats and clear colours. The
 * plain enums go through tables built at compile time and indexed by guest value; one shared
 * lookup logs what it does not know and returns a neutral value, so a bad register never stops the
 * caller. Surface formats are listed with their required device features and also flattened into a
 * lookup array, while depth formats are searched row by row. Clear colours are decoded by a rule
 * chosen from data format and number type, then put in order by the target's swizzle. There is no
 * mutable state here, so the order of calls does not matter.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include <vulkan/vulkan.hpp>

#include "common/logging/log.h"
#include "common/number_utils.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

namespace {

// One accepted guest value: its Vulkan value and, for an approximation, the
// warning logged with the guest value each time it is used.
template <typename T>
struct Rule {
    // Used as the index into the finished table, so it must be below the table's size. The tables
    // are constexpr, so a value out of range fails to compile.
    u32 guest;
    T value;
    // Null means an exact match, which is used without logging.
    const char* warning = nullptr;
};

// One slot of a finished table. The separate flag is needed because a value of zero is often a
// real result, such as eKeep or eNever, and could not mark an empty slot.
template <typename T>
struct Translation {
    bool accepted = false;
    T value{};
    const char* warning = nullptr;
};

// A table indexed by guest value, built from its accepted values.
template <typename T, std::size_t N, std::size_t M>
constexpr std::array<Translation<T>, N> MakeTable(const Rule<T> (&rules)[M]) {
    // Slots that no rule names stay unaccepted, so gaps in the guest numbering lead to the neutral
    // value in Translate.
    std::array<Translation<T>, N> table{};
    for (const Rule<T>& rule : rules) {
        // If two rules name the same guest value the later one replaces the earlier without any
        // error.
        table[rule.guest] = {true, rule.value, rule.warning};
    }
    return table;
}

// Looks `guest` up; a value without an entry logs the unreachable-code line
// (with `unknown`, formatted with the value, when given) and yields `neutral`.
template <typename T, std::size_t N>
T Translate(const std::array<Translation<T>, N>& table, u32 guest, T neutral,
            const char* unknown = nullptr) {
    // The range check has to come first, as guest values come from registers and may lie past the
    // end of the table.
    if (guest < N && table[guest].accepted) {
        if (table[guest].warning) {
            // The text is chosen at run time, so its placeholders are not checked by the compiler.
            // A warning without a placeholder is fine: the extra argument is ignored.
            LOG_WARNING(Render_Vulkan, fmt::runtime(table[guest].warning), guest);
        }
        return table[guest].value;
    }
    if (unknown) {
        // The message is formatted with the value first and then passed on as an argument, so the
        // outer format string can stay a literal.
        LOG_CRITICAL(Debug, "Unreachable code!\n{}", fmt::format(fmt::runtime(unknown), guest));
    } else {
        LOG_CRITICAL(Debug, "Unreachable code!");
    }
    return neutral;
}

// Converts to unsigned, so a negative enum value would become a huge number and fail the range
// check in Translate instead of indexing before the table.
template <typename E>
constexpr u32 Raw(E value) {
    return static_cast<u32>(value);
}

// The placeholder receives the guest value when Translate logs the warning, once for each lookup
// and not just the first time.
constexpr const char* UnsupportedStencilOp = "Unsupported stencil op {}, using Replace.";
constexpr const char* UnsupportedBitwiseStencilOp =
    "Unsupported bitwise stencil op {}, using Keep.";
// All sixteen slots are filled, so the neutral eKeep given by StencilOp is reached only for values
// of 16 and above. Guest 2, 3 and 4 all become eReplace, and only 2 warns.
constexpr auto StencilOps = MakeTable<vk::StencilOp, 16>({
    {0, vk::StencilOp::eKeep},
    {1, vk::StencilOp::eZero},
    {2, vk::StencilOp::eReplace, UnsupportedStencilOp},
    {3, vk::StencilOp::eReplace},
    {4, vk::StencilOp::eReplace},
    {5, vk::StencilOp::eIncrementAndClamp},
    {6, vk::StencilOp::eDecrementAndClamp},
    {7, vk::StencilOp::eInvert},
    {8, vk::StencilOp::eIncrementAndWrap},
    {9, vk::StencilOp::eDecrementAndWrap},
    {10, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
    {11, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
    {12, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
    {13, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
    {14, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
    {15, vk::StencilOp::eKeep, UnsupportedBitwiseStencilOp},
});

// Guest compare functions share Vulkan's numbering.
constexpr auto CompareOps = MakeTable<vk::CompareOp, 8>({
    {0, vk::CompareOp::eNever},
    {1, vk::CompareOp::eLess},
    {2, vk::CompareOp::eEqual},
    {3, vk::CompareOp::eLessOrEqual},
    {4, vk::CompareOp::eGreater},
    {5, vk::CompareOp::eNotEqual},
    {6, vk::CompareOp::eGreaterOrEqual},
    {7, vk::CompareOp::eAlways},
});

// Values 0, 7, 8, 14, 15, 16 and 18 have no entry and fall back to the caller's eTriangleList with
// a critical log line. Type 20 is accepted with a warning, so it draws, but only approximately.
constexpr auto PrimitiveTypes = MakeTable<vk::PrimitiveTopology, 22>({
    {1, vk::PrimitiveTopology::ePointList},
    {2, vk::PrimitiveTopology::eLineList},
    {3, vk::PrimitiveTopology::eLineStrip},
    {4, vk::PrimitiveTopology::eTriangleList},
    {5, vk::PrimitiveTopology::eTriangleFan},
    {6, vk::PrimitiveTopology::eTriangleStrip},
    {9, vk::PrimitiveTopology::ePatchList},
    {10, vk::PrimitiveTopology::eLineListWithAdjacency},
    {11, vk::PrimitiveTopology::eLineStripWithAdjacency},
    {12, vk::PrimitiveTopology::eTriangleListWithAdjacency},
    {13, vk::PrimitiveTopology::eTriangleStripWithAdjacency},
    // Rectangle and quad lists are expanded into patches by the shaders.
    {17, vk::PrimitiveTopology::ePatchList},
    {19, vk::PrimitiveTopology::ePatchList},
    {20, vk::PrimitiveTopology::eTriangleStrip,
     "Unimplemented primitive type, using TriangleStrip."},
    {21, vk::PrimitiveTopology::eTriangleFan},
});

// Tells for each primitive type whether culling applies. It is kept apart from PrimitiveTypes
// because the topology does not decide the answer: 17 and 19 are both patch lists, yet only 19 is
// culled. Types 0 and 18 have entries here but no topology above, so asking about them logs
// nothing. A type added to one table should be considered for the other.
constexpr auto CulledPrimitives = MakeTable<bool, 22>({
    {0, false},
    {1, false},
    {2, false},
    {3, false},
    {4, true},
    {5, true},
    {6, true},
    {9, true},
    {10, false},
    {11, false},
    {12, true},
    {13, true},
    {17, false},
    {18, false},
    {19, true},
    {20, true},
    {21, true},
});

// The guest order runs point, line, fill, the reverse of Vulkan's numbering, so a plain cast would
// swap points and filled polygons.
constexpr auto PolygonModes = MakeTable<vk::PolygonMode, 3>({
    {0, vk::PolygonMode::ePoint},
    {1, vk::PolygonMode::eLine},
    {2, vk::PolygonMode::eFill},
});

// The guest value acts as two bits, 1 for front and 2 for back, so 3 culls both. The element type
// is the flags type, because eFrontAndBack is a combination.
constexpr auto CullModes = MakeTable<vk::CullModeFlags, 4>({
    {0, vk::CullModeFlagBits::eNone},
    {1, vk::CullModeFlagBits::eFront},
    {2, vk::CullModeFlagBits::eBack},
    {3, vk::CullModeFlagBits::eFrontAndBack},
});

// Guest 0 is counter-clockwise, as in Vulkan. The winding is taken as it stands; nothing here
// allows for a flipped viewport.
constexpr auto FrontFaces = MakeTable<vk::FrontFace, 2>({
    {0, vk::FrontFace::eCounterClockwise},
    {1, vk::FrontFace::eClockwise},
});

// Guest 11 and 12 have no entry and end up as eOne with a log line. Entries 15 to 18 read the
// fragment shader's second colour output, which Vulkan permits only with the dualSrcBlend feature
// enabled.
constexpr auto BlendFactors = MakeTable<vk::BlendFactor, 21>({
    {0, vk::BlendFactor::eZero},
    {1, vk::BlendFactor::eOne},
    {2, vk::BlendFactor::eSrcColor},
    {3, vk::BlendFactor::eOneMinusSrcColor},
    {4, vk::BlendFactor::eSrcAlpha},
    {5, vk::BlendFactor::eOneMinusSrcAlpha},
    {6, vk::BlendFactor::eDstAlpha},
    {7, vk::BlendFactor::eOneMinusDstAlpha},
    {8, vk::BlendFactor::eDstColor},
    {9, vk::BlendFactor::eOneMinusDstColor},
    {10, vk::BlendFactor::eSrcAlphaSaturate},
    {13, vk::BlendFactor::eConstantColor},
    {14, vk::BlendFactor::eOneMinusConstantColor},
    {15, vk::BlendFactor::eSrc1Color},
    {16, vk::BlendFactor::eOneMinusSrc1Color},
    {17, vk::BlendFactor::eSrc1Alpha},
    {18, vk::BlendFactor::eOneMinusSrc1Alpha},
    {19, vk::BlendFactor::eConstantAlpha},
    {20, vk::BlendFactor::eOneMinusConstantAlpha},
});

// The numbering differs from Vulkan's, where reverse subtract comes third; here it is 4, after min
// and max.
constexpr auto BlendOps = MakeTable<vk::BlendOp, 5>({
    {0, vk::BlendOp::eAdd},
    {1, vk::BlendOp::eSubtract},
    {2, vk::BlendOp::eMin},
    {3, vk::BlendOp::eMax},
    {4, vk::BlendOp::eReverseSubtract},
});

// Apart from 0x5A, each accepted code repeats one hex digit, and that digit is the truth table of
// the operation. Bit (source x 2 + destination) holds the result. For example 0x44 has digit 4,
// binary 0100, so only source 1 with destination 0 gives 1, which is eAndReverse. Code 0x5A does
// not fit this pattern and is approximated by eXor with a warning. The table has 256 slots so that
// any 8-bit code can be looked up directly.
constexpr auto LogicOps = MakeTable<vk::LogicOp, 256>({
    {0x00, vk::LogicOp::eClear},
    {0x11, vk::LogicOp::eNor},
    {0x22, vk::LogicOp::eAndInverted},
    {0x33, vk::LogicOp::eCopyInverted},
    {0x44, vk::LogicOp::eAndReverse},
    {0x55, vk::LogicOp::eInvert},
    {0x5A, vk::LogicOp::eXor, "Unimplemented logic op {:#x}, using closest equivalent"},
    {0x66, vk::LogicOp::eXor},
    {0x77, vk::LogicOp::eNand},
    {0x88, vk::LogicOp::eAnd},
    {0x99, vk::LogicOp::eEquivalent},
    {0xAA, vk::LogicOp::eNoOp},
    {0xBB, vk::LogicOp::eOrInverted},
    {0xCC, vk::LogicOp::eCopy},
    {0xDD, vk::LogicOp::eOrReverse},
    {0xEE, vk::LogicOp::eOr},
    {0xFF, vk::LogicOp::eSet},
});

// Shared by the three clamp modes that have no exact Vulkan address mode; the sampler still works,
// but texels beyond the edge may differ from the guest's.
constexpr const char* UnimplementedClampMode =
    "Unimplemented clamp mode {}, using closest equivalent.";
// All eight slots are filled, so the eClampToEdge fallback of ClampMode serves only values above
// 7. Modes 3, 5 and 7 give the same Vulkan mode, and so do 4 and 6; the guest mode cannot be
// recovered from the result.
constexpr auto ClampModes = MakeTable<vk::SamplerAddressMode, 8>({
    {0, vk::SamplerAddressMode::eRepeat},
    {1, vk::SamplerAddressMode::eMirroredRepeat},
    {2, vk::SamplerAddressMode::eClampToEdge},
    {3, vk::SamplerAddressMode::eMirrorClampToEdge},
    {4, vk::SamplerAddressMode::eClampToBorder, UnimplementedClampMode},
    {5, vk::SamplerAddressMode::eMirrorClampToEdge, UnimplementedClampMode},
    {6, vk::SamplerAddressMode::eClampToBorder},
    {7, vk::SamplerAddressMode::eMirrorClampToEdge, UnimplementedClampMode},
});

// Anisotropic filtering is set on the sampler elsewhere; the base filter
// stays nearest or linear.
constexpr auto Filters = MakeTable<vk::Filter, 4>({
    {0, vk::Filter::eNearest},
    {1, vk::Filter::eLinear},
    {2, vk::Filter::eNearest},
    {3, vk::Filter::eLinear},
});

// Min and max replace the weighted average of the filter's texels by their smallest or largest
// value. In Vulkan the mode takes effect through a reduction-mode struct chained to the sampler's
// create info.
constexpr auto FilterModes = MakeTable<vk::SamplerReductionMode, 3>({
    {0, vk::SamplerReductionMode::eWeightedAverage},
    {1, vk::SamplerReductionMode::eMin},
    {2, vk::SamplerReductionMode::eMax},
});

// Guest 0 and 1 both become eNearest, as Vulkan has just the two mipmap modes. A caller that has
// to tell them apart must look at the guest value.
constexpr auto MipFilters = MakeTable<vk::SamplerMipmapMode, 3>({
    {0, vk::SamplerMipmapMode::eNearest},
    {1, vk::SamplerMipmapMode::eNearest},
    {2, vk::SamplerMipmapMode::eLinear},
});

// Entry 3 comes from the custom border colour extension: a sampler made with it must also be given
// the colour itself in a chained struct.
constexpr auto BorderColors = MakeTable<vk::BorderColor, 4>({
    {0, vk::BorderColor::eFloatTransparentBlack},
    {1, vk::BorderColor::eFloatOpaqueBlack},
    {2, vk::BorderColor::eFloatOpaqueWhite},
    {3, vk::BorderColor::eFloatCustomEXT},
});

// Guest 2 and 3 are left without an entry, so they take the eZero fallback of ComponentSwizzle and
// log a line. Channels start at 4, so red is 4 and alpha is 7.
constexpr auto ComponentSwizzles = MakeTable<vk::ComponentSwizzle, 8>({
    {0, vk::ComponentSwizzle::eZero},
    {1, vk::ComponentSwizzle::eOne},
    {4, vk::ComponentSwizzle::eR},
    {5, vk::ComponentSwizzle::eG},
    {6, vk::ComponentSwizzle::eB},
    {7, vk::ComponentSwizzle::eA},
});

// The tables are written with the C constants, and this casts them to the C++ enum, which has the
// same values.
constexpr vk::Format VkFmt(VkFormat format) {
    return static_cast<vk::Format>(format);
}

// Collects the bits in 64 bits because the newer feature flags do not fit in 32: writing storage
// images without a format is bit 32, which a u32 mask would lose.
constexpr u64 FeatureBits(std::initializer_list<VkFormatFeatureFlagBits2> bits) {
    u64 mask = 0;
    for (const VkFormatFeatureFlagBits2 bit : bits) {
        mask |= bit;
    }
    return mask;
}

// The feature sets the device must offer, by how a format is used.
constexpr u64 FeaturesA = FeatureBits({
    VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT,
    VK_FORMAT_FEATURE_2_VERTEX_BUFFER_BIT,
    VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT,
});
// The least a format can ask for: sampling and copying. Block-compressed formats use this set, as
// they can be neither rendered to nor written as storage images.
constexpr u64 FeaturesB = FeatureBits({
    VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT,
});
// Adds vertex fetch, for formats such as the three-component 32-bit ones that are asked for
// neither rendering nor storage.
constexpr u64 FeaturesC = FeaturesB | VK_FORMAT_FEATURE_2_VERTEX_BUFFER_BIT;
// Used by the uncompressed sRGB formats, which are rendered to and sampled but not asked for
// storage support.
constexpr u64 FeaturesD = FeaturesB | VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT;
// FeaturesA without the vertex buffer bit, used by the packed 16-bit colour formats.
constexpr u64 FeaturesE = FeatureBits({
    VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT,
    VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT,
    VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT,
    VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT,
});
constexpr u64 FeaturesDepth = VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT;

// The sets as the device bring-up documents them, against the header's bits.
static_assert(FeaturesA == 0x18000C0C3);
// For example 0x1 for sampling, 0x4000 for copy source and 0x8000 for copy destination add up to
// 0xC001. Changing a set means changing its assertion as well.
static_assert(FeaturesB == 0xC001);
static_assert(FeaturesC == 0xC041);
static_assert(FeaturesD == 0xC081);
static_assert(FeaturesE == 0x18000C083);
static_assert(FeaturesDepth == 0x200);

// The size is written out, so it must follow the rows: extra rows fail to compile, while missing
// ones would leave default rows at the end. The FormatInvalid rows give an undefined format for
// each number type they name. Some pairs are not a literal match: SnormNz for 16_16_16_16 uses the
// ordinary SNORM format, and BC6 takes Unorm as the unsigned and Snorm as the signed float format.
constexpr std::array<SurfaceFormatInfo, 80> SurfaceFormatTable{{
    {DataFormat::FormatInvalid, NumberFormat::Unorm, VkFmt(VK_FORMAT_UNDEFINED), FeaturesA},
    {DataFormat::FormatInvalid, NumberFormat::Snorm, VkFmt(VK_FORMAT_UNDEFINED), FeaturesA},
    {DataFormat::FormatInvalid, NumberFormat::Uscaled, VkFmt(VK_FORMAT_UNDEFINED), FeaturesC},
    {DataFormat::FormatInvalid, NumberFormat::Sscaled, VkFmt(VK_FORMAT_UNDEFINED), FeaturesC},
    {DataFormat::FormatInvalid, NumberFormat::Uint, VkFmt(VK_FORMAT_UNDEFINED), FeaturesA},
    {DataFormat::FormatInvalid, NumberFormat::Sint, VkFmt(VK_FORMAT_UNDEFINED), FeaturesA},
    {DataFormat::FormatInvalid, NumberFormat::SnormNz, VkFmt(VK_FORMAT_UNDEFINED), FeaturesC},
    {DataFormat::FormatInvalid, NumberFormat::Float, VkFmt(VK_FORMAT_UNDEFINED), FeaturesA},
    {DataFormat::FormatInvalid, NumberFormat::Srgb, VkFmt(VK_FORMAT_UNDEFINED), FeaturesD},
    {DataFormat::FormatInvalid, NumberFormat::Ubnorm, VkFmt(VK_FORMAT_UNDEFINED), FeaturesB},
    {DataFormat::FormatInvalid, NumberFormat::UbnormNz, VkFmt(VK_FORMAT_UNDEFINED), FeaturesB},
    {DataFormat::FormatInvalid, NumberFormat::Ubint, VkFmt(VK_FORMAT_UNDEFINED), FeaturesB},
    {DataFormat::FormatInvalid, NumberFormat::Unscaled, VkFmt(VK_FORMAT_UNDEFINED), FeaturesB},
    {DataFormat::Format8, NumberFormat::Unorm, VkFmt(VK_FORMAT_R8_UNORM), FeaturesA},
    {DataFormat::Format8, NumberFormat::Snorm, VkFmt(VK_FORMAT_R8_SNORM), FeaturesA},
    {DataFormat::Format8, NumberFormat::Uint, VkFmt(VK_FORMAT_R8_UINT), FeaturesA},
    {DataFormat::Format8, NumberFormat::Sint, VkFmt(VK_FORMAT_R8_SINT), FeaturesA},
    {DataFormat::Format8, NumberFormat::Srgb, VkFmt(VK_FORMAT_R8_SRGB), FeaturesD},
    {DataFormat::Format16, NumberFormat::Unorm, VkFmt(VK_FORMAT_R16_UNORM), FeaturesA},
    {DataFormat::Format16, NumberFormat::Snorm, VkFmt(VK_FORMAT_R16_SNORM), FeaturesA},
    {DataFormat::Format16, NumberFormat::Uint, VkFmt(VK_FORMAT_R16_UINT), FeaturesA},
    {DataFormat::Format16, NumberFormat::Sint, VkFmt(VK_FORMAT_R16_SINT), FeaturesA},
    {DataFormat::Format16, NumberFormat::Float, VkFmt(VK_FORMAT_R16_SFLOAT), FeaturesA},
    {DataFormat::Format8_8, NumberFormat::Unorm, VkFmt(VK_FORMAT_R8G8_UNORM), FeaturesA},
    {DataFormat::Format8_8, NumberFormat::Snorm, VkFmt(VK_FORMAT_R8G8_SNORM), FeaturesA},
    {DataFormat::Format8_8, NumberFormat::Uint, VkFmt(VK_FORMAT_R8G8_UINT), FeaturesA},
    {DataFormat::Format8_8, NumberFormat::Sint, VkFmt(VK_FORMAT_R8G8_SINT), FeaturesA},
    {DataFormat::Format8_8, NumberFormat::Srgb, VkFmt(VK_FORMAT_R8G8_SRGB), FeaturesD},
    {DataFormat::Format32, NumberFormat::Uint, VkFmt(VK_FORMAT_R32_UINT), FeaturesA},
    {DataFormat::Format32, NumberFormat::Sint, VkFmt(VK_FORMAT_R32_SINT), FeaturesA},
    {DataFormat::Format32, NumberFormat::Float, VkFmt(VK_FORMAT_R32_SFLOAT), FeaturesA},
    {DataFormat::Format16_16, NumberFormat::Unorm, VkFmt(VK_FORMAT_R16G16_UNORM), FeaturesA},
    {DataFormat::Format16_16, NumberFormat::Snorm, VkFmt(VK_FORMAT_R16G16_SNORM), FeaturesA},
    {DataFormat::Format16_16, NumberFormat::Uint, VkFmt(VK_FORMAT_R16G16_UINT), FeaturesA},
    {DataFormat::Format16_16, NumberFormat::Sint, VkFmt(VK_FORMAT_R16G16_SINT), FeaturesA},
    {DataFormat::Format16_16, NumberFormat::Float, VkFmt(VK_FORMAT_R16G16_SFLOAT), FeaturesA},
    {DataFormat::Format10_11_11, NumberFormat::Float, VkFmt(VK_FORMAT_B10G11R11_UFLOAT_PACK32),
     FeaturesA},
    {DataFormat::Format2_10_10_10, NumberFormat::Unorm, VkFmt(VK_FORMAT_A2B10G10R10_UNORM_PACK32),
     FeaturesA},
    {DataFormat::Format2_10_10_10, NumberFormat::Snorm, VkFmt(VK_FORMAT_A2B10G10R10_SNORM_PACK32),
     FeaturesA},
    {DataFormat::Format2_10_10_10, NumberFormat::Uint, VkFmt(VK_FORMAT_A2B10G10R10_UINT_PACK32),
     FeaturesA},
    {DataFormat::Format2_10_10_10, NumberFormat::Sint, VkFmt(VK_FORMAT_A2B10G10R10_SINT_PACK32),
     FeaturesA},
    {DataFormat::Format8_8_8_8, NumberFormat::Unorm, VkFmt(VK_FORMAT_R8G8B8A8_UNORM), FeaturesA},
    {DataFormat::Format8_8_8_8, NumberFormat::Snorm, VkFmt(VK_FORMAT_R8G8B8A8_SNORM), FeaturesA},
    {DataFormat::Format8_8_8_8, NumberFormat::Uint, VkFmt(VK_FORMAT_R8G8B8A8_UINT), FeaturesA},
    {DataFormat::Format8_8_8_8, NumberFormat::Sint, VkFmt(VK_FORMAT_R8G8B8A8_SINT), FeaturesA},
    {DataFormat::Format8_8_8_8, NumberFormat::Srgb, VkFmt(VK_FORMAT_R8G8B8A8_SRGB), FeaturesD},
    {DataFormat::Format32_32, NumberFormat::Uint, VkFmt(VK_FORMAT_R32G32_UINT), FeaturesA},
    {DataFormat::Format32_32, NumberFormat::Sint, VkFmt(VK_FORMAT_R32G32_SINT), FeaturesA},
    {DataFormat::Format32_32, NumberFormat::Float, VkFmt(VK_FORMAT_R32G32_SFLOAT), FeaturesA},
    {DataFormat::Format16_16_16_16, NumberFormat::Unorm, VkFmt(VK_FORMAT_R16G16B16A16_UNORM),
     FeaturesA},
    {DataFormat::Format16_16_16_16, NumberFormat::Snorm, VkFmt(VK_FORMAT_R16G16B16A16_SNORM),
     FeaturesA},
    {DataFormat::Format16_16_16_16, NumberFormat::Uint, VkFmt(VK_FORMAT_R16G16B16A16_UINT),
     FeaturesA},
    {DataFormat::Format16_16_16_16, NumberFormat::Sint, VkFmt(VK_FORMAT_R16G16B16A16_SINT),
     FeaturesA},
    {DataFormat::Format16_16_16_16, NumberFormat::SnormNz, VkFmt(VK_FORMAT_R16G16B16A16_SNORM),
     FeaturesC},
    {DataFormat::Format16_16_16_16, NumberFormat::Float, VkFmt(VK_FORMAT_R16G16B16A16_SFLOAT),
     FeaturesA},
    {DataFormat::Format32_32_32, NumberFormat::Uint, VkFmt(VK_FORMAT_R32G32B32_UINT), FeaturesC},
    {DataFormat::Format32_32_32, NumberFormat::Sint, VkFmt(VK_FORMAT_R32G32B32_SINT), FeaturesC},
    {DataFormat::Format32_32_32, NumberFormat::Float, VkFmt(VK_FORMAT_R32G32B32_SFLOAT), FeaturesC},
    {DataFormat::Format32_32_32_32, NumberFormat::Uint, VkFmt(VK_FORMAT_R32G32B32A32_UINT),
     FeaturesA},
    {DataFormat::Format32_32_32_32, NumberFormat::Sint, VkFmt(VK_FORMAT_R32G32B32A32_SINT),
     FeaturesA},
    {DataFormat::Format32_32_32_32, NumberFormat::Float, VkFmt(VK_FORMAT_R32G32B32A32_SFLOAT),
     FeaturesA},
    {DataFormat::Format5_6_5, NumberFormat::Unorm, VkFmt(VK_FORMAT_R5G6B5_UNORM_PACK16), FeaturesE},
    {DataFormat::Format1_5_5_5, NumberFormat::Unorm, VkFmt(VK_FORMAT_A1R5G5B5_UNORM_PACK16),
     FeaturesE},
    {DataFormat::Format5_5_5_1, NumberFormat::Unorm, VkFmt(VK_FORMAT_R5G5B5A1_UNORM_PACK16),
     FeaturesE},
    {DataFormat::Format4_4_4_4, NumberFormat::Unorm, VkFmt(VK_FORMAT_B4G4R4A4_UNORM_PACK16),
     FeaturesE},
    {DataFormat::Format5_9_9_9, NumberFormat::Float, VkFmt(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32),
     FeaturesB},
    {DataFormat::FormatBc1, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC1_RGBA_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc1, NumberFormat::Srgb, VkFmt(VK_FORMAT_BC1_RGBA_SRGB_BLOCK), FeaturesB},
    {DataFormat::FormatBc2, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC2_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc2, NumberFormat::Srgb, VkFmt(VK_FORMAT_BC2_SRGB_BLOCK), FeaturesB},
    {DataFormat::FormatBc3, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC3_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc3, NumberFormat::Srgb, VkFmt(VK_FORMAT_BC3_SRGB_BLOCK), FeaturesB},
    {DataFormat::FormatBc4, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC4_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc4, NumberFormat::Snorm, VkFmt(VK_FORMAT_BC4_SNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc5, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC5_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc5, NumberFormat::Snorm, VkFmt(VK_FORMAT_BC5_SNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc6, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC6H_UFLOAT_BLOCK), FeaturesB},
    {DataFormat::FormatBc6, NumberFormat::Snorm, VkFmt(VK_FORMAT_BC6H_SFLOAT_BLOCK), FeaturesB},
    {DataFormat::FormatBc7, NumberFormat::Unorm, VkFmt(VK_FORMAT_BC7_UNORM_BLOCK), FeaturesB},
    {DataFormat::FormatBc7, NumberFormat::Srgb, VkFmt(VK_FORMAT_BC7_SRGB_BLOCK), FeaturesB},
}};

// Room for 64 data formats. A table row beyond that would index past the array while it is being
// built at compile time, which is a compile error.
constexpr u32 SurfaceLutSize = 64 * AmdGpu::NumNumberFormats;

// Does no range check. With 16 number formats, data format 0 with number format 17 gives index 17,
// the same slot as data format 1 with number format 1, so callers must check the number format
// themselves.
constexpr u32 SurfaceLutIndex(u32 data_format, u32 number_format) {
    return data_format * AmdGpu::NumNumberFormats + number_format;
}

// Indexed by data format x 16 + number format; later table entries win.
constexpr std::array<vk::Format, SurfaceLutSize> surface_format_lut = [] {
    std::array<vk::Format, SurfaceLutSize> lut{};
    // Pairs without a row must read as undefined, which is the value TrySurfaceFormat and
    // SurfaceFormat take to mean unsupported.
    lut.fill(vk::Format::eUndefined);
    for (const SurfaceFormatInfo& info : SurfaceFormatTable) {
        lut[SurfaceLutIndex(Raw(info.data_format), Raw(info.number_format))] = info.vk_format;
    }
    return lut;
}();

using ZFormat = AmdGpu::DepthBuffer::ZFormat;
using StencilFormat = AmdGpu::DepthBuffer::StencilFormat;

// Stencil without depth gets the combined D32 and S8 format, so such an image has a depth aspect
// as well. The row with both parts invalid makes "no depth buffer" a normal answer that
// DepthFormat returns without logging.
constexpr std::array<DepthFormatInfo, 6> DepthFormatTable{{
    {ZFormat::Invalid, StencilFormat::Invalid, VkFmt(VK_FORMAT_UNDEFINED), FeaturesDepth},
    {ZFormat::Invalid, StencilFormat::Stencil8, VkFmt(VK_FORMAT_D32_SFLOAT_S8_UINT), FeaturesDepth},
    {ZFormat::Z16, StencilFormat::Invalid, VkFmt(VK_FORMAT_D16_UNORM), FeaturesDepth},
    {ZFormat::Z16, StencilFormat::Stencil8, VkFmt(VK_FORMAT_D16_UNORM_S8_UINT), FeaturesDepth},
    {ZFormat::Z32Float, StencilFormat::Invalid, VkFmt(VK_FORMAT_D32_SFLOAT), FeaturesDepth},
    {ZFormat::Z32Float, StencilFormat::Stencil8, VkFmt(VK_FORMAT_D32_SFLOAT_S8_UINT),
     FeaturesDepth},
}};

// Indexed by the base-2 logarithm of the count. The last entry is 16 samples, and the limit in
// RawNumSamples has to stay in step with it.
constexpr std::array<vk::SampleCountFlagBits, 5> SampleCounts{
    vk::SampleCountFlagBits::e1, vk::SampleCountFlagBits::e2, vk::SampleCountFlagBits::e4,
    vk::SampleCountFlagBits::e8, vk::SampleCountFlagBits::e16};

// Clear colours. Each rule decodes the clear words of one data format for a
// set of number types into four raw components.
enum class Decode : u8 {
    Zero,  // 0
    One,   // integer 1 for integer number types, else 1.0
    Int,   // the field as an integer
    Unorm, // the field as an unsigned normalised value
    Snorm, // the field, sign-extended, as a signed normalised value
    Half,  // the field as a 16-bit float
    Uf11,  // the field as an unsigned 11-bit float
    Uf10,  // the field as an unsigned 10-bit float
    Flag,  // 1.0 when the one-bit field is set, else 0
};

// Says where one colour component sits in the two clear words and how to read it. The default
// width of 32 means the whole word, in which case first_bit is ignored. Zero and One use no field
// at all.
struct Component {
    Decode decode = Decode::Zero;
    u8 word = 0; // 0: first clear word, 1: second
    u8 first_bit = 0;
    u8 width = 32;
};

// Names all four parts; the two helpers below fix the word, which keeps the rule table short.
constexpr Component C(Decode decode, u8 word, u8 first_bit, u8 width) {
    return {decode, word, first_bit, width};
}
constexpr Component W0(Decode decode, u8 first_bit, u8 width) {
    return C(decode, 0, first_bit, width);
}
constexpr Component W1(Decode decode, u8 first_bit, u8 width) {
    return C(decode, 1, first_bit, width);
}
constexpr Component ZeroComp{Decode::Zero};
constexpr Component OneComp{Decode::One};
// The whole word is passed on unchanged. That also serves 32-bit float formats, as the components
// are raw bits and the word already holds the float's pattern.
constexpr Component Word0Comp{Decode::Int, 0};
constexpr Component Word1Comp{Decode::Int, 1};

// Builds a mask with one bit for each number format, at the position of its enum value, so one
// rule can serve several number types. Values must be below 32 for the shift to be valid.
constexpr u32 NumberTypes(std::initializer_list<NumberFormat> formats) {
    u32 mask = 0;
    for (const NumberFormat format : formats) {
        mask |= 1u << Raw(format);
    }
    return mask;
}
// Sixteen bits, one for each number format the lookup array allows for.
constexpr u32 AnyNumberType = 0xFFFF;

// A rule applies when the data format is equal and the bit of the number type is set in
// number_types. Its components are then decoded in order into c[0] to c[3], before any swizzle.
struct ClearRule {
    DataFormat format;
    u32 number_types;
    std::array<Component, 4> components;
};

using enum Decode;
constexpr u32 UnormSrgb = NumberTypes({NumberFormat::Unorm, NumberFormat::Srgb});
constexpr u32 SnormOnly = NumberTypes({NumberFormat::Snorm});
constexpr u32 UnormOnly = NumberTypes({NumberFormat::Unorm});
constexpr u32 FloatOnly = NumberTypes({NumberFormat::Float});
constexpr u32 Integer = NumberTypes({NumberFormat::Uint, NumberFormat::Sint});
constexpr u32 IntegerOrFloat =
    NumberTypes({NumberFormat::Uint, NumberFormat::Sint, NumberFormat::Float});

// Within a format the masks do not overlap, so the order of the rules has no effect; keep it so
// when adding one, since the first match wins. Multi-field formats list their components from the
// lowest bits up. The 32_32_32_32 rule has four components but only two words to draw on, so the
// first three share word 0 and the last takes word 1. The single bit of 1_5_5_5 uses Flag, because
// UnormOf has no case for a width of 1 and would treat it as a 16-bit field.
constexpr std::array ClearRules{
    ClearRule{DataFormat::Format8, UnormSrgb, {W0(Unorm, 0, 8), ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format8, SnormOnly, {W0(Snorm, 0, 8), ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format8, Integer, {Word0Comp, ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16, UnormOnly, {W0(Unorm, 0, 16), ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16, SnormOnly, {W0(Snorm, 0, 16), ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16, FloatOnly, {W0(Half, 0, 16), ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16, Integer, {Word0Comp, ZeroComp, ZeroComp, OneComp}},
    ClearRule{
        DataFormat::Format8_8, UnormSrgb, {W0(Unorm, 0, 8), W0(Unorm, 8, 8), ZeroComp, OneComp}},
    ClearRule{
        DataFormat::Format8_8, SnormOnly, {W0(Snorm, 0, 8), W0(Snorm, 8, 8), ZeroComp, OneComp}},
    ClearRule{DataFormat::Format8_8, Integer, {W0(Int, 0, 8), W0(Int, 8, 8), ZeroComp, OneComp}},
    ClearRule{DataFormat::Format32, IntegerOrFloat, {Word0Comp, ZeroComp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16_16,
              UnormOnly,
              {W0(Unorm, 0, 16), W0(Unorm, 16, 16), ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16_16,
              SnormOnly,
              {W0(Snorm, 0, 16), W0(Snorm, 16, 16), ZeroComp, OneComp}},
    ClearRule{
        DataFormat::Format16_16, FloatOnly, {W0(Half, 0, 16), W0(Half, 16, 16), ZeroComp, OneComp}},
    ClearRule{
        DataFormat::Format16_16, Integer, {W0(Int, 0, 16), W0(Int, 16, 16), ZeroComp, OneComp}},
    ClearRule{DataFormat::Format10_11_11,
              AnyNumberType,
              {W0(Uf11, 0, 11), W0(Uf11, 11, 11), W0(Uf10, 22, 10), OneComp}},
    ClearRule{DataFormat::Format11_11_10,
              AnyNumberType,
              {W0(Uf10, 0, 10), W0(Uf11, 10, 11), W0(Uf11, 21, 11), OneComp}},
    ClearRule{DataFormat::Format10_10_10_2,
              UnormOnly,
              {W0(Unorm, 0, 2), W0(Unorm, 2, 10), W0(Unorm, 12, 10), W0(Unorm, 22, 10)}},
    ClearRule{DataFormat::Format10_10_10_2,
              SnormOnly,
              {W0(Snorm, 0, 2), W0(Snorm, 2, 10), W0(Snorm, 12, 10), W0(Snorm, 22, 10)}},
    ClearRule{DataFormat::Format10_10_10_2,
              Integer,
              {W0(Int, 0, 2), W0(Int, 2, 10), W0(Int, 12, 10), W0(Int, 22, 10)}},
    ClearRule{DataFormat::Format2_10_10_10,
              UnormOnly,
              {W0(Unorm, 0, 10), W0(Unorm, 10, 10), W0(Unorm, 20, 10), W0(Unorm, 30, 2)}},
    ClearRule{DataFormat::Format2_10_10_10,
              SnormOnly,
              {W0(Snorm, 0, 10), W0(Snorm, 10, 10), W0(Snorm, 20, 10), W0(Snorm, 30, 2)}},
    ClearRule{DataFormat::Format2_10_10_10,
              Integer,
              {W0(Int, 0, 10), W0(Int, 10, 10), W0(Int, 20, 10), W0(Int, 30, 2)}},
    ClearRule{DataFormat::Format8_8_8_8,
              UnormSrgb,
              {W0(Unorm, 0, 8), W0(Unorm, 8, 8), W0(Unorm, 16, 8), W0(Unorm, 24, 8)}},
    ClearRule{DataFormat::Format8_8_8_8,
              SnormOnly,
              {W0(Snorm, 0, 8), W0(Snorm, 8, 8), W0(Snorm, 16, 8), W0(Snorm, 24, 8)}},
    ClearRule{DataFormat::Format8_8_8_8,
              Integer,
              {W0(Int, 0, 8), W0(Int, 8, 8), W0(Int, 16, 8), W0(Int, 24, 8)}},
    ClearRule{DataFormat::Format32_32, IntegerOrFloat, {Word0Comp, Word1Comp, ZeroComp, OneComp}},
    ClearRule{DataFormat::Format16_16_16_16,
              UnormOnly,
              {W0(Unorm, 0, 16), W0(Unorm, 16, 16), W1(Unorm, 0, 16), W1(Unorm, 16, 16)}},
    ClearRule{DataFormat::Format16_16_16_16,
              SnormOnly,
              {W0(Snorm, 0, 16), W0(Snorm, 16, 16), W1(Snorm, 0, 16), W1(Snorm, 16, 16)}},
    ClearRule{DataFormat::Format16_16_16_16,
              FloatOnly,
              {W0(Half, 0, 16), W0(Half, 16, 16), W1(Half, 0, 16), W1(Half, 16, 16)}},
    ClearRule{DataFormat::Format16_16_16_16,
              Integer,
              {W0(Int, 0, 16), W0(Int, 16, 16), W1(Int, 0, 16), W1(Int, 16, 16)}},
    ClearRule{DataFormat::Format32_32_32_32,
              IntegerOrFloat,
              {Word0Comp, Word0Comp, Word0Comp, Word1Comp}},
    ClearRule{DataFormat::Format5_6_5,
              AnyNumberType,
              {W0(Unorm, 0, 5), W0(Unorm, 5, 6), W0(Unorm, 11, 5), OneComp}},
    ClearRule{DataFormat::Format1_5_5_5,
              AnyNumberType,
              {W0(Unorm, 0, 5), W0(Unorm, 5, 5), W0(Unorm, 10, 5), W0(Flag, 15, 1)}},
    ClearRule{DataFormat::Format4_4_4_4,
              AnyNumberType,
              {W0(Unorm, 0, 4), W0(Unorm, 4, 4), W0(Unorm, 8, 4), W0(Unorm, 12, 4)}},
};

// The bit pattern of 1.0f, 0x3F800000. Components are kept as raw 32-bit values so that floats and
// integers can share one array.
constexpr u32 OneBits = std::bit_cast<u32>(1.0f);

u32 FloatBits(float value) {
    return std::bit_cast<u32>(value);
}

// The width selects the converter, and the field must already be masked to it. Widths without a
// case are handled as 16 bits, so a rule that uses a new width needs a case here too.
float UnormOf(u32 field, u32 width) {
    switch (width) {
    case 2:
        return NumberUtils::U2ToUnorm(static_cast<u8>(field));
    case 4:
        return NumberUtils::U4ToUnorm(static_cast<u8>(field));
    case 5:
        return NumberUtils::U5ToUnorm(static_cast<u8>(field));
    case 6:
        return NumberUtils::U6ToUnorm(static_cast<u8>(field));
    case 8:
        return NumberUtils::U8ToUnorm(static_cast<u8>(field));
    case 10:
        return NumberUtils::U10ToUnorm(static_cast<u16>(field));
    default:
        return NumberUtils::U16ToUnorm(static_cast<u16>(field));
    }
}

// The field is sign-extended first: a negative 10- or 2-bit code must give a
// negative value, not one near +2.
float SnormOf(u32 field, u32 width) {
    // Moves the field's top bit into bit 31, then shifts back arithmetically to copy it down. A
    // 10-bit 0x3FF becomes 0xFFC00000 and then -1; 0x200 becomes -512. The width must be at least
    // 1, since a shift by 32 is undefined.
    const s32 value = static_cast<s32>(field << (32 - width)) >> (32 - width);
    switch (width) {
    case 2:
        return NumberUtils::S2ToSnorm(static_cast<s8>(value));
    case 8:
        return NumberUtils::S8ToSnorm(static_cast<s8>(value));
    case 10:
        return NumberUtils::S10ToSnorm(static_cast<s16>(value));
    default:
        return NumberUtils::S16ToSnorm(static_cast<s16>(value));
    }
}

// Returns the component as raw bits: a float's pattern for the float decodings and a plain number
// for Int. `one` comes from the caller because its value depends on the number type, which a
// Component does not know.
u32 DecodeComponent(const Component& component, const std::array<u32, 2>& words, u32 one) {
    const u32 word = words[component.word];
    // A full-width field skips the mask, as 1u << 32 is undefined. Otherwise the field is moved
    // down and cut: with word 0x80FF4020, first bit 8 and width 8 this gives 0x40.
    const u32 field = component.width == 32
                          ? word
                          : (word >> component.first_bit) & ((1u << component.width) - 1);
    switch (component.decode) {
    case Decode::Zero:
        return 0;
    case Decode::One:
        return one;
    case Decode::Int:
        return field;
    case Decode::Unorm:
        return FloatBits(UnormOf(field, component.width));
    case Decode::Snorm:
        return FloatBits(SnormOf(field, component.width));
    case Decode::Half:
        return FloatBits(NumberUtils::Uf16ToF32(static_cast<u16>(field)));
    case Decode::Uf11:
        return FloatBits(NumberUtils::Uf11ToF32(static_cast<u16>(field)));
    case Decode::Uf10:
        return FloatBits(NumberUtils::Uf10ToF32(static_cast<u16>(field)));
    case Decode::Flag:
        return field != 0 ? OneBits : 0;
    }
    // Reached only by a value outside the enum, as the switch has a case for every enumerator.
    return 0;
}

// Gives one output channel by copying the decoded component the selector names, or a constant. A
// selector that is none of the six logs a line and gives 0.
u32 ApplySingle(AmdGpu::CompSwizzle selector, const std::array<u32, 4>& c) {
    using AmdGpu::CompSwizzle;
    switch (selector) {
    case CompSwizzle::Zero:
        return 0;
    case CompSwizzle::One:
        return OneBits;
    case CompSwizzle::Red:
        return c[0];
    case CompSwizzle::Green:
        return c[1];
    case CompSwizzle::Blue:
        return c[2];
    case CompSwizzle::Alpha:
        return c[3];
    }
    LOG_CRITICAL(Debug, "Unreachable code!");
    return 0;
}

} // namespace

// The public functions from here on pair a table with the fallback for values it lacks. The
// fallback is picked to do little harm: here an unknown operation leaves the stencil buffer as it
// is.
vk::StencilOp StencilOp(AmdGpu::StencilFunc op) {
    return Translate(StencilOps, Raw(op), vk::StencilOp::eKeep);
}

// An unknown function falls back to eAlways, so the test passes and geometry stays visible.
vk::CompareOp CompareOp(AmdGpu::CompareFunc func) {
    return Translate(CompareOps, Raw(func), vk::CompareOp::eAlways);
}

// Gives its own message, so the log shows the unknown type's number; the functions that pass no
// message log only the bare line.
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type) {
    return Translate(PrimitiveTypes, Raw(type), vk::PrimitiveTopology::eTriangleList,
                     "Unimplemented primitive type: {}");
}

// An unknown type counts as not culled, so it is drawn rather than lost.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type) {
    return Translate(CulledPrimitives, Raw(type), false);
}

vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode) {
    return Translate(PolygonModes, Raw(mode), vk::PolygonMode::eFill);
}

// The fallback is wrapped in the flags type because Translate needs it to have the same type as
// the table's values.
vk::CullModeFlags CullMode(AmdGpu::CullMode mode) {
    return Translate(CullModes, Raw(mode), vk::CullModeFlags{vk::CullModeFlagBits::eNone});
}

vk::FrontFace FrontFace(AmdGpu::FrontFace face) {
    return Translate(FrontFaces, Raw(face), vk::FrontFace::eCounterClockwise);
}

vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    return Translate(BlendFactors, Raw(factor), vk::BlendFactor::eOne, "Unknown blend factor: {}");
}

// Compares the enum directly without a table lookup, so an unknown factor gives false and logs
// nothing. It has to be asked for each factor of a blend equation, since one such factor is enough
// to need dual-source blending.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using enum AmdGpu::BlendControl::BlendFactor;
    return factor == Src1Color || factor == InvSrc1Color || factor == Src1Alpha ||
           factor == InvSrc1Alpha;
}

vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func) {
    return Translate(BlendOps, Raw(func), vk::BlendOp::eAdd, "Unknown blend op: {}");
}

// An unknown code falls back to eCopy, which writes the source unchanged, the same as having no
// logic operation.
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op) {
    return Translate(LogicOps, Raw(op), vk::LogicOp::eCopy, "Unknown logic op {}");
}

vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode) {
    return Translate(ClampModes, Raw(mode), vk::SamplerAddressMode::eClampToEdge);
}

// Uses the same table as CompareOp, so a change to CompareOps affects sampler depth comparison as
// well as the other comparisons.
vk::CompareOp DepthCompare(AmdGpu::DepthCompare compare) {
    return Translate(CompareOps, Raw(compare), vk::CompareOp::eAlways);
}

vk::Filter Filter(AmdGpu::Filter filter) {
    return Translate(Filters, Raw(filter), vk::Filter::eLinear);
}

vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode) {
    return Translate(FilterModes, Raw(mode), vk::SamplerReductionMode::eWeightedAverage);
}

vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter) {
    return Translate(MipFilters, Raw(filter), vk::SamplerMipmapMode::eNearest);
}

vk::BorderColor BorderColor(AmdGpu::BorderColor color) {
    return Translate(BorderColors, Raw(color), vk::BorderColor::eFloatTransparentBlack);
}

vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle) {
    // Selectors 2 and 3 read as zero in shaders too.
    return Translate(ComponentSwizzles, Raw(swizzle) & 0xFF, vk::ComponentSwizzle::eZero);
}

// Each channel is looked up on its own, so a mapping with several unknown selectors logs a line
// for each of them.
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping) {
    return vk::ComponentMapping{ComponentSwizzle(mapping.r), ComponentSwizzle(mapping.g),
                                ComponentSwizzle(mapping.b), ComponentSwizzle(mapping.a)};
}

// The span refers to a compile-time table, so it stays valid for the whole run. It includes the
// rows whose Vulkan format is undefined, which a caller walking it has to expect.
std::span<const SurfaceFormatInfo> SurfaceFormats() {
    return SurfaceFormatTable;
}

// The silent lookup, for callers that only want to know whether a pair is supported; SurfaceFormat
// adds the logging.
vk::Format TrySurfaceFormat(DataFormat data_format, NumberFormat number_format) {
    const u32 index = SurfaceLutIndex(Raw(data_format), Raw(number_format));
    // Both checks are needed. The index limit alone would let a number format of 16 or more land
    // in the slot of another data format.
    if (Raw(number_format) >= AmdGpu::NumNumberFormats || index >= SurfaceLutSize) {
        return vk::Format::eUndefined;
    }
    return surface_format_lut[index];
}

vk::Format SurfaceFormat(DataFormat data_format, NumberFormat number_format) {
    const vk::Format format = TrySurfaceFormat(data_format, number_format);
    // An invalid data format is an expected input and gives eUndefined quietly. Any other pair
    // without a format is logged, but the function still returns, so callers must cope with
    // eUndefined.
    if (format == vk::Format::eUndefined && data_format != DataFormat::FormatInvalid) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nUnknown data_format={} and num_format={}",
                     Raw(data_format), Raw(number_format));
    }
    return format;
}

std::span<const DepthFormatInfo> DepthFormats() {
    return DepthFormatTable;
}

// Both parts must match one row. A linear search is enough for six rows; a pair not listed is
// logged and gives eUndefined.
vk::Format DepthFormat(ZFormat z_format, StencilFormat stencil_format) {
    const auto it = std::ranges::find_if(DepthFormatTable, [&](const DepthFormatInfo& info) {
        return info.z_format == z_format && info.stencil_format == stencil_format;
    });
    if (it == DepthFormatTable.end()) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nUnknown z_format={} and stencil_format={}",
                     Raw(z_format), Raw(stencil_format));
        return vk::Format::eUndefined;
    }
    return it->vk_format;
}

// Works in three steps: choose a rule, decode the clear words into four raw components, then
// reorder them by the target's swizzle. For example 16_16 Uint with word 0 = 0x00020001 decodes to
// {1, 2, 0, 1} before the swizzle.
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer) {
    // A Format5_5_5_1 target is created as Format1_5_5_5 (A1R5G5B5): its
    // clear words are that format's memory.
    const DataFormat format = color_buffer.GetDataFormat() == DataFormat::Format5_5_5_1
                                  ? DataFormat::Format1_5_5_5
                                  : color_buffer.GetDataFormat();
    const NumberFormat number_format = color_buffer.GetNumberFormat();
    const bool integer = number_format == NumberFormat::Uint || number_format == NumberFormat::Sint;
    // Missing components that read as one need the integer 1 in integer targets and the bits of
    // 1.0f in the others.
    const u32 one = integer ? 1 : OneBits;
    const std::array<u32, 2> words{color_buffer.clear_word0, color_buffer.clear_word1};

    // Stays in use when no rule knows the format, so an unsupported target is cleared to zero with
    // the last component one.
    std::array<u32, 4> c{0, 0, 0, one};
    const auto matches_format = [&](const ClearRule& rule) {
        return rule.format == format;
    };
    // The format is looked for first without the number type, just so that the log can tell an
    // unknown format from a known one with an unsupported number type.
    if (std::ranges::none_of(ClearRules, matches_format)) {
        LOG_ERROR(Render_Vulkan, "Unsupported color buffer format: {}", format);
    } else {
        const auto rule = std::ranges::find_if(ClearRules, [&](const ClearRule& r) {
            return r.format == format && (r.number_types >> Raw(number_format)) & 1;
        });
        if (rule == ClearRules.end()) {
            LOG_ERROR(Render_Vulkan, "Unsupported number type {} for format {}", number_format,
                      format);
            c = {0, 0, 0, OneBits};
        } else {
            for (u32 i = 0; i < 4; ++i) {
                c[i] = DecodeComponent(rule->components[i], words, one);
            }
        }
    }

    // Takes the substituted format, so the order matches the fields as they were decoded. The
    // swizzle is applied to the fallback colours too.
    const AmdGpu::CompMapping selectors = AmdGpu::RemapSwizzle(format, color_buffer.Swizzle());
    vk::ClearColorValue value;
    // Written through the integer member of the union. Its members share storage, so a float
    // target reads the same bits back as floats.
    value.uint32 = std::array<u32, 4>{ApplySingle(selectors.r, c), ApplySingle(selectors.g, c),
                                      ApplySingle(selectors.b, c), ApplySingle(selectors.a, c)};
    return value;
}

// Accepts 1, 2, 4, 8 and 16. Zero has no bit set and must be refused before the lookup, as
// countr_zero would give 32 and index past the array. For 8 samples countr_zero gives 3, the slot
// of e8.
vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    if (!std::has_single_bit(num_samples) || num_samples > 16) {
        LOG_CRITICAL(Debug, "Unreachable code!");
        return vk::SampleCountFlagBits::e1;
    }
    return SampleCounts[std::countr_zero(num_samples)];
}

// Halves the count until the device supports it. With 8 asked for and only 1 and 4 supported, 8
// fails, 4 matches and e4 is returned. The loop stops at 1, so e1 comes back even if `supported`
// is empty. The result may therefore be lower than asked, and callers have to use the returned
// count.
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    vk::SampleCountFlagBits bits = RawNumSamples(num_samples);
    while (!(supported & bits) && num_samples > 1) {
        num_samples >>= 1;
        bits = RawNumSamples(num_samples);
    }
    return bits;
}

} // namespace Vulkan::LiverpoolToVK
