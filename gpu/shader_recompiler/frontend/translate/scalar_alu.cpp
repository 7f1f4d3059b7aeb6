// Scalar ALU instructions: SOP2, SOP1, SOPK and SOPC. Results go through
// SetDst; SCC is written last unless a row says otherwise.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Translates scalar ALU instructions into IR, one handler per operation or family of operations.
// EmitScalarAlu picks the handler, sending the SOPK and SOPC encodings through their own
// dispatchers first. A handler reads its operands as IR values, builds the result, stores it in
// the destination, and sets SCC where the operation defines it. SCC is the state the handlers
// share: the add and subtract forms leave a carry, borrow or overflow there, and the carry-in,
// select and conditional-move forms read it back. 64-bit logic operations treat their value as a
// lane mask, so their SCC is the current lane's bit, while 64-bit shifts test the whole value
// against zero.
constexpr u32 ShiftMask32 = 31;
// Shift counts are masked to the low five or six bits before they reach the IR, so a count of 33
// shifts a 32-bit value by 1 and a 64-bit value by 33.
constexpr u32 ShiftMask64 = 63;
// A logical right shift by this leaves just the sign bit, as 0 or 1.
constexpr u32 SignShift = 31;
// The second operand of a bit-field extract packs both parameters: the offset in bits 0-4 and the
// width in bits 16-22.
constexpr u32 BfeWidthOffset = 16;
constexpr u32 BfeWidthBits = 7;
constexpr u32 BitIndexBits = 5;

// The comparison of the contiguous opcode range that starts at `first` with
// EQ, in the order EQ, LG, GT, GE, LT, LE.
ConditionOp CompareOf(Opcode opcode, Opcode first) {
    // Works by distance from `first`, so S_CMP_GE_I32, three past S_CMP_EQ_I32, becomes the
    // ConditionOp three past EQ. It holds only while both enums keep the same order without gaps,
    // and the opcode must already have passed InRange, since nothing is checked here.
    return static_cast<ConditionOp>(static_cast<u32>(ConditionOp::EQ) + static_cast<u32>(opcode) -
                                    static_cast<u32>(first));
}

// Both ends are inclusive. The test relies on the opcodes between `first` and `last` being
// numbered contiguously with nothing unrelated among them.
bool InRange(Opcode opcode, Opcode first, Opcode last) {
    return opcode >= first && opcode <= last;
}

// Signed overflow of r = a + b or r = a - b: the operands' signs agree (for
// a subtraction: differ) and the result's sign is not the first operand's.
IR::U1 SignedOverflow(IR::IREmitter& ir, const IR::U32& a, const IR::U32& b, const IR::U32& r,
                      bool is_sub) {
    // For example 0x7FFFFFFF + 1 gives 0x80000000: the signs 0 and 0 agree and the result's sign
    // is 1, so it overflows. For a subtraction, 0x7FFFFFFF - 0xFFFFFFFF also gives 0x80000000: the
    // signs 0 and 1 differ and the result's sign is not 0, so it overflows too.
    const IR::U32 sa{ir.ShiftRightLogical(a, ir.Imm32(SignShift))};
    const IR::U32 sb{ir.ShiftRightLogical(b, ir.Imm32(SignShift))};
    const IR::U32 sr{ir.ShiftRightLogical(r, ir.Imm32(SignShift))};
    const IR::U1 operands = is_sub ? ir.INotEqual(sa, sb) : ir.IEqual(sa, sb);
    return ir.LogicalAnd(operands, ir.INotEqual(sa, sr));
}

// The usual SCC rule for 32-bit results. 64-bit values need their own test, because this one takes
// a single word.
void SetSccNonZero(IR::IREmitter& ir, const IR::U32& r) {
    ir.SetScc(ir.INotEqual(r, ir.Imm32(0u)));
}

} // namespace

