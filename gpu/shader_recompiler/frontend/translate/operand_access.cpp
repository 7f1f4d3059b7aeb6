// The translator's operand access: registers, inline constants, literals and
// the state registers become IR values here, and results reach their
// destinations here, with the input and output modifiers applied.
#include <bit>
#include <optional>
#include <type_traits>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

// XOR with this flips the sign of a float held as integer bits; AND with the mask below clears it.
// GetSrc64 uses both on the high word of a 64-bit value.
constexpr u32 SignBit32 = 0x80000000;
constexpr u32 MagnitudeMask32 = 0x7FFFFFFF;
// Upper bound of an unsigned clamp in SetDst16 and SetDstPk: 70000 becomes 65535.
constexpr u32 HalfMask = 0xFFFF;
// Bounds of a signed clamp to 16 bits, applied while the value is still 32 bits wide: 40000
// becomes 32767 and -40000 becomes -32768.
constexpr s32 MinS16 = -32768;
constexpr s32 MaxS16 = 32767;

// Bits of the 32-bit value of an inline constant or literal; nothing for any
// other field. The float value is the float with these bits: integer
// constants are never converted.
// Inlined: returned from a call, the optional went through memory, and
// every register operand paid for reloading it.
[[gnu::always_inline]] inline std::optional<u32> ConstantBits(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::InlineZero:
        return 0;
    case OperandField::InlineIntPos:
        // The value is encoded in the operand code itself: code 129 gives 1 and code 192 gives 64.
        return operand.code - 128;
    case OperandField::InlineIntNeg:
        // Negative values count down from code 192, so code 193 gives -1. The subtraction is
        // signed, and the cast then keeps the two's complement bits, here 0xFFFFFFFF.
        return static_cast<u32>(192 - static_cast<s32>(operand.code));
    case OperandField::InlineHalf:
        return 0x3F000000;
    case OperandField::InlineNegHalf:
        return 0xBF000000;
    case OperandField::InlineOne:
        return 0x3F800000;
    case OperandField::InlineNegOne:
        return 0xBF800000;
    case OperandField::InlineTwo:
        return 0x40000000;
    case OperandField::InlineNegTwo:
        return 0xC0000000;
    case OperandField::InlineFour:
        return 0x40800000;
    case OperandField::InlineNegFour:
        return 0xC0800000;
    case OperandField::InlineInvTwoPi:
        return 0x3E22F983;
    case OperandField::Literal:
        // For a literal the code field holds the whole 32-bit value, not an encoding to be
        // translated.
        return operand.code;
    default:
        return std::nullopt;
    }
}

// Bits of the 64-bit value of an inline constant or literal: integers widen
// with their sign, float constants become doubles, a literal is the high
// word of a double or a zero-extended integer.
std::optional<u64> ConstantBits64(const InstOperand& operand, bool is_float) {
    const auto double_bits = [](f64 value) { return std::bit_cast<u64>(value); };
    switch (operand.field) {
    case OperandField::InlineZero:
        return 0;
    case OperandField::InlineIntPos:
    case OperandField::InlineIntNeg:
        // The dereference cannot meet an empty optional, because ConstantBits returns a value for
        // both of these fields. The casts widen through s32 and s64 so the sign fills the high
        // word: -1 goes from 0xFFFFFFFF to 0xFFFFFFFFFFFFFFFF. This holds for a double read too,
        // where the result is these integer bits and not the converted number.
        return static_cast<u64>(static_cast<s64>(static_cast<s32>(*ConstantBits(operand))));
    case OperandField::InlineHalf:
        return double_bits(0.5);
    case OperandField::InlineNegHalf:
        return double_bits(-0.5);
    case OperandField::InlineOne:
        return double_bits(1.0);
    case OperandField::InlineNegOne:
        return double_bits(-1.0);
    case OperandField::InlineTwo:
        return double_bits(2.0);
    case OperandField::InlineNegTwo:
        return double_bits(-2.0);
    case OperandField::InlineFour:
        return double_bits(4.0);
    case OperandField::InlineNegFour:
        return double_bits(-4.0);
    case OperandField::Literal:
        // As a double, literal 0x3FF00000 becomes 0x3FF0000000000000, which is 1.0; the low word
        // cannot be expressed and is zero. As an integer, 0x80000000 becomes 0x0000000080000000,
        // so the top bit does not spread.
        return is_float ? u64{operand.code} << 32 : u64{operand.code};
    default:
        return std::nullopt;
    }
}

