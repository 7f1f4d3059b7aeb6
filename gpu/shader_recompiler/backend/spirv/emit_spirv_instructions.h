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

} // namespace Shader::Backend::SPIRV
