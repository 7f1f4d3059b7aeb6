// What the passes that work on workgroup shared memory ask of an instruction
// or a program: the kind and width of a shared-memory access, the widths a
// program uses, and whether a value differs between invocations.
#pragma once

#include <span>

#include <tsl/robin_set.h>

#include "common/pointer_hash.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {
class Block;
class Inst;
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

// True when `value` is computed from the invocation's LocalInvocationId,
// through any chain of operands and phi operands.
bool DependsOnLocalInvocationId(const IR::Value& value);

// Which values of some blocks are computed, through any chain of operands
// and phi operands, from the LaneId, LocalInvocationId, LocalInvocationIndex
// or GlobalInvocationId. Found once, forwards from those reads along their
// uses, so that asking for many values costs no walk per value.
class InvocationDependence {
public:
    explicit InvocationDependence(std::span<IR::Block* const> blocks);

    bool operator()(const IR::Value& value) const;

private:
    tsl::robin_set<const IR::Inst*, Common::PointerHash> dependent;
};

} // namespace Shader::Optimization
