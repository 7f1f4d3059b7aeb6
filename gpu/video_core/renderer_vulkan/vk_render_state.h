// The dynamic-rendering scope and the dynamic pipeline state a scheduler
// keeps for its command buffer, so that draws into the same attachments share
// one scope and only changed state is emitted. Both belong to the
// scheduler's recording thread.
#pragma once

#include <array>
#include <cstring>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

// Compared byte for byte: producers zero-fill it before setting fields.
struct RenderState {
    // The fields fill 32 bytes without padding (8 + 4 + 16 + 4). Keep it so when adding one:
    // padding bytes would take part in the comparison of RenderState.
    struct ColorAttachment {
        vk::ImageView image_view;
        u32 image_layout; // vk::ImageLayout
        vk::ClearValue clear_value;
        u32 clear; // non-zero clears at the start of the scope, zero loads
    };

    // Entries at and beyond num_color_attachments are compared too, so a stale value in an unused
    // one makes two otherwise equal states differ.
    std::array<ColorAttachment, 8> color_attachments;
    vk::ImageView depth_stencil_view; // for both the depth and the stencil attachment
    u32 depth_stencil_layout;         // vk::ImageLayout
    float depth_clear_value;
    u32 stencil_clear_value;
    std::array<u8, 8> producer_data; // the producer's; only compared here
    bool has_depth;
    u8 depth_load_op; // vk::AttachmentLoadOp: 0 load, 1 clear
    bool has_stencil;
    u8 stencil_load_op;
    u16 width;
    u16 height;
    u16 layers;
    u16 num_color_attachments;

    // Works on raw bytes, which also covers the vk::ClearValue union, whose active member is not
    // recorded here. Equality is therefore bitwise: clear depths of 0.0 and -0.0 count as
    // different, and two NaNs with the same bits as equal.
    bool operator==(const RenderState& other) const {
        return std::memcmp(this, &other, sizeof(RenderState)) == 0;
    }
};

// The four values that one setStencilOp call takes together, so they share one dirty bit per face
// and are compared as a unit.
struct StencilOps {
    vk::StencilOp fail_op;
    vk::StencilOp pass_op;
    vk::StencilOp depth_fail_op;
    vk::CompareOp compare_op;

    bool operator==(const StencilOps&) const = default;
};

// Each field has its own dirty bit for the front and for the back face, so a changed reference
// does not emit the masks again.
struct StencilFace {
    StencilOps ops;
    u32 reference;
    u32 write_mask;
    u32 compare_mask;
};

// Values last set plus dirty bits; a commit emits the dirty values that can
// be applied and keeps the others dirty until they can.
struct DynamicState {
    // Entries are bit positions, not masks: DepthTestEnable is 2 and is held in `dirty` as 1 << 2.
    enum DirtyBit : u32 {
        Viewports,
        Scissors,
        DepthTestEnable,
        DepthWriteEnable,
        DepthCompareOp,
        DepthBoundsTestEnable,
        DepthBounds,
        DepthBiasEnable,
        DepthBias,
        StencilTestEnable,
        // The four front entries and the four back entries must stay in the same order, since
        // CommitStencilPair reaches a back bit by adding one fixed distance to its front bit.
        FrontStencilOps,
        FrontStencilReference,
        FrontStencilWriteMask,
        FrontStencilCompareMask,
        BackStencilOps,
        BackStencilReference,
        BackStencilWriteMask,
        BackStencilCompareMask,
        PrimitiveRestartEnable,
        RasterizerDiscardEnable,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        AttachmentFeedbackLoop,
        NumDirtyBits,
    };
    // With 26 entries this is (1 << 26) - 1 = 0x3FFFFFF. The shift is on a 32-bit value, so the
    // enum can hold at most 31 entries before this expression has to change.
    static constexpr u32 AllDirty = (1u << NumDirtyBits) - 1;
    static constexpr u32 MaxViewports = 16;
    static constexpr u32 MaxColorAttachments = 8;

    // CommitWith looks at these bits and never compares values, so whoever changes a field below
    // must also set its bit or the change is not emitted.
    u32 dirty;
    std::array<vk::Viewport, MaxViewports> viewports;
    // Must not exceed MaxViewports: the recorded call reads this many entries from a 16-entry
    // copy.
    u32 num_viewports;
    std::array<vk::Rect2D, MaxViewports> scissors;
    u32 num_scissors;
    bool depth_test_enable;
    bool depth_write_enable;
    vk::CompareOp depth_compare_op;
    bool depth_bounds_test_enable;
    float depth_bounds_min;
    float depth_bounds_max;
    bool depth_bias_enable;
    float depth_bias_constant;
    float depth_bias_clamp;
    float depth_bias_slope;
    bool stencil_test_enable;
    StencilFace front;
    StencilFace back;
    bool primitive_restart_enable;
    bool rasterizer_discard_enable;
    u32 cull_mode;  // vk::CullModeFlags
    u32 front_face; // vk::FrontFace
    std::array<float, 4> blend_constants;
    std::array<u32, MaxColorAttachments> color_write_masks; // vk::ColorComponentFlags
    float line_width;
    u8 attachment_feedback_loop; // image-aspect mask: 1 colour, 0 none

