/*
 * Translates integer operations of the shader intermediate representation into SPIR-V, largely one
 * instruction for one instruction. Each translation receives operands already emitted as SPIR-V
 * ids, appends its instructions through the context, and returns the id of the result. Integer
 * values travel as unsigned ids, so signedness is chosen by the opcode, with casts to a signed
 * type and back where signed operands are wanted. Longer sequences cover 64-bit bit counting, bit
 * scans and field insertion, which are built from 32-bit halves or masks, and clamps whose form
 * depends on the profile.
 */
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_min_max.h"

namespace Shader::Backend::SPIRV {

namespace {

// FindUMsb and FindILsb's answer for no set bit.
constexpr u32 NoBit = 0xFFFFFFFF;

// A U64 as two words, low first.
Id SplitU64(EmitContext& ctx, Id value) {
    // SPIR-V maps the low-order bits of a bitcast scalar to the lower-numbered component, which
    // gives index 0 the low word. The 64-bit scans and the bit count depend on this order.
    return ctx.OpBitcast(ctx.U32[2], value);
}

// The index is a literal fixed at emission, not an id: 0 takes the low word and 1 the high word of
// a SplitU64 result.
Id Half(EmitContext& ctx, Id split, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], split, index);
}

} // namespace

// The instruction pointer is unnamed and unread, so only the wrapped sum is produced here.
Id EmitIAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpIAdd(ctx.U32[1], a, b);
}

Id EmitIAdd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAdd(ctx.U64, a, b);
}

// Returns the two-member struct itself rather than a number: member 0 is the low 32 bits of the
// sum and member 1 the carry, 0 or 1. For 0xFFFFFFFF + 1 that is {0, 1}. Whoever uses the result
// has to extract the member it wants.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAddCarry(ctx.full_result_u32x2, a, b);
}

Id EmitISub32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U32[1], a, b);
}

Id EmitISub64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U64, a, b);
}

Id EmitIMul32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U32[1], a, b);
}

Id EmitIMul64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U64, a, b);
}

// The upper word depends on signedness, unlike the low word that EmitIMul32 returns. For
// 0xFFFFFFFF times 2, the signed product is -2 and its high word 0xFFFFFFFF, while EmitUMulHi sees
// 0x1FFFFFFFE and returns 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id signed_a = ctx.OpBitcast(ctx.S32[1], a);
    const Id signed_b = ctx.OpBitcast(ctx.S32[1], b);
    const Id product = ctx.OpSMulExtended(ctx.full_result_i32x2, signed_a, signed_b);
    // Member 1 of the extended product is the high half, member 0 the low half. The final cast
    // restores the unsigned type that other translations expect.
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.S32[1], product, 1u));
}

Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id product = ctx.OpUMulExtended(ctx.full_result_u32x2, a, b);
    return ctx.OpCompositeExtract(ctx.U32[1], product, 1u);
}

// No guard is emitted around the division. SPIR-V leaves the result undefined for a zero divisor,
// and the same holds for the unsigned division and both modulo forms below.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSDiv(ctx.U32[1], a, b);
}

Id EmitUDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUDiv(ctx.U32[1], a, b);
}

// OpSMod gives a nonzero result the sign of the divisor, so -7 mod 3 is 2. OpSRem would follow the
// dividend and give -1, so the two are not interchangeable.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMod(ctx.U32[1], a, b);
}

Id EmitUMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMod(ctx.U32[1], a, b);
}

// Negation wraps in two's complement, so 0x80000000 maps to itself.
Id EmitINeg32(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U32[1], value);
}

Id EmitINeg64(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U64, value);
}

Id EmitIAbs32(EmitContext& ctx, Id value) {
    return ctx.OpSAbs(ctx.U32[1], value);
}

// The shift amount is passed on unmasked. SPIR-V defines the result only for amounts below the
// width of the base, so 32-bit shifts need 0 to 31 and 64-bit shifts 0 to 63.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U32[1], base, shift);
}

Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U64, base, shift);
}

Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U32[1], base, shift);
}

Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U64, base, shift);
}