// The encoding is tested first because SOPK and SOPC have separate dispatchers; whatever remains
// is matched by opcode alone. Related opcodes share a handler and differ in its flags, so a
// handler's name can be narrower than its use: S_MIN_U32 also serves S_MIN_I32, and S_OR_B64 also
// serves the XOR and XNOR forms. An opcode without a case goes to LogMissingOpcode.
void Translator::EmitScalarAlu(const GcnInst& inst) {
    switch (inst.encoding) {
    case InstEncoding::SOPK:
        return EmitSOPK(inst);
    case InstEncoding::SOPC:
        return EmitSOPC(inst);
    default:
        break;
    }
    switch (inst.opcode) {
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    case Opcode::S_MIN_I32:
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::Result, inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(inst);
    case Opcode::S_XOR_B32:
        return S_XOR_B32(inst);
    case Opcode::S_OR_B64:
        return S_OR_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::Result, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::None, true, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::Result, true, inst);
    case Opcode::S_LSHL_B32:
        return S_LSHL_B32(inst);
    case Opcode::S_LSHL_B64:
        return S_LSHL_B64(inst);
    case Opcode::S_LSHR_B32:
        return S_LSHR_B32(inst);
    case Opcode::S_ASHR_I32:
        return S_ASHR_I32(inst);
    case Opcode::S_ASHR_I64:
        return S_ASHR_I64(inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    case Opcode::S_MUL_I32:
        return S_MUL_I32(inst);
    case Opcode::S_BFE_U32:
        return S_BFE(inst, false);
    case Opcode::S_BFE_I32:
        return S_BFE(inst, true);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);
    case Opcode::S_MOV_B32:
        return S_MOV(inst);
    case Opcode::S_MOV_B64:
        return S_MOV_B64(inst);
    case Opcode::S_NOT_B32:
        return S_NOT_B32(inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_WQM_B64:
        // Whole-quad mode has no meaning on the host; the destination is
        // left as it is.
        return;
    case Opcode::S_BREV_B32:
        return S_BREV_B32(inst);
    case Opcode::S_BCNT1_I32_B32:
        return S_BCNT1_I32_B32(inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    case Opcode::S_FF1_I32_B32:
        return S_FF1_I32_B32(inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_BITSET0_B32:
        return S_BITSET_B32(inst, 0);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(inst, 1);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(inst, 0);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(inst, 1);
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, true, inst);
    case Opcode::S_ABS_I32:
        return S_ABS_I32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// The two compare ranges are handled before the switch, so a compare opcode never reaches its
// default. Signedness comes from which range matched, the condition from the position within it.
void Translator::EmitSOPK(const GcnInst& inst) {
    const Opcode op = inst.opcode;
    if (InRange(op, Opcode::S_CMPK_EQ_I32, Opcode::S_CMPK_LE_I32)) {
        return S_CMPK(CompareOf(op, Opcode::S_CMPK_EQ_I32), true, inst);
    }
    if (InRange(op, Opcode::S_CMPK_EQ_U32, Opcode::S_CMPK_LE_U32)) {
        return S_CMPK(CompareOf(op, Opcode::S_CMPK_EQ_U32), false, inst);
    }
    switch (op) {
    case Opcode::S_MOVK_I32:
        return S_MOVK(inst, false);
    case Opcode::S_CMOVK_I32:
        return S_MOVK(inst, true);
    case Opcode::S_ADDK_I32:
        return S_ADDK_I32(inst);
    case Opcode::S_MULK_I32:
        return S_MULK_I32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Same scheme as EmitSOPK: the integer compares are decoded by range, and the switch handles the
// bit tests, passing the bit value that makes SCC true and the operand width.
void Translator::EmitSOPC(const GcnInst& inst) {
    const Opcode op = inst.opcode;
    if (InRange(op, Opcode::S_CMP_EQ_I32, Opcode::S_CMP_LE_I32)) {
        return S_CMP(CompareOf(op, Opcode::S_CMP_EQ_I32), true, inst);
    }
    if (InRange(op, Opcode::S_CMP_EQ_U32, Opcode::S_CMP_LE_U32)) {
        return S_CMP(CompareOf(op, Opcode::S_CMP_EQ_U32), false, inst);
    }
    switch (op) {
    case Opcode::S_BITCMP0_B32:
        return S_BITCMP(false, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(true, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(false, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(true, 64, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::S_ADD_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.IAdd(s0, s1)};
    SetDst(inst.destinations[0], r);
    // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives 1, which
    // is below s0, so the carry is set. S_ADDC_U32 takes this carry in for the high word of a
    // wider addition.
    ir.SetScc(ir.ILessThan(r, s0, false));
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.ISub(s0, s1)};
    SetDst(inst.destinations[0], r);
    // The borrow is decided from the operands, not the result: 3 - 5 needs one because 5 > 3.
    // S_SUBB_U32 takes it in for the next word.
    ir.SetScc(ir.IGreaterThan(s1, s0, false));
}

void Translator::S_ADD_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.IAdd(s0, s1)};
    SetDst(inst.destinations[0], r);
    // SCC means signed overflow here, not carry, so 0xFFFFFFFF + 1 (-1 + 1) leaves it clear
    // although the unsigned sum wraps.
    ir.SetScc(SignedOverflow(ir, s0, s1, r, false));
}

void Translator::S_SUB_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.ISub(s0, s1)};
    SetDst(inst.destinations[0], r);
    ir.SetScc(SignedOverflow(ir, s0, s1, r, true));
}

void Translator::S_ADDC_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    // The incoming carry has to be read before this handler replaces SCC with the outgoing one.
    const IR::U32 carry{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::U32 sum{ir.IAdd(s0, s1)};
    const IR::U32 r{ir.IAdd(sum, carry)};
    SetDst(inst.destinations[0], r);
    // Either addition can wrap, so both are tested. With s0 = 0xFFFFFFFF, s1 = 0 and a carry in,
    // the sum stays 0xFFFFFFFF and only adding the carry wraps to 0. Both cannot wrap at once:
    // after the first wraps, the sum is at most 0xFFFFFFFE, which leaves room for the carry.
    ir.SetScc(ir.LogicalOr(ir.ILessThan(sum, s0, false), ir.ILessThan(r, sum, false)));
}

void Translator::S_SUBB_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 borrow{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::U32 difference{ir.ISub(s0, s1)};
    const IR::U32 r{ir.ISub(difference, borrow)};
    SetDst(inst.destinations[0], r);
    // Two steps can borrow. For 5 - 5 with a borrow in, the difference is 0 and the first test is
    // false, but 1 > 0 catches the second step, whose result is 0xFFFFFFFF.
    ir.SetScc(
        ir.LogicalOr(ir.IGreaterThan(s1, s0, false), ir.IGreaterThan(borrow, difference, false)));
}

// `is_signed` changes the ordering used: for 0xFFFFFFFF and 1, the signed minimum is 0xFFFFFFFF
// (-1) and the unsigned minimum is 1.
void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r = ir.IMin(s0, s1, is_signed);
    SetDst(inst.destinations[0], r);
    // SCC reports that the first operand was chosen. Equal operands also set it, since the result
    // then matches s0.
    ir.SetScc(ir.IEqual(r, s0));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r = ir.IMax(s0, s1, is_signed);
    SetDst(inst.destinations[0], r);
    // As for the minimum, SCC is set when the first operand is the result, ties included.
    ir.SetScc(ir.IEqual(r, s0));
}

// SCC is only read here: set picks source 0, clear picks source 1, and it keeps its value for
// later instructions.
void Translator::S_CSELECT_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], IR::U32{ir.Select(ir.GetScc(), s0, s1)});
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    const IR::U64 s1 = GetSrc64(inst.sources[1]);
    SetDst64(inst.destinations[0], IR::U64{ir.Select(ir.GetScc(), s0, s1)});
}