    // Applies the dirty state to `cmdbuf` at once (no call for a null handle).
    void Commit(const Instance& instance, const vk::CommandBuffer& cmdbuf);

    // As Commit, with the device capabilities given, handing each Vulkan call
    // to `record` as a callable over a vk::CommandBuffer that carries the
    // values of this moment.
    template <typename F>
    void CommitWith(bool depth_bounds, bool color_write_mask, bool feedback_loop, F&& record);

    // The entry point of the feedback-loop command; set when the device has it.
    static inline PFN_vkCmdSetAttachmentFeedbackLoopEnableEXT set_feedback_loop_enable = nullptr;

private:
    bool IsDirty(u32 bit) const {
        return (dirty >> bit) & 1;
    }
    // Reading a bit also consumes it, so the place of this call in an && chain decides whether the
    // bit outlives a commit. A condition to its left keeps the bit set when false; one to its
    // right lets the bit be cleared without a call.
    bool TakeDirty(u32 bit) {
        const bool was_dirty = IsDirty(bit);
        dirty &= ~(1u << bit);
        return was_dirty;
    }

    // One stencil row: one call for both faces when both are dirty and equal.
    template <typename F, typename Value, typename Make>
    void CommitStencilPair(u32 front_bit, Value value_of, Make make, F& record);
};

template <typename F, typename Value, typename Make>
void DynamicState::CommitStencilPair(u32 front_bit, Value value_of, Make make, F& record) {
    // The distance is 14 - 10 = 4, so FrontStencilWriteMask at 12 leads to BackStencilWriteMask at
    // 16.
    const u32 back_bit = front_bit + (BackStencilOps - FrontStencilOps);
    // Both bits are taken before any branch. Taking them inside the && below would skip the back
    // bit whenever the front one is clean.
    const bool front_dirty = TakeDirty(front_bit);
    const bool back_dirty = TakeDirty(back_bit);
    // When both are dirty but differ, for example references 1 and 2, the two calls below are made
    // instead. When one face is dirty only that face is emitted, even if the values now match.
    if (front_dirty && back_dirty && value_of(front) == value_of(back)) {
        record(make(vk::StencilFaceFlagBits::eFrontAndBack, value_of(front)));
        return;
    }
    if (front_dirty) {
        record(make(vk::StencilFaceFlagBits::eFront, value_of(front)));
    }
    if (back_dirty) {
        record(make(vk::StencilFaceFlagBits::eBack, value_of(back)));
    }
}