// Copies of the sign bit fill the vacated places: 0x80000000 shifted by 4 gives 0xF8000000, where
// the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U32[1], base, shift);
}

Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U64, base, shift);
}

Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U32[1], a, b);
}

Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U64, a, b);
}

Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U32[1], a, b);
}

Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U64, a, b);
}

Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U32[1], a, b);
}

Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U64, a, b);
}

// Offset plus count must not exceed 32, or SPIR-V leaves the result undefined. A count of 0
// returns the base, which the 64-bit version has to arrange by hand.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(ctx.U32[1], base, insert, offset, count);
}

// Vulkan allows the bit-field instructions on 32-bit integers only, so the
// 64-bit insert is done with masks: mask = (~0 >> (64 - count)) << offset.
// A count of 0 leaves the base; the shifts by 64 it would take are unused.
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    const Id ones = ctx.OpConstant(ctx.U64, ~u64{0});
    // Example with count 8 and offset 4: unused_bits is 56, field 0xFF and mask 0xFF0. Base 0xFFFF
    // keeps 0xF00F, insert 0x12 becomes 0x120, and the result is 0xF12F. A count of 64 shifts by 0
    // and leaves all ones.
    const Id unused_bits = ctx.OpISub(ctx.U32[1], ctx.ConstU32(64u), count);
    const Id field = ctx.OpShiftRightLogical(ctx.U64, ones, unused_bits);
    const Id mask = ctx.OpShiftLeftLogical(ctx.U64, field, offset);
    const Id kept = ctx.OpBitwiseAnd(ctx.U64, base, ctx.OpNot(ctx.U64, mask));
    // Masking after the shift drops the bits of insert above the field. Without it they would be
    // ORed into the base bits that kept preserves.
    const Id inserted =
        ctx.OpBitwiseAnd(ctx.U64, ctx.OpShiftLeftLogical(ctx.U64, insert, offset), mask);
    const Id result = ctx.OpBitwiseOr(ctx.U64, kept, inserted);
    // OpSelect computes no branch: both candidates are already emitted, and the test merely picks
    // the base when the field is empty.
    const Id is_empty = ctx.OpIEqual(ctx.U1[1], count, ctx.u32_zero_value);
    return ctx.OpSelect(ctx.U64, is_empty, base, result);
}

// The top bit of the field is copied upwards. Taking 4 bits at offset 4 from 0xF0 gives 0xFFFFFFFF
// here and 15 from EmitBitFieldUExtract. In both, a count of 0 yields 0.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldSExtract(ctx.U32[1], base, offset, count);
}

Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldUExtract(ctx.U32[1], base, offset, count);
}

Id EmitBitReverse32(EmitContext& ctx, Id value) {
    return ctx.OpBitReverse(ctx.U32[1], value);
}

Id EmitBitCount32(EmitContext& ctx, Id value) {
    return ctx.OpBitCount(ctx.U32[1], value);
}

// The count of a 64-bit value is a 32-bit id, at most 64. For 0xFF00000001 the low word adds 1 and
// the high word 8, giving 9.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const Id split = SplitU64(ctx, value);
    const Id lo = Half(ctx, split, 0);
    const Id hi = Half(ctx, split, 1);
    const Id count_lo = ctx.OpBitCount(ctx.U32[1], lo);
    const Id count_hi = ctx.OpBitCount(ctx.U32[1], hi);
    return ctx.OpIAdd(ctx.U32[1], count_lo, count_hi);
}

Id EmitBitwiseNot32(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U32[1], value);
}

Id EmitBitwiseNot64(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U64, value);
}

// No SPIR-V is produced for this operation and there is no id to return; asking for it ends in the
// assertion.
void EmitMaskedBitCount32(EmitContext&, Id, Id, bool) {
    UNREACHABLE_MSG("Unreachable instruction");
}