// One body for AND, ANDN2 and NAND. Src1 inverts the second operand before the AND and Result
// inverts the outcome after it: for 0xC and 0xA they give 0x4 and 0xFFFFFFF7, against 0x8 for the
// plain AND.
void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    IR::U32 s1 = GetSrc(inst.sources[1]);
    if (negate == NegateMode::Src1) {
        s1 = IR::U32{ir.BitwiseNot(s1)};
    }
    IR::U32 r{ir.BitwiseAnd(s0, s1)};
    if (negate == NegateMode::Result) {
        r = IR::U32{ir.BitwiseNot(r)};
    }
    SetDst(inst.destinations[0], r);
    // The test uses the value after any inversion, so a NAND of two all-ones words clears SCC.
    SetSccNonZero(ir, r);
}

// Mirrors S_AND_B32 on a register pair, except for SCC: with r = 0x4, only lane 2 sees it set,
// although the mask as a whole is non-zero.
void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    IR::U64 s1 = GetSrc64(inst.sources[1]);
    if (negate == NegateMode::Src1) {
        s1 = IR::U64{ir.BitwiseNot(s1)};
    }
    IR::U64 r{ir.BitwiseAnd(s0, s1)};
    if (negate == NegateMode::Result) {
        r = IR::U64{ir.BitwiseNot(r)};
    }
    // SCC is this lane's bit of the mask.
    ir.SetScc(ir.InverseBallot(r));
    SetDst64(inst.destinations[0], r);
}

