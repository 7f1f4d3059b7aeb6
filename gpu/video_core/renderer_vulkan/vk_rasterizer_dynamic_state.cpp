// Dynamic state of a draw: the fixed-function state derived from the guest
// registers, stored into the scheduler's dynamic state only where it
// changed, and recorded piece by piece.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace {

// Upper cap on the full-size viewport, applied together with the device's own limits.
constexpr u32 MaxViewportSize = 16384;
// The guest gives the slope factor in sixteenths: a register value of 16.0 becomes a Vulkan slope
// factor of 1.0.
constexpr float SlopeScaleUnit = 0.0625f;
// Line width is counted in eighths of a pixel: a register value of 8 gives a width of 1.0.
constexpr float LineWidthUnit = 0.125f;

// PA_CL_CLIP_CNTL, PA_SU_SC_MODE_CNTL, PA_SC_MODE_CNTL_0, DB_RENDER_CONTROL bits.
constexpr u32 ClipDisable = 16;
// When set, clip-space z runs from 0 to 1; when clear, from -1 to 1. This decides how minDepth is
// derived from the z scale and offset.
constexpr u32 DxClipSpaceDef = 19;
constexpr u32 DxRasterizationKill = 22;
constexpr u32 CullFront = 0;
constexpr u32 CullBack = 1;
constexpr u32 FaceBit = 2;
constexpr u32 PolyOffsetFrontEnable = 11;
constexpr u32 PolyOffsetBackEnable = 12;
constexpr u32 PolyOffsetParaEnable = 13;
constexpr u32 VtxWindowOffsetEnable = 16;
constexpr u32 VportScissorEnable = 1;
constexpr u32 WindowOffsetDisable = 31;
constexpr u32 DepthClearEnable = 0;
constexpr u32 StencilClearEnable = 1;

constexpr u32 GuestPatchList = 9;
constexpr u32 GuestRectList = 17;
constexpr u32 GuestQuadList = 19;

// The all-ones 16-bit and 32-bit indices, the restart values Vulkan fixes for those index types.
constexpr u32 RestartIndex16 = 0xFFFF;
constexpr u32 RestartIndex32 = 0xFFFFFFFF;

// The change rule: a piece is stored and marked dirty only when it differs.
// Floats compare ordered, so a NaN always counts as changed.
template <typename T>
void Store(DynamicState& state, T& piece, const T& value, u32 bit) {
    // `bit` is a bit position, not a mask. Bits are added here and not cleared, so several pieces
    // may share one bit, as the three depth bias values do, and a change in one of them marks the
    // group.
    if (!(piece == value)) {
        piece = value;
        state.dirty |= 1u << bit;
    }
}

// The change rule for a list, element by element as the list is built, so
// that an unchanged list costs no copy: the stored list is only written
// where it differs.
template <typename T, std::size_t N>
class ListStore {
public:
    // Holds references into the stored state, so it must not outlive it. Use a fresh object for
    // each rebuild of a list, push the values in order, then call Finish once; without Finish the
    // stored count and the dirty bit stay as they were although elements may have been
    // overwritten.
    ListStore(std::array<T, N>& stored_, u32& stored_count_)
        : stored{stored_}, stored_count{stored_count_} {}

    void Push(const T& value) {
        // The count test comes first because elements at or past the stored count are left over
        // from an earlier, longer list and mean nothing. With two stored elements, a third push is
        // written and counts as a change even if the old slot happens to match. There is no bound
        // check: the caller must push at most N values.
        if (count >= stored_count || !(stored[count] == value)) {
            stored[count] = value;
            changed = true;
        }
        ++count;
    }
    bool Empty() const {
        return count == 0;
    }
    void Finish(DynamicState& state, u32 bit) {
        // The count comparison catches a list that only got shorter: three stored and two equal
        // pushes leave `changed` false, but 2 differs from 3, so the new count is stored and the
        // list marked.
        if (changed || count != stored_count) {
            stored_count = count;
            state.dirty |= 1u << bit;
        }
    }

private:
    std::array<T, N>& stored;
    u32& stored_count;
    u32 count = 0;
    bool changed = false;
};