// For a negative value this finds the highest 0 bit instead of the highest 1 bit, so 0xFFFFFFFE
// gives 0. Both 0 and -1 give NoBit.
Id EmitFindSMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindSMsb(ctx.U32[1], value);
}

Id EmitFindUMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindUMsb(ctx.U32[1], value);
}

Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const Id split = SplitU64(ctx, value);
    const Id hi = Half(ctx, split, 1);
    const Id lo = Half(ctx, split, 0);
    const Id msb_hi = ctx.OpFindUMsb(ctx.U32[1], hi);
    const Id msb_lo = ctx.OpFindUMsb(ctx.U32[1], lo);
    // The high word decides whenever it has a set bit. For 0x500000000 it is 5, whose top bit is
    // 2, and adding 32 gives 34.
    const Id has_hi = ctx.OpINotEqual(ctx.U1[1], msb_hi, ctx.ConstU32(NoBit));
    const Id msb_hi_of_64 = ctx.OpIAdd(ctx.U32[1], msb_hi, ctx.ConstU32(32u));
    // With an empty high word, msb_hi_of_64 has wrapped to 31 and is discarded here. A value of 0
    // needs no further test, because msb_lo is then NoBit already.
    return ctx.OpSelect(ctx.U32[1], has_hi, msb_hi_of_64, msb_lo);
}

Id EmitFindILsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindILsb(ctx.U32[1], value);
}

// Here the low word has priority, the reverse of EmitFindUMsb64, as the lowest set bit is wanted.
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const Id split = SplitU64(ctx, value);
    const Id lo = Half(ctx, split, 0);
    const Id hi = Half(ctx, split, 1);
    const Id lsb_lo = ctx.OpFindILsb(ctx.U32[1], lo);
    const Id lsb_hi = ctx.OpFindILsb(ctx.U32[1], hi);
    const Id no_bit = ctx.ConstU32(NoBit);
    const Id has_lo = ctx.OpINotEqual(ctx.U1[1], lsb_lo, no_bit);
    const Id has_hi = ctx.OpINotEqual(ctx.U1[1], lsb_hi, no_bit);
    const Id lsb_hi_of_64 = ctx.OpIAdd(ctx.U32[1], lsb_hi, ctx.ConstU32(32u));
    // The 32 was added without a check, so an empty high word gives 0xFFFFFFFF + 32, which wraps
    // to 31 and would pass for a real position. This select puts NoBit back, so a value of 0
    // reports no bit.
    const Id from_hi = ctx.OpSelect(ctx.U32[1], has_hi, lsb_hi_of_64, no_bit);
    return ctx.OpSelect(ctx.U32[1], has_lo, lsb_lo, from_hi);
}

Id EmitSMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMin(ctx.U32[1], a, b);
}

Id EmitUMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMin(ctx.U32[1], a, b);
}

Id EmitSMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMax(ctx.U32[1], a, b);
}

Id EmitUMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMax(ctx.U32[1], a, b);
}

// The helper receives both the AMD three-operand instruction and its two-operand counterpart, as
// member pointers. The two must agree in signedness and direction, or the result would depend on
// which one is emitted.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxOfThree(ctx, ctx.U32[1], &Sirit::Module::OpSMin3AMD, &Sirit::Module::OpSMin, a, b,
                         c);
}

Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxOfThree(ctx, ctx.U32[1], &Sirit::Module::OpUMin3AMD, &Sirit::Module::OpUMin, a, b,
                         c);
}

Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxOfThree(ctx, ctx.U32[1], &Sirit::Module::OpSMax3AMD, &Sirit::Module::OpSMax, a, b,
                         c);
}

Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxOfThree(ctx, ctx.U32[1], &Sirit::Module::OpUMax3AMD, &Sirit::Module::OpUMax, a, b,
                         c);
}