void Translator::S_OR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.BitwiseOr(s0, s1)};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

// Covers OR, ORN2, NOR, XOR and XNOR: `is_xor` chooses the operator, while `negate` inverts the
// second operand before it or the result after it. XNOR is therefore the XOR with its result
// inverted.
void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    IR::U64 s1 = GetSrc64(inst.sources[1]);
    if (negate == NegateMode::Src1) {
        s1 = IR::U64{ir.BitwiseNot(s1)};
    }
    IR::U64 r{is_xor ? ir.BitwiseXor(s0, s1) : ir.BitwiseOr(s0, s1)};
    if (negate == NegateMode::Result) {
        r = IR::U64{ir.BitwiseNot(r)};
    }
    // The same per-lane rule as in S_AND_B64, taken after the inversion so that NOR and XNOR
    // report the bit that is actually stored.
    ir.SetScc(ir.InverseBallot(r));
    SetDst64(inst.destinations[0], r);
}

void Translator::S_XOR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.BitwiseXor(s0, s1)};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_NOT_B32(const GcnInst& inst) {
    const IR::U32 r{ir.BitwiseNot(GetSrc(inst.sources[0]))};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    const IR::U64 r{ir.BitwiseNot(GetSrc64(inst.sources[0]))};
    // The inverted value is treated as a lane mask, so a lane whose source bit was 0 gets SCC set.
    ir.SetScc(ir.InverseBallot(r));
    SetDst64(inst.destinations[0], r);
}

void Translator::S_LSHL_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.ShiftLeftLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask32))})};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_LSHL_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    // The count is a 32-bit operand even for 64-bit shifts.
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U64 r{ir.ShiftLeftLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask64))})};
    SetDst64(inst.destinations[0], r);
    // A shifted pair is a number rather than a lane mask, so all 64 bits are compared with zero
    // and the lane index plays no part.
    ir.SetScc(ir.INotEqual(r, ir.Imm64(u64{0})));
}

void Translator::S_LSHR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.ShiftRightLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask32))})};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

// Copies of the sign bit fill from the top: 0x80000000 shifted by 36 uses count 4 and gives
// 0xF8000000.
void Translator::S_ASHR_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 r{ir.ShiftRightArithmetic(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask32))})};
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

