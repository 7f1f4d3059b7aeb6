/*
 * Emits the code placed around a shader's body, along with discards, geometry stream output, debug
 * prints and the clock read. The epilogue works on output variables the body has already stored:
 * it captures motion data from the untouched position first, and then, for the hardware vertex
 * stage, rewrites z and afterwards x and y. Each rewrite loads the position, changes it and stores
 * it back, so the capture has to come before them. Conditional code goes through a pair of helpers
 * that open and close a selection and keep ctx.current_label on the block being written.
 */
#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader::Backend::SPIRV {

namespace {

// The largest half viewport a screen-space position is mapped from.
constexpr u32 MaxHalfViewport = 8192;
// Bytes of one object-motion parameter record and of one position slot.
constexpr u64 MotionRecordBytes = 32;
constexpr u64 MotionSlotBytes = 16;
// Flags of a parameter record.
constexpr u32 MotionWriteCurrent = 1;
constexpr u32 MotionReadPrevious = 2;
// Motion vectors of positions whose w is not above this are left zero.
constexpr u32 MotionMinimumWBits = 0x3727C5AC; // 0.00001f

Id ConstU64(EmitContext& ctx, u64 value) {
    return ctx.OpConstant(ctx.U64, value);
}

Id ConstF32(EmitContext& ctx, f32 value) {
    return ctx.OpConstant(ctx.F32[1], value);
}

Id Component(EmitContext& ctx, Id type, Id vector, u32 index) {
    return ctx.OpCompositeExtract(type, vector, index);
}

// Opens `then` under `condition`; returns the merge label, to be placed by
// CloseSelection.
Id OpenSelection(EmitContext& ctx, Id condition) {
    const Id then_label = ctx.NewId();
    const Id merge_label = ctx.NewId();
    // SPIR-V wants the merge instruction directly before the branch, so nothing may be emitted
    // between these two. The false edge leads straight to the merge block: there is no else block,
    // and a value made inside needs a phi after the merge.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, then_label, merge_label);
    ctx.current_label = ctx.OpLabel(then_label);
    return merge_label;
}

void CloseSelection(EmitContext& ctx, Id merge_label) {
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.OpLabel(merge_label);
}

// Records the vertex's clip-space position in the position buffer and hands
// the one of the previous frame to the fragment stage, its z replaced by
// whether there was one.
void CaptureObjectMotion(EmitContext& ctx) {
    const Id pos = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id draw = LoadPushData(ctx, ctx.U32[1], PushData::MotionParam);
    const Id record_pointer =
        ctx.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.U32[4]);
    // The draw number is widened before the multiplication, so a large one does not wrap at 32
    // bits. Draw 3 gives byte offset 96.
    const Id record_offset = ctx.OpIMul(ctx.U64, ctx.OpUConvert(ctx.U64, draw),
                                        ConstU64(ctx, MotionRecordBytes));
    const auto load_half = [&](u64 half) {
        const Id address =
            ctx.OpIAdd(ctx.U64, ConstU64(ctx, ctx.motion_params_address + half), record_offset);
        // Accesses through physical storage buffer pointers must state their alignment. Records
        // are 32 bytes apart and read in halves of 16, so the stated 16 holds when the table
        // itself starts on a 16-byte boundary.
        return ctx.OpLoad(ctx.U32[4], ctx.OpConvertUToPtr(record_pointer, address),
                          spv::MemoryAccessMask::Aligned, 16u);
    };
    const Id first = load_half(0);
    const Id second = load_half(16);
    const Id current_base = Component(ctx, ctx.U32[1], first, 0);
    const Id previous_base = Component(ctx, ctx.U32[1], first, 1);
    const Id stride = Component(ctx, ctx.U32[1], first, 2);
    const Id flags = Component(ctx, ctx.U32[1], first, 3);
    const Id base_vertex = Component(ctx, ctx.U32[1], second, 0);
    const Id base_instance = Component(ctx, ctx.U32[1], second, 1);
    const Id instance_count = Component(ctx, ctx.U32[1], second, 2);

