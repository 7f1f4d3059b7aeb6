// Vector integer and bit operations: 24- and 32-bit multiplies, adds and
// subtracts with carries in lane masks, shifts, bit fields, bit counts and
// searches, funnel shifts and the three-operand forms.
#include <algorithm>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

namespace vector_integer {
// Only the low five bits of a 32-bit shift amount count, so 33 shifts by 1. The same mask cuts the
// offset and width of V_BFE_U32.
constexpr u32 ShiftMask32 = 31;
constexpr u32 ShiftMask64 = 63;
} // namespace vector_integer
constexpr u32 Int24Bits = 24;
constexpr u32 BfmFieldBits = 5;
// All bits set, the answer of the bit searches when there is nothing to find. V_FFBH_I32 also
// compares its input with it, since -1 has the same bits.
constexpr u32 NoBit = 0xFFFFFFFF;

// A shift by 32 or more is undefined on the host, so each variable 32-bit amount is cut here
// first: 35 becomes 3.
IR::U32 ShiftAmount(IR::IREmitter& ir, const IR::U32& amount) {
    return IR::U32{ir.BitwiseAnd(amount, ir.Imm32(vector_integer::ShiftMask32))};
}

// The low 24 bits, widened with or without their sign.
IR::U32 Int24(IR::IREmitter& ir, const IR::U32& value, bool is_signed) {
    // The top byte of the operand is ignored. 0x00FFFFFF becomes -1 when signed and 16777215 when
    // not.
    return ir.BitFieldExtract(value, ir.Imm32(0u), ir.Imm32(Int24Bits), is_signed);
}

// True only for a constant known while translating. A register that happens to hold zero at run
// time gives false, so callers need a general path as well.
bool IsZero(const IR::U32& value) {
    return value.IsImmediate() && value.GetU32() == 0;
}

// The low 32 bits of the 64-bit value hi:lo shifted right by `shift` (0 to
// 31); shifting hi left by 1 and then by 31 - shift keeps every amount below
// 32.
IR::U32 FunnelShift(IR::IREmitter& ir, const IR::U32& hi, const IR::U32& lo, const IR::U32& shift) {
    const IR::U32 low_part{ir.ShiftRightLogical(lo, shift)};
    // With a shift of 0 the high part has to vanish, which a single shift by 32 could not do; 1
    // and then 31 pushes every bit out. With hi = 1, lo = 0 and shift = 4 the two steps move the
    // bit to position 28, giving 0x10000000.
    const IR::U32 high_part{ir.ShiftLeftLogical(IR::U32{ir.ShiftLeftLogical(hi, ir.Imm32(1u))},
                                                IR::U32{ir.ISub(ir.Imm32(31u), shift)})};
    return IR::U32{ir.BitwiseOr(low_part, high_part)};
}

} // namespace

// Gives this lane's carry as 0 or 1, ready to be added or subtracted. It must be called before
// SetCarryOut, which in the VOP2 form overwrites the same VCC mask.
IR::U32 Translator::GetCarryIn(const GcnInst& inst) {
    // The VOP3 form names the mask as source 2; the VOP2 form reads VCC.
    const IR::U64 mask = inst.num_sources == 3 ? GetSrc64(inst.sources[2]) : GetVcc();
    return IR::U32{ir.Select(ir.InverseBallot(mask), ir.Imm32(1u), ir.Imm32(0u))};
}

// Ballot collects the carry of all lanes into one 64-bit mask, the form GetCarryIn takes apart
// again, so a carry can pass from one instruction to the next.
void Translator::SetCarryOut(const GcnInst& inst, const IR::U1& carry) {
    // Destination 1 is VCC in the VOP2 form and the named scalar pair in the
    // VOP3 form.
    SetDst64(inst.destinations[1], ir.Ballot(carry));
}