// The count is one 32-bit operand, as in S_LSHL_B64, and SCC again tests the full 64-bit result.
void Translator::S_ASHR_I64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U64 r{ir.ShiftRightArithmetic(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask64))})};
    SetDst64(inst.destinations[0], r);
    ir.SetScc(ir.INotEqual(r, ir.Imm64(u64{0})));
}

// Builds a mask of s0 ones starting at bit s1: a width of 4 and an offset of 8 give (1 << 4) - 1 =
// 0xF, then 0xF00. The width is taken modulo 32, so 32 behaves as 0 and gives an empty mask. Ones
// moved past bit 31 are dropped, and SCC is not written.
void Translator::S_BFM_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 ones{ir.ISub(
        ir.ShiftLeftLogical(ir.Imm32(1u), IR::U32{ir.BitwiseAnd(s0, ir.Imm32(ShiftMask32))}),
        ir.Imm32(1u))};
    SetDst(inst.destinations[0],
           IR::U32{ir.ShiftLeftLogical(ones, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask32))})});
}

// Only the low 32 bits of the product are kept. They are the same for signed and unsigned
// operands, so no signedness flag is needed. SCC is left alone.
void Translator::S_MUL_I32(const GcnInst& inst) {
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    SetDst(inst.destinations[0], IR::U32{ir.IMul(s0, s1)});
}

// With s1 = 0x00080004 the offset is 4 and the width 8, so s0 = 0xF50 yields 0xF5. The signed form
// repeats the field's top bit and yields 0xFFFFFFF5.
void Translator::S_BFE(const GcnInst& inst, bool is_signed) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    const IR::U32 offset{ir.BitwiseAnd(s1, ir.Imm32(ShiftMask32))};
    const IR::U32 width =
        ir.BitFieldExtract(s1, ir.Imm32(BfeWidthOffset), ir.Imm32(BfeWidthBits), false);
    // Widths reach 127; a field running past bit 31 takes the bits there are
    // (the IR's extract is undefined past them).
    const IR::U32 count = ir.UMin(width, IR::U32{ir.ISub(ir.Imm32(32u), offset)});
    // The offset is at most 31, so the limit 32 - offset is at least 1 and cannot wrap. An offset
    // of 28 with a width of 8 extracts the four bits 28-31.
    const IR::U32 r = ir.BitFieldExtract(s0, offset, count, is_signed);
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    // The subtraction comes first and its 32-bit result is read as signed: 3 - 5 is -2, which
    // becomes 2. SCC is then clear when the two operands are equal.
    const IR::U32 r = ir.IAbs(IR::U32{ir.ISub(s0, s1)});
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_ABS_I32(const GcnInst& inst) {
    const IR::U32 r = ir.IAbs(GetSrc(inst.sources[0]));
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

void Translator::S_MOV(const GcnInst& inst) {
    SetDst(inst.destinations[0], GetSrc(inst.sources[0]));
}

void Translator::S_MOV_B64(const GcnInst& inst) {
    SetDst64(inst.destinations[0], GetSrc64(inst.sources[0]));
}

// Reversal moves bit 0 to bit 31 and so on. No SCC is produced, unlike in S_NOT_B32.
void Translator::S_BREV_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.BitReverse(GetSrc(inst.sources[0])));
}

void Translator::S_BCNT1_I32_B32(const GcnInst& inst) {
    const IR::U32 r = ir.BitCount(GetSrc(inst.sources[0]));
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

// Counts across the whole pair into a single 32-bit destination. SCC therefore says whether any of
// the 64 bits is set, not whether this lane's is.
void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    const IR::U32 r = ir.BitCount(GetSrc64(inst.sources[0]));
    SetDst(inst.destinations[0], r);
    SetSccNonZero(ir, r);
}

// Gives the index of the lowest set bit, so 0x28 yields 3. SCC is not written.
void Translator::S_FF1_I32_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.FindILsb(GetSrc(inst.sources[0])));
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    // A plain 64-bit scan: a ballot search would see only the host
    // subgroup's bits and leave a zero mask undefined.
    SetDst(inst.destinations[0], ir.FindILsb(GetSrc64(inst.sources[0])));
}

