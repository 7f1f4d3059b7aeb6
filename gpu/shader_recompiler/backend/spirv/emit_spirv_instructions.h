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

// Interface, user data, constants and buffers (emit_spirv_context_get_set.cpp).
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index);
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attr, u32 comp, u32 index);
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attr, u32 index);
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attr, u32 comp);
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attr, Id value, u32 element);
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
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id a0, Id a1, Id a2, Id a3);
Id EmitMemtime(EmitContext& ctx);
// The vertex stage's position fix-ups: clip-space depth from -w..w to 0..w,
// and a screen-space position to clip space.
void ConvertDepthMode(EmitContext& ctx);
void ConvertPositionToClipSpace(EmitContext& ctx);

// Lane operations over the host subgroup (emit_spirv_warp.cpp).
Id SubgroupScope(EmitContext& ctx);
Id EmitLaneId(EmitContext& ctx);
[[noreturn]] void EmitWarpId(EmitContext& ctx);
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitReadFirstLane(EmitContext& ctx, Id value);
Id EmitShuffle(EmitContext& ctx, Id value, Id index);
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
Id EmitWriteLane(EmitContext& ctx, Id old, Id value, Id lane);
Id EmitBallot(EmitContext& ctx, Id predicate);
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
Id EmitInverseBallot(EmitContext& ctx, Id mask);
Id EmitGroupAny(EmitContext& ctx, Id predicate);

} // namespace Shader::Backend::SPIRV
