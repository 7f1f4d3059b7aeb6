// Vector floating-point arithmetic on 32- and 64-bit floats: add, multiply
// and the multiply-adds, minimum and maximum, the unary functions, the legacy
// operations with their zero rules and the cube-map coordinates. Input and
// output modifiers are applied by the operand access.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

namespace vector_float {
// Shifting a 32-bit float's bits right by 31 leaves the sign alone in bit 0: -1.0 is 0xBF800000
// and gives 1, 1.0 is 0x3F800000 and gives 0.
constexpr u32 SignShift = 31;
} // namespace vector_float

// The word holding the sign.
IR::U32 HighWord(IR::IREmitter& ir, const IR::F32F64& value) {
    // Component 1 of an unpacked double is its upper word, so for both widths the sign ends up in
    // bit 31 of the returned word, and callers can test it without knowing the width.
    if (value.Type() == IR::Type::F64) {
        return IR::U32{ir.CompositeExtract(ir.UnpackDouble2x32(IR::F64{value}), 1)};
    }
    return ir.BitCast<IR::U32, IR::F32>(IR::F32{value});
}

// Where GCN's minimum (maximum) of a and b is b: a NaN operand gives the
// other one (b when both are), and -0 lies below +0. The IR's FPMin and
// FPMax leave both cases open.
IR::U1 TakesSecond(IR::IREmitter& ir, const IR::F32F64& a, const IR::F32F64& b, bool is_max) {
    // The comparison is strict, so equal operands, zeros of either sign included, fall through to
    // the tie rule below.
    const IR::U1 b_wins = is_max ? ir.FPGreaterThan(b, a) : ir.FPLessThan(b, a);
    // Equal operands differ at most in the sign of zero.
    const IR::U32 a_high = HighWord(ir, a);
    // Read as a signed integer, a word with the sign bit set is below zero. For the minimum, a =
    // +0 passes the test and yields to b, so min(+0, -0) is -0; for the maximum, a = -0
    // (0x80000000) yields, so max(-0, +0) is +0.
    const IR::U1 sign_picks_b = is_max ? ir.ILessThan(a_high, ir.Imm32(0u), true)
                                       : ir.IGreaterThanEqual(a_high, ir.Imm32(0u), true);
    // The sign test means nothing for unequal operands, so it counts only together with FPEqual.
    // For equal non-zero operands the choice is free, since both have the same bits.
    const IR::U1 tie_to_b = ir.LogicalAnd(ir.FPEqual(a, b), sign_picks_b);
    // Only a needs its own NaN test. When b alone is NaN, the comparisons have to come out false
    // so that a is kept; an unordered comparison here would let the NaN through.
    return ir.LogicalOr(ir.FPIsNan(a), ir.LogicalOr(b_wins, tie_to_b));
}

// The result is a selected operand, not a computed value. It has the width of a and b, which must
// agree, and the callers wrap it back into F32 or F64.
IR::F32F64 MinMax(IR::IREmitter& ir, const IR::F32F64& a, const IR::F32F64& b, bool is_max) {
    return SelectFloat(ir, TakesSecond(ir, a, b, is_max), b, a);
}

// The legacy multiply: 0 times anything, infinity and NaN included, is +0.
IR::F32 LegacyMul(IR::IREmitter& ir, const IR::F32& a, const IR::F32& b) {
    const IR::F32 zero = ir.Imm32(0.0f);
    // FPEqual treats -0 and +0 as the same, so a zero of either sign is caught, and -3 * 0 gives
    // +0 where the plain multiply gives -0.
    const IR::U1 has_zero = ir.LogicalOr(ir.FPEqual(a, zero), ir.FPEqual(b, zero));
    // The multiply is emitted in every case; its NaN for 0 * infinity is simply not selected.
    return IR::F32{ir.Select(has_zero, zero, IR::F32{ir.FPMul(a, b)})};
}

// The flag is known while translating, so just one of the two multiplies is emitted. V_MAC_F32 and
// V_MAD_F32 share this and add to the result separately.
IR::F32 Product(IR::IREmitter& ir, const IR::F32& a, const IR::F32& b, bool is_legacy) {
    return is_legacy ? LegacyMul(ir, a, b) : IR::F32{ir.FPMul(a, b)};
}