// Counts the zeros above the highest set bit: for 0x00010000 that bit is 16, so the result is 31 -
// 16 = 15.
void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 position{ir.ISub(ir.Imm32(31u), ir.FindUMsb(s0))};
    // Zero has no highest bit, so the select replaces the computed position with all ones (-1) for
    // that input.
    SetDst(inst.destinations[0],
           IR::U32{ir.Select(ir.INotEqual(s0, ir.Imm32(0u)), position, ir.Imm32(~0u))});
}

// Same as the 32-bit form but counted from bit 63: a lone bit 40 gives 23, and a zero pair gives
// all ones. The result is a single word.
void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    const IR::U32 position{ir.ISub(ir.Imm32(63u), ir.FindUMsb(s0))};
    SetDst(inst.destinations[0],
           IR::U32{ir.Select(ir.INotEqual(s0, ir.Imm64(u64{0})), position, ir.Imm32(~0u))});
}

// The destination is an input as well: its old value is read first, and just one bit of it is
// replaced with `bit_value`. The bit index is the low five bits of the source, so 33 addresses bit
// 1. SCC is not written.
void Translator::S_BITSET_B32(const GcnInst& inst, u32 bit_value) {
    const IR::U32 base = GetSrc(inst.destinations[0]);
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 position = ir.BitFieldExtract(s0, ir.Imm32(0u), ir.Imm32(BitIndexBits), false);
    SetDst(inst.destinations[0],
           IR::U32{ir.BitFieldInsert(base, ir.Imm32(bit_value), position, ir.Imm32(1u))});
}

// The pair form takes its index from a single 32-bit source, masked to six bits, so index 40
// changes bit 8 of the high word.
void Translator::S_BITSET_B64(const GcnInst& inst, u32 bit_value) {
    const IR::U64 base = GetSrc64(inst.destinations[0]);
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 position{ir.BitwiseAnd(s0, ir.Imm32(ShiftMask64))};
    SetDst64(inst.destinations[0],
             IR::U64{ir.BitFieldInsert(base, ir.Imm64(u64{bit_value}), position, ir.Imm32(1u))});
}

// Saves the current exec mask in the destination, then combines it with source 0 to form the new
// one. Exec takes the place of the second operand, so Src1 inverts exec, not source 0: ORN2 gives
// s0 | ~exec.
void Translator::S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst) {
    // Exec is held as one boolean per lane. The ballot gathers those booleans into a 64-bit mask
    // that scalar registers can hold, and InverseBallot below turns the combined mask back into
    // this lane's boolean.
    IR::U64 exec = ir.Ballot(ir.GetExec());
    // Source 0 is read before the destination is written, so a shared pair
    // still combines with its old value.
    const IR::U64 s0 = GetSrc64(inst.sources[0]);
    // The save has to come before the inversion below, because `exec` is reused as the operand and
    // the destination must receive the old mask.
    SetDst64(inst.destinations[0], exec);
    if (negate == NegateMode::Src1) {
        exec = IR::U64{ir.BitwiseNot(exec)};
    }
    IR::U64 r{is_or ? ir.BitwiseOr(exec, s0) : ir.BitwiseAnd(exec, s0)};
    if (negate == NegateMode::Result) {
        r = IR::U64{ir.BitwiseNot(r)};
    }
    const IR::U1 lane_exec = ir.InverseBallot(r);
    ir.SetExec(lane_exec);
    // SCC receives the same boolean as exec, so it tells whether this lane stays active, not
    // whether any lane does.
    ir.SetScc(lane_exec);
}

