#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {
namespace {

constexpr std::size_t InlineSeen = 8;

bool IsCandidate(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::BitCastU32F32:
    case IR::Opcode::BitCastF32U32:
    case IR::Opcode::UnpackUint2x32:
    case IR::Opcode::Ballot:
        return true;
    default:
        return false;
    }
}

bool SameArguments(const IR::Inst& a, const IR::Inst& b) {
    for (std::size_t i = 0; i < a.NumArgs(); ++i) {
        if (a.Arg(i) != b.Arg(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

void EliminateRepeatedCasts(IR::Block& block) {
    boost::container::small_vector<IR::Inst*, InlineSeen> seen;
    for (IR::Inst& inst : block) {
        if (inst.GetOpcode() == IR::Opcode::Phi || !IsCandidate(inst.GetOpcode())) {
            continue;
        }
        IR::Inst* earlier = nullptr;
        for (IR::Inst* const other : seen) {
            if (other->GetOpcode() == inst.GetOpcode() && SameArguments(*other, inst)) {
                earlier = other;
                break;
            }
        }
        if (earlier != nullptr) {
            inst.ReplaceUsesWith(IR::Value{earlier});
        } else {
            seen.push_back(&inst);
        }
    }
}

} // namespace Shader::Optimization
