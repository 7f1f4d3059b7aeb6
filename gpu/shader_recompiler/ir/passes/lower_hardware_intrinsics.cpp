// Guest operations the backend has no form for: the masked bit count, the
// float class test and reads of the packed ancillary value.
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// Class bits of the float class test: signalling and quiet NaN, then the
// negative classes from infinity up, the positive ones down from infinity.
constexpr u32 NanClasses = 0x003;
constexpr u32 InfinityClasses = 0x204;
constexpr u32 FiniteClasses = 0x1F8;
// Where a class index lies among the ten: a class n >= 6 of a positive value
// mirrors to 11 - n for a negative one.
constexpr u32 PositiveZeroClass = 6;
constexpr u32 PositiveDenormalClass = 7;
constexpr u32 PositiveNormalClass = 8;
constexpr u32 PositiveInfinityClass = 9;
constexpr u32 MirrorSum = 11;

// Ancillary bits: the sample index in 8-11, the render-target index in 16-26.
constexpr u32 SampleIndexFirstBit = 8;
constexpr u32 SampleIndexEnd = 12;
constexpr u32 SampleIndexBits = 4;
constexpr u32 TargetIndexFirstBit = 16;
constexpr u32 TargetIndexEnd = 27;
constexpr u32 TargetIndexBits = 11;

void LowerMaskedBitCount(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::Value high = inst.Arg(2);
    ASSERT(high.IsImmediate() && high.Type() == IR::Type::U1);
    const IR::U32 lanes_below = ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, high.GetU1() ? 1 : 0);
    const IR::U32 value{inst.Arg(0)};
    const IR::U32 accumulator{inst.Arg(1)};
    inst.ReplaceUsesWith(ir.IAdd(ir.BitCount(ir.BitwiseAnd(value, lanes_below)), accumulator));
}

// The index (0 to 9) of the class the raw float bits fall in.
IR::U32 ClassIndex(IR::IREmitter& ir, const IR::F32& value) {
    const IR::U32 bits = ir.BitCast<IR::U32>(value);
    const IR::U32 exponent = ir.BitFieldExtract(bits, ir.Imm32(23u), ir.Imm32(8u));
    const IR::U32 mantissa = ir.BitwiseAnd(bits, ir.Imm32(0x7FFFFFu));
    const IR::U1 exponent_zero = ir.IEqual(exponent, ir.Imm32(0u));
    const IR::U1 exponent_full = ir.IEqual(exponent, ir.Imm32(0xFFu));
    const IR::U1 mantissa_zero = ir.IEqual(mantissa, ir.Imm32(0u));
    const IR::U32 tiny = IR::U32{ir.Select(mantissa_zero, ir.Imm32(PositiveZeroClass),
                                           ir.Imm32(PositiveDenormalClass))};
    const IR::U32 large = IR::U32{ir.Select(exponent_full, ir.Imm32(PositiveInfinityClass),
                                            ir.Imm32(PositiveNormalClass))};
    const IR::U32 positive = IR::U32{ir.Select(exponent_zero, tiny, large)};
    const IR::U1 negative = ir.INotEqual(ir.ShiftRightLogical(bits, ir.Imm32(31u)), ir.Imm32(0u));
    const IR::U32 signed_class =
        IR::U32{ir.Select(negative, ir.ISub(ir.Imm32(MirrorSum), positive), positive)};
    // The top mantissa bit tells a quiet NaN (class 1) from a signalling one.
    const IR::U32 nan_class = ir.ShiftRightLogical(mantissa, ir.Imm32(22u));
    const IR::U1 is_nan = ir.LogicalAnd(exponent_full, ir.LogicalNot(mantissa_zero));
    return IR::U32{ir.Select(is_nan, nan_class, signed_class)};
}

void LowerCmpClass(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::F32 value{inst.Arg(0)};
    const IR::Value mask = inst.Arg(1);
    IR::U1 result;
    if (mask.IsImmediate() && mask.GetU32() == NanClasses) {
        result = ir.FPIsNan(value);
    } else if (mask.IsImmediate() && mask.GetU32() == InfinityClasses) {
        result = ir.FPIsInf(value);
    } else if (mask.IsImmediate() && mask.GetU32() == FiniteClasses) {
        result = ir.LogicalNot(ir.LogicalOr(ir.FPIsInf(value), ir.FPIsNan(value)));
    } else {
        const IR::U32 selected = ir.ShiftRightLogical(IR::U32{mask}, ClassIndex(ir, value));
        result = ir.INotEqual(ir.BitwiseAnd(selected, ir.Imm32(1u)), ir.Imm32(0u));
    }
    inst.ReplaceUsesWith(result);
}

// Lowers an extract of ancillary bits; returns the read it extracted from,
// or null when the instruction is not such an extract.
IR::Inst* LowerPackedAncillary(IR::Inst& inst) {
    const IR::Value base = inst.Arg(0);
    const IR::Value offset = inst.Arg(1);
    const IR::Value count = inst.Arg(2);
    if (base.IsImmediate() || !offset.IsImmediate() || !count.IsImmediate()) {
        return nullptr;
    }
    IR::Inst* const read = base.GetInst();
    if (read->GetOpcode() != Opcode::GetAttributeU32 ||
        read->Arg(0).GetAttribute() != IR::Attribute::PackedAncillary) {
        return nullptr;
    }
    const u32 first = offset.GetU32();
    const u32 bits = count.GetU32();
    const auto unhandled = [&] {
        TRANSLATION_UNREACHABLE_MSG("Unhandled bitfield extract from ancillary VGPR offset={}, bits={}",
                                    first, bits);
    };
    if (first < SampleIndexFirstBit) {
        unhandled();
    }
    IR::IREmitter ir{inst};
    const auto extract = [&](IR::Attribute attribute, u32 field_first, u32 field_bits) {
        const IR::U32 field = ir.GetAttributeU32(attribute, 0);
        if (first == field_first && bits == field_bits) {
            return field;
        }
        return ir.BitFieldExtract(field, ir.Imm32(first - field_first), ir.Imm32(bits), false);
    };
    if (first + bits <= SampleIndexEnd) {
        inst.ReplaceUsesWith(extract(IR::Attribute::SampleIndex, SampleIndexFirstBit, SampleIndexBits));
        return read;
    }
    if (first < TargetIndexFirstBit || first + bits > TargetIndexEnd) {
        unhandled();
    }
    inst.ReplaceUsesWith(
        extract(IR::Attribute::RenderTargetIndex, TargetIndexFirstBit, TargetIndexBits));
    return read;
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    std::vector<IR::Inst*> ancillary_reads;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(inst);
                break;
            case Opcode::FPCmpClass32:
                LowerCmpClass(inst);
                break;
            case Opcode::BitFieldUExtract:
                if (IR::Inst* const read = LowerPackedAncillary(inst)) {
                    ancillary_reads.push_back(read);
                }
                break;
            default:
                break;
            }
        }
    }
    // The backend has no read of the packed value itself. Only once every
    // extract of it is lowered do its remaining uses become 0.
    for (IR::Inst* const read : ancillary_reads) {
        if (read->GetOpcode() == Opcode::GetAttributeU32) {
            read->ReplaceUsesWith(IR::Value{0u});
        }
    }
}

} // namespace Shader::Optimization
