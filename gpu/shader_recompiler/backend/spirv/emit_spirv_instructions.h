// The emitters of the IR opcodes: for each opcode X the function EmitX,
// whose parameters after the context (the instruction itself, then one per
// argument) tell the dispatch how to pass the instruction's arguments: an Id
// is the argument's SPIR-V id, an integer, bool, attribute, register or
// patch its immediate, an IR::Value the argument itself. Each emitter family
// adds the declarations of its source file here.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Backend::SPIRV {

// Emits one instruction and records its result id in it.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

// The dispatch's own (emit_spirv.cpp).
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
// The argument arrives as the IR::Value itself, not as an id, so the dispatch does no lookup for
// it. An emitter that needs the id asks for it with ctx.Def, as the image code does for a run-time
// offset.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
// This and the register accessors after it take the context alone, so even a setter never sees the
// value it would store. Since they are noreturn, the body has to throw or stop: returning from a
// noreturn function is undefined behaviour, and the caller may have no code after the call.
[[noreturn]] void EmitGetScc(EmitContext& ctx);
[[noreturn]] void EmitGetExec(EmitContext& ctx);
[[noreturn]] void EmitGetVcc(EmitContext& ctx);
[[noreturn]] void EmitGetVccLo(EmitContext& ctx);
[[noreturn]] void EmitGetVccHi(EmitContext& ctx);
[[noreturn]] void EmitGetM0(EmitContext& ctx);
[[noreturn]] void EmitSetScc(EmitContext& ctx);
[[noreturn]] void EmitSetExec(EmitContext& ctx);
[[noreturn]] void EmitSetVcc(EmitContext& ctx);
[[noreturn]] void EmitSetVccLo(EmitContext& ctx);
[[noreturn]] void EmitSetVccHi(EmitContext& ctx);
[[noreturn]] void EmitSetM0(EmitContext& ctx);

// Undefined values (emit_spirv_undefined.cpp).
Id EmitUndefU1(EmitContext& ctx);
// The 8-bit and 16-bit forms do not return, unlike the U1, U32, F32 and U64 ones. A pass that
// leaves an undefined value of either narrow type in the program therefore ends the translation
// here.
[[noreturn]] void EmitUndefU8(EmitContext& ctx);
[[noreturn]] void EmitUndefU16(EmitContext& ctx);
Id EmitUndefU32(EmitContext& ctx);
Id EmitUndefU32x2(EmitContext& ctx);
Id EmitUndefU32x3(EmitContext& ctx);
Id EmitUndefU32x4(EmitContext& ctx);
Id EmitUndefF32(EmitContext& ctx);
Id EmitUndefU64(EmitContext& ctx);

// Shared memory, by byte address (emit_spirv_shared_memory.cpp).
Id EmitLoadSharedU16(EmitContext& ctx, Id address);
Id EmitLoadSharedU32(EmitContext& ctx, Id address);
Id EmitLoadSharedU64(EmitContext& ctx, Id address);
// A store has no result, hence void and no id for later instructions to use. Address and value are
// both plain ids, so the compiler does not notice when a caller swaps them.
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value);
// The 32- or 64-bit element of shared memory at a byte address.
Id SharedPointerU32(EmitContext& ctx, Id address);
// The address counts bytes for both widths and is not scaled by the caller: byte 16 is where the
// fifth 32-bit element or the third 64-bit element starts.
Id SharedPointerU64(EmitContext& ctx, Id address);