// The median takes a minimum and a maximum besides the AMD instruction, since two-operand steps
// need both. Signedness matters: of 0xFFFFFFFF, 1 and 5, the signed median is 1 and the unsigned
// one 5.
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MedianOfThree(ctx, ctx.U32[1], &Sirit::Module::OpSMid3AMD, &Sirit::Module::OpSMin,
                         &Sirit::Module::OpSMax, a, b, c);
}

Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MedianOfThree(ctx, ctx.U32[1], &Sirit::Module::OpUMid3AMD, &Sirit::Module::OpUMin,
                         &Sirit::Module::OpUMax, a, b, c);
}

// With integer_clamp_as_min_max the maximum is applied first, so a minimum
// above the maximum wins.
Id EmitSClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    // OpSClamp has an undefined result when min exceeds max, whereas the pair of steps below is
    // defined for that input too.
    if (!ctx.profile.integer_clamp_as_min_max) {
        return ctx.OpSClamp(ctx.U32[1], value, min, max);
    }
    const Id signed_value = ctx.OpBitcast(ctx.S32[1], value);
    const Id signed_min = ctx.OpBitcast(ctx.S32[1], min);
    const Id signed_max = ctx.OpBitcast(ctx.S32[1], max);
    // With value 5, min 10 and max 3, this step gives 3 and the following maximum raises it to 10.
    // Swapping the steps would return 3.
    const Id below_max = ctx.OpSMin(ctx.S32[1], signed_value, signed_max);
    return ctx.OpBitcast(ctx.U32[1], ctx.OpSMax(ctx.S32[1], below_max, signed_min));
}

Id EmitUClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    if (!ctx.profile.integer_clamp_as_min_max) {
        return ctx.OpUClamp(ctx.U32[1], value, min, max);
    }
    // Same order as the signed clamp, so both resolve crossed bounds to the minimum. No casts are
    // needed, as the operands are unsigned already.
    const Id below_max = ctx.OpUMin(ctx.U32[1], value, max);
    return ctx.OpUMax(ctx.U32[1], below_max, min);
}

// Comparisons return a boolean id, not a 0 or 1 integer, whatever the operand width. The opcode
// sets the signedness: 0xFFFFFFFF is less than 1 here, but not in EmitULessThan32.
Id EmitSLessThan32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSLessThan(ctx.U1[1], lhs, rhs);
}

Id EmitSLessThan64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSLessThan(ctx.U1[1], lhs, rhs);
}

Id EmitULessThan32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpULessThan(ctx.U1[1], lhs, rhs);
}

Id EmitULessThan64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpULessThan(ctx.U1[1], lhs, rhs);
}

// Equality compares bit patterns, so one form serves signed and unsigned operands alike; the
// ordered comparisons need a pair.
Id EmitIEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpIEqual(ctx.U1[1], lhs, rhs);
}

Id EmitIEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpIEqual(ctx.U1[1], lhs, rhs);
}

Id EmitSLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSLessThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitSLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSLessThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitULessThanEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpULessThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitULessThanEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpULessThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitSGreaterThan32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSGreaterThan(ctx.U1[1], lhs, rhs);
}

Id EmitSGreaterThan64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSGreaterThan(ctx.U1[1], lhs, rhs);
}

Id EmitUGreaterThan32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpUGreaterThan(ctx.U1[1], lhs, rhs);
}

Id EmitUGreaterThan64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpUGreaterThan(ctx.U1[1], lhs, rhs);
}

Id EmitINotEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpINotEqual(ctx.U1[1], lhs, rhs);
}

Id EmitINotEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpINotEqual(ctx.U1[1], lhs, rhs);
}

Id EmitSGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSGreaterThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitSGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpSGreaterThanEqual(ctx.U1[1], lhs, rhs);
}

Id EmitUGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpUGreaterThanEqual(ctx.U1[1], lhs, rhs);
}

// As in the other 64-bit comparisons, the operands are compared whole, without being split into
// words.
Id EmitUGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs) {
    return ctx.OpUGreaterThanEqual(ctx.U1[1], lhs, rhs);
}

} // namespace Shader::Backend::SPIRV