// The end of the line for a field the calling accessor has no case for. Since it never returns,
// callers can dereference their optional, or use the field, right after the check.
[[noreturn]] void UnexpectedOperand(const InstOperand& operand) {
    TRANSLATION_UNREACHABLE_MSG("Unexpected operand: {}", static_cast<u32>(operand.field));
}

// The 32-bit constant with these bits, as T.
template <typename T>
T Constant32(IR::IREmitter& ir, u32 bits) {
    // The bit cast keeps the exact pattern, so 0x3F800000 becomes 1.0f, while an integer constant
    // 1 read as a float becomes the tiny value with bits 0x00000001.
    if constexpr (std::is_same_v<T, IR::F32>) {
        return ir.Imm32(std::bit_cast<f32>(bits));
    } else {
        return ir.Imm32(bits);
    }
}

// The constant an inline-constant or literal operand stands for, as T.
template <typename T>
T ConstantOperand(IR::IREmitter& ir, const InstOperand& operand) {
    const std::optional<u32> bits = ConstantBits(operand);
    // The accessors send every field they do not list here through their default case, so this
    // check is what separates real constants from unsupported fields.
    if (!bits) {
        UnexpectedOperand(operand);
    }
    return Constant32<T>(ir, *bits);
}

// The 32-bit input modifiers, absolute value first, by the type read.
template <typename T>
T ApplyAbsNegModifiers(IR::IREmitter& ir, T value, const InstOperand& operand) {
    // Integer reads treat the modifiers as edits of a float's sign bit, not as arithmetic: with
    // both set, 0x40000000 becomes 0xC0000000. Absolute value must come first, since clearing the
    // sign after negating would cancel the negation.
    if constexpr (std::is_same_v<T, IR::F32>) {
        if (operand.abs) {
            value = IR::F32{ir.FPAbs(value)};
        }
        if (operand.neg) {
            value = IR::F32{ir.FPNeg(value)};
        }
    } else {
        if (operand.abs) {
            value = IR::U32{ir.BitwiseAnd(value, ir.Imm32(MagnitudeMask32))};
        }
        if (operand.neg) {
            value = IR::U32{ir.BitwiseXor(value, ir.Imm32(SignBit32))};
        }
    }
    return value;
}

// Most operands carry no modifier: only those that do leave the caller.
template <typename T>
[[gnu::always_inline]] inline T ApplyAbsNeg(IR::IREmitter& ir, const T& value,
                                            const InstOperand& operand) {
    if (!operand.abs && !operand.neg) [[likely]] {
        return value;
    }
    return ApplyAbsNegModifiers(ir, value, operand);
}

// The two 16-bit halves of a register operand (SGPR, VCC_LO or VGPR), as
// floats from half precision for an F32 read, else as their integer bits.
// Inline: a packed read takes it for every source.
template <typename T>
[[gnu::always_inline]] inline IR::F32x2 RegisterHalves(IR::IREmitter& ir,
                                                      const InstOperand& operand) {
    // The last arm takes any remaining field as a VGPR number, so callers must already have
    // narrowed the field to these three, as the case labels in GetSrc16 and GetSrcPk do.
    const IR::U32 raw =
        operand.field == OperandField::Sgpr    ? ir.GetScalarReg(ScalarRegister(operand.code))
        : operand.field == OperandField::VccLo ? ir.GetVccLo()
                                               : ir.GetVectorReg(VectorRegister(operand.code));
    // The unpacked pair is float-typed in both formats. With Float each half has become a 32-bit
    // float; with Uint each component merely carries the integer bits, which Half casts back
    // before use.
    constexpr auto format =
        std::is_same_v<T, IR::F32> ? AmdGpu::NumberFormat::Float : AmdGpu::NumberFormat::Uint;
    return ir.Unpack2x16(format, raw);
}

