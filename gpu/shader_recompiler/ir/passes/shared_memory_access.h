// What the passes that work on workgroup shared memory ask of an instruction
// or a program: the kind and width of a shared-memory access, the widths a
// program uses, and whether a value differs between invocations.
#pragma once

#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {
class Value;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

bool IsSharedLoad(IR::Opcode op);
bool IsSharedWrite(IR::Opcode op);
bool IsSharedAtomic(IR::Opcode op);
// U16, U32 or U64 for a shared load, write or atomic; Void for anything else.
IR::Type SharedAccessType(IR::Opcode op);

// The widths of every shared access of the program's blocks; Void for none.
IR::Type CalculateSharedMemoryTypes(const IR::Program& program);
// U64 when the program has a 64-bit shared atomic, else Void.
IR::Type CalculateSpecialSharedAtomicTypes(const IR::Program& program);

// True when `value` is computed from the invocation's LocalInvocationId,
// through any chain of operands and phi operands.
bool DependsOnLocalInvocationId(const IR::Value& value);
// The same, or computed from the LaneId, LocalInvocationIndex or
// GlobalInvocationId.
bool DependsOnInvocation(const IR::Value& value);

} // namespace Shader::Optimization