void Translator::V_MUL_I32_I24(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = Int24(ir, GetSrc(inst.sources[0]), is_signed);
    const IR::U32 b = Int24(ir, GetSrc(inst.sources[1]), is_signed);
    // The full product can need 48 bits; the low 32 are kept. Signed, 0x00FFFFFF * 2 is -1 * 2 and
    // gives 0xFFFFFFFE.
    SetDst(inst.destinations[0], IR::U32{ir.IMul(a, b)});
}

void Translator::V_MAD_I32_I24(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = Int24(ir, GetSrc(inst.sources[0]), is_signed);
    const IR::U32 b = Int24(ir, GetSrc(inst.sources[1]), is_signed);
    const IR::U32 c = GetSrc(inst.sources[2]);
    SetDst(inst.destinations[0], IR::U32{ir.IAdd(IR::U32{ir.IMul(a, b)}, c)});
}

void Translator::V_MIN_I32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.SMin(GetSrc(inst.sources[0]), GetSrc(inst.sources[1])));
}

void Translator::V_MIN_U32(const GcnInst& inst) {
    // The last argument asks for an unsigned comparison, in which 0xFFFFFFFF is the largest value
    // and not -1.
    SetDst(inst.destinations[0],
           ir.IMin(GetSrc(inst.sources[0]), GetSrc(inst.sources[1]), false));
}

// Serves the signed maximum too, whatever the name says: of 0xFFFFFFFF and 1 the unsigned form
// gives 0xFFFFFFFF, the signed one 1.
void Translator::V_MAX_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.destinations[0],
           ir.IMax(GetSrc(inst.sources[0]), GetSrc(inst.sources[1]), is_signed));
}

void Translator::V_LSHR_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ShiftRightLogical(a, ShiftAmount(ir, b))});
}

void Translator::V_LSHRREV_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // The reversed shifts take the amount from source 0 and the value from source 1, so the mask
    // goes on a here and on b in the plain form.
    SetDst(inst.destinations[0], IR::U32{ir.ShiftRightLogical(b, ShiftAmount(ir, a))});
}

void Translator::V_ASHR_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // The vacated bits are copies of bit 31: 0x80000000 shifted by 4 gives 0xF8000000, where the
    // logical shift gives 0x08000000.
    SetDst(inst.destinations[0], IR::U32{ir.ShiftRightArithmetic(a, ShiftAmount(ir, b))});
}

void Translator::V_ASHRREV_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ShiftRightArithmetic(b, ShiftAmount(ir, a))});
}

void Translator::V_LSHL_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ShiftLeftLogical(a, ShiftAmount(ir, b))});
}

void Translator::V_LSHLREV_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ShiftLeftLogical(b, ShiftAmount(ir, a))});
}

void Translator::V_AND_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseAnd(a, b)});
}

void Translator::V_OR_B32(bool is_xor, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b)});
}

void Translator::V_BFM_B32(const GcnInst& inst) {
    const auto field = [&](const IR::U32& value) {
        return ir.BitFieldExtract(value, ir.Imm32(0u), ir.Imm32(BfmFieldBits), false);
    };
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // a is the width and b the offset of the mask: a = 4 and b = 8 give 0xF and then 0xF00. A
    // width of 0 gives no bits, and so does 32, as only five bits of it are read.
    const IR::U32 ones{ir.ISub(IR::U32{ir.ShiftLeftLogical(ir.Imm32(1u), field(a))}, ir.Imm32(1u))};
    // Ones pushed past bit 31 are lost: a width of 8 at offset 28 gives 0xF0000000.
    SetDst(inst.destinations[0], IR::U32{ir.ShiftLeftLogical(ones, field(b))});
}

void Translator::V_BCNT_U32_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // The second source is a running total, so the count of a wider mask can be built up word by
    // word.
    SetDst(inst.destinations[0], IR::U32{ir.IAdd(ir.BitCount(a), b)});
}

void Translator::V_MBCNT_U32_B32(bool is_high, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], ir.MaskedBitCount(a, b, is_high));
}

void Translator::V_NOT_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseNot(GetSrc(inst.sources[0]))});
}

