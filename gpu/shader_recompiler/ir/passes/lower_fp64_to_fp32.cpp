// 64-bit floats on hosts without them: every double becomes a single, so the
// double operations turn into their single twins and only the two opcodes
// that expose a double's bits need real work, narrowing and widening the
// IEEE layouts with integer arithmetic.
#include <array>
#include <bit>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Walks the instructions of the program once and rewrites each by its opcode. An opcode found on
// the left of this table is swapped in place for the one on the right and its double immediates
// are narrowed. Conversions between the two widths vanish, their users taking the operand
// directly. Packing and unpacking the two words of a double become emitted integer code.
// NarrowDoubleBits computes for constants what PackedF64ToF32 emits for run-time values, so a
// change to the rules of one must be made in the other too.
constexpr std::array Fp64Twins{
    std::pair{Opcode::FPAbs64, Opcode::FPAbs32},
    std::pair{Opcode::FPAdd64, Opcode::FPAdd32},
    std::pair{Opcode::FPFma64, Opcode::FPFma32},
    std::pair{Opcode::FPMax64, Opcode::FPMax32},
    std::pair{Opcode::FPMin64, Opcode::FPMin32},
    std::pair{Opcode::FPMul64, Opcode::FPMul32},
    std::pair{Opcode::FPDiv64, Opcode::FPDiv32},
    std::pair{Opcode::FPNeg64, Opcode::FPNeg32},
    std::pair{Opcode::FPRecip64, Opcode::FPRecip32},
    std::pair{Opcode::FPRecipSqrt64, Opcode::FPRecipSqrt32},
    std::pair{Opcode::FPSaturate64, Opcode::FPSaturate32},
    std::pair{Opcode::FPClamp64, Opcode::FPClamp32},
    std::pair{Opcode::FPRoundEven64, Opcode::FPRoundEven32},
    std::pair{Opcode::FPFloor64, Opcode::FPFloor32},
    std::pair{Opcode::FPCeil64, Opcode::FPCeil32},
    std::pair{Opcode::FPTrunc64, Opcode::FPTrunc32},
    std::pair{Opcode::FPFract64, Opcode::FPFract32},
    std::pair{Opcode::FPFrexpSig64, Opcode::FPFrexpSig32},
    std::pair{Opcode::FPFrexpExp64, Opcode::FPFrexpExp32},
    std::pair{Opcode::FPOrdEqual64, Opcode::FPOrdEqual32},
    std::pair{Opcode::FPUnordEqual64, Opcode::FPUnordEqual32},
    std::pair{Opcode::FPOrdNotEqual64, Opcode::FPOrdNotEqual32},
    std::pair{Opcode::FPUnordNotEqual64, Opcode::FPUnordNotEqual32},
    std::pair{Opcode::FPOrdLessThan64, Opcode::FPOrdLessThan32},
    std::pair{Opcode::FPUnordLessThan64, Opcode::FPUnordLessThan32},
    std::pair{Opcode::FPOrdGreaterThan64, Opcode::FPOrdGreaterThan32},
    std::pair{Opcode::FPUnordGreaterThan64, Opcode::FPUnordGreaterThan32},
    std::pair{Opcode::FPOrdLessThanEqual64, Opcode::FPOrdLessThanEqual32},
    std::pair{Opcode::FPUnordLessThanEqual64, Opcode::FPUnordLessThanEqual32},
    std::pair{Opcode::FPOrdGreaterThanEqual64, Opcode::FPOrdGreaterThanEqual32},
    std::pair{Opcode::FPUnordGreaterThanEqual64, Opcode::FPUnordGreaterThanEqual32},
    std::pair{Opcode::FPIsNan64, Opcode::FPIsNan32},
    std::pair{Opcode::FPIsInf64, Opcode::FPIsInf32},
    std::pair{Opcode::ConvertS32F64, Opcode::ConvertS32F32},
    std::pair{Opcode::ConvertF64S32, Opcode::ConvertF32S32},
    std::pair{Opcode::ConvertF64U32, Opcode::ConvertF32U32},
};

constexpr u32 SignShift = 31;
constexpr u32 Exponent32Shift = 23;
constexpr u32 Exponent64HighShift = 20; // in the high word
constexpr u32 Exponent32Max = 255;
constexpr u32 Exponent64Max = 2047;
// The two biases differ by this much: 1.0 has exponent 1023 in binary64 and 127 in binary32.
constexpr u32 ExponentRebias = 896; // 1023 - 127
// Biased binary64 exponents whose numbers binary32 holds as normals.
constexpr u32 FirstNormal32In64 = ExponentRebias + 1;
// 896 + 255 = 1151. Exponent 1150 still maps to 254, the largest of a finite single, while 1151
// would map to 255, which is reserved for infinity and NaN.
constexpr u32 FirstOverflow32In64 = ExponentRebias + Exponent32Max;
// 52 - 23 mantissa bits. All of them lie in the low word, whose top three bits therefore survive.
constexpr u32 DroppedMantissaBits = 29;
constexpr u32 QuietNanBit32 = 1u << 22;

