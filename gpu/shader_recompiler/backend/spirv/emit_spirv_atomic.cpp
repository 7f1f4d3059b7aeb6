/*
 * Turns the IR's atomic operations on shared memory, buffers and images into SPIR-V atomics that
 * return the value held before the operation. Each emitter finds a pointer to the 32- or 64-bit
 * element, then hands it to one of a few shared routines: a one-operand atomic, a
 * compare-exchange, or a count against a bound. Macros stamp out the emitters that differ only in
 * opcode and width. Signed image texels are recast on the way in and out, so callers see unsigned
 * values throughout. Float minimum and maximum use the float opcodes where the host profile has
 * them and integer atomics on the bits elsewhere.
 */
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Backend::SPIRV {

namespace {

// The integer atomics of the module builder that take one value operand.
using AtomicOp = Id (Sirit::Module::*)(Id result_type, Id pointer, Id scope, Id semantics,
                                       Id value);

// Every atomic is relaxed at device scope, whatever memory it touches.
// Device is scope 1: the context's constant one serves.
static_assert(static_cast<u32>(spv::Scope::Device) == 1);
Id DeviceScope(const EmitContext& ctx) {
    return ctx.u32_one_value;
}

// The zero is the memory semantics operand, meaning none: the atomic orders no access around it,
// so any ordering a shader needs must come from barriers emitted separately. `type` must be the
// type `pointer` points to and the type of `value`.
Id Atomic(EmitContext& ctx, AtomicOp op, Id type, Id pointer, Id value) {
    return (ctx.*op)(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, value);
}

// Takes the new value first and the expected one second, and two zero semantics, for the equal and
// unequal outcomes. The result is what memory held, so the swap took place exactly when it equals
// `comparator`: with 5 in memory, comparator 5 and value 9, memory becomes 9 and the result is 5;
// with 6 in memory, it stays 6 and the result is 6.
Id CompareExchange(EmitContext& ctx, Id type, Id pointer, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(type, pointer, DeviceScope(ctx), ctx.u32_zero_value,
                                       ctx.u32_zero_value, value, comparator);
}

// The element `index` of a buffer's 32- or 64-bit view, moved by the
// buffer's offset within its bound range.
Id BufferPointer(EmitContext& ctx, u32 handle, Id index, bool is_64) {
    ASSERT_MSG(handle < ctx.buffers.size(), "Buffer handle {} out of range", handle);
    const BufferDefinition& buffer = ctx.buffers[handle];
    // The index counts elements of the chosen view, so the offset must be in the same unit: 16
    // bytes are 4 elements of the 32-bit view but 2 of the 64-bit one. With no offset id set, no
    // addition is emitted.
    const Id offset = is_64 ? buffer.offset_qword : buffer.offset_dword;
    if (offset) {
        index = ctx.OpIAdd(ctx.U32[1], index, offset);
    }
    const BufferView& view = is_64 ? buffer.u64 : buffer.u32;
    // The constant zero selects the block's first member, the array; `index` then selects the
    // element in it.
    return ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index);
}

// The float atomics need a pointer to a float, which the integer view cannot give. The index and
// offset are the same as for the 32-bit integer view, so both name the same element.
Id BufferPointerF32(EmitContext& ctx, u32 handle, Id index) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    if (buffer.offset_dword) {
        index = ctx.OpIAdd(ctx.U32[1], index, buffer.offset_dword);
    }
    return ctx.OpAccessChain(buffer.f32.pointer_type, buffer.f32.variable, ctx.u32_zero_value,
                             index);
}

// An image texel for atomics, typed as the image's components: SPIR-V
// allows no other pointer type, so integer atomics need an integer image
// and float atomics a float one.
struct Texel {
    Id pointer;
    Id type;
};