// One of the halves as T: the float, or the 16 bits widened to 32.
template <typename T, bool is_signed>
[[gnu::always_inline]] inline T Half(IR::IREmitter& ir, const IR::F32x2& halves, bool high) {
    // Component 0 is the low 16 bits of the register and component 1 the high 16.
    const IR::F32 half = ir.CompositeExtract(halves, high ? 1 : 0);
    if constexpr (std::is_same_v<T, IR::F32>) {
        return half;
    } else {
        // Extracting 16 bits from offset 0 does the widening. For the half 0xFFFF, a signed read
        // gives 0xFFFFFFFF and an unsigned one 0x0000FFFF.
        return ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(half), ir.Imm32(0u), ir.Imm32(16u),
                                  is_signed);
    }
}

} // namespace

namespace {

// Every source but a plain VGPR.
template <typename T>
[[gnu::noinline]] T ReadSource(IR::IREmitter& ir, const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    // The state registers are held as U32, so a float read reinterprets their bits without
    // converting the number.
    const auto typed = [&ir](const IR::U32& bits) -> T {
        if constexpr (is_float) {
            return ir.BitCast<IR::F32, IR::U32>(bits);
        } else {
            return bits;
        }
    };
    // EXEC is kept as one boolean per invocation, not as a mask. The ballot gathers those booleans
    // into the 64-bit mask the shader expects, and `half` picks its low (0) or high (1) word.
    const auto exec_half = [&ir](u32 half) {
        return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(ir.GetExec())), half)};
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
        value = ir.GetScalarReg<T>(ScalarRegister(operand.code));
        break;
    case OperandField::VccLo:
        value = typed(ir.GetVccLo());
        break;
    case OperandField::VccHi:
        value = typed(ir.GetVccHi());
        break;
    case OperandField::M0:
        value = typed(ir.GetM0());
        break;
    case OperandField::ExecLo:
        value = typed(exec_half(0));
        break;
    case OperandField::ExecHi:
        value = typed(exec_half(1));
        break;
    case OperandField::Scc:
        // SCC is a single condition, so an integer read turns it into 1 or 0. It has no float
        // form, and such a read ends the translation.
        if constexpr (is_float) {
            TRANSLATION_UNREACHABLE();
        } else {
            value = IR::U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
        }
        break;
    case OperandField::Vgpr:
        // A VGPR gets here from GetSrc only if it has a modifier, which the return below applies.
        value = ir.GetVectorReg<T>(VectorRegister(operand.code));
        break;
    case OperandField::Sdwa:
        TRANSLATION_UNREACHABLE_MSG("unhandled SDWA");
    case OperandField::Dpp:
        TRANSLATION_UNREACHABLE_MSG("unhandled DPP");
    default:
        // Inline constants and literals are resolved here; any other field without a case above
        // ends in UnexpectedOperand.
        value = ConstantOperand<T>(ir, operand);
    }
    return ApplyAbsNeg(ir, value, operand);
}

} // namespace

template <typename T>
T Translator::GetSrc(const InstOperand& operand) {
    // Most sources are plain VGPRs: they skip the field dispatch.
    if (operand.field == OperandField::Vgpr && !operand.abs && !operand.neg) [[likely]] {
        return ir.GetVectorReg<T>(VectorRegister(operand.code));
    }
    return ReadSource<T>(ir, operand);
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. Reading a source as a further type needs its own line.
template IR::U32 Translator::GetSrc<IR::U32>(const InstOperand&);
template IR::F32 Translator::GetSrc<IR::F32>(const InstOperand&);

// Reads a 16-bit source as a 32-bit value. For a register, op_sel picks the half, which is then
// widened: from half precision for F32, by sign or zero extension for U32 according to is_signed.
template <typename T, bool is_signed>
T Translator::GetSrc16(const InstOperand& operand) {
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::VccLo:
    case OperandField::Vgpr:
        value = Half<T, is_signed>(ir, RegisterHalves<T>(ir, operand), operand.op_sel);
        break;
    case OperandField::Sdwa:
    case OperandField::Dpp:
        LOG_ERROR(Render_Recompiler, "{}",
                  operand.field == OperandField::Sdwa ? "unhandled SDWA" : "unhandled DPP");
        value = Constant32<T>(ir, 0);
        break;
    default:
        // Constants keep all 32 bits: no half is taken.
        value = ConstantOperand<T>(ir, operand);
    }
    return ApplyAbsNeg(ir, value, operand);
}