// This compares the value and does not read the sign bit: -0 is not negative, so the cube
// functions put it on the positive side of its axis.
IR::U1 IsNegative(IR::IREmitter& ir, const IR::F32& value) {
    return ir.FPLessThan(value, ir.Imm32(0.0f));
}

IR::F32 Negated(IR::IREmitter& ir, const IR::F32& value) {
    return IR::F32{ir.FPNeg(value)};
}

// A select, not a branch: both a and b are already emitted when it runs, so each must be valid to
// compute whatever cond turns out to be.
IR::F32 Pick(IR::IREmitter& ir, const IR::U1& cond, const IR::F32& a, const IR::F32& b) {
    return IR::F32{ir.Select(cond, a, b)};
}

IR::U1 IsInfOrNan(IR::IREmitter& ir, const IR::F32F64& value) {
    return ir.LogicalOr(ir.FPIsInf(value), ir.FPIsNan(value));
}

// The value frexp is asked about: the host's frexp of an infinity or NaN is
// undefined, and the hardware's parts of them are exponent 0 and the value
// itself, so they are asked as 0.
IR::F32F64 FrexpOperand(IR::IREmitter& ir, const IR::F32F64& value) {
    // The zero must have the same width as the value, as SelectFloat takes its path from the type
    // of one arm and reads the other the same way.
    const IR::F32F64 zero = value.Type() == IR::Type::F64 ? IR::F32F64{ir.Imm64(0.0)}
                                                          : IR::F32F64{ir.Imm32(0.0f)};
    return SelectFloat(ir, IsInfOrNan(ir, value), zero, value);
}

IR::F32F64 FrexpMantissa(IR::IREmitter& ir, const IR::F32F64& value) {
    // The select does not keep frexp from running on an infinity or NaN, since both arms are
    // evaluated. That is why the operand is replaced first and the original value put back here.
    // For 8.0 the result is 0.5, which goes with the exponent 4.
    return SelectFloat(ir, IsInfOrNan(ir, value), value, ir.FPFrexpSig(FrexpOperand(ir, value)));
}

// One of three per-axis values by the cube map's major axis; ties go to z
// before y before x.
IR::F32 SelectCubeResult(IR::IREmitter& ir, const IR::F32& x, const IR::F32& y, const IR::F32& z,
                         const IR::F32& rx, const IR::F32& ry, const IR::F32& rz) {
    // Only magnitudes decide the axis; the sign of the major coordinate is already worked into rx,
    // ry and rz by the callers.
    const IR::F32 ax{ir.FPAbs(x)};
    const IR::F32 ay{ir.FPAbs(y)};
    const IR::F32 az{ir.FPAbs(z)};
    // Both comparisons accept equality, which is what gives z the ties: (1, 1, 1) takes rz.
    const IR::U1 z_major =
        ir.LogicalAnd(ir.FPGreaterThanEqual(az, ax), ir.FPGreaterThanEqual(az, ay));
    // Comparing y with x is enough, because this is used only when z has lost: the larger of x and
    // y is then also above z. (2, 2, 1) takes ry.
    const IR::U1 y_major = ir.FPGreaterThanEqual(ay, ax);
    return Pick(ir, z_major, rz, Pick(ir, y_major, ry, rx));
}

} // namespace

// Chooses between two floats of the same width by a runtime condition. 32-bit values are selected
// directly; 64-bit ones travel as integers, and the type of true_value decides which path is
// taken, so false_value must match it.
IR::F32F64 SelectFloat(IR::IREmitter& ir, const IR::U1& condition, const IR::F32F64& true_value,
                       const IR::F32F64& false_value) {
    if (true_value.Type() == IR::Type::F32) {
        return IR::F32{ir.Select(condition, true_value, false_value)};
    }
    // Pack and unpack only reinterpret the bits, so no arithmetic touches the value and a -0 or an
    // infinity comes through the 64-bit path unchanged.
    const auto bits = [&](const IR::F32F64& value) {
        return ir.PackUint2x32(ir.UnpackDouble2x32(IR::F64{value}));
    };
    const IR::U64 chosen{ir.Select(condition, bits(true_value), bits(false_value))};
    return ir.PackDouble2x32(ir.UnpackUint2x32(chosen));
}