// Atomics; each returns the value memory held before it (emit_spirv_atomic.cpp).
// The counters' bound is the hardware's: increment wraps to 0 past it,
// decrement to it below 0 or from above it.
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value);
// Signed and unsigned minimum and maximum are separate opcodes because the same bits order
// differently. With 0xFFFFFFFF in memory and the value 1, the signed minimum keeps 0xFFFFFFFF,
// which is -1, while the unsigned minimum stores 1.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor64(EmitContext& ctx, Id address, Id value);
// The bound is passed as an IR::Value and not as an id, so the emitter can tell an immediate bound
// from a computed one. With a bound of 3, memory holding 2 becomes 3 and memory holding 3 becomes
// 0; the result is the old 2 or 3.
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address, const IR::Value& bound);
// With a bound of 3, memory holding 2 becomes 1, while memory holding 0 or 7 becomes 3. The result
// is again the value from before the update.
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address, const IR::Value& bound);
// The new value comes before the comparator, the order SPIR-V's OpAtomicCompareExchange uses too.
// With 5 in memory, comparator 5 and value 9 the result is 5 and memory holds 9; with comparator 4
// the result is still 5 and memory keeps it. A caller learns whether the swap took place by
// comparing the result with the comparator.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator);
// The handle is an immediate, so the buffer is fixed when the shader is translated; the index and
// the value are ids and may be computed at run time.
Id EmitBufferAtomicIAdd32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicIAdd64(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicISub32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicSMin32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicSMin64(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicUMin32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicUMin64(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicSMax32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicSMax64(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicUMax32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicUMax64(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicAnd32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicOr32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicXor32(EmitContext& ctx, u32 handle, Id index, Id value);
// The dispatch looks for the function EmitX of opcode X, so the name has to follow the opcode to
// the letter: the exchange is called Swap for buffers and Exchange for images. Renaming one means
// renaming its opcode as well.
Id EmitBufferAtomicSwap32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicInc32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound);
Id EmitBufferAtomicDec32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound);
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator);
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator);
Id EmitBufferAtomicFMin32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, u32 handle, Id index, Id value);
// The image atomics have 32-bit forms only and take no level and no sample index, unlike
// EmitImageRead and EmitImageWrite. The coordinates alone have to name the texel.
Id EmitImageAtomicIAdd32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMin32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMin32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMax32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMax32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicAnd32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicOr32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicXor32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicExchange32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id coords, Id value, Id comparator);
Id EmitImageAtomicFMin32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMax32(EmitContext& ctx, u32 handle, Id coords, Id value);
Id EmitImageAtomicInc32(EmitContext& ctx, u32 handle, Id coords, const IR::Value& bound);
Id EmitImageAtomicDec32(EmitContext& ctx, u32 handle, Id coords, const IR::Value& bound);
// Resource patching turns these into buffer atomics.
[[noreturn]] void EmitDataAppend(EmitContext& ctx);
[[noreturn]] void EmitDataConsume(EmitContext& ctx);

// Barriers (emit_spirv_barriers.cpp).
void EmitBarrier(EmitContext& ctx);
// The barriers take no operands, so the opcode alone decides which memory is ordered. A barrier of
// another scope needs an opcode and an emitter of its own.
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);

// Images; the handle names the image in its low half and the sampler in its
// high half; sample, gather, read and LOD results are F32x4, integer texels
// reinterpreted (emit_spirv_image.cpp).
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset);
// The handle splits into two indices: 0x00020005 is image 5 with sampler 2. Translation fails if
// the shader has no such sampler or if it also writes the image. A constant offset becomes
// ConstOffset, an offset from a phi fails, and another run-time offset is dropped with a warning,
// since sample instructions cannot take one. EmitImageSampleImplicitLod ends here outside fragment
// shaders, with the bias, or 0.0 without one, as the level.
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset);
// A fragment shader keeps the implicit level and passes the bias as the Bias operand if there is
// one. Other stages have no implicit derivatives, so the call goes to
// EmitImageSampleDrefExplicitLod with the bias itself as the level: a bias of 2.0 samples level
// 2.0, and no bias samples level 0.0.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset);
// The comparison yields one scalar, typed by the image's single-component type and bit-cast to
// float for an integer image. It is then widened with zeros, since the IR expects four components:
// a result of 0.25 comes back as (0.25, 0, 0, 0).
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset);
// The instruction is needed here for its flags, which hold the component to gather. Views other
// than Color2D and Color2DArray fail translation, because only those have the footprint of four
// texels. A run-time offset is kept as the Offset operand, which the plain samples cannot do.
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset);
// The offset stands before the reference value, unlike in the Dref samples, because the parameters
// follow the order of the IR instruction's arguments. All four components are comparison results,
// one for each texel, so nothing is widened with zeros. The view restriction and the offset
// handling are those of EmitImageGather.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                       const IR::Value& offset, Id dref);
// The LOD clamp is not applied.
Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, const IR::Value& lod_clamp);
// (size x, size y or layers, size z or layers, level count or 0).
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod, bool has_mips);
// (computed LOD, accessed level).
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords);
// A storage image's read with a LOD on a host without LOD reads throws
// TranslationError.
Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample);
// A constant level 0 is dropped unless mip_mode is Dynamic, where the image is an array with one
// element per level and is indexed even at 0. For level 3, a host with LOD writes gets the Lod
// operand; on another host the pointer is moved to element 3 before the load, which asserts the
// Dynamic mode. Sample 0 is dropped except for multisample views, which need the index. The colour
// is bit-cast when the image holds integers.
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample,
                    Id color);