template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
// Signedness matters only when widening integers, so the float read needs just one instantiation.
template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);

// Reads a source of a mixed-precision instruction, always as a 32-bit float. Here op_sel_hi
// chooses the width and op_sel the half: with both set, a register holding 0x3C000000 yields its
// upper half 0x3C00, which is 1.0 in half precision. With op_sel_hi clear the same register is
// read as a full 32-bit float, 0.0078125, and op_sel has no effect.
IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    const auto half_of = [&](const IR::U32& raw) __attribute__((always_inline)) {
        return ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Float, raw), operand.op_sel);
    };
    IR::F32 value;
    switch (operand.field) {
    case OperandField::Sgpr:
        value = operand.op_sel_hi ? half_of(ir.GetScalarReg(ScalarRegister(operand.code)))
                                  : ir.GetScalarReg<IR::F32>(ScalarRegister(operand.code));
        break;
    case OperandField::Vgpr:
        value = operand.op_sel_hi ? half_of(ir.GetVectorReg(VectorRegister(operand.code)))
                                  : ir.GetVectorReg<IR::F32>(VectorRegister(operand.code));
        break;
    case OperandField::VccLo:
        value = operand.op_sel_hi ? half_of(ir.GetVccLo())
                                  : ir.BitCast<IR::F32, IR::U32>(ir.GetVccLo());
        break;
    case OperandField::VccHi:
    case OperandField::M0:
    case OperandField::Scc:
        TRANSLATION_UNREACHABLE();
    default:
        // Constants are full 32-bit floats whatever op_sel and op_sel_hi say.
        value = ConstantOperand<IR::F32>(ir, operand);
    }
    // In the mixed-precision encoding neg_hi is the absolute-value bit.
    if (operand.neg_hi) {
        value = IR::F32{ir.FPAbs(value)};
    }
    // Negation follows the absolute value, so an operand with both bits set reads as -|x|.
    if (operand.neg) {
        value = IR::F32{ir.FPNeg(value)};
    }
    return value;
}

