#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {
namespace {

// The first cast in `block` of `producer` with opcode `op`, if there is one
// yet. A marked user in the block is such a cast: a cast that is also a
// producer is marked only as a first cast, and one in another block may
// carry the mark as a producer, hence the block test.
IR::Inst* MarkedCast(const IR::Inst& producer, IR::Opcode op, const IR::Block& block) {
    for (const IR::Use& use : producer.Uses()) {
        if (use.user->IsMarked() && use.user->GetOpcode() == op && use.operand == 0 &&
            use.user->GetParent() == &block) {
            return use.user;
        }
    }
    return nullptr;
}

} // namespace

void RepeatedCastEliminator::operator()(IR::Block& block) {
    for (IR::Inst& inst : block) {
        if (IsCandidate(inst.GetOpcode())) {
            VisitCandidate(block, inst);
        }
    }
    FinishBlock();
}

void RepeatedCastEliminator::VisitCandidate(IR::Block& block, IR::Inst& inst) {
    // Found among their argument's producer's uses, which are searched only
    // once the producer has a cast in the block (it is marked); the few over
    // immediates and other values by a walk.
    const IR::Opcode op = inst.GetOpcode();
    const IR::Value arg = inst.Arg(0);
    IR::Inst* earlier = nullptr;
    if (!arg.IsImmediate() && arg.GetInst() != nullptr) {
        IR::Inst* const producer = arg.GetInst();
        if (producer->IsMarked()) {
            earlier = MarkedCast(*producer, op, block);
        } else {
            producer->SetMarked(true);
            marked.push_back(producer);
        }
        if (earlier == nullptr) {
            inst.SetMarked(true);
            marked.push_back(&inst);
        }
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

void RepeatedCastEliminator::FinishBlock() {
    for (IR::Inst* const inst : marked) {
        inst->SetMarked(false);
    }
    marked.clear();
    others.clear();
}

} // namespace Shader::Optimization