// Reinterprets the register's bits as a float; it does not convert the integer value.
float RegFloat(const AmdGpu::Regs& regs, u32 reg) {
    return std::bit_cast<float>(regs.reg_array[reg]);
}

// The result is signed: a low half of 0xFFFF becomes -1, so offsets and screen corners may be
// negative.
s16 Low16(u32 value) {
    return static_cast<s16>(value & 0xFFFF);
}
s16 High16(u32 value) {
    return static_cast<s16>(value >> 16);
}
// The 15-bit X and Y of a window, generic or viewport scissor corner.
s16 ScissorX(u32 value) {
    // Fifteen bits give 0 to 32767, so the result is not negative. The bit above each coordinate
    // is left out; in the window's top-left register, bit 31 is the flag that turns the window
    // offset off.
    return static_cast<s16>(Bits(value, 0, 15));
}
s16 ScissorY(u32 value) {
    return static_cast<s16>(Bits(value, 16, 15));
}
// Sums in the hardware's signed 16-bit arithmetic.
s16 Add16(s32 a, s32 b) {
    // The cast wraps instead of saturating: 32767 + 1 becomes -32768.
    return static_cast<s16>(a + b);
}

// Edges in guest pixels, with right and bottom exclusive. The edges may be negative or crossed
// (right below left) until ViewportScissor turns them into an offset and an extent.
struct ScissorRect {
    s32 left;
    s32 top;
    s32 right;
    s32 bottom;
};

// Intersects the screen, window and generic scissors by taking the largest top-left and the
// smallest bottom-right corner. An empty intersection comes back as crossed edges, which
// ViewportScissor later turns into a zero extent.
ScissorRect BaseScissor(const AmdGpu::Regs& regs) {
    const auto& r = regs.reg_array;
    const u32 window_tl = r[Reg::PaScWindowScissorTl];
    const u32 window_br = r[Reg::PaScWindowScissorBr];
    const u32 generic_tl = r[Reg::PaScGenericScissorTl];
    const u32 generic_br = r[Reg::PaScGenericScissorBr];
    const u32 screen_tl = r[Reg::PaScScreenScissorTl];
    const u32 screen_br = r[Reg::PaScScreenScissorBr];
    // The disable flag sits in the window scissor's register, but it removes the offset from the
    // generic scissor as well.
    const u32 offset = Bit(window_tl, WindowOffsetDisable) ? 0 : r[Reg::PaScWindowOffset];
    const s32 wx = Low16(offset);
    const s32 wy = High16(offset);
    // The screen scissor has full signed 16-bit corners and is not moved by the window offset; the
    // other two are. With an x offset of 10, a screen left of 0, a window left of 100 and a
    // generic left of 50, the result is max(0, 110, 60) = 110.
    return {
        std::max({s32{Low16(screen_tl)}, s32{Add16(wx, ScissorX(window_tl))},
                  s32{Add16(wx, ScissorX(generic_tl))}}),
        std::max({s32{High16(screen_tl)}, s32{Add16(wy, ScissorY(window_tl))},
                  s32{Add16(wy, ScissorY(generic_tl))}}),
        std::min({s32{Low16(screen_br)}, s32{Add16(wx, ScissorX(window_br))},
                  s32{Add16(wx, ScissorX(generic_br))}}),
        std::min({s32{High16(screen_br)}, s32{Add16(wy, ScissorY(window_br))},
                  s32{Add16(wy, ScissorY(generic_br))}}),
    };
}

// std::round takes halves away from zero: 3 at a scale of 1.5 is 4.5 and becomes 5.
s32 RoundScaled(s32 value, float scale) {
    return static_cast<s32>(std::round(static_cast<float>(value) * scale));
}