    // Unsigned subtraction: an index below its base wraps to a very large number, which the
    // less-than tests below then reject along with indices past the end.
    const Id vertex =
        ctx.OpISub(ctx.U32[1], ctx.OpLoad(ctx.U32[1], ctx.vertex_index), base_vertex);
    const Id instance =
        ctx.OpISub(ctx.U32[1], ctx.OpLoad(ctx.U32[1], ctx.instance_index), base_instance);
    const Id in_range =
        ctx.OpLogicalAnd(ctx.U1[1], ctx.OpULessThan(ctx.U1[1], vertex, stride),
                         ctx.OpULessThan(ctx.U1[1], instance, instance_count));
    // Vertices of one instance lie next to each other: with a stride of 100, vertex 5 of instance
    // 2 has slot 205.
    const Id slot = ctx.OpIAdd(ctx.U32[1], vertex, ctx.OpIMul(ctx.U32[1], instance, stride));
    // A flag counts only together with the range test, so a vertex outside the record's slots
    // neither writes nor reads the position buffer.
    const auto flag_set = [&](u32 flag) {
        return ctx.OpLogicalAnd(
            ctx.U1[1], in_range,
            ctx.OpINotEqual(ctx.U1[1], ctx.OpBitwiseAnd(ctx.U32[1], flags, ctx.ConstU32(flag)),
                            ctx.u32_zero_value));
    };
    const Id write_current = flag_set(MotionWriteCurrent);
    const Id read_previous = flag_set(MotionReadPrevious);
    // Bases count slots, not bytes: base 10 and slot 205 give byte offset 215 * 16 = 3440. The sum
    // is formed in 32 bits and widened only for the multiplication.
    const auto slot_address = [&](Id base) {
        const Id offset = ctx.OpIMul(
            ctx.U64, ctx.OpUConvert(ctx.U64, ctx.OpIAdd(ctx.U32[1], base, slot)),
            ConstU64(ctx, MotionSlotBytes));
        return ctx.OpIAdd(ctx.U64, ConstU64(ctx, ctx.motion_positions_address), offset);
    };

    Id merge = OpenSelection(ctx, write_current);
    const Id address = slot_address(current_base);
    const Id word_pointer = ctx.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.U32[1]);
    // The position is stored as four atomic exchanges whose old values are dropped. The host may
    // run a vertex more than once, and atomics keep concurrent writes to the same word well
    // defined; the four words are still exchanged one by one, not as a unit.
    for (u32 c = 0; c < 4; ++c) {
        const Id word_address = c == 0 ? address
                                       : ctx.OpIAdd(ctx.U64, address, ConstU64(ctx, 4 * c));
        ctx.OpAtomicExchange(ctx.U32[1], ctx.OpConvertUToPtr(word_pointer, word_address),
                             ctx.ConstU32(static_cast<u32>(spv::Scope::Device)),
                             ctx.u32_zero_value,
                             ctx.OpBitcast(ctx.U32[1], Component(ctx, ctx.F32[1], pos, c)));
    }
    CloseSelection(ctx, merge);

    // The phi below needs the block that branches past the read. It has to be noted after the
    // first selection is closed and before the second is opened, since both move current_label.
    const Id before = ctx.current_label;
    merge = OpenSelection(ctx, read_previous);
    const Id then_label = ctx.current_label;
    const Id position_pointer =
        ctx.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.F32[4]);
    const Id previous =
        ctx.OpLoad(ctx.F32[4], ctx.OpConvertUToPtr(position_pointer, slot_address(previous_base)),
                   spv::MemoryAccessMask::Aligned, 16u);
    CloseSelection(ctx, merge);
    // A phi must stand at the start of its block, so nothing may be emitted between CloseSelection
    // and here. Without a previous position the current one takes its place, which makes the x and
    // y motion zero.
    const Id chosen = ctx.OpPhi(ctx.F32[4], pos, before, previous, then_label);
    const Id has_previous =
        ctx.OpSelect(ctx.F32[1], read_previous, ConstF32(ctx, 1.0f), ctx.f32_zero_value);
    const Id flagged = ctx.OpCompositeInsert(ctx.F32[4], has_previous, chosen, 2u);
    ctx.OpStore(ctx.motion_cur, pos);
    ctx.OpStore(ctx.motion_prev, flagged);
}