Texel ImageTexel(EmitContext& ctx, u32 handle, Id coords, bool is_float) {
    // Only the low 16 bits of the handle select the image.
    const ImageDefinition& texture = ctx.images[handle & 0xFFFF];
    TRANSLATION_ASSERT_MSG(texture.is_integer != is_float, "{} atomic on an image of {} texels",
                           is_float ? "Float" : "Integer", is_float ? "integer" : "float");
    // Entry 1 is the one-component type, as in ctx.U32[1]: an atomic works on a single scalar.
    const Id type = (*texture.data_types)[1];
    // Unsigned and float texels have pointer types ready in the context; another type, such as a
    // signed one, gets its pointer type here.
    const Id pointer_type = type == ctx.U32[1]   ? ctx.image_u32
                            : type == ctx.F32[1] ? ctx.image_f32
                                                 : ctx.OpTypePointer(spv::StorageClass::Image, type);
    // The last operand is the sample number, zero, the one SPIR-V demands for an image that is not
    // multisampled.
    const Id pointer =
        ctx.OpImageTexelPointer(pointer_type, texture.id, coords, ctx.u32_zero_value);
    return {pointer, type};
}

// Values of the IR's U32 into a signed image's texel type and back.
Id ToTexel(EmitContext& ctx, const Texel& texel, Id value) {
    // A bitcast keeps the bits, so 0xFFFFFFFF becomes -1 in a signed image and comes back
    // unchanged through FromTexel. Unsigned texels need no instruction.
    return texel.type == ctx.U32[1] ? value : ctx.OpBitcast(texel.type, value);
}

Id FromTexel(EmitContext& ctx, const Texel& texel, Id value) {
    return texel.type == ctx.U32[1] ? value : ctx.OpBitcast(ctx.U32[1], value);
}

Id SharedAtomic32(EmitContext& ctx, AtomicOp op, Id address, Id value) {
    return Atomic(ctx, op, ctx.U32[1], SharedPointerU32(ctx, address), value);
}

Id SharedAtomic64(EmitContext& ctx, AtomicOp op, Id address, Id value) {
    return Atomic(ctx, op, ctx.U64, SharedPointerU64(ctx, address), value);
}

Id BufferAtomic32(EmitContext& ctx, AtomicOp op, u32 handle, Id index, Id value) {
    return Atomic(ctx, op, ctx.U32[1], BufferPointer(ctx, handle, index, false), value);
}

Id BufferAtomic64(EmitContext& ctx, AtomicOp op, u32 handle, Id index, Id value) {
    return Atomic(ctx, op, ctx.U64, BufferPointer(ctx, handle, index, true), value);
}

Id ImageAtomic32(EmitContext& ctx, AtomicOp op, u32 handle, Id coords, Id value) {
    // Whether a minimum or maximum compares as signed is decided by the opcode, not by the texel
    // type, so SMin on an unsigned image still orders 0xFFFFFFFF below 0.
    const Texel texel = ImageTexel(ctx, handle, coords, false);
    return FromTexel(ctx, texel,
                     Atomic(ctx, op, texel.type, texel.pointer, ToTexel(ctx, texel, value)));
}

// Value and result stay floats: the check in ImageTexel has already ruled out integer texels, so
// no recast is needed.
Id ImageFloatAtomic(EmitContext& ctx, AtomicOp op, u32 handle, Id coords, Id value) {
    const Texel texel = ImageTexel(ctx, handle, coords, true);
    return Atomic(ctx, op, texel.type, texel.pointer, value);
}

// Float minimum and maximum on the bits, for hosts without float atomics:
// non-negative floats order as signed integers, negative ones in reverse as
// unsigned integers, so one integer atomic, chosen by the value's sign,
// gives the float result. Only the chosen atomic runs.
template <typename PositiveOp, typename NegativeOp>
Id FloatMinMaxOnBits(EmitContext& ctx, Id value, PositiveOp positive_op, NegativeOp negative_op) {
    // The sign bit alone picks the branch, so -0.0 (0x80000000) counts as negative and ranks below
    // 0.0: a minimum of the two leaves -0.0.
    const Id bits = ctx.OpBitcast(ctx.U32[1], value);
    // The sign bit set: the bits below zero as a signed integer.
    const Id negative = ctx.OpSLessThan(ctx.U1[1], bits, ctx.u32_zero_value);
    // The branch names blocks that are emitted after it, so their ids are reserved first.
    const Id positive_label = ctx.NewId();
    const Id negative_label = ctx.NewId();
    const Id merge_label = ctx.NewId();
    // SPIR-V wants the merge instruction directly before the branch; nothing may be emitted
    // between the two.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);
    ctx.OpLabel(positive_label);
    // The callback runs here so that its atomic lands inside this block. It must not open a block
    // of its own, since the phi below names `positive_label` as the block control arrives from;
    // the same holds for the negative side.
    const Id positive_result = ctx.OpBitcast(ctx.F32[1], positive_op(bits));
    ctx.OpBranch(merge_label);
    ctx.OpLabel(negative_label);
    const Id negative_result = ctx.OpBitcast(ctx.F32[1], negative_op(bits));
    ctx.OpBranch(merge_label);
    // Emission goes on in the merge block, so the context's current label has to move there too.
    // The phi must follow at once, as phis come first in a block.
    ctx.current_label = ctx.OpLabel(merge_label);
    return ctx.OpPhi(ctx.F32[1], positive_result, positive_label, negative_result,
                     negative_label);
}