vk::Rect2D ViewportScissor(const AmdGpu::Regs& regs, u32 n, const ScissorRect& base,
                           std::array<float, 2> scale) {
    // Without the viewport scissor enable bit, the base rectangle is used unchanged for this
    // viewport.
    ScissorRect rect = base;
    if (Bit(regs.reg_array[Reg::PaScModeCntl0], VportScissorEnable)) {
        // Each viewport has two consecutive registers, top-left then bottom-right: viewport 3
        // reads the registers at +6 and +7.
        const u32 tl = regs.reg_array[Reg::PaScVportScissor0Tl + 2 * n];
        const u32 br = regs.reg_array[Reg::PaScVportScissor0Tl + 2 * n + 1];
        rect.left = std::max<s32>(ScissorX(tl), base.left);
        rect.top = std::max<s32>(ScissorY(tl), base.top);
        rect.right = std::min<s32>(ScissorX(br), std::max(base.right, 0));
        rect.bottom = std::min<s32>(ScissorY(br), std::max(base.bottom, 0));
    }
    // Offsets below 0 are invalid in Vulkan; the extent counts from 0 then.
    const s32 left = std::max(rect.left, 0);
    const s32 top = std::max(rect.top, 0);
    // Measured from the clamped left edge: edges of -10 and 50 give offset 0 and width 50, not 60.
    // Crossed edges make this negative; the return statement handles that.
    const s32 width = std::max(rect.right, 0) - left;
    const s32 height = std::max(rect.bottom, 0) - top;
    s32 x0 = left;
    s32 y0 = top;
    s32 extent_x = width;
    s32 extent_y = height;
    // The far edge is scaled and rounded, not the width, so rectangles that touch before scaling
    // still touch afterwards. At a scale of 1.5, left 1 and width 2 give x0 = 2 and a right edge
    // of 4.5, rounded to 5, so the extent is 3; a neighbour starting at 3 also starts at 5.
    if (scale[0] != 1.0f || scale[1] != 1.0f) {
        x0 = RoundScaled(left, scale[0]);
        y0 = RoundScaled(top, scale[1]);
        extent_x = RoundScaled(width + left, scale[0]) - x0;
        extent_y = RoundScaled(height + top, scale[1]) - y0;
    }
    // Negative extents must become 0 before the cast, since as unsigned values they would turn
    // into huge sizes.
    return vk::Rect2D{
        {x0, y0},
        {static_cast<u32>(std::max(extent_x, 0)), static_cast<u32>(std::max(extent_y, 0))}};
}

// A face's stencil reference: the op value when an op replaces with it.
u32 StencilReference(u32 ops, u32 ref_mask, bool& uses_op_value) {
    // The guest has separate values for the stencil test (bits 0 to 7) and for the replace op
    // (bits 24 to 31), while Vulkan has one reference per face for both. The op value wins as soon
    // as one of the face's three ops replaces with it; `uses_op_value` tells the caller so that it
    // can detect a conflict.
    constexpr u32 ReplaceOp = static_cast<u32>(AmdGpu::StencilFunc::ReplaceOp);
    uses_op_value = Bits(ops, 0, 4) == ReplaceOp || Bits(ops, 4, 4) == ReplaceOp ||
                    Bits(ops, 8, 4) == ReplaceOp;
    return uses_op_value ? Bits(ref_mask, 24, 8) : Bits(ref_mask, 0, 8);
}

// Reads the three 4-bit ops from the low 12 bits, so the caller must shift the back face's ops
// down first. `func` must already be a bare compare function.
StencilOps FaceOps(u32 ops, u32 func) {
    return {LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(ops, 0, 4))),
            LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(ops, 4, 4))),
            LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(ops, 8, 4))),
            LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(func))};
}

// Patch lists are not counted here, because Vulkan has a separate restart feature for them;
// UpdatePrimitiveState tests those by guest type.
bool IsListTopology(vk::PrimitiveTopology topology) {
    using enum vk::PrimitiveTopology;
    return topology == ePointList || topology == eLineList || topology == eTriangleList ||
           topology == eLineListWithAdjacency || topology == eTriangleListWithAdjacency;
}

} // namespace

DynamicStateCaps DynamicStateCaps::From(const Instance& instance) {
    DynamicStateCaps caps;
    caps.depth_bounds = instance.GetFeatures().depthBounds;
    // The extension check goes first, so the feature flag counts only when the extension is there.
    caps.color_write_mask =
        instance.IsExtendedDynamicState3Supported() &&
        instance.GetExtendedDynamicState3Features().extendedDynamicState3ColorWriteMask;
    caps.feedback_loop = instance.IsAttachmentFeedbackLoopSupported();
    caps.depth_range_unrestricted = instance.IsDepthRangeUnrestrictedSupported();
    caps.vertex_input = instance.IsVertexInputDynamicStateSupported();
    const auto& restart = instance.GetPrimitiveTopologyListRestartFeatures();
    // Both restart features depend on the same extension, but a device may offer list restart
    // without patch list restart, so they are kept apart.
    const bool restart_extension = instance.IsPrimitiveTopologyListRestartSupported();
    caps.list_restart = restart_extension && restart.primitiveTopologyListRestart;
    caps.patch_list_restart = restart_extension && restart.primitiveTopologyPatchListRestart;
    const auto& limits = instance.GetProperties().limits;
    caps.max_viewport_width = limits.maxViewportDimensions[0];
    caps.max_viewport_height = limits.maxViewportDimensions[1];
    return caps;
}