// This works only where the profile reports the AMD shader extension; on other hosts it stops at
// the unreachable check. The extension is declared in the module together with the use, so shaders
// without the instruction do not require it.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id cube_coords);
// Resource patching leaves neither in a program.
[[noreturn]] void EmitImageHandle(EmitContext& ctx);
// Only the context is passed, since the body does nothing but stop: a raw sample still present at
// this point means that resource patching did not replace it.
[[noreturn]] void EmitImageSampleRaw(EmitContext& ctx);

// Vectors: construction, extraction, insertion and shuffles
// (emit_spirv_composite.cpp). Construction from immediates alone gives a
// constant composite.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The instruction is passed so that the emitter can see whether the arguments are immediates.
// AddOffset in the image code looks for this opcode and the U32x2 one, and rebuilds immediate
// components as signed constants for ConstOffset instead of using this unsigned result. A U32x4
// vector is not recognised there and counts as a run-time offset.
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
// Two ids make up this value where U32x4 takes four, so each of them has to bring two components.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The index is an immediate and not an id, as SPIR-V's OpCompositeExtract takes literal indices
// only. A component chosen at run time cannot be expressed with this opcode.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1);
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1, u32 comp2);
// The selectors number the components of both vectors in one row, the rule of SPIR-V's vector
// shuffle. With two four-component inputs, 0 to 3 name composite1 and 4 to 7 name composite2, so a
// selector of 5 picks the second component of composite2.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1, u32 comp2, u32 comp3);
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1);
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1, u32 comp2);
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1, u32 comp2, u32 comp3);

// Bit casts, packing and unpacking (emit_spirv_bitwise_conversion.cpp). The
// integer packs and unpacks carry their components' bits in float vectors.
Id EmitBitCastU16F16(EmitContext& ctx, Id value);
// A bit cast keeps the bits and changes only the type: the float 1.0 and the integer 0x3F800000
// are the same word in either direction. A change of value needs one of the Convert emitters
// instead.
Id EmitBitCastU32F32(EmitContext& ctx, Id value);
Id EmitBitCastF16U16(EmitContext& ctx, Id value);
Id EmitBitCastF32U32(EmitContext& ctx, Id value);
Id EmitPackUint2x32(EmitContext& ctx, Id value);
Id EmitUnpackUint2x32(EmitContext& ctx, Id value);
Id EmitPackDouble2x32(EmitContext& ctx, Id value);
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value);
// Normalized packing clamps and scales each component, and the first one lands in the low bits:
// (1.0, 0.0) packs to 0x0000FFFF.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value);
Id EmitPackSnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value);
// The vector's type is float but its components are integer bits, so the integer 1 has to arrive
// as the pattern 0x00000001. A component holding the float 1.0 would be read as 0x3F800000.
Id EmitPackUint2x16(EmitContext& ctx, Id value);
Id EmitUnpackUint2x16(EmitContext& ctx, Id value);
Id EmitPackSint2x16(EmitContext& ctx, Id value);
Id EmitUnpackSint2x16(EmitContext& ctx, Id value);
Id EmitPackHalf2x16(EmitContext& ctx, Id value);
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value);
Id EmitPackUnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value);
Id EmitPackSnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value);
Id EmitPackUint4x8(EmitContext& ctx, Id value);
Id EmitUnpackUint4x8(EmitContext& ctx, Id value);
Id EmitPackSint4x8(EmitContext& ctx, Id value);
Id EmitUnpackSint4x8(EmitContext& ctx, Id value);
// The packed floats of this format have no sign bit, so a negative component cannot survive a
// round trip through pack and unpack.
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value);
// The three wide fields hold 0 to 1023 and the narrow one only 0 to 3. As with the other integer
// packs, the components are bit patterns inside a float vector.
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value);