// The narrowing of the emitted code, for double immediates: the mantissa is
// truncated, out-of-range magnitudes become infinity or zero and a NaN stays
// a NaN.
u32 NarrowDoubleBits(u64 bits) {
    const u32 sign = static_cast<u32>(bits >> 63);
    const u32 exponent = static_cast<u32>(bits >> 52) & Exponent64Max;
    const u64 mantissa64 = bits & ((u64{1} << 52) - 1);
    u32 mantissa = static_cast<u32>(mantissa64 >> DroppedMantissaBits);
    // Wraps for exponents below 896, which does no harm because the branch for small exponents
    // overwrites it.
    u32 new_exponent = exponent - ExponentRebias;
    // Has to come before the overflow test: 2047 is also above 1151, and a NaN taking that branch
    // would lose its mantissa and turn into infinity.
    if (exponent == Exponent64Max) {
        new_exponent = Exponent32Max;
        // With exponent 255 an empty mantissa means infinity, so a NaN whose set bits were all
        // shifted out needs one put back.
        if (mantissa == 0 && mantissa64 != 0) {
            mantissa = QuietNanBit32;
        }
    } else if (exponent < FirstNormal32In64) {
        // Numbers that binary32 could hold only as subnormals are flushed too: 2^-127 has exponent
        // 896 and becomes a zero that keeps its sign.
        new_exponent = 0;
        mantissa = 0;
    } else if (exponent >= FirstOverflow32In64) {
        new_exponent = Exponent32Max;
        mantissa = 0;
    }
    // 1.5 is 0x3FF8000000000000: exponent 1023 - 896 = 127 and mantissa 2^51 >> 29 = 0x400000,
    // which gives 0x3FC00000.
    return sign << SignShift | new_exponent << Exponent32Shift | mantissa;
}

// Anything but a double immediate passes through unchanged. The result of another instruction
// becomes a single when that instruction is itself lowered, and integer operands of the
// conversions must stay integers.
IR::Value NarrowImmediate(const IR::Value& value) {
    if (!value.IsImmediate() || value.Type() != IR::Type::F64) {
        return value;
    }
    return IR::Value{std::bit_cast<f32>(NarrowDoubleBits(std::bit_cast<u64>(value.GetF64())))};
}

IR::U32 Field(IR::IREmitter& ir, const IR::U32& base, u32 offset, u32 count) {
    return ir.BitFieldExtract(base, ir.Imm32(offset), ir.Imm32(count));
}

IR::U32 Select(IR::IREmitter& ir, const IR::U1& condition, const IR::U32& a, const IR::U32& b) {
    return IR::U32{ir.Select(condition, a, b)};
}

// The binary32 of the binary64 (low word, high word) in `vector`.
IR::F32 PackedF64ToF32(IR::IREmitter& ir, const IR::Value& vector) {
    const IR::U32 low{ir.CompositeExtract(vector, 0)};
    const IR::U32 high{ir.CompositeExtract(vector, 1)};
    const IR::U32 sign = Field(ir, high, SignShift, 1);
    const IR::U32 exponent = Field(ir, high, Exponent64HighShift, 11);
    // The 20 mantissa bits of the high word move up by three to make room for the top three bits
    // of the low word, 23 in all.
    const IR::U32 mantissa = IR::U32{ir.BitwiseOr(
        ir.ShiftLeftLogical(Field(ir, high, 0, 20), ir.Imm32(32 - DroppedMantissaBits)),
        Field(ir, low, DroppedMantissaBits, 32 - DroppedMantissaBits))};

    const IR::U1 underflow = ir.ILessThan(exponent, ir.Imm32(FirstNormal32In64), false);
    const IR::U1 overflow = ir.IGreaterThanEqual(exponent, ir.Imm32(FirstOverflow32In64), false);
    const IR::U1 special = ir.IEqual(exponent, ir.Imm32(Exponent64Max));
    // Exponent 2047 counts as overflow and so gets 255 here as well. The subtraction is emitted
    // for every input, but its wrapped result for small exponents is never selected.
    const IR::U32 new_exponent =
        Select(ir, underflow, ir.Imm32(0u),
               Select(ir, overflow, ir.Imm32(Exponent32Max),
                      IR::U32{ir.ISub(exponent, ir.Imm32(ExponentRebias))}));
    // A NaN whose payload lies only in the dropped bits stays a (quiet) NaN.
    const IR::U1 payload_dropped = ir.LogicalAnd(
        ir.IEqual(mantissa, ir.Imm32(0u)),
        ir.INotEqual(ir.BitwiseAnd(low, ir.Imm32((1u << DroppedMantissaBits) - 1)), ir.Imm32(0u)));
    // For infinity both words' mantissa bits are zero, so payload_dropped is false and the
    // mantissa stays zero.
    const IR::U32 special_mantissa = Select(ir, payload_dropped, ir.Imm32(QuietNanBit32), mantissa);
    // The special case is chosen first because overflow also holds for exponent 2047 and would
    // clear the mantissa of a NaN.
    const IR::U32 new_mantissa =
        Select(ir, special, special_mantissa,
               Select(ir, ir.LogicalOr(underflow, overflow), ir.Imm32(0u), mantissa));
    const IR::U32 bits = IR::U32{
        ir.BitwiseOr(ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(SignShift)),
                                  ir.ShiftLeftLogical(new_exponent, ir.Imm32(Exponent32Shift))),
                     new_mantissa)};
    return ir.BitCast<IR::F32>(bits);
}