// Reads a 64-bit source. Registers supply two 32-bit words, low word first, that are packed into
// one value; constants are built at full width by ConstantBits64. The modifiers are applied last,
// to the complete value.
template <typename T>
T Translator::GetSrc64(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F64>;
    const auto pack = [this](const IR::U32& low, const IR::U32& high) -> T {
        const IR::Value pair = ir.CompositeConstruct(low, high);
        if constexpr (is_float) {
            return ir.PackDouble2x32(pair);
        } else {
            return ir.PackUint2x32(pair);
        }
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr: {
        // A pair is named by its low register: the operand for s4 reads s4 as the low word and s5
        // as the high word. SetDst64 writes pairs in the same layout.
        const IR::ScalarReg high = ScalarRegister(operand.code, 1);
        value = pack(ir.GetScalarReg(ScalarRegister(operand.code)), ir.GetScalarReg(high));
        break;
    }
    case OperandField::VccLo:
        // VccLo stands for the whole VCC pair in a 64-bit read.
        value = pack(ir.GetVccLo(), ir.GetVccHi());
        break;
    case OperandField::ExecLo:
        if constexpr (is_float) {
            TRANSLATION_UNREACHABLE();
        } else {
            // The ballot already yields the 64-bit mask, so there are no words to pack. SetDst64
            // undoes this with an inverse ballot.
            value = ir.Ballot(ir.GetExec());
        }
        break;
    case OperandField::Vgpr: {
        const IR::VectorReg high = VectorRegister(operand.code, 1);
        value = pack(ir.GetVectorReg(VectorRegister(operand.code)), ir.GetVectorReg(high));
        break;
    }
    default: {
        // The type read decides where a literal goes: into the high word for F64, into the low
        // word for U64.
        const std::optional<u64> bits = ConstantBits64(operand, is_float);
        if (!bits) {
            UnexpectedOperand(operand);
        }
        if constexpr (is_float) {
            value = ir.Imm64(std::bit_cast<f64>(*bits));
        } else {
            value = ir.Imm64(*bits);
        }
    }
    }
    if constexpr (is_float) {
        if (operand.abs) {
            value = IR::F64{ir.FPAbs(value)};
        }
        if (operand.neg) {
            value = IR::F64{ir.FPNeg(value)};
        }
    } else if (operand.abs || operand.neg) {
        // The sign lives in the high word.
        const IR::Value words = ir.UnpackUint2x32(value);
        // The low word passes through untouched. Negating the integer view of 1.0,
        // 0x3FF0000000000000, changes only the high word and gives 0xBFF0000000000000.
        const IR::U32 low{ir.CompositeExtract(words, 0)};
        IR::U32 high{ir.CompositeExtract(words, 1)};
        if (operand.abs) {
            high = IR::U32{ir.BitwiseAnd(high, ir.Imm32(MagnitudeMask32))};
        }
        if (operand.neg) {
            high = IR::U32{ir.BitwiseXor(high, ir.Imm32(SignBit32))};
        }
        value = ir.PackUint2x32(ir.CompositeConstruct(low, high));
    }
    return value;
}

template IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand&);
template IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand&);

// Reads both 16-bit lanes of a packed source. op_sel picks the half that feeds the low lane and
// op_sel_hi the half that feeds the high lane, independently. With op_sel clear and op_sel_hi set
// the lanes come out in register order; with both clear the low half feeds both lanes.
template <typename T, bool is_signed>
std::pair<T, T> Translator::GetSrcPk(const InstOperand& operand) {
    T low;
    T high;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::VccLo:
    case OperandField::Vgpr: {
        // The register is unpacked once, and both lanes select from the same pair.
        const IR::F32x2 halves = RegisterHalves<T>(ir, operand);
        low = Half<T, is_signed>(ir, halves, operand.op_sel);
        high = Half<T, is_signed>(ir, halves, operand.op_sel_hi);
        break;
    }
    default: {
        // A selected half of a constant reads zero.
        const T constant = ConstantOperand<T>(ir, operand);
        // With op_sel clear and op_sel_hi set, the constant 1.0 is therefore read as the lanes 1.0
        // and 0.0. To get it in both lanes, both bits must be clear.
        low = operand.op_sel ? Constant32<T>(ir, 0) : constant;
        high = operand.op_sel_hi ? Constant32<T>(ir, 0) : constant;
    }
    }
    // Each lane has its own negate bit: neg for the low one, neg_hi for the high one, unlike
    // GetSrcMix, where neg_hi means absolute value. Integer lanes are negated arithmetically, so 5
    // becomes -5, rather than by flipping a sign bit as in ApplyAbsNegModifiers.
    const auto negate = [this](const T& value) -> T {
        if constexpr (std::is_same_v<T, IR::F32>) {
            return IR::F32{ir.FPNeg(value)};
        } else {
            return IR::U32{ir.INeg(value)};
        }
    };
    if (operand.neg) {
        low = negate(low);
    }
    if (operand.neg_hi) {
        high = negate(high);
    }
    return {low, high};
}

template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
template std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32, false>(const InstOperand&);