// Numeric conversions (emit_spirv_convert.cpp). Integers stay in unsigned
// types; the opcode says how they are read.
Id EmitConvertS32F32(EmitContext& ctx, Id value);
Id EmitConvertS32F64(EmitContext& ctx, Id value);
Id EmitConvertU32F32(EmitContext& ctx, Id value);
Id EmitConvertF16F32(EmitContext& ctx, Id value);
Id EmitConvertF32F16(EmitContext& ctx, Id value);
Id EmitConvertF32F64(EmitContext& ctx, Id value);
Id EmitConvertF64F32(EmitContext& ctx, Id value);
// The two integer sources differ only in how the word is read: 0xFFFFFFFF becomes -1.0 when read
// as signed and 4294967296.0, the nearest 32-bit float, when read as unsigned.
Id EmitConvertF32S32(EmitContext& ctx, Id value);
Id EmitConvertF32U32(EmitContext& ctx, Id value);
Id EmitConvertF64S32(EmitContext& ctx, Id value);
Id EmitConvertF64U32(EmitContext& ctx, Id value);
Id EmitConvertF32U16(EmitContext& ctx, Id value);
Id EmitConvertU16U32(EmitContext& ctx, Id value);
Id EmitConvertU32U16(EmitContext& ctx, Id value);
Id EmitConvertU64U32(EmitContext& ctx, Id value);
Id EmitConvertU8U32(EmitContext& ctx, Id value);
Id EmitConvertU32U8(EmitContext& ctx, Id value);
// Widening a signed value has to repeat its sign bit: the byte 0x80 becomes 0xFFFFFF80, which is
// -128, where an unsigned widening gives 0x00000080.
Id EmitConvertS32S8(EmitContext& ctx, Id value);
Id EmitConvertS32S16(EmitContext& ctx, Id value);

// Selects (emit_spirv_select.cpp).
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value);
// Both candidates are ids of values already emitted, so a select skips the work of neither; it
// only chooses between the results.
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value);

// Floating point arithmetic and comparisons (emit_spirv_floating_point.cpp).
// Marks `id` NoContraction, so that the host compiler keeps the operation
// apart from its neighbours (no fused multiply-add), and returns it.
Id Decorate(EmitContext& ctx, IR::Inst* inst, Id id);
Id EmitFPAbs32(EmitContext& ctx, Id value);
Id EmitFPAbs64(EmitContext& ctx, Id value);
// The instruction is a parameter here and on the other operations whose result can be handed to
// Decorate, which needs it. Fusing matters because a multiply and an add round twice when kept
// apart and once when fused, so the last bits of the result can differ between the two.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPSub32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPFma32(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPFma64(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPMax32(EmitContext& ctx, Id a, Id b);
Id EmitFPMax64(EmitContext& ctx, Id a, Id b);
Id EmitFPMin32(EmitContext& ctx, Id a, Id b);
Id EmitFPMin64(EmitContext& ctx, Id a, Id b);
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
// The result is the middle one of the three values, whatever their order: 3, 1 and 2 give 2.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMul32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPMul64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPNeg32(EmitContext& ctx, Id value);
Id EmitFPNeg64(EmitContext& ctx, Id value);
Id EmitFPRecip32(EmitContext& ctx, Id value);
Id EmitFPRecip64(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value);
Id EmitFPSqrt(EmitContext& ctx, Id value);
// The GLSL extended instructions for sine, cosine, power, exp2 and log2 accept 16-bit and 32-bit
// floats only, so a 64-bit operand cannot go to them directly.
Id EmitFPSin(EmitContext& ctx, Id value);
Id EmitFPExp2(EmitContext& ctx, Id value);
Id EmitFPPow(EmitContext& ctx, Id base, Id exponent);
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent);
Id EmitFPCos(EmitContext& ctx, Id value);
Id EmitFPLog2(EmitContext& ctx, Id value);
Id EmitFPSaturate32(EmitContext& ctx, Id value);
Id EmitFPSaturate64(EmitContext& ctx, Id value);
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value);
// Halfway cases go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Replacing this by adding
// 0.5 and taking the floor would give 3 for the first.
Id EmitFPRoundEven32(EmitContext& ctx, Id value);
Id EmitFPRoundEven64(EmitContext& ctx, Id value);
Id EmitFPFloor32(EmitContext& ctx, Id value);
Id EmitFPFloor64(EmitContext& ctx, Id value);
Id EmitFPCeil32(EmitContext& ctx, Id value);
Id EmitFPCeil64(EmitContext& ctx, Id value);
Id EmitFPTrunc32(EmitContext& ctx, Id value);
Id EmitFPTrunc64(EmitContext& ctx, Id value);
// The fraction is measured from the floor and not from zero, so a negative input gives a positive
// result: -0.25 gives 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value);
Id EmitFPFract64(EmitContext& ctx, Id value);
// The significand and the exponent opcodes belong together: value = significand * 2^exponent, with
// the significand's magnitude in [0.5, 1) for finite nonzero input. For 8.0 they give 0.5 and 4.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value);
Id EmitFPFrexpSig64(EmitContext& ctx, Id value);
Id EmitFPFrexpExp32(EmitContext& ctx, Id value);
Id EmitFPFrexpExp64(EmitContext& ctx, Id value);
// Ordered comparisons are false as soon as one operand is NaN, and unordered ones are true.
// Without a NaN both kinds agree, so choosing the wrong kind shows only on NaN input.
Id EmitFPOrdEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
// This is the form that matches != in C++: NaN compared with itself gives true here and false in
// the ordered form.
Id EmitFPUnordNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
// Negating a comparison has to switch between the two kinds: the exact opposite of an ordered a <
// b is the unordered a >= b. The ordered a >= b would be false for NaN as well, so both branches
// would be refused.
Id EmitFPUnordGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPIsNan32(EmitContext& ctx, Id value);
Id EmitFPIsNan64(EmitContext& ctx, Id value);
Id EmitFPIsInf32(EmitContext& ctx, Id value);
Id EmitFPIsInf64(EmitContext& ctx, Id value);
// Lowered before the backend.
[[noreturn]] void EmitFPCmpClass32(EmitContext& ctx);

