// Small tests on IR values that the passes match their patterns with.
#pragma once

#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Optimization {

// The producer of `value` when it is an instruction with opcode `op`.
inline IR::Inst* ProducerWith(const IR::Value& value, IR::Opcode op) {
    if (value.IsImmediate() || value.GetInst()->GetOpcode() != op) {
        return nullptr;
    }
    return value.GetInst();
}

inline bool IsImmediateU1(const IR::Value& value, bool expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U1 && value.GetU1() == expected;
}

inline bool IsImmediateU32(const IR::Value& value, u32 expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.GetU32() == expected;
}

} // namespace Shader::Optimization