namespace {

// The destinations other than the register files, and the fault.
[[gnu::noinline]] void SetStateDst(IR::IREmitter& ir, const InstOperand& operand,
                                   const IR::U32F32& result) {
    // The state registers take U32 only, so a float result is stored by its bits, without
    // conversion.
    const IR::U32 bits = result.Type() == IR::Type::F32
                             ? ir.BitCast<IR::U32, IR::F32>(IR::F32{result})
                             : IR::U32{result};
    switch (operand.field) {
    case OperandField::VccLo:
        return ir.SetVccLo(bits);
    case OperandField::VccHi:
        return ir.SetVccHi(bits);
    case OperandField::M0:
        return ir.SetM0(bits);
    // EXEC has no case here: SetDst64 writes it, as a whole mask.
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown field {}", static_cast<u32>(operand.field));
    }
}

// Results reach registers far more often than anything else: that path
// sets up nothing for the others.
[[gnu::always_inline]] inline void StoreDst(IR::IREmitter& ir, const InstOperand& operand,
                                            const IR::U32F32& result) {
    if (operand.field == OperandField::Vgpr) [[likely]] {
        return ir.SetVectorReg(VectorRegister(operand.code), result);
    }
    if (operand.field == OperandField::Sgpr) {
        return ir.SetScalarReg(ScalarRegister(operand.code), result);
    }
    SetStateDst(ir, operand, result);
}

[[gnu::noinline]] IR::F32 ApplyOutputModifiers(IR::IREmitter& ir, const InstOperand& operand,
                                               IR::F32 result) {
    if (operand.output_multiplier != 0.0f) {
        result = IR::F32{ir.FPMul(result, ir.Imm32(operand.output_multiplier))};
    }
    if (operand.clamp) {
        result = IR::F32{ir.FPSaturate(result)};
    }
    return result;
}

} // namespace

// Stores a 32-bit result. The output modifiers apply only to F32 values; a U32 value is stored
// unchanged even if the operand has them set.
void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    // Most results carry no output modifier and are stored as they came: a
    // copy of `value`, made just after the caller's field-by-field stores,
    // would wait for them.
    if (value.Type() == IR::Type::F32 && (operand.output_multiplier != 0.0f || operand.clamp))
        [[unlikely]] {
        return StoreDst(ir, operand, ApplyOutputModifiers(ir, operand, IR::F32{value}));
    }
    StoreDst(ir, operand, value);
}

// Writes a 16-bit result into the half of the register that op_sel selects and preserves the other
// half. The modifiers act on the 32-bit value first; only then is it narrowed and merged into the
// register's current contents.
template <bool is_signed>
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value) {
    IR::U32F32 result = value;
    const bool is_float = value.Type() == IR::Type::F32;
    if (is_float) {
        // Scaling and saturating happen in 32-bit precision, ahead of the conversion to half
        // precision below, so the value is rounded to 16 bits only once.
        if (operand.output_multiplier != 0.0f) {
            result = IR::F32{ir.FPMul(IR::F32{result}, ir.Imm32(operand.output_multiplier))};
        }
        if (operand.clamp) {
            result = IR::F32{ir.FPSaturate(IR::F32{result})};
        }
    } else if (operand.clamp) {
        if constexpr (is_signed) {
            result = ir.SClamp(IR::U32{result}, ir.Imm32(MinS16), ir.Imm32(MaxS16));
        } else {
            result = ir.UMin(IR::U32{result}, ir.Imm32(HalfMask));
        }
    }
    // This check has to precede the register read: the code below treats whatever is not an SGPR
    // as a VGPR and would otherwise use another field's code as a VGPR number.
    if (operand.field != OperandField::Sgpr && operand.field != OperandField::Vgpr) {
        UnexpectedOperand(operand);
    }
    const bool is_scalar = operand.field == OperandField::Sgpr;
    const IR::U32 current = is_scalar ? ir.GetScalarReg(ScalarRegister(operand.code))
                                      : ir.GetVectorReg(VectorRegister(operand.code));
    // A float is converted to half precision and its 16 bits are widened to U32 for the insert. An
    // integer goes in as it is, because the insert takes only its low 16 bits: an unclamped
    // 0x12345 stores 0x2345.
    const IR::U32 bits =
        is_float ? IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(
                                               IR::F16{ir.FPConvert(16, IR::F32{result})}))}
                 : IR::U32{result};
    // With the register at 0xAAAABBBB and a result of 0x1234, op_sel set gives 0x1234BBBB and
    // op_sel clear gives 0xAAAA1234.
    const IR::U32 merged{
        ir.BitFieldInsert(current, bits, ir.Imm32(operand.op_sel ? 16u : 0u), ir.Imm32(16u))};
    if (is_scalar) {
        ir.SetScalarReg(ScalarRegister(operand.code), merged);
    } else {
        ir.SetVectorReg(VectorRegister(operand.code), merged);
    }
}