// The same on a buffer's element, whose pointer serves both branches.
Id BufferFloatMinMaxOnBits(EmitContext& ctx, u32 handle, Id index, Id value, AtomicOp positive,
                           AtomicOp negative) {
    const Id pointer = BufferPointer(ctx, handle, index, false);
    return FloatMinMaxOnBits(
        ctx, value, [&](Id bits) { return Atomic(ctx, positive, ctx.U32[1], pointer, bits); },
        [&](Id bits) { return Atomic(ctx, negative, ctx.U32[1], pointer, bits); });
}

// The wrapping increment and decrement; they agree with the hardware's
// bounded forms when the bound is all ones.
Id WrappingIncDec(EmitContext& ctx, Id type, Id pointer, bool increment) {
    // These opcodes take no value operand, so they do not fit AtomicOp and are called directly.
    return increment ? ctx.OpAtomicIIncrement(type, pointer, DeviceScope(ctx), ctx.u32_zero_value)
                     : ctx.OpAtomicIDecrement(type, pointer, DeviceScope(ctx), ctx.u32_zero_value);
}

// Increment or decrement against a bound, as the hardware does:
// increment: old >= bound ? 0 : old + 1; decrement: old == 0 || old > bound ?
// bound : old - 1, by a compare-exchange loop. Returns the old value.
Id BoundedIncDec(EmitContext& ctx, Id type, Id pointer, Id bound, bool increment) {
    const Id scope = DeviceScope(ctx);
    const bool is_64 = type == ctx.U64;
    const Id zero = is_64 ? ctx.u64_zero_value : ctx.u32_zero_value;
    const Id one = is_64 ? ctx.u64_one_value : ctx.u32_one_value;
    const Id old_value = ctx.OpVariable(ctx.OpTypePointer(spv::StorageClass::Function, type),
                                        spv::StorageClass::Function);
    // This load only seeds the first guess. If another invocation changes memory before the
    // exchange, the exchange fails and supplies the newer value itself, so the loop never loads
    // the pointer again.
    ctx.OpStore(old_value, ctx.OpAtomicLoad(type, pointer, scope, ctx.u32_zero_value));
    const Id header_label = ctx.NewId();
    const Id body_label = ctx.NewId();
    const Id continue_label = ctx.NewId();
    const Id merge_label = ctx.NewId();
    ctx.OpBranch(header_label);
    ctx.OpLabel(header_label);
    // The loop merge must stand directly before the header's branch, so the work goes into a
    // separate body block.
    ctx.OpLoopMerge(merge_label, continue_label, spv::LoopControlMask::MaskNone);
    ctx.OpBranch(body_label);
    ctx.OpLabel(body_label);
    const Id expected = ctx.OpLoad(type, old_value);
    Id desired;
    if (increment) {
        // With bound 3 the stored values run 1, 2, 3, 0. OpSelect takes both results already
        // computed, so the addition may wrap; with an all-ones old value the comparison holds for
        // whatever bound, and zero is taken.
        desired = ctx.OpSelect(type, ctx.OpUGreaterThanEqual(ctx.U1[1], expected, bound), zero,
                               ctx.OpIAdd(type, expected, one));
    } else {
        // With bound 3, an old 0 or 7 gives 3 and an old 2 gives 1. Zero has to be tested apart,
        // because it is not above the bound and would otherwise wrap to all ones.
        const Id reset = ctx.OpLogicalOr(ctx.U1[1], ctx.OpIEqual(ctx.U1[1], expected, zero),
                                         ctx.OpUGreaterThan(ctx.U1[1], expected, bound));
        desired = ctx.OpSelect(type, reset, bound, ctx.OpISub(type, expected, one));
    }
    const Id found = CompareExchange(ctx, type, pointer, desired, expected);
    // Stored before the test so that both ways out see it: a retry takes it as its next guess, and
    // on success it equals `expected`, the old value to return. If the guess was 1 but memory now
    // holds 2, the next pass expects 2.
    ctx.OpStore(old_value, found);
    ctx.OpBranchConditional(ctx.OpIEqual(ctx.U1[1], found, expected), merge_label,
                            continue_label);
    ctx.OpLabel(continue_label);
    ctx.OpBranch(header_label);
    ctx.current_label = ctx.OpLabel(merge_label);
    return ctx.OpLoad(type, old_value);
}

