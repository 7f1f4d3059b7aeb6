// Vector conversions: between 32-bit integers and 32- and 64-bit floats, to
// and from half floats, the rounding conversions to integers, byte
// extraction, the 4-bit offset table and the packing conversions.
#include "shader_recompiler/frontend/translate/translate.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::NumberFormat;

constexpr f64 MinS32 = -2147483648.0;
constexpr f64 MaxS32 = 2147483647.0;
constexpr f64 MaxU32 = 4294967295.0;
// The largest floats below 2^31 and 2^32.
constexpr f64 MaxF32InS32 = 2147483520.0;
constexpr f64 MaxF32InU32 = 4294967040.0;
constexpr u32 HalfBits = 16;
constexpr u32 ByteBits = 8;
constexpr u32 NibbleMask = 15;
constexpr u32 NibbleBits = 4;
constexpr f32 OffsetUnit = 1.0f / 16.0f;
constexpr f32 MaxU8 = 255.0f;

// GCN's float-to-integer conversion: toward zero, NaN gives 0 and values
// beyond the range the nearest bound. The IR conversion is undefined for
// those, so the value is clamped into range first.
IR::U32 SaturatingConvert(IR::IREmitter& ir, const IR::F32F64& value, bool is_signed) {
    const bool is_double = value.Type() == IR::Type::F64;
    const auto constant = [&](f64 number) -> IR::F32F64 {
        if (is_double) {
            return ir.Imm64(number);
        }
        return ir.Imm32(static_cast<f32>(number));
    };
    const f64 lower = is_signed ? MinS32 : 0.0;
    // The largest value of the float type that converts in range.
    const f64 upper =
        is_double ? (is_signed ? MaxS32 : MaxU32) : (is_signed ? MaxF32InS32 : MaxF32InU32);
    const IR::F32F64 number = SelectFloat(ir, ir.FPIsNan(value), constant(0.0), value);
    const IR::F32F64 clamped = ir.FPClamp(number, constant(lower), constant(upper));
    const IR::U32 result = ir.ConvertFToI(32, is_signed, clamped);
    if (is_double) {
        return result;
    }
    // Past that float the next one is already out of range.
    const u32 bound = is_signed ? 0x7FFFFFFFu : 0xFFFFFFFFu;
    return IR::U32{ir.Select(ir.FPGreaterThan(value, constant(upper)), ir.Imm32(bound), result)};
}

// The IR packs integers carried in the bits of floats.
IR::U32 PackIntegers(IR::IREmitter& ir, NumberFormat format, const IR::U32& low,
                     const IR::U32& high) {
    return ir.Pack2x16(format, ir.CompositeConstruct(ir.BitCast<IR::F32, IR::U32>(low),
                                                     ir.BitCast<IR::F32, IR::U32>(high)));
}

// An entry of the offset table: the low four bits as a signed number, in
// sixteenths.
f32 Offset(u32 bits) {
    const s32 nibble = static_cast<s32>((bits & NibbleMask) << 28) >> 28;
    return static_cast<f32>(nibble) * OffsetUnit;
}

} // namespace

void Translator::V_CVT_I32_F64(const GcnInst& inst) {
    SetDst(inst.destinations[0], SaturatingConvert(ir, GetSrc64<IR::F64>(inst.sources[0]), true));
}

void Translator::V_CVT_F64_I32(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.ConvertSToF(64, 32, GetSrc(inst.sources[0]))});
}

void Translator::V_CVT_F64_U32(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.ConvertUToF(64, 32, GetSrc(inst.sources[0]))});
}

void Translator::V_CVT_F32_I32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.ConvertSToF(32, 32, GetSrc(inst.sources[0]))});
}

void Translator::V_CVT_F32_U32(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.ConvertUToF(32, 32, GetSrc(inst.sources[0]))});
}

void Translator::V_CVT_U32_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], SaturatingConvert(ir, GetSrc<IR::F32>(inst.sources[0]), false));
}

void Translator::V_CVT_I32_F32(const GcnInst& inst) {
    SetDst(inst.destinations[0], SaturatingConvert(ir, GetSrc<IR::F32>(inst.sources[0]), true));
}

void Translator::V_CVT_F32_F64(const GcnInst& inst) {
    SetDst(inst.destinations[0], IR::F32{ir.FPConvert(32, GetSrc64<IR::F64>(inst.sources[0]))});
}

void Translator::V_CVT_F64_F32(const GcnInst& inst) {
    SetDst64(inst.destinations[0], IR::F64{ir.FPConvert(64, GetSrc<IR::F32>(inst.sources[0]))});
}