template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);

// Stores a 64-bit result in a register pair, VCC or EXEC. Output modifiers apply to F64 values
// only, multiplier before clamp as in ApplyOutputModifiers.
void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    IR::U64F64 result = value;
    const bool is_float = value.Type() == IR::Type::F64;
    if (is_float) {
        if (operand.output_multiplier != 0.0f) {
            result = IR::F64{
                ir.FPMul(IR::F64{result}, ir.Imm64(static_cast<f64>(operand.output_multiplier)))};
        }
        if (operand.clamp) {
            result = IR::F64{ir.FPSaturate(IR::F64{result})};
        }
    }
    // Emits the split into words only where it is called, so a U64 mask bound for EXEC is never
    // taken apart. It captures `result` by reference and so sees the value after the modifiers.
    const auto words = [&] {
        return is_float ? ir.UnpackDouble2x32(IR::F64{result}) : ir.UnpackUint2x32(IR::U64{result});
    };
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::Vgpr: {
        const IR::U32x2 pair = words();
        const IR::U32 low = ir.CompositeExtract(pair, 0);
        const IR::U32 high = ir.CompositeExtract(pair, 1);
        // The operand names the low register and the next one takes the high word, matching what
        // GetSrc64 reads back.
        if (operand.field == OperandField::Sgpr) {
            ir.SetScalarReg(ScalarRegister(operand.code, 1), high);
            ir.SetScalarReg(ScalarRegister(operand.code), low);
        } else {
            ir.SetVectorReg(VectorRegister(operand.code, 1), high);
            ir.SetVectorReg(VectorRegister(operand.code), low);
        }
        return;
    }
    case OperandField::VccLo: {
        const IR::U32x2 pair = words();
        ir.SetVccLo(ir.CompositeExtract(pair, 0));
        ir.SetVccHi(ir.CompositeExtract(pair, 1));
        return;
    }
    case OperandField::ExecLo: {
        // EXEC holds one boolean per invocation, so the inverse ballot gives each invocation its
        // own bit of the mask. It needs an integer mask, hence the repacking of a double's words.
        const IR::U64 mask = is_float ? ir.PackUint2x32(words()) : IR::U64{result};
        ir.SetExec(ir.InverseBallot(mask));
        return;
    }
    // VccHi and M0, which SetDst accepts, fail here: neither can be the low half of a pair.
    default:
        UnexpectedOperand(operand);
    }
}

// Stores two 16-bit lanes as one 32-bit value, the first of the pair in the low half. Both halves
// are replaced, so unlike SetDst16 it does not read the destination first.
template <typename T, bool is_signed>
void Translator::SetDstPk(const InstOperand& operand, const std::pair<T, T>& value) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    // Each lane is clamped on its own, before packing, while it still has 32 bits and an
    // out-of-range value can be recognised: a signed 40000 becomes 32767 instead of wrapping to a
    // negative number.
    const auto clamp = [&](const T& half) -> T {
        if (!operand.clamp) {
            return half;
        }
        if constexpr (is_float) {
            return IR::F32{ir.FPSaturate(half)};
        } else if constexpr (is_signed) {
            return ir.SClamp(half, ir.Imm32(MinS16), ir.Imm32(MaxS16));
        } else {
            return ir.UMin(half, ir.Imm32(HalfMask));
        }
    };
    const T low = clamp(value.first);
    const T high = clamp(value.second);
    IR::U32 packed;
    if constexpr (is_float) {
        // The Float format narrows each lane to half precision as it packs.
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(low, high));
    } else {
        // Pack2x16 takes a float-typed pair, so the integer lanes are bit-cast, not converted.
        // This mirrors the Uint unpacking in RegisterHalves.
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Uint,
                             ir.CompositeConstruct(ir.BitCast<IR::F32, IR::U32>(low),
                                                   ir.BitCast<IR::F32, IR::U32>(high)));
    }
    // Packed bits take no output modifier.
    StoreDst(ir, operand, packed);
}