// The hardware's counters against `bound`; the plain wrapping atomics serve
// the all-ones bound, where they agree.
Id CountAtomic(EmitContext& ctx, Id type, Id pointer, const IR::Value& bound, bool increment) {
    // The type is asked first so that the matching getter is called. A 64-bit bound needs all 64
    // bits set: 0xFFFFFFFF held as U64 does not count and takes the loop.
    const bool all_ones = bound.IsImmediate() && (bound.Type() == IR::Type::U64
                                                      ? bound.GetU64() == ~u64{0}
                                                      : bound.GetU32() == ~u32{0});
    if (all_ones) {
        return WrappingIncDec(ctx, type, pointer, increment);
    }
    // A decrement may store the bound itself, so for a signed texel it must first have the texel's
    // type.
    const Id bound_id = ctx.Def(bound);
    return BoundedIncDec(ctx, type, pointer,
                         type == ctx.S32[1] ? ctx.OpBitcast(type, bound_id) : bound_id, increment);
}

Id ImageIncDec(EmitContext& ctx, u32 handle, Id coords, const IR::Value& bound, bool increment) {
    const Texel texel = ImageTexel(ctx, handle, coords, false);
    return FromTexel(ctx, texel, CountAtomic(ctx, texel.type, texel.pointer, bound, increment));
}

} // namespace

// The name is pasted into the function names, so SHARED_ATOMIC(IAdd, OpAtomicIAdd) defines
// EmitSharedAtomicIAdd32 and EmitSharedAtomicIAdd64. A new entry needs an opcode with the AtomicOp
// signature.
#define SHARED_ATOMIC(name, op)                                                                    \
    Id EmitSharedAtomic##name##32(EmitContext& ctx, Id address, Id value) {                        \
        return SharedAtomic32(ctx, &Sirit::Module::op, address, value);                            \
    }                                                                                              \
    Id EmitSharedAtomic##name##64(EmitContext& ctx, Id address, Id value) {                        \
        return SharedAtomic64(ctx, &Sirit::Module::op, address, value);                            \
    }
SHARED_ATOMIC(IAdd, OpAtomicIAdd)
SHARED_ATOMIC(ISub, OpAtomicISub)
SHARED_ATOMIC(SMin, OpAtomicSMin)
SHARED_ATOMIC(UMin, OpAtomicUMin)
SHARED_ATOMIC(SMax, OpAtomicSMax)
SHARED_ATOMIC(UMax, OpAtomicUMax)
SHARED_ATOMIC(And, OpAtomicAnd)
SHARED_ATOMIC(Or, OpAtomicOr)
SHARED_ATOMIC(Xor, OpAtomicXor)
#undef SHARED_ATOMIC

Id EmitSharedAtomicInc32(EmitContext& ctx, Id address, const IR::Value& bound) {
    // The counting emitters take the bound as an IR value rather than an id, because CountAtomic
    // must see whether it is an immediate before choosing between the single atomic and the loop.
    return CountAtomic(ctx, ctx.U32[1], SharedPointerU32(ctx, address), bound, true);
}

