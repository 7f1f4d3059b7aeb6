#include "shader_recompiler/ir/passes/trivial_phi_removal.h"

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {
namespace {

// Most operands are results, equal when they are the same instruction's: no
// call for those.
bool SameValue(const IR::Value& lhs, const IR::Value& rhs) {
    if (!lhs.IsImmediate() || !rhs.IsImmediate()) {
        return !lhs.IsImmediate() && !rhs.IsImmediate() && lhs.GetInst() == rhs.GetInst();
    }
    return lhs == rhs;
}

} // namespace

void RemoveTrivialPhis(std::vector<IR::Inst*>& work,
                       const std::function<IR::Value(IR::Inst& phi)>& self_only) {
    for (std::size_t next = 0; next < work.size(); ++next) {
        IR::Inst* const phi = work[next];
        if (phi->GetOpcode() != IR::Opcode::Phi) {
            continue;
        }
        IR::Value same;
        bool needed = false;
        for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
            const IR::Value operand = phi->Arg(i);
            if (!operand.IsImmediate() && operand.GetInst() == phi) {
                continue;
            }
            if (same.IsEmpty()) {
                same = operand;
                continue;
            }
            if (!SameValue(operand, same)) {
                needed = true;
                break;
            }
        }
        if (needed) {
            continue;
        }
        IR::Block* const block = phi->GetParent();
        if (same.IsEmpty()) {
            same = self_only(*phi);
        }
        for (const IR::Use& use : phi->Uses()) {
            if (use.user != phi && use.user->GetOpcode() == IR::Opcode::Phi) {
                work.push_back(use.user);
            }
        }
        phi->ReplaceUsesWith(same);
        block->Instructions().erase(IR::Block::InstructionList::s_iterator_to(*phi));
    }
}

} // namespace Shader::Optimization