void Translator::V_ADD_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], IR::F32{ir.FPAdd(a, b)});
}

void Translator::V_SUB_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], ir.FPSub(a, b));
}

void Translator::V_SUBREV_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // The operands are swapped: sources 3 and 10 give 10 - 3 = 7.
    SetDst(inst.destinations[0], ir.FPSub(b, a));
}

void Translator::V_MUL_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], IR::F32{ir.FPMul(a, b)});
}

void Translator::V_MUL_LEGACY_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], LegacyMul(ir, a, b));
}

// The legacy forms follow the old rule: a < b (a > b) selects a, anything
// else, NaN included, b.
void Translator::V_MIN_F32(bool is_legacy, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // The two rules differ in more than the sign of zero: for a = 1 and b = NaN the legacy form
    // gives NaN, because the comparison fails and b is taken, while MinMax gives 1.
    SetDst(inst.destinations[0],
           is_legacy ? Pick(ir, ir.FPLessThan(a, b), a, b) : IR::F32{MinMax(ir, a, b, false)});
}

void Translator::V_MAX_F32(bool is_legacy, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // With a = +0 and b = -0 the legacy comparison fails and -0 is taken; MinMax gives +0.
    SetDst(inst.destinations[0],
           is_legacy ? Pick(ir, ir.FPGreaterThan(a, b), a, b) : IR::F32{MinMax(ir, a, b, true)});
}

// The multiply-adds round the product before the add; only V_FMA_F32 fuses.
void Translator::V_MAC_F32(bool is_legacy, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // The destination is also the addend, so its old value has to be read before SetDst replaces
    // it. With a = 2, b = 3 and an old value of 4 the register becomes 10.
    const IR::F32 d = GetSrc<IR::F32>(inst.destinations[0]);
    SetDst(inst.destinations[0], IR::F32{ir.FPAdd(Product(ir, a, b, is_legacy), d)});
}

void Translator::V_MADMK_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 k = GetSrc<IR::F32>(inst.sources[2]);
    // The third source is the multiplier here and the second is the addend: a = 2, b = 3, k = 10
    // gives 2 * 10 + 3 = 23.
    SetDst(inst.destinations[0], IR::F32{ir.FPAdd(IR::F32{ir.FPMul(a, k)}, b)});
}

void Translator::V_MADAK_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 k = GetSrc<IR::F32>(inst.sources[2]);
    // Here the third source is added instead: a = 2, b = 3, k = 10 gives 2 * 3 + 10 = 16.
    SetDst(inst.destinations[0], IR::F32{ir.FPAdd(IR::F32{ir.FPMul(a, b)}, k)});
}

void Translator::V_MAD_F32(bool is_legacy, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 c = GetSrc<IR::F32>(inst.sources[2]);
    // In the legacy form a zero factor leaves c as the result even when the other factor is
    // infinite, where the plain form gives NaN.
    SetDst(inst.destinations[0], IR::F32{ir.FPAdd(Product(ir, a, b, is_legacy), c)});
}

void Translator::V_FMA_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 c = GetSrc<IR::F32>(inst.sources[2]);
    // One operation with a single rounding. Splitting it into a multiply and an add could change
    // the last bit of the result.
    SetDst(inst.destinations[0], IR::F32{ir.FPFma(a, b, c)});
}

void Translator::V_LDEXP_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    // The second source is read as an integer, not as a float: a = 1.5 and b = 3 give 1.5 * 2^3 =
    // 12.
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], ir.FPLdexp(a, b));
}

// The three-operand forms are made of the two-operand ones, so that -0 and
// NaN are ordered as V_MIN_F32 and V_MAX_F32 order them.
void Translator::V_MIN3_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 c = GetSrc<IR::F32>(inst.sources[2]);
    // A NaN is dropped at whichever step meets it: (NaN, 5, 3) becomes 5 and then 3. The result is
    // NaN only when all three operands are.
    SetDst(inst.destinations[0], IR::F32{MinMax(ir, MinMax(ir, a, b, false), c, false)});
}