Id EmitSharedAtomicInc64(EmitContext& ctx, Id address, const IR::Value& bound) {
    return CountAtomic(ctx, ctx.U64, SharedPointerU64(ctx, address), bound, true);
}

Id EmitSharedAtomicDec32(EmitContext& ctx, Id address, const IR::Value& bound) {
    return CountAtomic(ctx, ctx.U32[1], SharedPointerU32(ctx, address), bound, false);
}

Id EmitSharedAtomicDec64(EmitContext& ctx, Id address, const IR::Value& bound) {
    return CountAtomic(ctx, ctx.U64, SharedPointerU64(ctx, address), bound, false);
}

Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.U32[1], SharedPointerU32(ctx, address), value, comparator);
}

Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.U64, SharedPointerU64(ctx, address), value, comparator);
}

// The width picks both the function's name and the helper, so it must be a literal 32 or 64.
#define BUFFER_ATOMIC(name, op, width)                                                             \
    Id EmitBufferAtomic##name##width(EmitContext& ctx, u32 handle, Id index, Id value) {           \
        return BufferAtomic##width(ctx, &Sirit::Module::op, handle, index, value);                 \
    }
// Unlike the shared-memory list, this one is written out per width: 64-bit forms exist for the
// addition and the minimums and maximums.
BUFFER_ATOMIC(IAdd, OpAtomicIAdd, 32)
BUFFER_ATOMIC(IAdd, OpAtomicIAdd, 64)
BUFFER_ATOMIC(ISub, OpAtomicISub, 32)
BUFFER_ATOMIC(SMin, OpAtomicSMin, 32)
BUFFER_ATOMIC(SMin, OpAtomicSMin, 64)
BUFFER_ATOMIC(UMin, OpAtomicUMin, 32)
BUFFER_ATOMIC(UMin, OpAtomicUMin, 64)
BUFFER_ATOMIC(SMax, OpAtomicSMax, 32)
BUFFER_ATOMIC(SMax, OpAtomicSMax, 64)
BUFFER_ATOMIC(UMax, OpAtomicUMax, 32)
BUFFER_ATOMIC(UMax, OpAtomicUMax, 64)
BUFFER_ATOMIC(And, OpAtomicAnd, 32)
BUFFER_ATOMIC(Or, OpAtomicOr, 32)
BUFFER_ATOMIC(Xor, OpAtomicXor, 32)
BUFFER_ATOMIC(Swap, OpAtomicExchange, 32)
#undef BUFFER_ATOMIC

Id EmitBufferAtomicInc32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound) {
    return CountAtomic(ctx, ctx.U32[1], BufferPointer(ctx, handle, index, false), bound, true);
}

Id EmitBufferAtomicDec32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound) {
    return CountAtomic(ctx, ctx.U32[1], BufferPointer(ctx, handle, index, false), bound, false);
}

Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.U32[1], BufferPointer(ctx, handle, index, false), value,
                           comparator);
}

Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator) {
    // The exchange works on integers, so the floats are compared by their bits: 0.0 does not match
    // -0.0, and a NaN matches a NaN of the same bits.
    const Id found = CompareExchange(ctx, ctx.U32[1], BufferPointer(ctx, handle, index, false),
                                     ctx.OpBitcast(ctx.U32[1], value),
                                     ctx.OpBitcast(ctx.U32[1], comparator));
    return ctx.OpBitcast(ctx.F32[1], found);
}

Id EmitBufferAtomicFMin32(EmitContext& ctx, u32 handle, Id index, Id value) {
    if (ctx.profile.supports_buffer_fp32_atomic_min_max) {
        return Atomic(ctx, &Sirit::Module::OpAtomicFMinEXT, ctx.F32[1],
                      BufferPointerF32(ctx, handle, index), value);
    }
    // For a value of 1.0 (0x3F800000) over 2.0 (0x40000000), the signed minimum stores 1.0. For
    // -1.0 (0xBF800000) over -2.0 (0xC0000000), the unsigned maximum keeps -2.0, as the larger
    // bits are the lower negative; over a positive float it stores -1.0.
    return BufferFloatMinMaxOnBits(ctx, handle, index, value, &Sirit::Module::OpAtomicSMin,
                                   &Sirit::Module::OpAtomicUMax);
}