// Integer arithmetic, bit operations and comparisons (emit_spirv_integer.cpp).
Id EmitIAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// There is no instruction parameter here, unlike in the 32-bit form, so the dispatch passes the
// two argument ids alone. Declaring IR::Inst* right after the context is how an emitter gets at
// its instruction's flags.
Id EmitIAdd64(EmitContext& ctx, Id a, Id b);
// The (sum, carry) struct.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b);
Id EmitISub32(EmitContext& ctx, Id a, Id b);
Id EmitISub64(EmitContext& ctx, Id a, Id b);
Id EmitIMul32(EmitContext& ctx, Id a, Id b);
Id EmitIMul64(EmitContext& ctx, Id a, Id b);
// The low half of a product is the same for signed and unsigned factors, but the high half is not,
// hence two opcodes. For 0xFFFFFFFF times 2 the signed product is -2 with the high word
// 0xFFFFFFFF; the unsigned one is 0x1FFFFFFFE with the high word 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b);
Id EmitUMulHi(EmitContext& ctx, Id a, Id b);
// SPIR-V leaves integer division by 0 undefined, so a shader's result for such a divisor does not
// follow from the SPIR-V instruction itself.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b);
Id EmitUDiv32(EmitContext& ctx, Id a, Id b);
Id EmitSMod32(EmitContext& ctx, Id a, Id b);
Id EmitUMod32(EmitContext& ctx, Id a, Id b);
Id EmitINeg32(EmitContext& ctx, Id value);
Id EmitINeg64(EmitContext& ctx, Id value);
Id EmitIAbs32(EmitContext& ctx, Id value);
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift);
// An arithmetic shift fills with the sign bit and a logical one with zeros: 0x80000000 shifted
// right by 4 gives 0xF8000000 here and 0x08000000 in the logical form. SPIR-V defines either only
// for shift counts below the operand's width.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift);
Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// The low `count` bits of `insert` replace those of `base` from bit `offset` up: 0xAB placed in 0
// at offset 8 with count 8 gives 0x0000AB00. In SPIR-V the field must fit within the operand's
// width.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
// The signed form repeats the field's top bit and the unsigned one fills with zeros. Four bits
// from bit 4 of 0xF0 give 0xFFFFFFFF here and 0xF in the unsigned form.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
Id EmitBitReverse32(EmitContext& ctx, Id value);
Id EmitBitCount32(EmitContext& ctx, Id value);
Id EmitBitCount64(EmitContext& ctx, Id value);
Id EmitBitwiseNot32(EmitContext& ctx, Id value);
Id EmitBitwiseNot64(EmitContext& ctx, Id value);
// Lowered before the backend.
[[noreturn]] void EmitMaskedBitCount32(EmitContext& ctx, Id a, Id b, bool high);
// In the GLSL extended set the signed search looks for the highest 0 bit of a negative number and
// the highest 1 bit of others, counting from the low end, so 0x10 gives 4. Both 0 and -1 give -1.
Id EmitFindSMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb64(EmitContext& ctx, Id value);
// Bits are counted from the low end, so 0x18 gives 3. The GLSL instruction returns -1 for 0, where
// no bit is set.
Id EmitFindILsb32(EmitContext& ctx, Id value);
Id EmitFindILsb64(EmitContext& ctx, Id value);
Id EmitSMin32(EmitContext& ctx, Id a, Id b);
Id EmitUMin32(EmitContext& ctx, Id a, Id b);
Id EmitSMax32(EmitContext& ctx, Id a, Id b);
Id EmitUMax32(EmitContext& ctx, Id a, Id b);
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c);
// The bounds have to be in order: the GLSL clamp has no defined result when the minimum is greater
// than the maximum.
Id EmitSClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
Id EmitUClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
Id EmitSLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThan64(EmitContext& ctx, Id lhs, Id rhs);
// The operands have the same unsigned type as in the signed form, and the opcode alone sets the
// order: 0xFFFFFFFF is less than 1 as a signed number but not as an unsigned one. Equality needs
// no such pair.
Id EmitULessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitIEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitIEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);