// Halves round upwards: the floor of a + 0.5.
void Translator::V_CVT_RPI_I32_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 rounded{ir.FPFloor(IR::F32{ir.FPAdd(a, ir.Imm32(0.5f))})};
    SetDst(inst.destinations[0], SaturatingConvert(ir, rounded, true));
}

void Translator::V_CVT_FLR_I32_F32(const GcnInst& inst) {
    const IR::F32 floor{ir.FPFloor(GetSrc<IR::F32>(inst.sources[0]))};
    SetDst(inst.destinations[0], SaturatingConvert(ir, floor, true));
}

void Translator::V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 value =
        ir.BitFieldExtract(a, ir.Imm32(byte * ByteBits), ir.Imm32(ByteBits), false);
    SetDst(inst.destinations[0], IR::F32{ir.ConvertUToF(32, 32, value)});
}

// In every pack source 0 fills the low half.
void Translator::V_CVT_PKNORM_U16_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], ir.Pack2x16(NumberFormat::Unorm, ir.CompositeConstruct(a, b)));
}

void Translator::V_CVT_PKNORM_I16_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetDst(inst.destinations[0], ir.Pack2x16(NumberFormat::Snorm, ir.CompositeConstruct(a, b)));
}

void Translator::V_CVT_PKRTZ_F16_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // The IR's half conversion rounds to nearest. Where that went away from
    // zero the truncated half is one step back, in the half's magnitude
    // bits; this also turns an overflow to infinity into the largest half.
    const IR::U32 nearest = ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(a, b));
    const IR::Value halves = ir.Unpack2x16(NumberFormat::Float, nearest);
    const auto step = [&](const IR::F32& value, u32 index, u32 one) {
        const IR::F32 half{ir.CompositeExtract(halves, index)};
        const IR::U1 away = ir.FPGreaterThan(IR::F32{ir.FPAbs(half)}, IR::F32{ir.FPAbs(value)});
        return IR::U32{ir.Select(away, ir.Imm32(one), ir.Imm32(0u))};
    };
    const IR::U32 low_step = step(a, 0, 1u);
    const IR::U32 high_step = step(b, 1, 1u << HalfBits);
    SetDst(inst.destinations[0], IR::U32{ir.ISub(IR::U32{ir.ISub(nearest, low_step)}, high_step)});
}

void Translator::V_CVT_PK_U16_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], PackIntegers(ir, NumberFormat::Uint, a, b));
}

void Translator::V_CVT_PK_I16_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], PackIntegers(ir, NumberFormat::Sint, a, b));
}

// Either way the half's bits land in the low half and the high half is zero.
void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    if (profile.support_float16) {
        const IR::F16 half{ir.FPConvert(16, a)};
        SetDst(inst.destinations[0], IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(half))});
        return;
    }
    const IR::U32 packed =
        ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(a, ir.Imm32(0.0f)));
    SetDst(inst.destinations[0], ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(HalfBits)));
}

// Only the low half of the source takes part.
void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    if (profile.support_float16) {
        const IR::U16 bits{ir.UConvert(16, a)};
        SetDst(inst.destinations[0],
               IR::F32{ir.FPConvert(32, ir.BitCast<IR::F16, IR::U16>(bits))});
        return;
    }
    SetDst(inst.destinations[0],
           IR::F32{ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, a), 0)});
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    if (a.IsImmediate()) {
        SetDst(inst.destinations[0], ir.Imm32(Offset(a.GetU32())));
        return;
    }
    const IR::U32 nibble = ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(NibbleBits), true);
    const IR::F32 value{ir.ConvertSToF(32, 32, nibble)};
    SetDst(inst.destinations[0], IR::F32{ir.FPMul(value, ir.Imm32(OffsetUnit))});
}

void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    const IR::U32 c = GetSrc(inst.sources[2]);
    // NaN gives 0; it is replaced before the clamp, which the IR leaves
    // undefined for NaN.
    const IR::F32 number{ir.Select(ir.FPIsNan(a), ir.Imm32(0.0f), a)};
    const IR::F32 clamped{
        ir.FPClamp(IR::F32{ir.FPRoundEven(number)}, ir.Imm32(0.0f), ir.Imm32(MaxU8))};
    const IR::U32 byte = ir.ConvertFToU(32, clamped);
    const IR::U32 shift{ir.ShiftLeftLogical(IR::U32{ir.BitwiseAnd(b, ir.Imm32(ByteSelectMask))},
                                            ir.Imm32(ByteShift))};
    SetDst(inst.destinations[0], IR::U32{ir.BitFieldInsert(c, byte, shift, ir.Imm32(ByteBits))});
}

} // namespace Shader::Gcn