// The five updates only compare and store; commands are produced by CommitWith, which therefore
// has to come after them. It hands its commands to the scheduler through the callback, with the
// capabilities telling it about the optional pieces. The method is const for the rasterizer, yet
// it changes the scheduler's state.
void VulkanRasterizer::UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed) const {
    const AmdGpu::Regs& regs = DrawRegs();
    DynamicState& state = scheduler.CurrentDynamicState();
    UpdateViewportScissorState(regs, state);
    UpdateDepthStencilState(regs, state);
    UpdatePrimitiveState(regs, indexed, state);
    UpdateRasterizationState(regs, state);
    UpdateColorBlendingState(regs, pipeline, state);
    state.CommitWith(dynamic_caps.depth_bounds, dynamic_caps.color_write_mask,
                     dynamic_caps.feedback_loop, [this](auto&& command) {
                         scheduler.Record(std::move(command));
                     });
}

void VulkanRasterizer::UpdateViewportScissorState(const AmdGpu::Regs& regs,
                                                  DynamicState& state) const {
    const auto& r = regs.reg_array;
    const ScissorRect base = BaseScissor(regs);
    if (Bit(r[Reg::PaSuScModeCntl], VtxWindowOffsetEnable) && r[Reg::PaScWindowOffset] != 0) {
        LOG_ERROR(Render_Vulkan,
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }
    const u32 vte = r[Reg::PaClVteCntl];
    const u32 clip = r[Reg::PaClClipCntl];
    // Rect lists and draws with clipping disabled ignore the x and y transform registers and get
    // the largest viewport the limits permit.
    const bool full_viewport = Bit(clip, ClipDisable) || r[Reg::VgtPrimitiveType] == GuestRectList;
    const auto [sx, sy] = raster_scale;
    const auto [ox, oy] = raster_offset;

    // Both lists are pushed to in pairs, so their counts stay equal, as Vulkan requires of
    // viewports and scissors.
    ListStore viewports{state.viewports, state.num_viewports};
    ListStore scissors{state.scissors, state.num_scissors};
    // Viewports with an x scale of zero are unset and leave no gap in the lists: if 0 and 2 are
    // set, the second entry is built from the registers of viewport 2.
    for (u32 n = 0; n < Reg::MaxViewports; ++n) {
        const u32 first = Reg::PaClVportXscale0 + Reg::ViewportRegs * n;
        if (RegFloat(regs, first) == 0.0f) {
            continue; // NaN counts as set
        }
        // Scale, offset pairs for x, y and z; a disabled scale is 1, a disabled offset 0.
        std::array<float, 6> values;
        for (u32 i = 0; i < 6; ++i) {
            values[i] = Bit(vte, i) ? RegFloat(regs, first + i) : (i % 2 == 0 ? 1.0f : 0.0f);
        }
        const auto [xs, xo, ys, yo, zs, zo] = values;
        vk::Viewport viewport;
        // Maps the near end of clip space: z = 0 lands on zo, z = -1 on zo - zs. With zs and zo
        // both 0.5, the range is 0.5 to 1 with the 0-to-1 convention and 0 to 1 with the other.
        viewport.minDepth = Bit(clip, DxClipSpaceDef) ? zo : zo - zs;
        viewport.maxDepth = zo + zs;
        // Vulkan accepts depth bounds outside 0 to 1 only with the unrestricted depth range
        // extension.
        if (!dynamic_caps.depth_range_unrestricted) {
            viewport.minDepth = std::max(viewport.minDepth, 0.0f);
            viewport.maxDepth = std::min(viewport.maxDepth, 1.0f);
        }
        if (full_viewport) {
            viewport.x = 0.0f;
            viewport.y = 0.0f;
            viewport.width =
                static_cast<float>(std::min(dynamic_caps.max_viewport_width, MaxViewportSize));
            viewport.height =
                static_cast<float>(std::min(dynamic_caps.max_viewport_height, MaxViewportSize));
        } else {
            // The guest transform is centre plus or minus scale, so the origin is xo - xs and the
            // size twice the scale. With xs = xo = 960 and sx = 2, x is 0 and the width 3840. A
            // negative y scale is kept: ys = -540 and yo = 540 give y = 1080 and height -1080,
            // which Vulkan takes as a vertical flip.
            viewport.x = (xo - xs) * sx + ox;
            viewport.y = (yo - ys) * sy + oy;
            viewport.width = sx * (2.0f * xs);
            viewport.height = sy * (2.0f * ys);
            // Vulkan takes no negative width: a negative x scale keeps its
            // screen span, from the other edge, but the image is not mirrored.
            if (viewport.width < 0.0f) {
                // x has to move before the width changes sign. With xs = -100 and xo = 100, x =
                // 200 and width = -200 become x = 0 and width = 200.
                viewport.x += viewport.width;
                viewport.width = -viewport.width;
            }
        }
        viewports.Push(viewport);
        scissors.Push(ViewportScissor(regs, n, base, raster_scale));
    }
    // Keeps the count at one or more when no viewport is set. The stand-by viewport spans -1 to 0
    // on both axes, outside the scissor's single pixel at the origin.
    if (viewports.Empty()) {
        viewports.Push(vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
        scissors.Push(vk::Rect2D{{0, 0}, {1, 1}});
    }
    viewports.Finish(state, DynamicState::Viewports);
    scissors.Finish(state, DynamicState::Scissors);
}

// Parameters of a disabled test are not stored: they keep their last values and set no dirty bits,
// so switching a test off and on again with the same settings records just the enable flag.
void VulkanRasterizer::UpdateDepthStencilState(const AmdGpu::Regs& regs,
                                               DynamicState& state) const {
    using DS = DynamicState;
    using namespace DepthControlBit;
    const auto& r = regs.reg_array;
    const DepthStencilUse use = DepthStencilUse::From(regs);
    const u32 control = r[Reg::DbDepthControl];
    const u32 render_control = r[Reg::DbRenderControl];

    const bool depth_test = use.depth_test && use.needed;
    Store(state, state.depth_test_enable, depth_test, DS::DepthTestEnable);
    // A draw that clears depth through the render control bit must not also write depth through
    // the normal path.
    const bool depth_write =
        use.depth_write_requested && use.needed && !Bit(render_control, DepthClearEnable);
    Store(state, state.depth_write_enable, depth_write, DS::DepthWriteEnable);
    if (depth_test) {
        const auto zfunc = static_cast<AmdGpu::CompareFunc>(Bits(control, ZFuncShift, 3));
        Store(state, state.depth_compare_op, LiverpoolToVK::CompareOp(zfunc), DS::DepthCompareOp);
    }
    Store(state, state.depth_bounds_test_enable, use.depth_bounds, DS::DepthBoundsTestEnable);
    if (use.depth_bounds) {
        // Minimum and maximum share one dirty bit, since Vulkan sets both with one command.
        Store(state, state.depth_bounds_min, RegFloat(regs, Reg::DbDepthBoundsMin),
              DS::DepthBounds);
        Store(state, state.depth_bounds_max, RegFloat(regs, Reg::DbDepthBoundsMax),
              DS::DepthBounds);
    }

    const u32 mode = r[Reg::PaSuScModeCntl];
    const bool bias_front = Bit(mode, PolyOffsetFrontEnable);
    const bool bias_back = Bit(mode, PolyOffsetBackEnable);
    const bool bias_para = Bit(mode, PolyOffsetParaEnable);
    const bool bias = bias_front || bias_back || bias_para;
    Store(state, state.depth_bias_enable, bias, DS::DepthBiasEnable);
    if (bias) {
        // The back registers serve unless the front ones are enabled.
        const bool front_registers = bias_front;
        // A draw with only the back or the para bit set therefore reads the back scale and offset.
        const u32 scale_reg =
            front_registers ? Reg::PaSuPolyOffsetFrontScale : Reg::PaSuPolyOffsetBackScale;
        const u32 offset_reg =
            front_registers ? Reg::PaSuPolyOffsetFrontOffset : Reg::PaSuPolyOffsetBackOffset;
        Store(state, state.depth_bias_constant, RegFloat(regs, offset_reg), DS::DepthBias);
        Store(state, state.depth_bias_clamp, RegFloat(regs, Reg::PaSuPolyOffsetClamp),
              DS::DepthBias);
        // Only the slope factor needs a change of unit; constant and clamp are passed on as the
        // registers hold them.
        Store(state, state.depth_bias_slope, RegFloat(regs, scale_reg) * SlopeScaleUnit,
              DS::DepthBias);
    }

    const bool stencil_test = use.stencil_matters && use.needed;
    Store(state, state.stencil_test_enable, stencil_test, DS::StencilTestEnable);
    // The face values below have no effect while the test is off, so the stored ones are left
    // alone.
    if (!stencil_test) {
        return;
    }
    // Without separate back-face state, the back face takes the front's masks, ops and compare
    // function. With it, the shift by 12 moves the back ops to where FaceOps and StencilReference
    // look for them.
    const bool backface = Bit(control, BackfaceEnable);
    const u32 ops = r[Reg::DbStencilControl];
    const u32 front_mask = r[Reg::DbStencilRefMask];
    const u32 back_mask = backface ? r[Reg::DbStencilRefMaskBf] : front_mask;
    const u32 back_ops = backface ? ops >> 12 : ops;
    const u32 front_func = Bits(control, StencilFuncShift, 3);
    const u32 back_func = backface ? Bits(control, StencilFuncBfShift, 3) : front_func;
    const bool clearing = Bit(render_control, StencilClearEnable);

    bool warn = false;
    const auto face = [&](u32 face_ops, u32 ref_mask, u32 func) {
        StencilFace value;
        value.ops = FaceOps(face_ops, func);
        value.compare_mask = Bits(ref_mask, 8, 8);
        // A stencil clear masks off the draw's own stencil writes, just as a depth clear turns
        // depth writes off.
        value.write_mask = clearing ? 0 : Bits(ref_mask, 16, 8);
        bool uses_op_value = false;
        value.reference = StencilReference(face_ops, ref_mask, uses_op_value);
        // Functions 0 (never) and 7 (always) give the same result for every reference, so only 1
        // to 6 can suffer from the replaced value.
        const bool reads_reference = func >= 1 && func <= 6;
        // There is a conflict only if the two values differ; when they are equal, one reference
        // serves both uses. The flag gathers both faces, so a draw logs this at most once.
        if (uses_op_value && reads_reference && Bits(ref_mask, 0, 8) != Bits(ref_mask, 24, 8)) {
            warn = true;
        }
        return value;
    };
    const StencilFace front = face(ops, front_mask, front_func);
    const StencilFace back = face(back_ops, back_mask, back_func);
    // Ops, reference and the two masks have a dirty bit each per face, so a draw that changes only
    // the reference does not record the ops again.
    Store(state, state.front.ops, front.ops, DS::FrontStencilOps);
    Store(state, state.front.reference, front.reference, DS::FrontStencilReference);
    Store(state, state.front.write_mask, front.write_mask, DS::FrontStencilWriteMask);
    Store(state, state.front.compare_mask, front.compare_mask, DS::FrontStencilCompareMask);
    Store(state, state.back.ops, back.ops, DS::BackStencilOps);
    Store(state, state.back.reference, back.reference, DS::BackStencilReference);
    Store(state, state.back.write_mask, back.write_mask, DS::BackStencilWriteMask);
    Store(state, state.back.compare_mask, back.compare_mask, DS::BackStencilCompareMask);
    if (warn) {
        LOG_WARNING(Render_Vulkan, "Stencil test requires test_val while ReplaceOp requires "
                                   "op_val; the stencil test will use op_val");
    }
}

void VulkanRasterizer::UpdatePrimitiveState(const AmdGpu::Regs& regs, bool indexed,
                                            DynamicState& state) const {
    const auto& r = regs.reg_array;
    const u32 guest_type = r[Reg::VgtPrimitiveType];
    const auto type = static_cast<AmdGpu::PrimitiveType>(guest_type);
    bool restart = Bit(r[Reg::VgtMultiPrimIbResetEn], 0);
    // Vulkan allows restart on list topologies only with the matching feature, so it is switched
    // off where the device lacks it. Strips and fans pass through both tests unchanged.
    if (restart && !dynamic_caps.list_restart &&
        IsListTopology(LiverpoolToVK::PrimitiveType(type))) {
        restart = false;
    } else if (restart && !dynamic_caps.patch_list_restart &&
               (guest_type == GuestPatchList || guest_type == GuestRectList ||
                guest_type == GuestQuadList)) {
        restart = false;
    }
    // A draw without indices has no restart index to compare, so the register is looked at for
    // indexed draws only.
    if (restart && indexed) {
        const u32 index = r[Reg::VgtMultiPrimIbResetIndx];
        if (index != RestartIndex16 && index != RestartIndex32) {
            // Vulkan restarts only at the all-ones index of the index type.
            static std::atomic_flag logged;
            // Warns once per process, whatever index comes later. Relaxed order is enough because
            // the flag guards no other data.
            if (!logged.test_and_set(std::memory_order_relaxed)) {
                LOG_WARNING(Render_Vulkan,
                            "Primitive restart index {:#x} is not supported; drawn without restart",
                            index);
            }
            restart = false;
        }
    }
    Store(state, state.primitive_restart_enable, restart, DynamicState::PrimitiveRestartEnable);
    Store(state, state.rasterizer_discard_enable, Bit(r[Reg::PaClClipCntl], DxRasterizationKill),
          DynamicState::RasterizerDiscardEnable);
    const u32 mode = r[Reg::PaSuScModeCntl];
    u32 cull = static_cast<u32>(VK_CULL_MODE_NONE);
    // Types for which culling does not apply keep the cull mode at none, whatever the mode
    // register says.
    if (LiverpoolToVK::IsPrimitiveCulled(type)) {
        // Bit 0 stands for front and bit 1 for back, so both enabled give 3.
        const u32 guest_cull = (Bit(mode, CullFront) ? 1u : 0u) | (Bit(mode, CullBack) ? 2u : 0u);
        cull = static_cast<u32>(LiverpoolToVK::CullMode(static_cast<AmdGpu::CullMode>(guest_cull)));
    }
    Store(state, state.cull_mode, cull, DynamicState::CullMode);
    const auto face = LiverpoolToVK::FrontFace(static_cast<AmdGpu::FrontFace>(Bit(mode, FaceBit)));
    Store(state, state.front_face, static_cast<u32>(face), DynamicState::FrontFace);
}

void VulkanRasterizer::UpdateRasterizationState(const AmdGpu::Regs& regs,
                                                DynamicState& state) const {
    const float width = static_cast<float>(regs.reg_array[Reg::PaSuLineCntl]) * LineWidthUnit;
    Store(state, state.line_width, width, DynamicState::LineWidth);
}

void VulkanRasterizer::UpdateColorBlendingState(const AmdGpu::Regs& regs,
                                                const GraphicsPipeline& pipeline,
                                                DynamicState& state) const {
    std::array<float, 4> constants;
    for (u32 i = 0; i < 4; ++i) {
        constants[i] = RegFloat(regs, Reg::CbBlendRed + i);
    }
    Store(state, state.blend_constants, constants, DynamicState::BlendConstants);
    // The masks come from the pipeline's key rather than from the registers, so they match the
    // bound pipeline. The key must hold at least MaxColorAttachments masks, because copy_n does
    // not check.
    std::array<u32, DynamicState::MaxColorAttachments> masks;
    std::copy_n(pipeline.GetKey().write_masks.begin(), masks.size(), masks.begin());
    Store(state, state.color_write_masks, masks, DynamicState::ColorWriteMasks);
    // This comes from a member of the rasterizer, not from the registers, so it must be up to date
    // before UpdateDynamicState is called.
    Store(state, state.attachment_feedback_loop, static_cast<u8>(feedback_loop_aspect),
          DynamicState::AttachmentFeedbackLoop);
}

} // namespace Vulkan
