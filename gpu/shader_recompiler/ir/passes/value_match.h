// Small tests on IR values that the passes match their patterns with.
#pragma once

#include "shader_recompiler/ir/ir_emitter.h"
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

// Component `index` of a composite: the operand of the construction that
// built it when there is one, else an extract emitted by `ir`.
inline IR::Value ComponentOf(IR::IREmitter& ir, const IR::Value& composite, u32 index) {
    if (!composite.IsImmediate()) {
        const IR::Inst& inst = *composite.GetInst();
        switch (inst.GetOpcode()) {
        case IR::Opcode::CompositeConstructU32x2:
        case IR::Opcode::CompositeConstructU32x3:
        case IR::Opcode::CompositeConstructU32x4:
        case IR::Opcode::CompositeConstructF32x2:
        case IR::Opcode::CompositeConstructF32x3:
        case IR::Opcode::CompositeConstructF32x4:
            if (index < inst.NumArgs()) {
                return inst.Arg(index);
            }
            break;
        default:
            break;
        }
    }
    return ir.CompositeExtract(composite, index);
}

} // namespace Shader::Optimization