void Translator::V_BFREV_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.BitReverse(GetSrc(inst.sources[0])));
}

void Translator::V_FFBH_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    // FindUMsb numbers bits from the bottom, while this instruction counts from the top: for
    // 0x00010000 the highest bit is 16 and the result is 15.
    const IR::U32 position{ir.ISub(ir.Imm32(31u), ir.FindUMsb(a))};
    // Zero has no highest bit, and the subtraction would not give NoBit for it, so it is replaced
    // by the select.
    SetDst(inst.destinations[0],
           IR::U32{ir.Select(ir.INotEqual(a, ir.Imm32(0u)), position, ir.Imm32(NoBit))});
}

void Translator::V_FFBL_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.FindILsb(GetSrc(inst.sources[0])));
}

void Translator::V_FFBH_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    // For a negative value FindSMsb looks for the highest bit that differs from the sign:
    // 0xFFFF0000 has its highest clear bit at 15 and gives 16.
    const IR::U32 position{ir.ISub(ir.Imm32(31u), ir.FindSMsb(a))};
    // In 0 and in -1 every bit equals the sign, so there is no position to report for either.
    const IR::U1 has_bit =
        ir.LogicalAnd(ir.INotEqual(a, ir.Imm32(0u)), ir.INotEqual(a, ir.Imm32(NoBit)));
    SetDst(inst.destinations[0], IR::U32{ir.Select(has_bit, position, ir.Imm32(NoBit))});
}

void Translator::V_BFI_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // a is the mask: its set bits come from b, its clear bits from c. With a = 0x0000FF00, b =
    // 0x12345678 and c = 0xAAAAAAAA the result is 0xAAAA56AA.
    const IR::U32 from_b{ir.BitwiseAnd(a, b)};
    const IR::U32 from_c{ir.BitwiseAnd(IR::U32{ir.BitwiseNot(a)}, c)};
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseOr(from_b, from_c)});
}

void Translator::V_ALIGNBIT_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // a is the upper word and b the lower. The amount has to be masked first, because FunnelShift
    // holds only for 0 to 31.
    SetDst(inst.destinations[0], FunnelShift(ir, a, b, ShiftAmount(ir, c)));
}

void Translator::V_ALIGNBYTE_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // c counts bytes, which are turned into bits here. Mask and shift together must keep the
    // amount in the 0 to 31 that FunnelShift needs.
    const IR::U32 shift{ir.ShiftLeftLogical(IR::U32{ir.BitwiseAnd(c, ir.Imm32(ByteSelectMask))},
                                            ir.Imm32(ByteShift))};
    SetDst(inst.destinations[0], FunnelShift(ir, a, b, shift));
}

void Translator::V_SAD_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // |a - b| + c, without a signed subtraction; a constant zero needs none.
    IR::U32 difference;
    // These tests run while translating and only save instructions; the general case gives the
    // same difference for a zero.
    if (IsZero(a)) {
        difference = b;
    } else if (IsZero(b)) {
        difference = a;
    } else {
        // Subtracting the smaller from the larger cannot wrap: 3 and 5 give 2, 0xFFFFFFFF and 1
        // give 0xFFFFFFFE.
        difference = IR::U32{ir.ISub(ir.IMax(a, b, false), ir.IMin(a, b, false))};
    }
    SetDst(inst.destinations[0], IR::U32{ir.IAdd(difference, c)});
}

void Translator::V_ADD_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.IAdd(a, b)};
    SetDst(inst.destinations[0], r);
    // An unsigned sum has wrapped exactly when it is below an operand: 0xFFFFFFFF + 2 gives 1. The
    // test uses the a fetched above, so it holds even if the destination is the same register.
    SetCarryOut(inst, ir.ILessThan(r, a, false));
}

void Translator::V_SUB_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ISub(a, b)});
    // The mask holds a borrow, set when more is taken away than is there: 3 - 5 sets it, 5 - 5
    // does not.
    SetCarryOut(inst, ir.IGreaterThan(b, a, false));
}