// The signed cast widens the 16-bit immediate, so 0xFFFF is stored as 0xFFFFFFFF.
void Translator::S_MOVK(const GcnInst& inst, bool is_conditional) {
    const IR::U32 k = ir.Imm32(static_cast<s32>(inst.control.sopk.simm16));
    if (!is_conditional) {
        return SetDst(inst.destinations[0], k);
    }
    // The conditional form always writes the destination in the IR. The old value is read so that
    // a clear SCC writes it back unchanged.
    const IR::U32 d = GetSrc(inst.destinations[0]);
    SetDst(inst.destinations[0], IR::U32{ir.Select(ir.GetScc(), k, d)});
}

// The register compared is the one in the destination slot; it is only read, and SCC is the sole
// output. An immediate of 0xFFFF stands for -1 in the signed compares and for 65535 in the
// unsigned ones.
void Translator::S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    const IR::U32 d = GetSrc(inst.destinations[0]);
    // The unsigned compares take the immediate zero-extended, as the
    // hardware does.
    const IR::U32 k = is_signed ? ir.Imm32(static_cast<s32>(inst.control.sopk.simm16))
                                : ir.Imm32(u32{static_cast<u16>(inst.control.sopk.simm16)});
    ir.SetScc(IntegerCompare(ir, cond, is_signed, d, k));
}

// The destination register is both first operand and result. `d` is fetched before the write, so
// the overflow test sees the old value, and it treats the widened immediate as the second operand.
void Translator::S_ADDK_I32(const GcnInst& inst) {
    const IR::U32 d = GetSrc(inst.destinations[0]);
    const IR::U32 k = ir.Imm32(static_cast<s32>(inst.control.sopk.simm16));
    const IR::U32 r{ir.IAdd(d, k)};
    SetDst(inst.destinations[0], r);
    ir.SetScc(SignedOverflow(ir, d, k, r, false));
}

void Translator::S_MULK_I32(const GcnInst& inst) {
    const IR::U32 d = GetSrc(inst.destinations[0]);
    const IR::U32 k = ir.Imm32(static_cast<s32>(inst.control.sopk.simm16));
    // As in S_MUL_I32, the low 32 bits are kept and SCC is untouched, which sets this apart from
    // S_ADDK_I32.
    SetDst(inst.destinations[0], IR::U32{ir.IMul(d, k)});
}

void Translator::S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc(inst.sources[0]);
    const IR::U32 s1 = GetSrc(inst.sources[1]);
    ir.SetScc(IntegerCompare(ir, cond, is_signed, s0, s1));
}

// SCC becomes true when the selected bit equals `compare_value`. The index wraps at the operand
// width, so 37 tests bit 5 of a word but bit 37 of a pair. `bit_count` must be 32 or 64, the two
// values EmitSOPC passes.
void Translator::S_BITCMP(bool compare_value, u32 bit_count, const GcnInst& inst) {
    IR::U32 bit;
    if (bit_count == 32) {
        const IR::U32 s0 = GetSrc(inst.sources[0]);
        const IR::U32 index = GetSrc(inst.sources[1]);
        const IR::U32 shift{ir.BitwiseAnd(index, ir.Imm32(ShiftMask32))};
        bit = IR::U32{ir.BitwiseAnd(ir.ShiftRightLogical(s0, shift), ir.Imm32(1u))};
    } else if (bit_count == 64) {
        const IR::U64 s0 = GetSrc64(inst.sources[0]);
        const IR::U32 index = GetSrc(inst.sources[1]);
        const IR::U32 shift{ir.BitwiseAnd(index, ir.Imm32(ShiftMask64))};
        // The tested bit is shifted down to bit 0 and the rest cleared, so the low word alone
        // carries the answer when the value is narrowed for the shared compare.
        const IR::U64 wide{ir.BitwiseAnd(ir.ShiftRightLogical(s0, shift), ir.Imm64(u64{1}))};
        // The IR narrows 64-bit integers by taking the low word.
        bit = IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(wide), 0)};
    } else {
        TRANSLATION_UNREACHABLE();
    }
    ir.SetScc(ir.IEqual(bit, ir.Imm32(compare_value ? 1u : 0u)));
}

} // namespace Shader::Gcn
