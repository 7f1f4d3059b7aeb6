#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"

#include <boost/container/small_vector.hpp>

#include "common/pointer_hash.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {
namespace {

constexpr std::size_t InlineSeen = 8;

// The candidates take one argument.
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

} // namespace

std::size_t RepeatedCastEliminator::KeyHash::operator()(const Key& key) const noexcept {
    return Common::PointerHash{}(key.second) ^ static_cast<std::size_t>(key.first);
}

void RepeatedCastEliminator::operator()(IR::Block& block) {
    // Found by their argument's producer, in one step however long the block;
    // the few over immediates and other values by a walk. Flat: a translated
    // block holds many casts, and a node per cast cost more than the walk.
    if (!by_producer.empty()) {
        by_producer.clear();
    }
    boost::container::small_vector<IR::Inst*, InlineSeen> others;
    for (IR::Inst& inst : block) {
        const IR::Opcode op = inst.GetOpcode();
        if (op == IR::Opcode::Phi || !IsCandidate(op)) {
            continue;
        }
        const IR::Value arg = inst.Arg(0);
        IR::Inst* earlier = nullptr;
        if (!arg.IsImmediate()) {
            const auto [found, added] = by_producer.try_emplace({op, arg.GetInst()}, &inst);
            earlier = added ? nullptr : found->second;
        } else {
            for (IR::Inst* const other : others) {
                if (other->GetOpcode() == op && other->Arg(0) == arg) {
                    earlier = other;
                    break;
                }
            }
            if (earlier == nullptr) {
                others.push_back(&inst);
            }
        }
        if (earlier != nullptr) {
            inst.ReplaceUsesWith(IR::Value{earlier});
        }
    }
}

} // namespace Shader::Optimization
