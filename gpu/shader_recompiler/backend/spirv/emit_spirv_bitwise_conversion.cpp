/*
 * Emits the SPIR-V for bit casts and for packing vectors into words and back. Formats with a
 * matching GLSL.std.450 instruction use it directly; integer formats go through two helpers driven
 * by tables of bit fields, and the 2_10_10_10 normalized formats add scaling around the integer
 * versions. Integer components travel as the raw bits of float vectors, so these values must be
 * bitcast, not converted, on their way in and out. Component 0 takes the lowest bits in the packed
 * layouts.
 */
#include <array>
#include <span>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

namespace {

// One component's bit field in a packed word.
struct Field {
    u32 offset;
    u32 width;
};

// PackFields relies on each table starting at bit 0 and covering all 32 bits without gaps; the
// last one does so with 10 + 10 + 10 + 2.
constexpr std::array<Field, 2> Fields2x16{{{0, 16}, {16, 16}}};
constexpr std::array<Field, 4> Fields4x8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
constexpr std::array<Field, 4> Fields2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};

// Packs the integer bits carried by a float vector. Component 0 is not
// masked: the later inserts replace its bits above its own field.
Id PackFields(EmitContext& ctx, Id value, std::span<const Field> fields) {
    const auto count = static_cast<u32>(fields.size());
    const Id vector = ctx.OpBitcast(ctx.U32[count], value);
    std::array<Id, 4> components{};
    for (u32 i = 0; i < count; ++i) {
        components[i] = ctx.OpCompositeExtract(ctx.U32[1], vector, i);
    }
    Id result = components[0];
    for (u32 i = 1; i < count; ++i) {
        // The insert takes only the low `width` bits of a component, so oversized values are cut,
        // not clamped. Packing 0x12345 and 2 as 2x16 gives 0x00022345.
        result = ctx.OpBitFieldInsert(ctx.U32[1], result, components[i],
                                      ctx.ConstU32(fields[i].offset),
                                      ctx.ConstU32(fields[i].width));
    }
    return result;
}

// Unpacks a word into a float vector carrying each field's bits, zero- or
// sign-extended.
Id UnpackFields(EmitContext& ctx, Id value, std::span<const Field> fields, bool is_signed) {
    const auto count = static_cast<u32>(fields.size());
    std::array<Id, 4> components{};
    for (u32 i = 0; i < count; ++i) {
        const Id offset = ctx.ConstU32(fields[i].offset);
        const Id width = ctx.ConstU32(fields[i].width);
        // The signed form copies the field's top bit upward. The 2x16 word 0xFFFE0003 yields 3 and
        // -2 when signed, 3 and 65534 when not.
        components[i] = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset, width)
                                  : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset, width);
    }
    // Only the first `count` ids are set, so a two-field format must not pass the whole array.
    const Id vector =
        ctx.OpCompositeConstruct(ctx.U32[count], std::span<const Id>{components.data(), count});
    return ctx.OpBitcast(ctx.F32[count], vector);
}

// An F32x4 constant, the last lane for the 2-bit component.
Id ConstF32x4(EmitContext& ctx, f32 xyz, f32 w) {
    const Id lane = ctx.OpConstant(ctx.F32[1], xyz);
    return ctx.OpConstantComposite(ctx.F32[4], lane, lane, lane, ctx.OpConstant(ctx.F32[1], w));
}

} // namespace

Id EmitBitCastU16F16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U16, value);
}

Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[1], value);
}

Id EmitBitCastF16U16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F16[1], value);
}

Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[1], value);
}

// A bitcast from a vector to a wider scalar puts component 0 in the low half, so (1, 0) becomes 1
// and (0, 1) becomes 0x100000000.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U64, value);
}

Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}

Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F64[1], value);
}

Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}

// The GLSL.std.450 instruction does the clamping, scaling and rounding itself, steps that the
// 2_10_10_10 formats have to spell out.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(ctx.U32[1], value);
}

Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.F32[2], value);
}

Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(ctx.U32[1], value);
}

Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.F32[2], value);
}

Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, Fields2x16);
}

Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields2x16, false);
}

// Identical to the unsigned pack, since keeping the low bits of a two's complement number is
// enough: -1 is stored as 0xFFFF. Signedness matters only when unpacking.
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, Fields2x16);
}

Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields2x16, true);
}

Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(ctx.U32[1], value);
}

Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.F32[2], value);
}

Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(ctx.U32[1], value);
}

Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.F32[4], value);
}

Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(ctx.U32[1], value);
}

Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.F32[4], value);
}

Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, Fields4x8);
}

Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields4x8, false);
}

Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, Fields4x8);
}

Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields4x8, true);
}