void Translator::V_SUBREV_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.ISub(b, a)});
    // With the operands swapped the borrow test is swapped too; the two lines must stay in step.
    SetCarryOut(inst, ir.IGreaterThan(a, b, false));
}

void Translator::V_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 carry_in = GetCarryIn(inst);
    const IR::U32 sum{ir.IAdd(a, b)};
    const IR::U32 r{ir.IAdd(sum, carry_in)};
    SetDst(inst.destinations[0], r);
    // Either add can wrap, but never both: once a + b has wrapped, the sum is at most 0xFFFFFFFE
    // and has room for the carry. For 0xFFFFFFFF + 0 with a carry in, only the second test fires:
    // r is 0, below the sum.
    SetCarryOut(inst, ir.LogicalOr(ir.ILessThan(sum, a, false), ir.ILessThan(r, sum, false)));
}

void Translator::V_SUBB_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 borrow_in = GetCarryIn(inst);
    const IR::U32 difference{ir.ISub(a, b)};
    SetDst(inst.destinations[0], IR::U32{ir.ISub(difference, borrow_in)});
    // The second test catches a borrow caused by the incoming one alone: 5 - 5 leaves 0, and
    // taking 1 from that gives 0xFFFFFFFF and a borrow out.
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(b, a, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

void Translator::V_SUBBREV_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 borrow_in = GetCarryIn(inst);
    const IR::U32 difference{ir.ISub(b, a)};
    SetDst(inst.destinations[0], IR::U32{ir.ISub(difference, borrow_in)});
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(a, b, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // Offset and width are 5-bit fields; a field running past bit 31 takes
    // the bits there are (the IR's extract is undefined past them).
    IR::U32 offset;
    IR::U32 count;
    // With both fields constant the clamp is worked out here and the extract gets two constants.
    // Offset 28 and width 8 give a count of min(8, 4) = 4.
    if (b.IsImmediate() && c.IsImmediate()) {
        const u32 field_offset = b.GetU32() & vector_integer::ShiftMask32;
        offset = ir.Imm32(field_offset);
        count = ir.Imm32(std::min(c.GetU32() & vector_integer::ShiftMask32, 32 - field_offset));
    } else {
        offset = b.IsImmediate() ? ir.Imm32(b.GetU32() & vector_integer::ShiftMask32)
                                 : ShiftAmount(ir, b);
        const IR::U32 width = c.IsImmediate()
                                  ? ir.Imm32(c.GetU32() & vector_integer::ShiftMask32)
                                  : ShiftAmount(ir, c);
        // The offset is at most 31, so 32 - offset lies between 1 and 32 and cannot wrap. This is
        // the same clamp as above, done at run time.
        count = ir.UMin(width, IR::U32{ir.ISub(ir.Imm32(32u), offset)});
    }
    // In the signed form the top bit of the clamped field is the one extended, and a width of 0
    // gives 0.
    SetDst(inst.destinations[0], ir.BitFieldExtract(a, offset, count, is_signed));
}

void Translator::V_MIN3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    SetDst(inst.destinations[0], ir.IMinTri(a, b, c, is_signed));
}

void Translator::V_MAX3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    SetDst(inst.destinations[0], ir.IMaxTri(a, b, c, is_signed));
}

void Translator::V_MED3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // The sign flag changes the order of the operands and so the middle one: of 0xFFFFFFFF, 0 and
    // 1 it is 0 when signed and 1 when not.
    SetDst(inst.destinations[0], ir.IMedTri(a, b, c, is_signed));
}

// The 64-bit shifts take their amount as a 32-bit operand, of which the low
// six bits count.
void Translator::V_LSHL_B64(const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.sources[0]);
    // ShiftAmount would not do here, as it drops bit 5 of the amount: 40 has to stay 40, and only
    // 64 and up are cut, 65 to 1.
    const IR::U32 b{ir.BitwiseAnd(GetSrc(inst.sources[1]), ir.Imm32(vector_integer::ShiftMask64))};
    SetDst64(inst.destinations[0], IR::U64{ir.ShiftLeftLogical(a, b)});
}