// The screen-space motion from the current to the previous position.
void WriteMotionVector(EmitContext& ctx) {
    const Id current = ctx.OpLoad(ctx.F32[4], ctx.motion_cur_input);
    const Id previous = ctx.OpLoad(ctx.F32[4], ctx.motion_prev_input);
    const Id xscale = LoadPushData(ctx, ctx.F32[1], PushData::XScale);
    const Id yscale = LoadPushData(ctx, ctx.F32[1], PushData::YScale);
    const auto f = [&](Id vector, u32 index) { return Component(ctx, ctx.F32[1], vector, index); };
    const Id current_w = f(current, 3);
    const Id previous_w = f(previous, 3);
    // Each position is divided by its own w before the subtraction, and the scale turns the
    // difference into screen units. A previous x of 0.5 and a current x of 0.25, both with w = 1,
    // give 240 at a scale of 960.
    const auto motion = [&](u32 axis, Id scale) {
        const Id prev = ctx.OpFDiv(ctx.F32[1], f(previous, axis), previous_w);
        const Id cur = ctx.OpFDiv(ctx.F32[1], f(current, axis), current_w);
        return ctx.OpFMul(ctx.F32[1], ctx.OpFSub(ctx.F32[1], prev, cur), scale);
    };
    const Id mx = motion(0, xscale);
    const Id my = motion(1, yscale);
    const Id epsilon = ctx.OpConstant(ctx.F32[1], std::bit_cast<f32>(MotionMinimumWBits));
    // The divisions above are emitted unconditionally; this test decides whether their results are
    // used. Ordered comparisons are false for NaN, so a NaN w also yields zeros.
    const Id valid = ctx.OpLogicalAnd(ctx.U1[1], ctx.OpFOrdGreaterThan(ctx.U1[1], previous_w, epsilon),
                                      ctx.OpFOrdGreaterThan(ctx.U1[1], current_w, epsilon));
    const auto or_zero = [&](Id value) {
        return ctx.OpSelect(ctx.F32[1], valid, value, ctx.f32_zero_value);
    };
    // The previous position's z holds the marker set by the capture, 1.0 or 0.0, not a depth. The
    // depth of the fragment itself goes into the fourth component.
    const Id depth = or_zero(f(previous, 2));
    const Id frag_z = f(ctx.OpLoad(ctx.F32[4], ctx.frag_coord), 2);
    const Id x = or_zero(mx);
    const Id y = or_zero(my);
    ctx.OpStore(ctx.motion_vector, ctx.OpCompositeConstruct(ctx.F32[4], x, y, depth, frag_z));
}

} // namespace

// Maps z from the range -w..w to 0..w by halving z + w, still ahead of the perspective divide.
// With w = 2, z = -2 becomes 0 and z = 2 stays 2.
void ConvertDepthMode(EmitContext& ctx) {
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id z = Component(ctx, ctx.F32[1], position, 2);
    const Id w = Component(ctx, ctx.F32[1], position, 3);
    const Id depth = ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], z, w), ConstF32(ctx, 0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.F32[4], depth, position, 2u));
}

