/*
 * Turns the guest blend registers in a pipeline key into Vulkan blend state for each colour
 * attachment. TranslateColorBlend unpacks a control word into a colour and an alpha Channel, lets
 * ApplyMinMaxRule rewrite or flag them while they are still guest codes, and only then converts
 * them with Factor and Op. The flags lead either to a warning or to a second set of states that
 * squares the result. Nothing is kept between calls; the whole outcome is the returned
 * ColorBlendSetup.
 */
#include "video_core/renderer_vulkan/vk_color_blend.h"

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"

namespace Vulkan {

namespace {

using BlendFactor = AmdGpu::BlendControl::BlendFactor;
using BlendFunc = AmdGpu::BlendControl::BlendFunc;

// These are guest register codes, the same numbers Factor and Op cast to AmdGpu enums, so a
// rewritten channel converts just like an untouched one.
constexpr u32 FactorZero = 0;
constexpr u32 FactorOne = 1;
constexpr u32 FactorSrcColor = 2;
constexpr u32 FactorSrcAlpha = 4;
constexpr u32 FactorDstAlpha = 6;
constexpr u32 FactorDstColor = 8;
constexpr u32 FuncAdd = 0;
constexpr u32 FuncMin = 2;
constexpr u32 FuncMax = 3;
constexpr u32 NumberUnorm = 0;
constexpr u32 NumberSrgb = 9;
constexpr u32 RopCopy = 0xCC;
constexpr u32 ColorChannelsMask = 0x7;
constexpr u32 AlphaChannelMask = 0x8;
constexpr u32 ShaderWritesAlphaBit = 0x8;

// One blend equation in guest codes. At most one of the two flags gets set, and in both cases src,
// func and dst stay as the guest gave them.
struct Channel {
    u32 src;
    u32 func;
    u32 dst;
    bool unrepresentable = false;
    bool squared = false;
};

// Rewrites a MIN/MAX channel to its Vulkan form, or marks it.
void ApplyMinMaxRule(Channel& channel, bool is_alpha, bool unorm_like) {
    if (channel.func != FuncMin && channel.func != FuncMax) {
        return;
    }
    const bool is_min = channel.func == FuncMin;
    // Factors of one scale nothing, so Vulkan's MIN/MAX already gives the guest's result in any
    // format.
    if (channel.src == FactorOne && channel.dst == FactorOne) {
        return;
    }
    // The rewrites below need operands that are never negative. With -0.5 and 0.25, MIN then
    // squaring gives 0.25, while the guest's min(0.25, 0.0625) is 0.0625.
    if (!unorm_like) {
        channel.unrepresentable = true;
        return;
    }
    // A zero source leaves MAX(0, d*f) = d*f, which ADD yields with dst kept, and MIN(0, d*f) = 0,
    // which needs dst zeroed too.
    if (channel.src == FactorZero) {
        channel.func = FuncAdd;
        if (is_min) {
            channel.dst = FactorZero;
        }
        return;
    }
    if (channel.dst == FactorZero) {
        channel.func = FuncAdd;
        if (is_min) {
            channel.src = FactorZero;
        }
        return;
    }
    // For values in 0 to 1, max(s*s, d*d) equals max(s, d) squared: s = 0.5 and d = 0.25 give 0.5,
    // then 0.25. In the alpha equation a colour factor means the alpha component, so both
    // spellings count there.
    const bool squared_pair =
        is_alpha ? (channel.src == FactorSrcColor || channel.src == FactorSrcAlpha) &&
                       (channel.dst == FactorDstAlpha || channel.dst == FactorDstColor)
                 : channel.src == FactorSrcColor && channel.dst == FactorDstColor;
    if (squared_pair) {
        channel.squared = true;
    } else {
        channel.unrepresentable = true;
    }
}

vk::ColorComponentFlags WriteMask(u32 mask) {
    return vk::ColorComponentFlags{mask & 0xF};
}

vk::BlendFactor Factor(u32 code) {
    return LiverpoolToVK::BlendFactor(static_cast<BlendFactor>(code));
}

vk::BlendOp Op(u32 code) {
    return LiverpoolToVK::BlendOp(static_cast<BlendFunc>(code));
}

// Without an alpha output the source alpha reads 1.
vk::BlendFactor FixSourceAlpha(vk::BlendFactor factor) {
    switch (factor) {
    case vk::BlendFactor::eSrcAlpha:
        return vk::BlendFactor::eOne;
    case vk::BlendFactor::eOneMinusSrcAlpha:
        return vk::BlendFactor::eZero;
    default:
        return factor;
    }
}

} // namespace

u32 ColorBufferDataFormat(const std::array<u8, 8>& entry) {
    return entry[0] & 0x3F;
}

// The field straddles two bytes: its low two bits top entry[0], its high two start entry[1]. Bytes
// 0x4A, 0x02 form 0x024A, giving number format 9 and data format 10.
u32 ColorBufferNumberFormat(const std::array<u8, 8>& entry) {
    return ((entry[0] | (u32{entry[1]} << 8)) >> 6) & 0xF;
}

ColorBlendSetup TranslateColorBlend(const GraphicsPipelineKey& key, bool logic_op_feature,
                                    bool dynamic_write_mask) {
    ColorBlendSetup setup;
    // The count indexes fixed arrays of NumColorAttachments entries here and in the key.
    ASSERT(key.num_color_attachments <= NumColorAttachments);
    setup.num_attachments = key.num_color_attachments;
    for (u32 j = 0; j < setup.num_attachments; ++j) {
        const u32 control = key.blend_controls[j];
        const u32 write_mask = key.write_masks[j] & 0xF;
        const u32 number_format = ColorBufferNumberFormat(key.color_buffers[j]);
        const bool enabled = Bits(control, 30, 1) != 0;
        const bool unorm_like = number_format == NumberUnorm || number_format == NumberSrgb;

        Channel color{Bits(control, 0, 5), Bits(control, 5, 3), Bits(control, 8, 5)};
        // Without separate alpha, the copy is taken before the colour rewrite, because the two
        // rules differ: source alpha with destination alpha under MAX is unrepresentable for
        // colour but squarable for alpha.
        Channel alpha = Bits(control, 29, 1) != 0
                            ? Channel{Bits(control, 16, 5), Bits(control, 21, 3), Bits(control, 24, 5)}
                            : color;
        ApplyMinMaxRule(color, false, unorm_like);
        ApplyMinMaxRule(alpha, true, unorm_like);

        const bool writes_color = (write_mask & ColorChannelsMask) != 0;
        const bool writes_alpha = (write_mask & AlphaChannelMask) != 0;
        // A flagged channel matters only if blending is on and the channel is written; otherwise
        // its result is never seen.
        if (enabled && ((color.unrepresentable && writes_color) ||
                        (alpha.unrepresentable && writes_alpha))) {
            LOG_WARNING(Render_Vulkan,
                        "Scaled MIN/MAX blend on attachment {} has no Vulkan equivalent (format "
                        "{}, color {}/{}/{}, alpha {}/{}/{})",
                        j, number_format, color.src, color.func, color.dst, alpha.src, alpha.func,
                        alpha.dst);
        }
        const bool square_color = enabled && color.squared && writes_color;
        const bool square_alpha = enabled && alpha.squared && writes_alpha;
        setup.needs_squaring |= square_color || square_alpha;

        // The squaring pass gets the same mask, so with a dynamic write mask both pipelines rely
        // on the command buffer to set it.
        const vk::ColorComponentFlags mask =
            dynamic_write_mask ? WriteMask(0xF) : WriteMask(write_mask);
        vk::PipelineColorBlendAttachmentState& state = setup.attachments[j];
        state.blendEnable = enabled;
        state.srcColorBlendFactor = Factor(color.src);
        state.dstColorBlendFactor = Factor(color.dst);
        state.colorBlendOp = Op(color.func);
        state.srcAlphaBlendFactor = Factor(alpha.src);
        state.dstAlphaBlendFactor = Factor(alpha.dst);
        state.alphaBlendOp = Op(alpha.func);
        state.colorWriteMask = mask;
        // The shader mask holds four bits per attachment: for j = 2, a mask of 0x700 yields 7, so
        // alpha is not exported and the colour factors must not read it.
        if ((Bits(key.cb_shader_mask, 4 * j, 4) & ShaderWritesAlphaBit) == 0) {
            state.srcColorBlendFactor = FixSourceAlpha(state.srcColorBlendFactor);
            state.dstColorBlendFactor = FixSourceAlpha(state.dstColorBlendFactor);
        }
        vk::PipelineColorBlendAttachmentState& squaring = setup.squaring[j];
        squaring.blendEnable = true;
        squaring.srcColorBlendFactor = vk::BlendFactor::eZero;
        // With a zero source factor the shader's output drops out, leaving d*d on a squared
        // channel and d*1 elsewhere.
        squaring.dstColorBlendFactor =
            square_color ? vk::BlendFactor::eDstColor : vk::BlendFactor::eOne;
        squaring.colorBlendOp = vk::BlendOp::eAdd;
        squaring.srcAlphaBlendFactor = vk::BlendFactor::eZero;
        squaring.dstAlphaBlendFactor =
            square_alpha ? vk::BlendFactor::eDstAlpha : vk::BlendFactor::eOne;
        squaring.alphaBlendOp = vk::BlendOp::eAdd;
        squaring.colorWriteMask = mask;
    }
    // Without the device feature the guest's raster operation is dropped and logic_op keeps its
    // eCopy default.
    setup.logic_op_enable = key.rop3 != RopCopy && logic_op_feature;
    if (setup.logic_op_enable) {
        setup.logic_op =
            LiverpoolToVK::LogicOp(static_cast<AmdGpu::ColorControl::LogicOp>(key.rop3));
    }
    return setup;
}

} // namespace Vulkan