template <typename F>
void DynamicState::CommitWith(bool depth_bounds, bool color_write_mask, bool feedback_loop,
                              F&& record) {
    if (TakeDirty(Viewports)) {
        // Captures are copies, so a recorder may run the callable later, after these fields have
        // changed. The whole array is copied whatever the count: 16 viewports of 24 bytes are 384
        // bytes in the callable.
        record([count = num_viewports, values = viewports](vk::CommandBuffer cmdbuf) {
            cmdbuf.setViewportWithCount(count, values.data());
        });
    }
    if (TakeDirty(Scissors)) {
        record([count = num_scissors, values = scissors](vk::CommandBuffer cmdbuf) {
            cmdbuf.setScissorWithCount(count, values.data());
        });
    }
    if (TakeDirty(DepthTestEnable)) {
        record([enable = depth_test_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthTestEnable(enable);
        });
    }
    if (TakeDirty(DepthWriteEnable)) {
        record([enable = depth_write_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthWriteEnable(enable);
        });
    }
    // The enable is tested first, so a compare operation changed while the depth test is off stays
    // dirty and is emitted by the first commit that finds the test on.
    if (depth_test_enable && TakeDirty(DepthCompareOp)) {
        record([op = depth_compare_op](vk::CommandBuffer cmdbuf) { cmdbuf.setDepthCompareOp(op); });
    }
    // Here the bit is taken first: on a device without depth bounds it is cleared with no call, as
    // the command could not be used there.
    if (TakeDirty(DepthBoundsTestEnable) && depth_bounds) {
        record([enable = depth_bounds_test_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBoundsTestEnable(enable);
        });
    }
    // Combines both rules. With the test off the bit is kept for later; with the test on but the
    // feature absent it is cleared and nothing is recorded.
    if (depth_bounds_test_enable && TakeDirty(DepthBounds) && depth_bounds) {
        record([min = depth_bounds_min, max = depth_bounds_max](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBounds(min, max);
        });
    }
    if (TakeDirty(DepthBiasEnable)) {
        record([enable = depth_bias_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBiasEnable(enable);
        });
    }
    // As with the compare operation, the factors wait in their dirty bit until the bias is
    // enabled.
    if (depth_bias_enable && TakeDirty(DepthBias)) {
        record([constant = depth_bias_constant, clamp = depth_bias_clamp,
                slope = depth_bias_slope](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBias(constant, clamp, slope);
        });
    }
    if (TakeDirty(StencilTestEnable)) {
        record([enable = stencil_test_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setStencilTestEnable(enable);
        });
    }
    // With the stencil test off none of the eight face bits is touched, so changes gather and go
    // out together once the test is on.
    if (stencil_test_enable) {
        // Each of these four calls passes two functions: one picks the compared value out of a
        // face, the other builds the callable to record. The builder runs at once; only the inner
        // lambda it returns, holding its own copies, reaches `record`.
        CommitStencilPair(
            FrontStencilOps, [](const StencilFace& face) { return face.ops; },
            [](vk::StencilFaceFlagBits face_mask, StencilOps ops) {
                return [face_mask, ops](vk::CommandBuffer cmdbuf) {
                    cmdbuf.setStencilOp(face_mask, ops.fail_op, ops.pass_op, ops.depth_fail_op,
                                        ops.compare_op);
                };
            },
            record);
        CommitStencilPair(
            FrontStencilReference, [](const StencilFace& face) { return face.reference; },
            [](vk::StencilFaceFlagBits face_mask, u32 value) {
                return [face_mask, value](vk::CommandBuffer cmdbuf) {
                    cmdbuf.setStencilReference(face_mask, value);
                };
            },
            record);
        CommitStencilPair(
            FrontStencilWriteMask, [](const StencilFace& face) { return face.write_mask; },
            [](vk::StencilFaceFlagBits face_mask, u32 value) {
                return [face_mask, value](vk::CommandBuffer cmdbuf) {
                    cmdbuf.setStencilWriteMask(face_mask, value);
                };
            },
            record);
        CommitStencilPair(
            FrontStencilCompareMask, [](const StencilFace& face) { return face.compare_mask; },
            [](vk::StencilFaceFlagBits face_mask, u32 value) {
                return [face_mask, value](vk::CommandBuffer cmdbuf) {
                    cmdbuf.setStencilCompareMask(face_mask, value);
                };
            },
            record);
    }
    if (TakeDirty(PrimitiveRestartEnable)) {
        record([enable = primitive_restart_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setPrimitiveRestartEnable(enable);
        });
    }
    if (TakeDirty(RasterizerDiscardEnable)) {
        record([enable = rasterizer_discard_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setRasterizerDiscardEnable(enable);
        });
    }
    if (TakeDirty(CullMode)) {
        // The raw bits are captured and turned into the Vulkan flag type only when the call runs.
        record([mode = cull_mode](vk::CommandBuffer cmdbuf) {
            cmdbuf.setCullMode(vk::CullModeFlags{mode});
        });
    }
    if (TakeDirty(FrontFace)) {
        record([face = front_face](vk::CommandBuffer cmdbuf) {
            cmdbuf.setFrontFace(static_cast<vk::FrontFace>(face));
        });
    }
    if (TakeDirty(BlendConstants)) {
        record([constants = blend_constants](vk::CommandBuffer cmdbuf) {
            cmdbuf.setBlendConstants(constants.data());
        });
    }
    // The bit is cleared even where the device cannot set write masks dynamically, so it is not
    // tried again at the next commit.
    if (TakeDirty(ColorWriteMasks) && color_write_mask) {
        record([masks = color_write_masks](vk::CommandBuffer cmdbuf) {
            // Sets the masks of all eight attachments from index 0, however many are bound. The
            // cast relies on VkColorComponentFlags being a 32-bit unsigned integer, like the
            // array's elements.
            VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdSetColorWriteMaskEXT(
                cmdbuf, 0, MaxColorAttachments,
                reinterpret_cast<const VkColorComponentFlags*>(masks.data()));
        });
    }
    if (TakeDirty(LineWidth)) {
        record([width = line_width](vk::CommandBuffer cmdbuf) { cmdbuf.setLineWidth(width); });
    }
    // The capability is tested first, so on a device without it the bit simply stays set and
    // `dirty` need not reach zero after a commit.
    if (feedback_loop && TakeDirty(AttachmentFeedbackLoop)) {
        record([aspect = attachment_feedback_loop](vk::CommandBuffer cmdbuf) {
            // The pointer is static and so not captured: it is read when the callable runs and
            // must be set by then.
            set_feedback_loop_enable(cmdbuf, aspect);
        });
    }
}

} // namespace Vulkan