// Applies the pushed viewport scale and offset in the shader, then maps the screen position back
// with screen / half - 1. At a half extent of 8192, screen position 4096 becomes -0.5 and 16384
// becomes 1. z and w pass through unchanged.
void ConvertPositionToClipSpace(EmitContext& ctx) {
    // The push data read below holds a single scale and offset for each axis, which cannot serve a
    // shader that picks its viewport.
    TRANSLATION_ASSERT_MSG(
        ctx.info.attribute_stores[static_cast<std::size_t>(IR::Attribute::ViewportIndex)] == 0,
        "Multi-viewport with shader clip space conversion not yet implemented.");
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const auto f = [&](u32 index) { return Component(ctx, ctx.F32[1], position, index); };
    const Id x = f(0);
    const Id y = f(1);
    const Id z = f(2);
    const Id w = f(3);
    const Id xoffset = LoadPushData(ctx, ctx.F32[1], PushData::XOffset);
    const Id yoffset = LoadPushData(ctx, ctx.F32[1], PushData::YOffset);
    const Id xscale = LoadPushData(ctx, ctx.F32[1], PushData::XScale);
    const Id yscale = LoadPushData(ctx, ctx.F32[1], PushData::YScale);
    const auto half = [&](u32 extent) {
        // The halving is an integer division and the cap applies after it: a maximum of 32768
        // gives 8192, not 16384.
        return ConstF32(ctx, static_cast<f32>(std::min(extent / 2, MaxHalfViewport)));
    };
    const Id one = ConstF32(ctx, 1.0f);
    const auto convert = [&](Id v, Id scale, Id offset, Id half_extent) {
        const Id screen = ctx.OpFAdd(ctx.F32[1], ctx.OpFMul(ctx.F32[1], v, scale), offset);
        return ctx.OpFSub(ctx.F32[1], ctx.OpFDiv(ctx.F32[1], screen, half_extent), one);
    };
    const Id clip_x = convert(x, xscale, xoffset, half(ctx.profile.max_viewport_width));
    const Id clip_y = convert(y, yscale, yoffset, half(ctx.profile.max_viewport_height));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeConstruct(ctx.F32[4], clip_x, clip_y, z, w));
}

void EmitPrologue(EmitContext& ctx) {
    if (ctx.hw_stage == HwStage::Fragment) {
        ctx.DefineAmdPerVertexAttribs();
    }
    const auto workgroup_index = static_cast<std::size_t>(IR::Attribute::WorkgroupIndex);
    // Bit 0 stands for a load of the attribute's first component; the index is left undefined in
    // shaders that do not read it.
    if ((ctx.info.attribute_loads[workgroup_index] & 1) != 0) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

// Must run once the body has stored its outputs. The motion steps depend on whether their
// variables were declared rather than on the stage: an unset Id tests false.
void EmitEpilogue(EmitContext& ctx) {
    // The capture records the position as the shader wrote it.
    if (ctx.motion_cur) {
        CaptureObjectMotion(ctx);
    }
    if (ctx.motion_vector) {
        WriteMotionVector(ctx);
    }
    if (ctx.hw_stage != HwStage::Vertex) {
        return;
    }
    if (ctx.runtime_info.vs_info.emulate_depth_minus_one_to_one) {
        ConvertDepthMode(ctx);
    }
    if (ctx.runtime_info.vs_info.clip_disable) {
        ConvertPositionToClipSpace(ctx);
    }
}

// Demotion does not end the block: the invocation goes on as a helper, its later memory writes and
// outputs without effect, so that its neighbours can still take derivatives. Code may therefore
// follow in the same block.
void EmitDiscard(EmitContext& ctx) {
    ctx.OpDemoteToHelperInvocationEXT();
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    const Id merge = OpenSelection(ctx, condition);
    ctx.OpDemoteToHelperInvocationEXT();
    CloseSelection(ctx, merge);
}

void EmitEmitVertex(EmitContext& ctx) {
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    ctx.OpEndPrimitive();
}

void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id a0, Id a1, Id a2, Id a3) {
    const std::array<Id, 4> args{a0, a1, a2, a3};
    // The instruction's flags carry the argument count, clamped to the four Ids there are, so that
    // the span stays inside the array.
    const u32 count = std::min<u32>(inst->Flags<u32>(), static_cast<u32>(args.size()));
    ctx.OpExtension("SPV_KHR_non_semantic_info");
    ctx.OpDebugPrintf(ctx.void_id, format, std::span<const Id>{args.data(), count});
}

Id EmitMemtime(EmitContext& ctx) {
    // Without a host clock each read is zero, so the time between two reads comes out as zero too.
    if (!ctx.profile.supports_shader_clock) {
        return ctx.u64_zero_value;
    }
    return ctx.OpReadClockKHR(ctx.U64, SubgroupScope(ctx));
}

} // namespace Shader::Backend::SPIRV
