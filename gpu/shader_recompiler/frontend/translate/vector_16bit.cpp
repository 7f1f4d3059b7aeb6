// Vector instructions on 16-bit values: single half-precision arithmetic,
// 16-bit shifts, the packed (two halves per register) VOP3P forms and the
// mixed-precision multiply-add. Halves travel widened to 32 bits; the
// arithmetic runs at 32-bit width and the write narrows it back.
#include <array>
#include <utility>

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

// A 16-bit shift uses the amount's low 4 bits; the IR leaves a shift by the
// width or more undefined.
constexpr u32 HalfShiftMask = 15;

IR::U32 HalfShiftAmount(IR::IREmitter& ir, const IR::U32& amount) {
    return IR::U32{ir.BitwiseAnd(amount, ir.Imm32(HalfShiftMask))};
}

// One 16-bit float operation of `count` sources, written to the low or
// op_sel-chosen half of the destination.
template <typename Op>
void HalfFloat(Translator& t, const GcnInst& inst, u32 count, Op op) {
    std::array<IR::F32, 3> s{};
    for (u32 i = 0; i < count; ++i) {
        s[i] = t.GetSrc16<IR::F32>(inst.sources[i]);
    }
    t.SetDst16(inst.destinations[0], IR::F32{op(s[0], s[1], s[2])});
}

// A 16-bit shift: source 1 by source 0's low 4 bits.
template <bool is_signed, typename Op>
void HalfShift(Translator& t, const GcnInst& inst, Op op) {
    const IR::U32 amount = t.GetSrc16<IR::U32, is_signed>(inst.sources[0]);
    const IR::U32 base = t.GetSrc16<IR::U32, is_signed>(inst.sources[1]);
    t.SetDst16<is_signed>(inst.destinations[0],
                          IR::U32{op(base, HalfShiftAmount(t.ir, amount))});
}

// A packed operation: `op` on the low halves, then on the high halves.
template <typename T, bool is_signed, typename Op>
void PerHalf(Translator& t, const GcnInst& inst, u32 count, Op op) {
    std::array<std::pair<T, T>, 3> s{};
    for (u32 i = 0; i < count; ++i) {
        s[i] = t.GetSrcPk<T, is_signed>(inst.sources[i]);
    }
    const T low{op(s[0].first, s[1].first, s[2].first)};
    const T high{op(s[0].second, s[1].second, s[2].second)};
    t.SetDstPk<T, is_signed>(inst.destinations[0], std::pair<T, T>{low, high});
}

// a * b + c of the mixed-precision sources; multiply and add round
// separately.
IR::F32 MadMix(Translator& t, const GcnInst& inst) {
    const IR::F32 a = t.GetSrcMix(inst.sources[0]);
    const IR::F32 b = t.GetSrcMix(inst.sources[1]);
    const IR::F32 c = t.GetSrcMix(inst.sources[2]);
    return IR::F32{t.ir.FPAdd(t.ir.FPMul(a, b), c)};
}

// The half-precision result into one half; the other keeps its bits.
void MadMixHalf(Translator& t, const GcnInst& inst, bool high_half) {
    IR::IREmitter& ir = t.ir;
    const IR::F32 result = MadMix(t, inst);
    const IR::U16 half = ir.BitCast<IR::U16, IR::F16>(IR::F16{ir.FPConvert(16, result)});
    const IR::U32 old = t.GetSrc(inst.destinations[0]);
    t.SetDst(inst.destinations[0],
             IR::U32{ir.BitFieldInsert(old, IR::U32{ir.UConvert(32, half)},
                                       ir.Imm32(high_half ? 16u : 0u), ir.Imm32(16u))});
}

} // namespace

