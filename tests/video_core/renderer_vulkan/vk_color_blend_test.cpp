/*
 * Checks how Vulkan::TranslateColorBlend turns guest blend, logic-op and write-mask words into
 * Vulkan attachment state, without creating a device or drawing. A test describes its attachments
 * as Target values, KeyWith packs them into a pipeline key, and Translate runs the translation
 * while collecting what it prints to stderr. The assertions then read the returned setup, the log,
 * or both. Much of the coverage is for MIN and MAX, where Vulkan ignores the blend factors: such a
 * blend is kept, rewritten as ADD, completed by a second squaring state, or reported with a
 * warning.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_color_blend.h"

namespace {

using Vulkan::ColorBlendSetup;
using Vulkan::GraphicsPipelineKey;
using vk::BlendFactor;
using vk::BlendOp;

// Guest codes.
constexpr u32 Zero = 0, One = 1, SrcColor = 2, SrcAlpha = 4, OneMinusSrcAlpha = 5,
              DstAlpha = 6, DstColor = 8;
constexpr u32 Add = 0, Min = 2, Max = 3;
constexpr u32 Unorm = 0, Float = 7, Srgb = 9;
constexpr u32 EnableBit = 1u << 30;
constexpr u32 SeparateAlphaBit = 1u << 29;

// Packs the colour half of a control word: source factor from bit 0, function from bit 5,
// destination factor from bit 8, plus the enable bit. Blend(SrcColor, Min, DstColor) is 2 | 2 << 5
// | 8 << 8 = 0x842, or 0x40000842 with the enable bit. Without AlphaPart the tests expect the
// alpha channel to follow these same codes.
constexpr u32 Blend(u32 src, u32 func, u32 dst) {
    return EnableBit | src | (func << 5) | (dst << 8);
}
// Meant to be ORed onto Blend(): its fields start at bits 16, 21 and 24, so the two halves don't
// overlap. AlphaPart(One, Add, Zero) is 0x20010000.
constexpr u32 AlphaPart(u32 src, u32 func, u32 dst) {
    return SeparateAlphaBit | (src << 16) | (func << 21) | (dst << 24);
}

// Filled positionally by the tests, so the field order matters. The defaults describe a UNORM
// target with all four channels written by both the mask and the shader.
struct Target {
    u32 control;
    u32 number_format = Unorm;
    u32 write_mask = 0xF;
    bool shader_writes_alpha = true;
};

// Attachments are numbered in list order, and j indexes the key's arrays directly, so the list
// must not be longer than they are. The default rop3 of 0xCC is the plain copy, which leaves the
// logic op off.
GraphicsPipelineKey KeyWith(std::initializer_list<Target> targets, u32 rop3 = 0xCC) {
    GraphicsPipelineKey key{};
    u32 j = 0;
    for (const Target& target : targets) {
        // 8-bit RGBA colour buffer: data format 10 in bits 0-5.
        const u32 bits = 10 | (target.number_format << 6);
        // The format word is split low byte first. Float gives 10 | 7 << 6 = 0x1CA, stored as 0xCA
        // then 0x01.
        key.color_buffers[j][0] = static_cast<u8>(bits);
        key.color_buffers[j][1] = static_cast<u8>(bits >> 8);
        key.blend_controls[j] = target.control;
        key.write_masks[j] = target.write_mask;
        // Each attachment owns four bits of the shader mask, alpha being the highest of them. Two
        // targets where only the second lacks alpha give 0x0F | 0x70 = 0x7F.
        key.cb_shader_mask |= (target.shader_writes_alpha ? 0xFu : 0x7u) << (4 * j);
        ++j;
    }
    key.num_color_attachments = j;
    key.rop3 = rop3;
    return key;
}

struct Translated {
    ColorBlendSetup setup;
    std::string log;
};

Translated Translate(const GraphicsPipelineKey& key, bool logic_op_feature = true,
                     bool dynamic_write_mask = false) {
    // Has to be constructed before the call below, or the warnings would be printed before the
    // capture begins.
    ZyrnTest::StderrCapture capture;
    ColorBlendSetup setup = Vulkan::TranslateColorBlend(key, logic_op_feature, dynamic_write_mask);
    return {setup, capture.Text()};
}

// Only the prefix shared by the warnings, so a match doesn't depend on the attachment number or
// the codes that follow it.
constexpr const char* WarningStart = "Scaled MIN/MAX blend on attachment";

struct MinMaxCase {
    const char* name;
    Target target;
    // Expected colour and alpha (src, op, dst) after translation.
    BlendFactor color_src;
    BlendOp color_op;
    BlendFactor color_dst;
    BlendFactor alpha_src;
    BlendOp alpha_op;
    BlendFactor alpha_dst;
    bool warns;
    // The squaring state's destination factors (ONE: left alone).
    BlendFactor square_color;
    // For the alpha channel a colour factor is the alpha value itself, so SrcColor/DstColor
    // squares alpha as well and expects eDstAlpha here.
    BlendFactor square_alpha;
};

// Squaring works because min(s*s, d*d) equals min(s, d) squared when neither value is negative:
// 0.5 and 0.25 give 0.0625 both ways. Float targets can hold negatives, where -0.5 and 0.25 give
// 0.0625 against 0.25, so that row warns. Colour scaled by alpha can't be recovered from max(s, d)
// either, while alpha scaled by alpha is again a square. Factors of zero and one on UNORM reduce
// to a constant or to one operand, hence the ADD rows.
TEST(ColorBlendTranslation, MinMaxRulesTable) {
    const MinMaxCase cases[] = {
        {"min one/one on float stays", {Blend(One, Min, One), Float},
         BlendFactor::eOne, BlendOp::eMin, BlendFactor::eOne, BlendFactor::eOne, BlendOp::eMin,
         BlendFactor::eOne, false, BlendFactor::eOne, BlendFactor::eOne},
        {"min src/dst colour on unorm squares both", {Blend(SrcColor, Min, DstColor)},
         BlendFactor::eSrcColor, BlendOp::eMin, BlendFactor::eDstColor, BlendFactor::eSrcColor,
         BlendOp::eMin, BlendFactor::eDstColor, false, BlendFactor::eDstColor,
         BlendFactor::eDstAlpha},
        {"min src/dst colour on srgb squares both", {Blend(SrcColor, Min, DstColor), Srgb},
         BlendFactor::eSrcColor, BlendOp::eMin, BlendFactor::eDstColor, BlendFactor::eSrcColor,
         BlendOp::eMin, BlendFactor::eDstColor, false, BlendFactor::eDstColor,
         BlendFactor::eDstAlpha},
        {"min src/dst colour on float warns", {Blend(SrcColor, Min, DstColor), Float},
         BlendFactor::eSrcColor, BlendOp::eMin, BlendFactor::eDstColor, BlendFactor::eSrcColor,
         BlendOp::eMin, BlendFactor::eDstColor, true, BlendFactor::eOne, BlendFactor::eOne},
        {"max zero/one becomes add zero/one", {Blend(Zero, Max, One)},
         BlendFactor::eZero, BlendOp::eAdd, BlendFactor::eOne, BlendFactor::eZero, BlendOp::eAdd,
         BlendFactor::eOne, false, BlendFactor::eOne, BlendFactor::eOne},
        {"min one/zero becomes add zero/zero", {Blend(One, Min, Zero)},
         BlendFactor::eZero, BlendOp::eAdd, BlendFactor::eZero, BlendFactor::eZero, BlendOp::eAdd,
         BlendFactor::eZero, false, BlendFactor::eOne, BlendFactor::eOne},
        {"max src/dst alpha: colour warns, alpha squares", {Blend(SrcAlpha, Max, DstAlpha)},
         BlendFactor::eSrcAlpha, BlendOp::eMax, BlendFactor::eDstAlpha, BlendFactor::eSrcAlpha,
         BlendOp::eMax, BlendFactor::eDstAlpha, true, BlendFactor::eOne, BlendFactor::eDstAlpha},
        {"max src/dst alpha writing only alpha: no warning",
         {Blend(SrcAlpha, Max, DstAlpha), Unorm, 0x8}, BlendFactor::eSrcAlpha, BlendOp::eMax,
         BlendFactor::eDstAlpha, BlendFactor::eSrcAlpha, BlendOp::eMax, BlendFactor::eDstAlpha,
         false, BlendFactor::eOne, BlendFactor::eDstAlpha},
        {"unrepresentable with nothing written logs nothing",
         {Blend(SrcColor, Min, DstColor), Float, 0}, BlendFactor::eSrcColor, BlendOp::eMin,
         BlendFactor::eDstColor, BlendFactor::eSrcColor, BlendOp::eMin, BlendFactor::eDstColor,
         false, BlendFactor::eOne, BlendFactor::eOne},
        {"blending off: nothing checked or squared",
         {Blend(SrcColor, Min, DstColor) & ~EnableBit, Float}, BlendFactor::eSrcColor,
         BlendOp::eMin, BlendFactor::eDstColor, BlendFactor::eSrcColor, BlendOp::eMin,
         BlendFactor::eDstColor, false, BlendFactor::eOne, BlendFactor::eOne},
        {"separate alpha keeps its own function",
         {Blend(SrcColor, Min, DstColor) | AlphaPart(One, Add, Zero)}, BlendFactor::eSrcColor,
         BlendOp::eMin, BlendFactor::eDstColor, BlendFactor::eOne, BlendOp::eAdd,
         BlendFactor::eZero, false, BlendFactor::eDstColor, BlendFactor::eOne},
    };
    for (const MinMaxCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [setup, log] = Translate(KeyWith({c.target}));
        const vk::PipelineColorBlendAttachmentState& state = setup.attachments[0];
        // In the rows that stay MIN or MAX, the factor checks pin that the guest's factors are
        // carried over unchanged, although Vulkan doesn't use them there.
        EXPECT_EQ(state.srcColorBlendFactor, c.color_src);
        EXPECT_EQ(state.colorBlendOp, c.color_op);
        EXPECT_EQ(state.dstColorBlendFactor, c.color_dst);
        EXPECT_EQ(state.srcAlphaBlendFactor, c.alpha_src);
        EXPECT_EQ(state.alphaBlendOp, c.alpha_op);
        EXPECT_EQ(state.dstAlphaBlendFactor, c.alpha_dst);
        EXPECT_EQ(log.find(WarningStart) != std::string::npos, c.warns) << log;
        EXPECT_EQ(setup.squaring[0].dstColorBlendFactor, c.square_color);
        EXPECT_EQ(setup.squaring[0].dstAlphaBlendFactor, c.square_alpha);
        // One channel group that needs squaring is enough to set the flag, as in the row where
        // only alpha squares.
        EXPECT_EQ(setup.needs_squaring, c.square_color != BlendFactor::eOne ||
                                            c.square_alpha != BlendFactor::eOne);
    }
}

TEST(ColorBlendTranslation, WarningNamesTheBlendAfterRewriting) {
    // A plain ADD blend comes first so that the reported attachment number is 1, not a zero that
    // could be a default. The triples are guest codes in source/function/destination order, and
    // alpha repeats the colour codes because no separate alpha was set.
    const auto float_min = Translate(KeyWith({{Blend(One, Add, One)}, {Blend(SrcColor, Min, DstColor), Float}}));
    EXPECT_NE(float_min.log.find("Scaled MIN/MAX blend on attachment 1 has no Vulkan equivalent "
                                 "(format 7, color 2/2/8, alpha 2/2/8)"),
              std::string::npos)
        << float_min.log;
    // Every pipeline built with it warns again.
    const auto again = Translate(KeyWith({{Blend(One, Add, One)}, {Blend(SrcColor, Min, DstColor), Float}}));
    EXPECT_NE(again.log.find(WarningStart), std::string::npos);
}

// With one attachment to square, the second state still covers the other one, which must keep its
// contents: 0 * s + 1 * d = d. Attachment 0 already gets s * s from an ordinary ADD, so it needs
// no second step.
TEST(ColorBlendTranslation, SquaringStateLeavesOtherAttachmentsAlone) {
    const auto [setup, log] =
        Translate(KeyWith({{Blend(SrcColor, Add, Zero)}, {Blend(SrcColor, Max, DstColor)}}));
    // Fatal, since the per-attachment checks below mean nothing unless squaring was requested.
    ASSERT_TRUE(setup.needs_squaring);
    for (u32 j = 0; j < setup.num_attachments; ++j) {
        const auto& squaring = setup.squaring[j];
        EXPECT_TRUE(squaring.blendEnable);
        EXPECT_EQ(squaring.srcColorBlendFactor, BlendFactor::eZero);
        EXPECT_EQ(squaring.colorBlendOp, BlendOp::eAdd);
    }
    EXPECT_EQ(setup.squaring[0].dstColorBlendFactor, BlendFactor::eOne);
    EXPECT_EQ(setup.squaring[0].dstAlphaBlendFactor, BlendFactor::eOne);
    // Here the result is 0 * s + d * d, which squares the MAX left in the attachment.
    EXPECT_EQ(setup.squaring[1].dstColorBlendFactor, BlendFactor::eDstColor);
    EXPECT_EQ(setup.squaring[1].dstAlphaBlendFactor, BlendFactor::eDstAlpha);
}

// When the shader exports no alpha, the colour factors are expected to treat it as 1: SrcAlpha
// becomes ONE and OneMinusSrcAlpha becomes 1 - 1, ZERO. The alpha channel's own factors stay as
// the guest set them.
TEST(ColorBlendTranslation, MissingShaderAlphaTurnsSourceAlphaColourFactorsIntoOneAndZero) {
    const u32 control = Blend(SrcAlpha, Add, OneMinusSrcAlpha);
    const auto without = Translate(KeyWith({{control, Unorm, 0xF, false}}));
    EXPECT_EQ(without.setup.attachments[0].srcColorBlendFactor, BlendFactor::eOne);
    EXPECT_EQ(without.setup.attachments[0].dstColorBlendFactor, BlendFactor::eZero);
    EXPECT_EQ(without.setup.attachments[0].srcAlphaBlendFactor, BlendFactor::eSrcAlpha);
    EXPECT_EQ(without.setup.attachments[0].dstAlphaBlendFactor, BlendFactor::eOneMinusSrcAlpha);
    const auto with = Translate(KeyWith({{control, Unorm, 0xF, true}}));
    EXPECT_EQ(with.setup.attachments[0].srcColorBlendFactor, BlendFactor::eSrcAlpha);
    EXPECT_EQ(with.setup.attachments[0].dstColorBlendFactor, BlendFactor::eOneMinusSrcAlpha);
}

TEST(ColorBlendTranslation, LogicOpAndWriteMasks) {
    const Target target{Blend(One, Add, Zero), Unorm, 0x5};
    const auto copy = Translate(KeyWith({target}, 0xCC), true);
    EXPECT_FALSE(copy.setup.logic_op_enable);
    // 0x88 is source AND destination in the usual rop3 patterns: 0xCC & 0xAA = 0x88.
    const auto and_op = Translate(KeyWith({target}, 0x88), true);
    EXPECT_TRUE(and_op.setup.logic_op_enable);
    EXPECT_EQ(and_op.setup.logic_op, vk::LogicOp::eAnd);
    // The same key without the device feature must leave the logic op disabled.
    EXPECT_FALSE(Translate(KeyWith({target}, 0x88), false).setup.logic_op_enable);

    using C = vk::ColorComponentFlagBits;
    // Mask 0x5 has bits 0 and 2 set, which are red and blue.
    EXPECT_EQ(copy.setup.attachments[0].colorWriteMask, C::eR | C::eB);
    // With a dynamic write mask the pipeline state enables all channels, and the guest's 0x5 must
    // not be baked into it.
    const auto dynamic = Translate(KeyWith({target}), true, true);
    EXPECT_EQ(dynamic.setup.attachments[0].colorWriteMask, C::eR | C::eG | C::eB | C::eA);
}

} // namespace