Id EmitBufferAtomicFMax32(EmitContext& ctx, u32 handle, Id index, Id value) {
    if (ctx.profile.supports_buffer_fp32_atomic_min_max) {
        return Atomic(ctx, &Sirit::Module::OpAtomicFMaxEXT, ctx.F32[1],
                      BufferPointerF32(ctx, handle, index), value);
    }
    // The opcodes mirror the minimum's: for -1.0 (0xBF800000) over -2.0 (0xC0000000), the unsigned
    // minimum stores -1.0, and over 2.0 (0x40000000) it keeps 2.0.
    return BufferFloatMinMaxOnBits(ctx, handle, index, value, &Sirit::Module::OpAtomicSMax,
                                   &Sirit::Module::OpAtomicUMin);
}

#define IMAGE_ATOMIC(name, op)                                                                     \
    Id EmitImageAtomic##name##32(EmitContext& ctx, u32 handle, Id coords, Id value) {              \
        return ImageAtomic32(ctx, &Sirit::Module::op, handle, coords, value);                      \
    }
IMAGE_ATOMIC(IAdd, OpAtomicIAdd)
IMAGE_ATOMIC(SMin, OpAtomicSMin)
IMAGE_ATOMIC(UMin, OpAtomicUMin)
IMAGE_ATOMIC(SMax, OpAtomicSMax)
IMAGE_ATOMIC(UMax, OpAtomicUMax)
IMAGE_ATOMIC(And, OpAtomicAnd)
IMAGE_ATOMIC(Or, OpAtomicOr)
IMAGE_ATOMIC(Xor, OpAtomicXor)
IMAGE_ATOMIC(Exchange, OpAtomicExchange)
#undef IMAGE_ATOMIC

Id EmitImageAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id coords, Id value, Id comparator) {
    // Pointer, new value and comparator must share one type, so both operands are recast, and the
    // value found is cast back.
    const Texel texel = ImageTexel(ctx, handle, coords, false);
    return FromTexel(ctx, texel,
                     CompareExchange(ctx, texel.type, texel.pointer, ToTexel(ctx, texel, value),
                                     ToTexel(ctx, texel, comparator)));
}

Id EmitImageAtomicFMin32(EmitContext& ctx, u32 handle, Id coords, Id value) {
    if (ctx.profile.supports_image_fp32_atomic_min_max) {
        return ImageFloatAtomic(ctx, &Sirit::Module::OpAtomicFMinEXT, handle, coords, value);
    }
    // The integer emitters take and return unsigned bits, which is what FloatMinMaxOnBits expects.
    // Each callback makes its own texel pointer inside its branch, and brings along the check for
    // an integer image.
    return FloatMinMaxOnBits(
        ctx, value, [&](Id bits) { return EmitImageAtomicSMin32(ctx, handle, coords, bits); },
        [&](Id bits) { return EmitImageAtomicUMax32(ctx, handle, coords, bits); });
}

Id EmitImageAtomicFMax32(EmitContext& ctx, u32 handle, Id coords, Id value) {
    if (ctx.profile.supports_image_fp32_atomic_min_max) {
        return ImageFloatAtomic(ctx, &Sirit::Module::OpAtomicFMaxEXT, handle, coords, value);
    }
    return FloatMinMaxOnBits(
        ctx, value, [&](Id bits) { return EmitImageAtomicSMax32(ctx, handle, coords, bits); },
        [&](Id bits) { return EmitImageAtomicUMin32(ctx, handle, coords, bits); });
}

Id EmitImageAtomicInc32(EmitContext& ctx, u32 handle, Id coords, const IR::Value& bound) {
    return ImageIncDec(ctx, handle, coords, bound, true);
}

Id EmitImageAtomicDec32(EmitContext& ctx, u32 handle, Id coords, const IR::Value& bound) {
    return ImageIncDec(ctx, handle, coords, bound, false);
}

// Nothing is emitted for an append or a consume, so a program must hold neither by the time it
// reaches this backend.
void EmitDataAppend(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

void EmitDataConsume(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

} // namespace Shader::Backend::SPIRV