void Translator::V_MAX3_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 c = GetSrc<IR::F32>(inst.sources[2]);
    SetDst(inst.destinations[0], IR::F32{MinMax(ir, MinMax(ir, a, b, true), c, true)});
}

// max(min(a, b), min(max(a, b), c)).
void Translator::V_MED3_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 c = GetSrc<IR::F32>(inst.sources[2]);
    // For (5, 1, 3) the larger of a and b is 5, which c cuts down to 3. The last step raises that
    // to at least the smaller of a and b, 1, and so gives 3.
    const IR::F32F64 upper = MinMax(ir, MinMax(ir, a, b, true), c, false);
    SetDst(inst.destinations[0], IR::F32{MinMax(ir, MinMax(ir, a, b, false), upper, true)});
}

void Translator::V_FRACT_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPFract(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_TRUNC_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPTrunc(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_CEIL_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPCeil(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_RNDNE_F32(const GcnInst& inst) {
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    SetDst(inst.destinations[0], IR::F32{ir.FPRoundEven(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_FLOOR_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPFloor(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_EXP_F32(const GcnInst& inst) {
    // The base is 2, as in V_LOG_F32: an input of 3 gives 8, and the logarithm of 8 gives 3 back.
    SetDst(inst.destinations[0], ir.FPExp2(GetSrc<IR::F32>(inst.sources[0])));
}

void Translator::V_LOG_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.FPLog2(GetSrc<IR::F32>(inst.sources[0])));
}

void Translator::V_RCP_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPRecip(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    // An infinite reciprocal becomes a zero of its sign.
    const IR::F32 r{ir.FPRecip(GetSrc<IR::F32>(inst.sources[0]))};
    // After the shift the word is 0 or 1. Reading the bits also works for an infinite r: negative
    // infinity is 0xFF800000 and gives 1.
    const IR::U32 sign{ir.ShiftRightLogical(ir.BitCast<IR::U32, IR::F32>(r),
                                            ir.Imm32(vector_float::SignShift))};
    const IR::F32 zero =
        Pick(ir, ir.INotEqual(sign, ir.Imm32(0u)), ir.Imm32(-0.0f), ir.Imm32(0.0f));
    // A source of -0 has the reciprocal negative infinity and so gives -0; a source of +0 gives
    // +0. Any r that is not infinite passes through as it is.
    SetDst(inst.destinations[0], Pick(ir, ir.FPIsInf(r), zero, r));
}

void Translator::V_RSQ_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPRecipSqrt(GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_SQRT_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.FPSqrt(GetSrc<IR::F32>(inst.sources[0])));
}

// The angle is in turns, as the IR's sine and cosine take it.
void Translator::V_SIN_F32(const GcnInst& inst) {
    // A quarter turn, 0.25, has the sine 1, so no factor of 2 pi is applied here.
    SetDst(inst.destinations[0], ir.FPSin(GetSrc<IR::F32>(inst.sources[0])));
}

void Translator::V_COS_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], ir.FPCos(GetSrc<IR::F32>(inst.sources[0])));
}

void Translator::V_FREXP_EXP_I32_F32(const GcnInst& inst) {
    // The exponent is written as an integer: 8.0 is 0.5 * 2^4 and gives 4. An infinity or NaN is
    // asked as 0 and gives 0.
    SetDst(inst.destinations[0], ir.FPFrexpExp(FrexpOperand(ir, GetSrc<IR::F32>(inst.sources[0]))));
}

void Translator::V_FREXP_MANT_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{FrexpMantissa(ir, GetSrc<IR::F32>(inst.sources[0]))});
}

void Translator::V_ADD_F64(const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.sources[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.sources[1]);
    SetDst64(inst.destinations[0], IR::F64{ir.FPAdd(a, b)});
}

void Translator::V_MUL_F64(const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.sources[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.sources[1]);
    SetDst64(inst.destinations[0], IR::F64{ir.FPMul(a, b)});
}