// Boolean operations (emit_spirv_logical.cpp).
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b);
// Both operands are emitted before the operation, so there is no short circuit as with && in C++:
// an access made for the second operand happens even when the first is false.
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b);
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b);
Id EmitLogicalNot(EmitContext& ctx, Id value);

// Interface, user data, constants and buffers (emit_spirv_context_get_set.cpp).
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index);
// Attribute, component and index are immediates here, so the access is fixed at translation.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attr, u32 comp, u32 index);
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attr, u32 index);
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attr, u32 comp);
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attr, Id value, u32 element);
// Vertex, attribute and component are ids here, so a tessellation shader may compute them at run
// time, unlike the immediates of EmitGetAttribute.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attr, Id comp);
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attr, Id comp);
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr, Id comp);
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch);
void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value);
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
// The stores put the value last, after the index, and return nothing. Both are ids, so a swapped
// pair compiles.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
// Lowered to plain buffer accesses before emission.
[[noreturn]] void EmitLoadBufferFormatF32(EmitContext& ctx);
[[noreturn]] void EmitStoreBufferFormatF32(EmitContext& ctx);
// Removed by SSA construction and structuring.
[[noreturn]] void EmitGetScalarRegister(EmitContext& ctx);
[[noreturn]] void EmitSetScalarRegister(EmitContext& ctx);
[[noreturn]] void EmitGetVectorRegister(EmitContext& ctx);
[[noreturn]] void EmitSetVectorRegister(EmitContext& ctx);
[[noreturn]] void EmitGetVirtualRegister(EmitContext& ctx);
[[noreturn]] void EmitSetVirtualRegister(EmitContext& ctx);
[[noreturn]] void EmitGetGotoVariable(EmitContext& ctx);
[[noreturn]] void EmitSetGotoVariable(EmitContext& ctx);

// Prologue, epilogue, discard, geometry emission, printing and the clock
// (emit_spirv_special.cpp).
void EmitPrologue(EmitContext& ctx);
void EmitEpilogue(EmitContext& ctx);
void EmitDiscard(EmitContext& ctx);
void EmitDiscardCond(EmitContext& ctx, Id condition);
void EmitEmitVertex(EmitContext& ctx);
void EmitEmitPrimitive(EmitContext& ctx);
// The format is an id like the arguments, and there is room for exactly four of them.
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id a0, Id a1, Id a2, Id a3);
Id EmitMemtime(EmitContext& ctx);
// The vertex stage's position fix-ups: clip-space depth from -w..w to 0..w,
// and a screen-space position to clip space.
void ConvertDepthMode(EmitContext& ctx);
// This lacks the Emit prefix and so belongs to no opcode: the dispatch does not reach it, and
// another emitter has to call it.
void ConvertPositionToClipSpace(EmitContext& ctx);

// Lane operations over the host subgroup (emit_spirv_warp.cpp).
Id SubgroupScope(EmitContext& ctx);
Id EmitLaneId(EmitContext& ctx);
[[noreturn]] void EmitWarpId(EmitContext& ctx);
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitReadFirstLane(EmitContext& ctx, Id value, Id exec);
Id EmitShuffle(EmitContext& ctx, Id value, Id index);
// Each lane reads from the lane whose number is its own XOR the mask: a mask of 1 exchanges lanes
// 0 and 1, and 2 and 3.
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
// An SSA value cannot be changed in place, so the result is a new value: `value` in the chosen
// lane and `old` in the others.
Id EmitWriteLane(EmitContext& ctx, Id old, Id value, Id lane);
// The ballot collects one bit per lane. If the predicate holds in lanes 0 and 2 the mask is binary
// 101, its lowest set bit is 0, and the inverse ballot is true again in lanes 0 and 2.
Id EmitBallot(EmitContext& ctx, Id predicate);
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
Id EmitInverseBallot(EmitContext& ctx, Id mask);
Id EmitGroupAny(EmitContext& ctx, Id predicate);

} // namespace Shader::Backend::SPIRV
