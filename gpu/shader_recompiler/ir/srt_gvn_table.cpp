/*
 * Gives equal expressions equal numbers by recursion: looking up an unnumbered instruction
 * computes its number, which looks up its arguments first. One map remembers the number of each
 * value, the other the number of each opcode, flags and argument-number sequence. A number is thus
 * the same for two instructions exactly when those sequences match.
 */
#include "shader_recompiler/ir/srt_gvn_table.h"

#include "common/assert.h"

namespace Shader::Optimization {

using IR::Opcode;

bool IsOffsetOperation(Opcode op) {
    switch (op) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

bool IsArgHashInst(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op != Opcode::ReadConst && op != Opcode::ReadConstBuffer && op != Opcode::GetUserData &&
        op != Opcode::CompositeConstructU32x2 && !IsOffsetOperation(op)) {
        return false;
    }
    // Equal arguments must mean an equal result.
    ASSERT(!inst.MayHaveSideEffects());
    return true;
}

u32 SrtGvnTable::HashInstVector(const InstVector& vector) {
    u32 hash = 0;
    // Each word is mixed into the running hash, so order matters. Collisions are harmless, as the
    // map also compares the vectors.
    for (const u32 word : vector) {
        hash = (hash + (word << 6) + (word >> 2) + 0x9E3779B9u) ^ word;
    }
    return hash;
}

u32 SrtGvnTable::LookupValueNumber(const IR::Value& value) {
    if (const auto it = value_numbers.find(value); it != value_numbers.end()) {
        return it->second;
    }
    if (!value.IsImmediate()) {
        return ComputeInstValueNumber(value.GetInst());
    }
    // Equal immediates find this entry again and share the number.
    const u32 number = NextNumber();
    value_numbers.emplace(value, number);
    return number;
}

u32 SrtGvnTable::ComputeInstValueNumber(const IR::Inst* inst) {
    const IR::Value key{const_cast<IR::Inst*>(inst)};
    // Callers must come here only for an instruction without a number; LookupValueNumber checks
    // that first.
    ASSERT(!value_numbers.contains(key));
    u32 number;
    if (IsArgHashInst(*inst)) {
        InstVector vector{static_cast<u32>(inst->GetOpcode()), inst->Flags<u32>()};
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            // This may add entries to both maps, so the search below has to wait until all
            // arguments are numbered.
            vector.push_back(LookupValueNumber(inst->Arg(i)));
        }
        if (const auto it = inst_numbers.find(vector); it != inst_numbers.end()) {
            number = it->second;
        } else {
            number = NextNumber();
            inst_numbers.emplace(vector, number);
        }
    } else {
        // Phis come here with their arguments unvisited, which ends the recursion in loops.
        number = NextNumber();
    }
    value_numbers.emplace(key, number);
    return number;
}

} // namespace Shader::Optimization
