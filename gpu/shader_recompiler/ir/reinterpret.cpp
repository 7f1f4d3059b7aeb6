/*
 * Emits the IR that turns a component from its host form into what the guest format means, and
 * back. NumberConversionOf picks the conversion, and the read and write functions emit its
 * arithmetic. Components travel as F32 even when they carry an integer's bits, so integer
 * conversions bit-cast on the way in or out. The two swizzle functions each emit one shuffle over
 * a vector of constants and the caller's vector.
 */
#include <array>
#include <bit>
#include <optional>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/reinterpret.h"

namespace Shader::IR {

namespace {

// Exact as a float, while 2^32 - 1 is not and would round up to this.
constexpr f32 TwoTo32 = 4294967296.0f;
// The largest float below 1.0: scaled by 2^32 it still fits 32 bits.
constexpr f32 BelowOne = std::bit_cast<f32>(0x3F7FFFFFu);
constexpr u32 AllOnes = 0xFFFFFFFFu;

// sRGB decoding, as the float bit patterns the hardware uses.
constexpr f32 SrgbLinearLimit = std::bit_cast<f32>(0x3D25AEE6u); // 0.04045
constexpr f32 SrgbOffset = std::bit_cast<f32>(0x3D6147AEu);      // 0.055
constexpr f32 SrgbScale = std::bit_cast<f32>(0x3F72A76Fu);       // 1 / 1.055
constexpr f32 SrgbGamma = std::bit_cast<f32>(0x4019999Au);       // 2.4
constexpr f32 SrgbLinearScale = std::bit_cast<f32>(0x3D9E8391u); // 1 / 12.92

// float(signed(x * 2 + 1)) / scale: the hardware's SNORM_NZ, symmetric
// around zero with no exact zero.
F32 ReadSnormNz(IREmitter& ir, const F32& value, f32 scale) {
    // The float carries the bits of a signed integer, which must already be sign-extended to 32
    // bits.
    const U32 bits = ir.BitCast<U32>(value);
    // With scale 255, 127 becomes 255 / 255 = 1.0, -128 becomes -255 / 255 = -1.0, and 0 becomes 1
    // / 255.
    const U32 odd = U32{ir.IAdd(ir.IMul(bits, ir.Imm32(2u)), ir.Imm32(1u))};
    return F32{ir.FPDiv(ir.ConvertSToF(32, 32, odd), ir.Imm32(scale))};
}

F32 WriteSnormNz(IREmitter& ir, const F32& value, f32 scale) {
    const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
    const F32 scaled =
        F32{ir.FPDiv(ir.FPSub(ir.FPMul(clamped, ir.Imm32(scale)), ir.Imm32(1.0f)), ir.Imm32(2.0f))};
    return ir.BitCast<F32>(ir.ConvertFToS(32, scaled));
}

// x / 2^32 stored as the 32-bit unsigned integer; 1.0 and above give all
// ones and NaN gives 0, where converting 2^32 or NaN would be undefined.
F32 WriteUnorm32(IREmitter& ir, const F32& value) {
    // A comparison with NaN is false, so the select turns NaN, like negative values, into 0.0
    // before the clamp.
    const F32 positive =
        F32{ir.Select(ir.FPGreaterThan(value, ir.Imm32(0.0f)), value, ir.Imm32(0.0f))};
    const F32 clamped = F32{ir.FPClamp(positive, ir.Imm32(0.0f), ir.Imm32(BelowOne))};
    // The largest product is (1 - 2^-24) * 2^32 = 0xFFFFFF00, which the conversion can hold.
    const U32 bits = ir.ConvertFToU(32, ir.FPMul(clamped, ir.Imm32(TwoTo32)));
    // Tests the original value, as the clamped one never reaches 1.0. Without this select, 1.0
    // would be stored as 0xFFFFFF00.
    const U1 saturated = ir.FPGreaterThanEqual(value, ir.Imm32(1.0f));
    return ir.BitCast<F32>(U32{ir.Select(saturated, ir.Imm32(AllOnes), bits)});
}

constexpr u32 FirstComponentSelect = static_cast<u32>(AmdGpu::CompSwizzle::Red);

// The shuffle's first operand: select values 0 to 3 pick from it.
Value SelectConstants(IREmitter& ir) {
    return ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
}

} // namespace

Value ApplySwizzle(IREmitter& ir, const Value& vector, AmdGpu::CompMapping mapping) {
    // A default-constructed mapping is the identity, so no shuffle is emitted for it.
    if (mapping == AmdGpu::CompMapping{}) {
        return vector;
    }
    // The selects serve unchanged as shuffle indices: 0 to 3 reach the constants and 4 to 7 the
    // vector. Blue, Green, Red, One gives 6, 5, 4, 1, so the result is (z, y, x, 1.0).
    return ir.CompositeShuffle(SelectConstants(ir), vector, static_cast<u32>(mapping.r),
                               static_cast<u32>(mapping.g), static_cast<u32>(mapping.b),
                               static_cast<u32>(mapping.a));
}

Value ApplyInverseSwizzle(IREmitter& ir, const Value& vector, AmdGpu::CompMapping mapping) {
    if (mapping == AmdGpu::CompMapping{}) {
        return vector;
    }
    const std::array selects{mapping.r, mapping.g, mapping.b, mapping.a};
    std::array<u32, 4> inverse{}; // 0: the constant 0.0
    // Finds for each stored channel the shader position that feeds it. Selects Blue, Green, Red,
    // Alpha put Red at position 2, so channel 0 gets index 6. With Red, Red, Red, One, the break
    // keeps position 0 for channel 0, and the other channels stay at index 0.
    for (u32 channel = 0; channel < 4; ++channel) {
        for (u32 position = 0; position < 4; ++position) {
            if (static_cast<u32>(selects[position]) == FirstComponentSelect + channel) {
                inverse[channel] = 4 + position;
                break;
            }
        }
    }
    return ir.CompositeShuffle(SelectConstants(ir), vector, inverse[0], inverse[1], inverse[2],
                               inverse[3]);
}

NumberConversion NumberConversionOf(AmdGpu::NumberFormat format, AmdGpu::DataFormat data_format) {
    const std::optional<NumberConversion> conversion =
        AmdGpu::MapNumberConversion(format, data_format);
    if (!conversion) {
        TRANSLATION_UNREACHABLE_MSG("data_fmt = {}", static_cast<u32>(data_format));
    }
    return *conversion;
}

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion) {
    case NumberConversion::None:
        return value;
    case NumberConversion::Uscaled:
        // The bit cast recovers the unpacked integer; only then is its numeric value converted.
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::Sscaled:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::Ubnorm:
        // Maps 0.0 to 1.0 onto -1.0 to 1.0: 0.25 becomes -0.5.
        return F32{ir.FPSub(ir.FPMul(value, ir.Imm32(2.0f)), ir.Imm32(1.0f))};
    case NumberConversion::SnormNz8:
        return ReadSnormNz(ir, value, 255.0f);
    case NumberConversion::SnormNz16:
        return ReadSnormNz(ir, value, 65535.0f);
    case NumberConversion::Unorm32:
        // 0x80000000 reads as 0.5.
        return F32{ir.FPDiv(ir.ConvertUToF(32, 32, ir.BitCast<U32>(value)), ir.Imm32(TwoTo32))};
    case NumberConversion::Srgb: {
        // Both forms are emitted and the select keeps one, so no control flow is needed. The limit
        // itself takes the linear form.
        const U1 curved = ir.FPGreaterThan(value, ir.Imm32(SrgbLinearLimit));
        const F32 curve =
            ir.FPPow(F32{ir.FPMul(ir.FPAdd(value, ir.Imm32(SrgbOffset)), ir.Imm32(SrgbScale))},
                     ir.Imm32(SrgbGamma));
        const F32 linear = F32{ir.FPMul(value, ir.Imm32(SrgbLinearScale))};
        return F32{ir.Select(curved, curve, linear)};
    }
    }
    TRANSLATION_UNREACHABLE_MSG("Unknown number conversion {}", static_cast<u32>(conversion));
}

F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion) {
    case NumberConversion::None:
        return value;
    case NumberConversion::Uscaled:
        // The integer result is cast back to F32 bits, the form in which callers store it.
        return ir.BitCast<F32>(ir.ConvertFToU(32, value));
    case NumberConversion::Sscaled:
        return ir.BitCast<F32>(ir.ConvertFToS(32, value));
    case NumberConversion::Ubnorm:
        // Undoes the read mapping, so -1.0 becomes 0.0 and 0.0 becomes 0.5; nothing is clamped
        // here.
        return F32{ir.FPDiv(ir.FPAdd(value, ir.Imm32(1.0f)), ir.Imm32(2.0f))};
    case NumberConversion::SnormNz8:
        return WriteSnormNz(ir, value, 255.0f);
    case NumberConversion::SnormNz16:
        return WriteSnormNz(ir, value, 65535.0f);
    case NumberConversion::Unorm32:
        return WriteUnorm32(ir, value);
    case NumberConversion::Srgb:
        break;
    }
    TRANSLATION_UNREACHABLE();
}

} // namespace Shader::IR