template void Translator::SetDstPk<IR::U32, false>(const InstOperand&,
                                                   const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::U32, true>(const InstOperand&,
                                                  const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::F32, false>(const InstOperand&,
                                                   const std::pair<IR::F32, IR::F32>&);

// Turns a component as read from a resource into the number the shader expects. The value is
// always float-typed, but for the conversions that start from an integer code it carries that
// integer's bits.
IR::F32 ApplyReadNumberConversion(IR::IREmitter& ir, const IR::F32& value,
                                  NumberConversion conversion) {
    // Called only by the conversions that start from an integer code, so the others emit no cast.
    const auto bits = [&] { return ir.BitCast<IR::U32, IR::F32>(value); };
    switch (conversion) {
    case NumberConversion::NoConversion:
        return value;
    case NumberConversion::UintToScaled:
        return IR::F32{ir.ConvertUToF(32, 32, bits())};
    case NumberConversion::SintToScaled:
        return IR::F32{ir.ConvertSToF(32, 32, bits())};
    case NumberConversion::UnormToSignedUnit:
        // Maps 0 to 1 onto -1 to 1: 0 becomes -1, 0.5 becomes 0 and 1 stays 1.
        return ir.FPSub(ir.FPMul(value, ir.Imm32(2.0f)), ir.Imm32(1.0f));
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        // (2i + 1) / (2^n - 1): the codes are symmetric around zero, none is 0.
        const f32 divisor = conversion == NumberConversion::Snorm8NonZero ? 255.0f : 65535.0f;
        // The code must arrive sign-extended to 32 bits. For 8 bits, -128 gives -255 / 255 = -1,
        // 127 gives 255 / 255 = 1, and 0 gives 1 / 255.
        const IR::U32 odd{ir.IAdd(ir.IMul(bits(), ir.Imm32(2u)), ir.Imm32(1u))};
        return IR::F32{ir.FPDiv(IR::F32{ir.ConvertSToF(32, 32, odd)}, ir.Imm32(divisor))};
    }
    case NumberConversion::Unorm32:
        // The divisor is 2^32, because 2^32 - 1 has no exact 32-bit float. The largest code also
        // rounds to 2^32 when converted, so it still gives exactly 1.0.
        return IR::F32{ir.FPDiv(IR::F32{ir.ConvertUToF(32, 32, bits())}, ir.Imm32(4294967296.0f))};
    case NumberConversion::SrgbToLinear: {
        // The standard sRGB decoding curve with its divisions written as multiplications:
        // 0.94786733 is 1 / 1.055 and 0.07739938 is 1 / 12.92. Both results are computed and the
        // select picks one, without a branch: 0.5 takes the power curve to about 0.214, and 0.04
        // the line to about 0.0031.
        const IR::U1 is_curve = ir.FPGreaterThan(value, ir.Imm32(0.04045f));
        const IR::F32 curve = ir.FPPow(
            IR::F32{ir.FPMul(IR::F32{ir.FPAdd(value, ir.Imm32(0.055f))}, ir.Imm32(0.94786733f))},
            ir.Imm32(2.4f));
        const IR::F32 line{ir.FPMul(value, ir.Imm32(0.07739938f))};
        return IR::F32{ir.Select(is_curve, curve, line)};
    }
    default:
        TRANSLATION_UNREACHABLE();
    }
}

} // namespace Shader::Gcn