void Translator::V_MAX_F64(const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.sources[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.sources[1]);
    // The same rules for NaN and signed zero as in V_MAX_F32 apply, with HighWord and SelectFloat
    // taking their 64-bit paths.
    SetDst64(inst.destinations[0], IR::F64{MinMax(ir, a, b, true)});
}

void Translator::V_FMA_F64(const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.sources[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.sources[1]);
    const IR::F64 c = GetSrc64<IR::F64>(inst.sources[2]);
    SetDst64(inst.destinations[0], IR::F64{ir.FPFma(a, b, c)});
}

void Translator::V_FLOOR_F64(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.FPFloor(GetSrc64<IR::F64>(inst.sources[0]))});
}

void Translator::V_FRACT_F64(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.FPFract(GetSrc64<IR::F64>(inst.sources[0]))});
}

void Translator::V_RCP_F64(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.FPRecip(GetSrc64<IR::F64>(inst.sources[0]))});
}

void Translator::V_FREXP_EXP_I32_F64(const GcnInst& inst) {
    // The source is 64 bits wide but the exponent is a 32-bit integer, hence SetDst and not
    // SetDst64. The mantissa below keeps the full width.
    SetDst(inst.destinations[0],
           ir.FPFrexpExp(FrexpOperand(ir, GetSrc64<IR::F64>(inst.sources[0]))));
}

void Translator::V_FREXP_MANT_F64(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{FrexpMantissa(ir, GetSrc64<IR::F64>(inst.sources[0]))});
}

void Translator::V_CUBEID_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.sources[2]);
    // Decided while translating: with the extension the host computes the face itself, otherwise
    // the selects below are emitted in its place.
    if (profile.supports_amd_gcn_shader) {
        SetDst(inst.destinations[0], ir.CubeFaceIndex(ir.CompositeConstruct(x, y, z)));
        return;
    }
    // Each axis owns two consecutive faces, the positive one first: 0 and 1 for x, 2 and 3 for y,
    // 4 and 5 for z. The number is a float. For (1, -3, 2) y is the major axis and negative, so
    // the face is 3.
    const auto face = [&](const IR::F32& v, f32 positive) {
        return Pick(ir, IsNegative(ir, v), ir.Imm32(positive + 1.0f), ir.Imm32(positive));
    };
    SetDst(inst.destinations[0],
           SelectCubeResult(ir, x, y, z, face(x, 0.0f), face(y, 2.0f), face(z, 4.0f)));
}

void Translator::V_CUBESC_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.sources[2]);
    // On an x face the coordinate runs along z and on a z face along x, each mirrored between the
    // two opposite faces. On a y face it is x for both signs: (1, -3, 2) gives 1.
    const IR::F32 rx = Pick(ir, IsNegative(ir, x), z, Negated(ir, z));
    const IR::F32 rz = Pick(ir, IsNegative(ir, z), Negated(ir, x), x);
    SetDst(inst.destinations[0], SelectCubeResult(ir, x, y, z, rx, x, rz));
}

void Translator::V_CUBETC_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.sources[2]);
    const IR::F32 minus_y = Negated(ir, y);
    // Only the y faces take this coordinate from z, with the sign following y; the other four use
    // -y. For (1, -3, 2) the result is -2.
    const IR::F32 ry = Pick(ir, IsNegative(ir, y), Negated(ir, z), z);
    SetDst(inst.destinations[0], SelectCubeResult(ir, x, y, z, minus_y, ry, minus_y));
}

void Translator::V_CUBEMA_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.sources[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.sources[2]);
    // Twice the major coordinate, sign kept.
    const auto twice = [&](const IR::F32& v) { return IR::F32{ir.FPMul(v, ir.Imm32(2.0f))}; };
    // The axis must be picked by the same tie rule as in the other three cube functions, or the
    // parts would describe different faces. (1, -3, 2) gives -6; dividing the two face coordinates
    // by its magnitude keeps them within -0.5 to 0.5.
    SetDst(inst.destinations[0], SelectCubeResult(ir, x, y, z, twice(x), twice(y), twice(z)));
}

} // namespace Shader::Gcn
