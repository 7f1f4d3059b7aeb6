/*
 * Checks how guest GPU state is translated to Vulkan: surface and depth formats, pipeline state,
 * swizzles, sample counts and clear colours. Tables are walked row by row, and small value ranges
 * are swept in full. Where a guest value has no equivalent, the tests check both the fallback and
 * the message, which a stderr capture collects; it has to be in scope before the call that logs.
 * The clear-colour tests build a colour buffer from raw register fields, decode it, and in the
 * last test encode the result again to recover the same words.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.hpp>
#include <vulkan/vulkan_format_traits.hpp>

#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/image_info.h"

namespace {

namespace LiverpoolToVK = Vulkan::LiverpoolToVK;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Formats must go through the table and come back with the guest's sizes.
TEST(SurfaceFormats, RoundTripToVulkanKeepsSizesAndNumberKinds) {
    for (const LiverpoolToVK::SurfaceFormatInfo& info : LiverpoolToVK::SurfaceFormats()) {
        SCOPED_TRACE(fmt::format("{} {}", info.data_format, info.number_format));
        // Looking up a row's own pair must return that row's format, so two rows with the same
        // pair and different formats would fail here.
        EXPECT_EQ(LiverpoolToVK::TrySurfaceFormat(info.data_format, info.number_format),
                  info.vk_format);
        // Such a row has no Vulkan block to measure, so the size and name checks are skipped for
        // it, but only an invalid guest format may lack a Vulkan one.
        if (info.vk_format == vk::Format::eUndefined) {
            EXPECT_EQ(info.data_format, DataFormat::FormatInvalid);
            continue;
        }
        const u32 bits = AmdGpu::NumBitsPerBlock(info.data_format);
        EXPECT_EQ(vk::blockSize(info.vk_format) * 8u, bits);
        // Two yes-or-no answers that must agree: a Vulkan block of 4 x 4 texels on one side, and
        // on the other a guest block whose bits differ from those of a single element.
        EXPECT_EQ(vk::texelsPerBlock(info.vk_format) == 16,
                  AmdGpu::NumBitsPerElement(info.data_format) != bits);
        // The shared exponent of 5_9_9_9 counts as a guest component only.
        const u32 shared_exponent = info.data_format == DataFormat::Format5_9_9_9 ? 1 : 0;
        // For 5_9_9_9 Vulkan reports three components, and the added 1 brings that to the guest's
        // four.
        EXPECT_EQ(vk::componentCount(info.vk_format) + shared_exponent,
                  AmdGpu::NumComponents(info.data_format));

        // The enumerant's name says how its data is read.
        const std::string name = vk::to_string(info.vk_format);
        // Lists the words of which at least one must occur in the Vulkan format's name, as "Unorm"
        // does in "R8G8B8A8Unorm".
        const auto number_kind = [](NumberFormat format, bool compressed) {
            switch (format) {
            case NumberFormat::Unorm:
                // Block-compressed HDR data has only a float form.
                return compressed ? std::vector{"Unorm", "Ufloat"} : std::vector{"Unorm"};
            case NumberFormat::Snorm:
                return compressed ? std::vector{"Snorm", "Sfloat"} : std::vector{"Snorm"};
            // SnormNz has no Vulkan counterpart of its own and shares the plain signed formats.
            case NumberFormat::SnormNz: return std::vector{"Snorm"};
            case NumberFormat::Uint: return std::vector{"Uint"};
            case NumberFormat::Sint: return std::vector{"Sint"};
            case NumberFormat::Float: return std::vector{"Sfloat", "Ufloat"};
            case NumberFormat::Srgb: return std::vector{"Srgb"};
            // An empty list matches no name, so a table row with a number kind not handled above
            // fails instead of passing unnoticed.
            default: return std::vector<const char*>{};
            }
        };
        const auto kinds = number_kind(info.number_format, vk::isCompressed(info.vk_format));
        EXPECT_TRUE(std::ranges::any_of(kinds, [&](const char* kind) {
            return Contains(name, kind);
        })) << name;
    }
}

TEST(SurfaceFormats, LookUpCoversExactlyTheTable) {
    u32 defined = 0;
    // The reverse of the round trip: 64 * 16 = 1024 pairs are tried, and whatever the look-up
    // defines must also stand in the table.
    for (u32 df = 0; df < 64; ++df) {
        for (u32 nf = 0; nf < 16; ++nf) {
            const vk::Format format =
                LiverpoolToVK::TrySurfaceFormat(DataFormat(df), NumberFormat(nf));
            if (format == vk::Format::eUndefined) {
                continue;
            }
            ++defined;
            const auto entries = LiverpoolToVK::SurfaceFormats();
            EXPECT_TRUE(std::ranges::any_of(entries, [&](const auto& info) {
                return info.data_format == DataFormat(df) &&
                       info.number_format == NumberFormat(nf) && info.vk_format == format;
            }));
        }
    }
    // The 13 accounts for the rows without a Vulkan format, which the sweep skips. Together with
    // the search above, equal counts mean that each remaining row was reached through a pair of
    // its own. The number has to change when such rows are added or removed.
    EXPECT_EQ(defined, LiverpoolToVK::SurfaceFormats().size() - 13);
    // 64 and 16 lie one past the swept ranges. The look-up has to answer eUndefined for them too,
    // and not index beyond its data.
    EXPECT_EQ(LiverpoolToVK::TrySurfaceFormat(DataFormat(64), NumberFormat::Unorm),
              vk::Format::eUndefined);
    EXPECT_EQ(LiverpoolToVK::TrySurfaceFormat(DataFormat::Format8, NumberFormat(16)),
              vk::Format::eUndefined);
}

TEST(SurfaceFormats, EdgePairs) {
    EXPECT_EQ(LiverpoolToVK::SurfaceFormat(DataFormat::Format8_8_8_8, NumberFormat::Srgb),
              vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(LiverpoolToVK::SurfaceFormat(DataFormat::Format16_16_16_16, NumberFormat::SnormNz),
              vk::Format::eR16G16B16A16Snorm);
    EXPECT_EQ(LiverpoolToVK::TrySurfaceFormat(DataFormat::Format32, NumberFormat::Unorm),
              vk::Format::eUndefined);
    {
        // The invalid format is a known row whose answer happens to be eUndefined, so nothing may
        // be logged. The scope ends this capture before the next one begins.
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(LiverpoolToVK::SurfaceFormat(DataFormat::FormatInvalid, NumberFormat::Unorm),
                  vk::Format::eUndefined);
        EXPECT_EQ(capture.Text(), "");
    }
    ZyrnTest::StderrCapture capture;
    // Here the pair itself is unknown: the result is again eUndefined, but now with an assertion
    // message that gives both raw enum values, 4 and 0.
    EXPECT_EQ(LiverpoolToVK::SurfaceFormat(DataFormat::Format32, NumberFormat::Unorm),
              vk::Format::eUndefined);
    EXPECT_TRUE(Contains(capture.Text(), "[Debug] <Critical> liverpool_to_vk.cpp:"));
    EXPECT_TRUE(
        Contains(capture.Text(), "Assertion Failed!\nUnknown data_format=4 and num_format=0\n"));
}

TEST(DepthFormats, TableAndLookUp) {
    using ZFormat = AmdGpu::DepthBuffer::ZFormat;
    using StencilFormat = AmdGpu::DepthBuffer::StencilFormat;
    // Stencil without depth still yields the combined format, because the stencil plane has to
    // live somewhere.
    EXPECT_EQ(LiverpoolToVK::DepthFormat(ZFormat::Invalid, StencilFormat::Stencil8),
              vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(LiverpoolToVK::DepthFormat(ZFormat::Z16, StencilFormat::Invalid),
              vk::Format::eD16Unorm);
    EXPECT_EQ(LiverpoolToVK::DepthFormat(ZFormat::Z32Float, StencilFormat::Stencil8),
              vk::Format::eD32SfloatS8Uint);
    // Each row must ask for exactly the depth-stencil attachment feature; an additional bit would
    // fail as well.
    for (const auto& info : LiverpoolToVK::DepthFormats()) {
        EXPECT_EQ(info.features,
                  static_cast<u64>(VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT));
    }
    ZyrnTest::StderrCapture capture;
    // A depth format of 2 is not in the table, so the call logs both raw numbers and falls back to
    // eUndefined.
    EXPECT_EQ(LiverpoolToVK::DepthFormat(ZFormat(2), StencilFormat::Invalid),
              vk::Format::eUndefined);
    EXPECT_TRUE(
        Contains(capture.Text(), "Assertion Failed!\nUnknown z_format=2 and stencil_format=0\n"));
}

// Guest compare functions are numbered as Vulkan numbers its compare ops.
TEST(PipelineState, CompareFunctionsKeepTheirNumbers) {
    // Three bits give eight functions, and both guest enumerations, for samplers and for depth,
    // are held to the same numbering.
    for (u32 value = 0; value < 8; ++value) {
        EXPECT_EQ(static_cast<u32>(LiverpoolToVK::CompareOp(AmdGpu::CompareFunc(value))), value);
        EXPECT_EQ(static_cast<u32>(LiverpoolToVK::DepthCompare(AmdGpu::DepthCompare(value))),
                  value);
    }
    // Pins the two ends of Vulkan's own numbering at compile time, so that the comparison with
    // `value` above rests on known constants.
    static_assert(VK_COMPARE_OP_NEVER == 0 && VK_COMPARE_OP_ALWAYS == 7);
    static_assert(VK_BORDER_COLOR_FLOAT_CUSTOM_EXT == 1000287003);
    EXPECT_EQ(static_cast<u32>(LiverpoolToVK::BorderColor(AmdGpu::BorderColor::Custom)),
              1000287003u);
}

TEST(PipelineState, ApproximationsWarnWithTheGuestValue) {
    struct Case {
        // The translations return different enum types, so each case compares its own result and
        // hands back just a bool.
        std::function<bool()> check;
        const char* warning;
    };
    const Case cases[] = {
        {[] {
             return LiverpoolToVK::StencilOp(AmdGpu::StencilFunc(2)) == vk::StencilOp::eReplace;
         },
         "Unsupported stencil op 2, using Replace."},
        {[] {
             return LiverpoolToVK::StencilOp(AmdGpu::StencilFunc(12)) == vk::StencilOp::eKeep;
         },
         "Unsupported bitwise stencil op 12, using Keep."},
        {[] {
             return LiverpoolToVK::PrimitiveType(AmdGpu::PrimitiveType::QuadStrip) ==
                    vk::PrimitiveTopology::eTriangleStrip;
         },
         "Unimplemented primitive type, using TriangleStrip."},
        {[] {
             // 0x5A has two different hex digits, so it is none of the sixteen codes 0x00, 0x11 to
             // 0xFF that depend on source and destination alone. Xor is the accepted substitute.
             return LiverpoolToVK::LogicOp(AmdGpu::ColorControl::LogicOp(0x5A)) ==
                    vk::LogicOp::eXor;
         },
         "Unimplemented logic op 0x5a, using closest equivalent"},
        {[] {
             return LiverpoolToVK::ClampMode(AmdGpu::ClampMode::MirrorOnceBorder) ==
                    vk::SamplerAddressMode::eMirrorClampToEdge;
         },
         "Unimplemented clamp mode 7, using closest equivalent."},
    };
    for (const Case& c : cases) {
        // The second call has a fresh capture, so a warning that is printed only the first time
        // would fail.
        for (int call = 0; call < 2; ++call) {
            ZyrnTest::StderrCapture capture;
            EXPECT_TRUE(c.check());
            EXPECT_TRUE(Contains(capture.Text(), "[Render.Vulkan] <Warning>"));
            EXPECT_TRUE(Contains(capture.Text(), c.warning)) << capture.Text();
        }
    }
}

TEST(PipelineState, UnknownGuestValuesAreLoggedAndNeutral) {
    // A single capture spans all six calls below, which is what allows their messages to be
    // counted together at the end.
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(LiverpoolToVK::PrimitiveType(AmdGpu::PrimitiveType::LineLoop),
              vk::PrimitiveTopology::eTriangleList);
    EXPECT_EQ(LiverpoolToVK::BlendFactor(AmdGpu::BlendControl::BlendFactor(11)),
              vk::BlendFactor::eOne);
    EXPECT_EQ(LiverpoolToVK::BlendOp(AmdGpu::BlendControl::BlendFunc(5)), vk::BlendOp::eAdd);
    // 0x12 is 18 in decimal, the form in which the message reports it. Unlike 0x5A above it has no
    // close equivalent and falls back to a plain copy.
    EXPECT_EQ(LiverpoolToVK::LogicOp(AmdGpu::ColorControl::LogicOp(0x12)), vk::LogicOp::eCopy);
    EXPECT_EQ(LiverpoolToVK::PolygonMode(AmdGpu::PolygonMode(3)), vk::PolygonMode::eFill);
    EXPECT_EQ(LiverpoolToVK::IsPrimitiveCulled(AmdGpu::PrimitiveType(7)), false);
    const std::string text = capture.Text();
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnimplemented primitive type: 18\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown blend factor: 11\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown blend op: 5\n"));
    EXPECT_TRUE(Contains(text, "Unreachable code!\nUnknown logic op 18\n"));
    // One line each, PolygonMode and IsPrimitiveCulled with the plain text.
    std::size_t lines = 0;
    // Searching on from one character past each hit finds every occurrence once. Six calls must
    // give six messages, including the two whose text is not checked above.
    for (std::size_t at = text.find("Unreachable code!"); at != std::string::npos;
         at = text.find("Unreachable code!", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 6u);
}

TEST(PipelineState, TopologyCullingAndBlendEdges) {
    using AmdGpu::PrimitiveType;
    EXPECT_EQ(LiverpoolToVK::PrimitiveType(PrimitiveType::RectList),
              vk::PrimitiveTopology::ePatchList);
    EXPECT_EQ(LiverpoolToVK::PrimitiveType(PrimitiveType::Polygon),
              vk::PrimitiveTopology::eTriangleFan);
    // Culling counts for quads, which have a facing, but must be reported as off for rectangle
    // lists and for lines.
    EXPECT_TRUE(LiverpoolToVK::IsPrimitiveCulled(PrimitiveType::QuadList));
    EXPECT_FALSE(LiverpoolToVK::IsPrimitiveCulled(PrimitiveType::RectList));
    EXPECT_FALSE(LiverpoolToVK::IsPrimitiveCulled(PrimitiveType::AdjLineStrip));
    EXPECT_EQ(LiverpoolToVK::CullMode(AmdGpu::CullMode::FrontAndBack),
              vk::CullModeFlags{vk::CullModeFlagBits::eFrontAndBack});
    // The sweep runs over 0 to 20 and expects exactly 15, 16, 17 and 18 to read the second source
    // colour, so both neighbours, 14 and 19, are covered.
    for (u32 f = 0; f < 21; ++f) {
        const auto factor = AmdGpu::BlendControl::BlendFactor(f);
        EXPECT_EQ(LiverpoolToVK::IsDualSourceBlendFactor(factor), f >= 15 && f <= 18) << f;
    }
    // 31 lies far beyond the swept values and must be answered with false as well.
    EXPECT_FALSE(LiverpoolToVK::IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor(31)));
    EXPECT_EQ(LiverpoolToVK::BlendFactor(AmdGpu::BlendControl::BlendFactor::InvSrc1Alpha),
              vk::BlendFactor::eOneMinusSrc1Alpha);
}

// The raster-operation code is the truth table of the result over source
// 0xCC and destination 0xAA; Vulkan's logic ops are checked on it.
TEST(PipelineState, LogicOpsComputeTheirTruthTables) {
    // The operands are promoted to int, so ~ also sets the bits above the low eight; the u8 return
    // type cuts them off. For eNor, ~(0xCC | 0xAA) becomes ~0xEE = 0x11.
    const auto apply = [](vk::LogicOp op, u8 s, u8 d) -> u8 {
        switch (op) {
        case vk::LogicOp::eClear: return 0;
        case vk::LogicOp::eAnd: return s & d;
        case vk::LogicOp::eAndReverse: return s & ~d;
        case vk::LogicOp::eCopy: return s;
        case vk::LogicOp::eAndInverted: return ~s & d;
        case vk::LogicOp::eNoOp: return d;
        case vk::LogicOp::eXor: return s ^ d;
        case vk::LogicOp::eOr: return s | d;
        case vk::LogicOp::eNor: return ~(s | d);
        case vk::LogicOp::eEquivalent: return ~(s ^ d);
        case vk::LogicOp::eInvert: return ~d;
        case vk::LogicOp::eOrReverse: return s | ~d;
        case vk::LogicOp::eCopyInverted: return ~s;
        case vk::LogicOp::eOrInverted: return ~s | d;
        case vk::LogicOp::eNand: return ~(s & d);
        case vk::LogicOp::eSet: return 0xFF;
        }
        return 0;
    };
    // Steps through the sixteen codes whose two hex digits are equal, one for each logic op. The
    // counter is a u32 because after 0xFF it has to reach 0x110 to end the loop; eight bits would
    // wrap.
    for (u32 rop = 0; rop <= 0xFF; rop += 0x11) {
        const vk::LogicOp op = LiverpoolToVK::LogicOp(AmdGpu::ColorControl::LogicOp(rop));
        // For code 0x66 the translation must return eXor, since 0xCC ^ 0xAA = 0x66. An op that
        // computes another byte fails with the code in the message.
        EXPECT_EQ(apply(op, 0xCC, 0xAA), rop) << rop;
    }
}

TEST(Swizzles, ComponentMappingOfDescriptorWords) {
    const auto mapping = [](u32 word) {
        // bit_cast requires both types to have the same size, so this stops compiling if the
        // mapping ceases to be 32 bits wide.
        return LiverpoolToVK::ComponentMapping(std::bit_cast<AmdGpu::CompMapping>(word));
    };
    // Each byte selects one component, with red in the lowest: 04, 05, 06 and 07 stand for R, G, B
    // and A.
    EXPECT_EQ(mapping(0x07060504),
              (vk::ComponentMapping{vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eG,
                                    vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eA}));
    // The three low bytes are 0 and select constant zero, while the top byte, alpha, is 1 and
    // selects constant one.
    EXPECT_EQ(mapping(0x01000000),
              (vk::ComponentMapping{vk::ComponentSwizzle::eZero, vk::ComponentSwizzle::eZero,
                                    vk::ComponentSwizzle::eZero, vk::ComponentSwizzle::eOne}));
    ZyrnTest::StderrCapture capture;
    // 2 falls between the constants 0 and 1 and the channels from 4 up, so it selects nothing: the
    // call logs and yields zero.
    EXPECT_EQ(LiverpoolToVK::ComponentSwizzle(AmdGpu::CompSwizzle(2)), vk::ComponentSwizzle::eZero);
    EXPECT_TRUE(Contains(capture.Text(), "Unreachable code!"));
}

TEST(SampleCounts, RawAndSupported) {
    using Bits = vk::SampleCountFlagBits;
    EXPECT_EQ(LiverpoolToVK::RawNumSamples(16), Bits::e16);
    // Eight samples are not on offer, so the count drops to 4, the highest supported one below the
    // request.
    EXPECT_EQ(LiverpoolToVK::NumSamples(8, Bits::e1 | Bits::e2 | Bits::e4), Bits::e4);
    // Even an empty mask must give a usable count, which is one sample.
    EXPECT_EQ(LiverpoolToVK::NumSamples(1, vk::SampleCountFlags{}), Bits::e1);
    EXPECT_EQ(LiverpoolToVK::NumSamples(16, Bits::e1), Bits::e1);
    EXPECT_EQ(LiverpoolToVK::NumSamples(4, Bits::e1 | Bits::e4), Bits::e4);
    ZyrnTest::StderrCapture capture;
    // 3 is not a power of two and has no Vulkan flag; the fallback is a single sample, with a
    // message.
    EXPECT_EQ(LiverpoolToVK::RawNumSamples(3), Bits::e1);
    EXPECT_TRUE(Contains(capture.Text(), "Unreachable code!"));
}

// A colour buffer of the given format with its clear words.
AmdGpu::ColorBuffer Target(DataFormat format, u32 number_type, u32 swap, u32 w0, u32 w1 = 0) {
    AmdGpu::ColorBuffer cb{};
    // Packs the register by hand: the format starts at bit 2, the number type at bit 8 and the
    // swap at bit 11. Format32, which is 4, with FloatType and swap 3 gives 0x10 | 0x700 | 0x1800
    // = 0x1F10. Nothing is masked, so a value too wide for its field would spill into the next
    // one.
    cb.info = (static_cast<u32>(format) << 2) | (number_type << 8) | (swap << 11);
    cb.clear_word0 = w0;
    cb.clear_word1 = w1;
    return cb;
}

// Raw codes for the number-type field that Target shifts to bit 8; they have to fit the three bits
// below the swap.
constexpr u32 UnormType = 0;
constexpr u32 SnormType = 1;
constexpr u32 UintType = 4;
constexpr u32 FloatType = 7;

std::array<float, 4> Floats(const vk::ClearColorValue& value) {
    return value.float32;
}
// Reads the same union as Floats but as bit patterns, which suits integer clears and compares
// float results bit for bit.
std::array<u32, 4> Words(const vk::ClearColorValue& value) {
    return value.uint32;
}

TEST(ClearColor, SwapSelectsComponents) {
    const auto clear = [](u32 swap) {
        return Floats(LiverpoolToVK::ColorBufferClearValue(
            Target(DataFormat::Format8_8_8_8, UnormType, swap, 0x000000FF)));
    };
    // The lowest byte, 0xFF, is the first component and decodes to 255 / 255 = 1. Swap 0 leaves it
    // in red, whereas swap 2 moves it to alpha.
    EXPECT_EQ(clear(0), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(clear(2), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    // One component: the alpha selector of swap 3 reads red.
    EXPECT_EQ(Floats(LiverpoolToVK::ColorBufferClearValue(
                  Target(DataFormat::Format8, UnormType, 3, 0x80))),
              (std::array<float, 4>{128.0f / 255.0f, 0.0f, 0.0f, 0.0f}));
}

// Two clear words have to serve formats of different widths. In the half-float case each word
// holds two components, low half first: 0xC0003C00 is 0x3C00 = 1.0 and 0xC000 = -2.0, and
// 0x38003400 is 0.25 followed by 0.5.
TEST(ClearColor, IntegerAndWideFormats) {
    // The low half of the word, 9, is red and the high half, 7, is green; the components the
    // format lacks read as 0.
    EXPECT_EQ(Words(LiverpoolToVK::ColorBufferClearValue(
                  Target(DataFormat::Format16_16, UintType, 0, 0x00070009))),
              (std::array<u32, 4>{9, 7, 0, 0}));
    // A 128-bit texel has more components than there are clear words, so the first word fills red,
    // green and blue and the second fills alpha.
    EXPECT_EQ(Words(LiverpoolToVK::ColorBufferClearValue(
                  Target(DataFormat::Format32_32_32_32, FloatType, 0, 0x3F000000, 0x3F800000))),
              (std::array<u32, 4>{0x3F000000, 0x3F000000, 0x3F000000, 0x3F800000}));
    // Half floats come out exact.
    EXPECT_EQ(Floats(LiverpoolToVK::ColorBufferClearValue(
                  Target(DataFormat::Format16_16_16_16, FloatType, 0, 0xC0003C00, 0x38003400))),
              (std::array<float, 4>{1.0f, -2.0f, 0.25f, 0.5f}));
}

TEST(ClearColor, UnsupportedCombinationsLogAndUseDefaults) {
    {
        ZyrnTest::StderrCapture capture;
        // The format is known but has no float form at eight bits, so the message names both the
        // number type and the format, and the colour is all zeros.
        EXPECT_EQ(Words(LiverpoolToVK::ColorBufferClearValue(
                      Target(DataFormat::Format8, FloatType, 0, 0xFF))),
                  (std::array<u32, 4>{0, 0, 0, 0}));
        EXPECT_TRUE(Contains(capture.Text(), "[Render.Vulkan] <Error>"));
        EXPECT_TRUE(Contains(capture.Text(), "Unsupported number type Float for format Format8"));
    }
    {
        ZyrnTest::StderrCapture capture;
        // Here the format itself cannot be a colour target, and the message gives its name.
        EXPECT_EQ(Words(LiverpoolToVK::ColorBufferClearValue(
                      Target(DataFormat::Format24_8, UintType, 0, 0xFF))),
                  (std::array<u32, 4>{0, 0, 0, 0}));
        EXPECT_TRUE(Contains(capture.Text(), "Unsupported color buffer format: Format24_8"));
    }
    ZyrnTest::StderrCapture capture;
    // 31 has no name, so the message shows the bare number. The fallback differs from the two
    // cases above in having an alpha of 1.0, compared here by its bits.
    EXPECT_EQ(Words(LiverpoolToVK::ColorBufferClearValue(Target(DataFormat(31), UnormType, 0, 0))),
              (std::array<u32, 4>{0, 0, 0, std::bit_cast<u32>(1.0f)}));
    EXPECT_TRUE(Contains(capture.Text(), "Unsupported color buffer format: 31"));
}

// Negative fields of the packed signed formats must stay negative.
TEST(ClearColor, SignedTenAndTwoBitFieldsAreSignExtended) {
    // 2_10_10_10: -1, -512, 511 in the 10-bit fields, -2 in the 2-bit field.
    const u32 w0 = 0x3FF | (0x200u << 10) | (0x1FFu << 20) | (0x2u << 30);
    // Divides each 10-bit field by 511, the largest positive value. Read without sign extension,
    // 0x3FF would be 1023 and come out near 2 instead of at -1 / 511.
    const auto c = Floats(LiverpoolToVK::ColorBufferClearValue(
        Target(DataFormat::Format2_10_10_10, SnormType, 0, w0)));
    EXPECT_FLOAT_EQ(c[0], -1.0f / 511.0f);
    // The most negative field lies slightly below -1, at about -1.00196, and is expected to come
    // through without being clamped.
    EXPECT_FLOAT_EQ(c[1], -512.0f / 511.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    // The 2-bit field holds -2 and its largest positive value is 1. The check only requires alpha
    // to be -1 or lower, which leaves open whether it is clamped.
    EXPECT_LT(c[3], -1.0f + 1e-6f);

    // 10_10_10_2 keeps its fields in reverse: the 2-bit field lands in alpha.
    const u32 w1 = 0x3 | (0x3FFu << 2) | (0x001u << 12) | (0x3FEu << 22);
    // From the lowest bit up, the word holds 3 in two bits, which is -1, then 0x3FF, 1 and 0x3FE.
    // Reversed, these give alpha -1, blue -1 / 511, green 1 / 511 and red -2 / 511.
    const auto d = Floats(LiverpoolToVK::ColorBufferClearValue(
        Target(DataFormat::Format10_10_10_2, SnormType, 0, w1)));
    EXPECT_FLOAT_EQ(d[0], -2.0f / 511.0f);
    EXPECT_FLOAT_EQ(d[1], 1.0f / 511.0f);
    EXPECT_FLOAT_EQ(d[2], -1.0f / 511.0f);
    EXPECT_FLOAT_EQ(d[3], -1.0f);
}

// Encodes a clear colour the way the Vulkan format stores it: packed formats
// list their components from the most significant bits down, others from the
// lowest byte up.
std::array<u32, 2> EncodeUnorm(vk::Format format, const std::array<float, 4>& rgba) {
    std::array<u32, 2> words{};
    const bool packed = vk::packed(format) != 0;
    // Packed formats start at the top: with 16 bits split 5, 6 and 5 the fields begin at bits 11,
    // 5 and 0. Formats with separate bytes start at 0, so four 8-bit channels land at 0, 8, 16 and
    // 24.
    u32 position = packed ? vk::blockSize(format) * 8 : 0;
    for (u8 i = 0; i < vk::componentCount(format); ++i) {
        const u32 bits = vk::componentBits(format, i);
        const std::string_view name = vk::componentName(format, i);
        // Looks the channel up by the component's name, not its index, so formats that list blue
        // or alpha first still take the right value.
        const u32 channel = std::string_view{"RGBA"}.find(name[0]);
        // Rounding undoes the division of the decoder: 17 of 31 is 0.548387, and times 31 it
        // returns to 17. The shift requires components narrower than 32 bits.
        const u32 code = static_cast<u32>(std::lround(rgba[channel] * ((1u << bits) - 1)));
        if (packed) {
            // Packed fields move down before the write and the others move up after it, so that
            // `position` is the lowest bit of the current field in both cases.
            position -= bits;
        }
        // The position picks the word and the bit within it: the third 16-bit channel is at 32, so
        // it goes to bit 0 of the second word. A field must not straddle two words.
        words[position / 32] |= code << (position % 32);
        if (!packed) {
            position += bits;
        }
    }
    return words;
}

// The clear words are the target's memory contents: decoding them and
// storing the colour in the format the target is created with gives them back.
TEST(ClearColor, DecodedColourStoresBackAsTheClearWords) {
    // Covers texels of 16, 32 and 64 bits, with both equal and unequal component widths.
    const DataFormat formats[] = {
        DataFormat::Format8_8,     DataFormat::Format16_16,       DataFormat::Format2_10_10_10,
        DataFormat::Format8_8_8_8, DataFormat::Format16_16_16_16, DataFormat::Format5_6_5,
        DataFormat::Format1_5_5_5, DataFormat::Format4_4_4_4, DataFormat::Format5_5_5_1,
    };
    std::mt19937 rng{77};
    for (const DataFormat format : formats) {
        // The format the target is created with, after normalisation.
        const vk::Format vk_format = VideoCore::HostSurfaceFormat(format, NumberFormat::Unorm);
        const u32 bits = AmdGpu::NumBitsPerBlock(format);
        for (int i = 0; i < 50; ++i) {
            // Two numbers are drawn in each round even if the second is dropped below, so the
            // sequence does not depend on the texel size.
            u32 w0 = static_cast<u32>(rng());
            u32 w1 = static_cast<u32>(rng());
            // The encoder fills only the texel's own bits, so stray higher ones could never match:
            // a 16-bit format keeps w0 & 0xFFFF. The test also avoids a shift by 32 or more, which
            // C++ leaves undefined.
            if (bits < 32) {
                w0 &= (1u << bits) - 1;
            }
            // The second word matters only for texels wider than 32 bits; for the rest the encoder
            // leaves it at zero.
            if (bits <= 32) {
                w1 = 0;
            }
            const auto colour =
                Floats(LiverpoolToVK::ColorBufferClearValue(Target(format, UnormType, 0, w0, w1)));
            const std::array<float, 4> rgba =
                AmdGpu::NumComponents(format) == 2
                    ? std::array<float, 4>{colour[0], colour[1], 0.0f, 0.0f}
                    : colour;
            // Demands equality in every bit. A float has 24 significant bits, enough for a 16-bit
            // code divided by 65535 to round back to itself.
            EXPECT_EQ(EncodeUnorm(vk_format, rgba), (std::array<u32, 2>{w0, w1}))
                << AmdGpu::NameOf(format) << std::hex << " " << w0;
        }
    }
}

} // namespace