// Each channel is first turned into its small float code by a shader function whose id the context
// holds. x lands in bits 0 to 10, y in 11 to 21 and z in 22 to 31, so codes 1, 1, 1 pack to
// 0x00400801.
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id x = ctx.OpCompositeExtract(ctx.F32[1], value, 0u);
    const Id y = ctx.OpCompositeExtract(ctx.F32[1], value, 1u);
    const Id z = ctx.OpCompositeExtract(ctx.F32[1], value, 2u);
    const Id packed_x = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf11, x);
    const Id packed_y = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf11, y);
    const Id packed_z = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf10, z);
    const Id eleven = ctx.ConstU32(11u);
    // Eleven serves as both offset and width, because y starts where the 11 bits of x end.
    const Id xy = ctx.OpBitFieldInsert(ctx.U32[1], packed_x, packed_y, eleven, eleven);
    return ctx.OpBitFieldInsert(ctx.U32[1], xy, packed_z, ctx.ConstU32(22u),
                                ctx.ConstU32(10u));
}

Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    const auto field = [&](u32 offset, u32 width) {
        return ctx.OpBitFieldUExtract(ctx.U32[1], value, ctx.ConstU32(offset),
                                      ctx.ConstU32(width));
    };
    // The offsets and widths must mirror those of the pack function above.
    const Id code_x = field(0, 11);
    const Id code_y = field(11, 11);
    const Id code_z = field(22, 10);
    const Id x = ctx.OpFunctionCall(ctx.F32[1], ctx.uf11_to_f32, code_x);
    const Id y = ctx.OpFunctionCall(ctx.F32[1], ctx.uf11_to_f32, code_y);
    const Id z = ctx.OpFunctionCall(ctx.F32[1], ctx.uf10_to_f32, code_z);
    return ctx.OpCompositeConstruct(ctx.F32[3], x, y, z);
}

Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // Clamping has to come before the conversion: 1.5 would scale to about 1534, which does not
    // fit in 10 bits and would lose its top bit in the insert.
    const Id clamped =
        ctx.OpFClamp(ctx.F32[4], value, ConstF32x4(ctx, 0.0f, 0.0f), ConstF32x4(ctx, 1.0f, 1.0f));
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstF32x4(ctx, 1023.0f, 3.0f));
    // Ties go to the even integer: 0.5 in x scales to 511.5 and becomes 512, while 0.5 in w scales
    // to 1.5 and becomes 2.
    const Id rounded = ctx.OpRoundEven(ctx.F32[4], scaled);
    const Id bits = ctx.OpConvertFToU(ctx.U32[4], rounded);
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(ctx.F32[4], bits));
}

Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // The integer unpack returns its bits in a float vector, so they are cast back before the
    // numeric conversion.
    const Id fields = ctx.OpBitcast(ctx.U32[4], EmitUnpackUint2_10_10_10(ctx, value));
    const Id converted = ctx.OpConvertUToF(ctx.F32[4], fields);
    return ctx.OpFDiv(ctx.F32[4], converted, ConstF32x4(ctx, 1023.0f, 3.0f));
}

Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id clamped =
        ctx.OpFClamp(ctx.F32[4], value, ConstF32x4(ctx, -1.0f, -1.0f), ConstF32x4(ctx, 1.0f, 1.0f));
    // The scale is the largest positive field value, 511 or 1, so -1.0 in x becomes -511, stored
    // as 0x201. The field value -512 is never produced.
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstF32x4(ctx, 511.0f, 1.0f));
    const Id rounded = ctx.OpRoundEven(ctx.F32[4], scaled);
    const Id bits = ctx.OpConvertFToS(ctx.U32[4], rounded);
    return EmitPackSint2_10_10_10(ctx, ctx.OpBitcast(ctx.F32[4], bits));
}

// Clamped at -1 as Vulkan's SNORM rule does: the field value -512 and the
// 2-bit -2 would otherwise fall below -1.
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id fields = ctx.OpBitcast(ctx.U32[4], EmitUnpackSint2_10_10_10(ctx, value));
    // OpConvertSToF reads its operand as signed whatever the declared type, so the sign-extended
    // bits in an unsigned vector convert correctly.
    const Id converted = ctx.OpConvertSToF(ctx.F32[4], fields);
    const Id scaled = ctx.OpFDiv(ctx.F32[4], converted, ConstF32x4(ctx, 511.0f, 1.0f));
    return ctx.OpFMax(ctx.F32[4], scaled, ConstF32x4(ctx, -1.0f, -1.0f));
}

Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, Fields2_10_10_10);
}

Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields2_10_10_10, false);
}

Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    // The sign bits above each field are dropped by the inserts, or overwritten in the case of
    // component 0.
    return PackFields(ctx, value, Fields2_10_10_10);
}

Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, Fields2_10_10_10, true);
}

} // namespace Shader::Backend::SPIRV