void LowerInst(IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    for (const auto& [wide, narrow] : Fp64Twins) {
        if (op == wide) {
            inst.ReplaceOpcode(narrow);
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                // A double immediate left in place would no longer match the operand type of the
                // single opcode.
                inst.SetArg(i, NarrowImmediate(inst.Arg(i)));
            }
            return;
        }
    }
    switch (op) {
    case Opcode::ConvertF32F64:
    case Opcode::ConvertF64F32:
        // Once doubles are singles, both sides of either conversion have the same type, so the
        // operand itself is the result. Only an immediate still has to be narrowed.
        inst.ReplaceUsesWith(NarrowImmediate(inst.Arg(0)));
        return;
    case Opcode::PackDouble2x32: {
        IR::IREmitter ir{inst};
        inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
        return;
    }
    case Opcode::UnpackDouble2x32: {
        IR::IREmitter ir{inst};
        // The immediate is narrowed first because F32ToPackedF64 reads its argument as a single.
        inst.ReplaceUsesWith(F32ToPackedF64(ir, NarrowImmediate(inst.Arg(0))));
        return;
    }
    // Phis are not handled, so the pass expects blocks that hold none.
    case Opcode::Phi:
        UNREACHABLE_MSG("Cannot transition into Phi");
    default:
        return;
    }
}

} // namespace

// Takes a value that is already a single and returns the words of a binary64 as (low, high), the
// order PackedF64ToF32 reads. For 1.0 the bits 0x3F800000 give exponent 127 + 896 = 1023, so high
// is 0x3FF00000 and low is 0.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value) {
    const IR::U32 bits = ir.BitCast<IR::U32>(IR::F32{value});
    const IR::U32 sign = Field(ir, bits, SignShift, 1);
    const IR::U32 exponent = Field(ir, bits, Exponent32Shift, 8);
    // The 23 mantissa bits are split: the upper 20 go to the bottom of the high word, the lower
    // three to bits 29-31 of the low word.
    const IR::U32 mantissa_high = Field(ir, bits, 32 - DroppedMantissaBits, 20);
    const IR::U32 mantissa_low = Field(ir, bits, 0, 32 - DroppedMantissaBits);
    // The two ends of the exponent range cannot be rebiased by adding: zero would come out as
    // 2^-127 (exponent 896), and infinity as 2^128 (exponent 1151).
    const IR::U32 new_exponent =
        Select(ir, ir.IEqual(exponent, ir.Imm32(0u)), ir.Imm32(0u),
               Select(ir, ir.IEqual(exponent, ir.Imm32(Exponent32Max)), ir.Imm32(Exponent64Max),
                      IR::U32{ir.IAdd(exponent, ir.Imm32(ExponentRebias))}));
    const IR::U32 low = IR::U32{ir.ShiftLeftLogical(mantissa_low, ir.Imm32(DroppedMantissaBits))};
    const IR::U32 high = IR::U32{
        ir.BitwiseOr(ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(SignShift)),
                                  ir.ShiftLeftLogical(new_exponent, ir.Imm32(Exponent64HighShift))),
                     mantissa_high)};
    return ir.CompositeConstruct(low, high);
}

void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            LowerInst(inst);
        }
    }
}

} // namespace Shader::Optimization
