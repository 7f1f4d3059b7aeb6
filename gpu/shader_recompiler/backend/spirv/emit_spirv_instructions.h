// The emitters of the IR opcodes: for each opcode X the function EmitX,
// whose parameters after the context (the instruction itself, then one per
// argument) tell the dispatch how to pass the instruction's arguments: an Id
// is the argument's SPIR-V id, an integer, bool, attribute, register or
// patch its immediate, an IR::Value the argument itself. Each emitter family
// adds the declarations of its source file here.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

// Emits one instruction and records its result id in it.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

// The dispatch's own (emit_spirv.cpp).
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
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
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value);
// The 32- or 64-bit element of shared memory at a byte address.
Id SharedPointerU32(EmitContext& ctx, Id address);
Id SharedPointerU64(EmitContext& ctx, Id address);

// Atomics; each returns the value memory held before it (emit_spirv_atomic.cpp).
// The counters' bound is the hardware's: increment wraps to 0 past it,
// decrement to it below 0 or from above it.
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value);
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
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address, const IR::Value& bound);
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator);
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
Id EmitBufferAtomicSwap32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicInc32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound);
Id EmitBufferAtomicDec32(EmitContext& ctx, u32 handle, Id index, const IR::Value& bound);
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator);
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, u32 handle, Id index, Id value, Id comparator);
Id EmitBufferAtomicFMin32(EmitContext& ctx, u32 handle, Id index, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, u32 handle, Id index, Id value);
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
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);

// Images; the handle names the image in its low half and the sampler in its
// high half; sample, gather, read and LOD results are F32x4, integer texels
// reinterpreted (emit_spirv_image.cpp).
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset);
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset);
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset);
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset);
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset);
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
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample,
                    Id color);
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id cube_coords);
// Resource patching leaves neither in a program.
[[noreturn]] void EmitImageHandle(EmitContext& ctx);
[[noreturn]] void EmitImageSampleRaw(EmitContext& ctx);

} // namespace Shader::Backend::SPIRV