bool Translator::EmitVector16Bit(const GcnInst& inst) {
    using O = Opcode;
    Translator& t = *this;
    switch (inst.opcode) {
    // Single halves.
    case O::V_ADD_F16:
        HalfFloat(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPAdd(a, b); });
        return true;
    case O::V_SUB_F16:
        HalfFloat(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPSub(a, b); });
        return true;
    case O::V_MUL_F16:
        HalfFloat(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMul(a, b); });
        return true;
    case O::V_MAX_F16:
        HalfFloat(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMax(a, b); });
        return true;
    case O::V_MIN_F16:
        HalfFloat(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMin(a, b); });
        return true;
    case O::V_MIN3_F16:
        HalfFloat(t, inst, 3, [&](auto a, auto b, auto c) { return ir.FPMinTri(a, b, c); });
        return true;
    case O::V_MAX3_F16:
        HalfFloat(t, inst, 3, [&](auto a, auto b, auto c) { return ir.FPMaxTri(a, b, c); });
        return true;
    case O::V_MED3_F16:
        HalfFloat(t, inst, 3, [&](auto a, auto b, auto c) { return ir.FPMedTri(a, b, c); });
        return true;
    case O::V_LSHLREV_B16:
        HalfShift<false>(t, inst, [&](auto b, auto s) { return ir.ShiftLeftLogical(b, s); });
        return true;
    case O::V_LSHRREV_B16:
        HalfShift<false>(t, inst, [&](auto b, auto s) { return ir.ShiftRightLogical(b, s); });
        return true;
    case O::V_ASHRREV_I16:
        HalfShift<true>(t, inst, [&](auto b, auto s) { return ir.ShiftRightArithmetic(b, s); });
        return true;
    // Packed integers. The shifts mask their amounts like the single ones.
    case O::V_PK_MUL_LO_U16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.IMul(a, b); });
        return true;
    case O::V_PK_ADD_I16:
        PerHalf<IR::U32, true>(t, inst, 2, [&](auto a, auto b, auto) { return ir.IAdd(a, b); });
        return true;
    case O::V_PK_SUB_I16:
        PerHalf<IR::U32, true>(t, inst, 2, [&](auto a, auto b, auto) { return ir.ISub(a, b); });
        return true;
    case O::V_PK_LSHLREV_B16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) {
            return ir.ShiftLeftLogical(b, HalfShiftAmount(ir, a));
        });
        return true;
    case O::V_PK_LSHRREV_B16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) {
            return ir.ShiftRightLogical(b, HalfShiftAmount(ir, a));
        });
        return true;
    case O::V_PK_MAD_U16:
        PerHalf<IR::U32, false>(t, inst, 3, [&](auto a, auto b, auto c) {
            return ir.IAdd(ir.IMul(a, b), c);
        });
        return true;
    case O::V_PK_ADD_U16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.IAdd(a, b); });
        return true;
    case O::V_PK_SUB_U16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.ISub(a, b); });
        return true;
    case O::V_PK_MAX_U16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.UMax(a, b); });
        return true;
    case O::V_PK_MIN_U16:
        PerHalf<IR::U32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.UMin(a, b); });
        return true;
    // Packed floats.
    case O::V_PK_FMA_F16:
        PerHalf<IR::F32, false>(t, inst, 3,
                                [&](auto a, auto b, auto c) { return ir.FPFma(a, b, c); });
        return true;
    case O::V_PK_ADD_F16:
        PerHalf<IR::F32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPAdd(a, b); });
        return true;
    case O::V_PK_MUL_F16:
        PerHalf<IR::F32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMul(a, b); });
        return true;
    case O::V_PK_MIN_F16:
        PerHalf<IR::F32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMin(a, b); });
        return true;
    case O::V_PK_MAX_F16:
        PerHalf<IR::F32, false>(t, inst, 2, [&](auto a, auto b, auto) { return ir.FPMax(a, b); });
        return true;
    // Mixed precision.
    case O::V_MAD_MIX_F32:
        SetDst(inst.destinations[0], MadMix(t, inst));
        return true;
    case O::V_MAD_MIXLO_F16:
        MadMixHalf(t, inst, false);
        return true;
    case O::V_MAD_MIXHI_F16:
        MadMixHalf(t, inst, true);
        return true;
    default:
        return false;
    }
}

} // namespace Shader::Gcn