void Translator::V_LSHR_B64(const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.sources[0]);
    const IR::U32 b{ir.BitwiseAnd(GetSrc(inst.sources[1]), ir.Imm32(vector_integer::ShiftMask64))};
    SetDst64(inst.destinations[0], IR::U64{ir.ShiftRightLogical(a, b)});
}

void Translator::V_ASHR_I64(const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.sources[0]);
    const IR::U32 b{ir.BitwiseAnd(GetSrc(inst.sources[1]), ir.Imm32(vector_integer::ShiftMask64))};
    // Copies of bit 63 fill the top, so a negative 64-bit value stays negative.
    SetDst64(inst.destinations[0], IR::U64{ir.ShiftRightArithmetic(a, b)});
}

void Translator::V_MUL_LO_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // The low 32 bits of a product are the same for signed and unsigned operands, so there is no
    // sign flag as V_MUL_HI_U32 has.
    SetDst(inst.destinations[0], IR::U32{ir.IMul(a, b)});
}

void Translator::V_MUL_HI_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    // The upper half does depend on the sign: 0xFFFFFFFF times itself has the upper word
    // 0xFFFFFFFE when unsigned, and 0 when signed, where it is -1 * -1.
    SetDst(inst.destinations[0], ir.IMulHi(a, b, is_signed));
}

void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U64 c = GetSrc64(inst.sources[2]);
    // Both factors are widened before the multiply; a 32-bit multiply would lose the upper half.
    // The product of two 32-bit values always fits in 64 bits, so only the add can carry.
    const IR::U64 product{ir.IMul(IR::U64{ir.UConvert(64, a)}, IR::U64{ir.UConvert(64, b)})};
    const IR::U64 sum{ir.IAdd(product, c)};
    SetDst64(inst.destinations[0], sum);
    // A sum that wrapped is below both of its addends, so the carry is read off the 64-bit result
    // as in V_ADD_I32.
    SetCarryOut(inst, ir.LogicalOr(ir.ILessThan(sum, product, false), ir.ILessThan(sum, c, false)));
}

void Translator::V_LSHL_ADD_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // Only the shift amount is masked, and the add comes after the shift: a = 1, b = 4, c = 3
    // gives 16 + 3 = 19.
    const IR::U32 shifted{ir.ShiftLeftLogical(a, ShiftAmount(ir, b))};
    SetDst(inst.destinations[0], IR::U32{ir.IAdd(shifted, c)});
}

void Translator::V_ADD_LSHL_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    const IR::U32 sum{ir.IAdd(a, b)};
    // Here the add comes first and its carry is lost before the shift: a = 1, b = 4, c = 3 gives 5
    // << 3 = 40.
    SetDst(inst.destinations[0], IR::U32{ir.ShiftLeftLogical(sum, ShiftAmount(ir, c))});
}

void Translator::V_ADD3_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // The sum wraps at 32 bits and no carry is written, so the order of the two adds does not
    // affect the result.
    SetDst(inst.destinations[0], IR::U32{ir.IAdd(a, IR::U32{ir.IAdd(b, c)})});
}

void Translator::V_LSHL_OR_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    const IR::U32 shifted{ir.ShiftLeftLogical(a, ShiftAmount(ir, b))};
    // Joined with an or, not an add: bits of c that overlap the shifted value merge without a
    // carry.
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseOr(shifted, c)});
}

void Translator::V_AND_OR_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseOr(IR::U32{ir.BitwiseAnd(a, b)}, c)});
}

void Translator::V_OR3_B32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    SetDst(inst.destinations[0], IR::U32{ir.BitwiseOr(IR::U32{ir.BitwiseOr(a, b)}, c)});
}

} // namespace Shader::Gcn
