#include "shader_recompiler/ir/passes/trivial_phi_removal.h"

#include <optional>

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

bool IsSelf(const IR::Value& operand, const IR::Inst& phi) {
    return !operand.IsImmediate() && operand.GetInst() == &phi;
}

// The one value `phi` merges apart from itself, empty when it merges only
// itself; none when it merges two different values.
std::optional<IR::Value> MergedValue(const IR::Inst& phi) {
    const std::size_t num_args = phi.NumArgs();
    // Nearly every phi checked merges two different results, which its first
    // two operands show: read at fixed places, they cost no walk.
    if (num_args >= 2) {
        const IR::Value first = phi.Arg(0);
        const IR::Value second = phi.Arg(1);
        if (!IsSelf(first, phi) && !IsSelf(second, phi) && !SameValue(first, second)) {
            return std::nullopt;
        }
    }
    IR::Value same;
    for (std::size_t i = 0; i < num_args; ++i) {
        const IR::Value operand = phi.Arg(i);
        if (IsSelf(operand, phi)) {
            continue;
        }
        if (same.IsEmpty()) {
            same = operand;
        } else if (!SameValue(operand, same)) {
            return std::nullopt;
        }
    }
    return same;
}

} // namespace

void RemoveTrivialPhis(std::vector<IR::Inst*>& work,
                       const std::function<IR::Value(IR::Inst& phi)>& self_only) {
    for (std::size_t next = 0; next < work.size(); ++next) {
        IR::Inst* const phi = work[next];
        if (phi->GetOpcode() != IR::Opcode::Phi) {
            continue;
        }
        const std::optional<IR::Value> merged = MergedValue(*phi);
        if (!merged) {
            continue;
        }
        IR::Block* const block = phi->GetParent();
        const IR::Value same = merged->IsEmpty() ? self_only(*phi) : *merged;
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
