#include <vector>

#include <tsl/robin_set.h>

#include "common/pointer_hash.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

// An append or consume moves a counter that other invocations and later
// draws read: it stays even when its own result is unused.
bool IsRoot(const IR::Inst& inst) {
    const IR::Opcode op = inst.GetOpcode();
    return inst.MayHaveSideEffects() || op == IR::Opcode::DataAppend ||
           op == IR::Opcode::DataConsume;
}

// Unlinks `it`'s instruction after undoing its uses; returns the next one.
// A Void one, what earlier passes left of a replaced instruction, holds no
// arguments: there is nothing to undo.
IR::Block::iterator Remove(IR::Block& block, IR::Block::iterator it) {
    if (it->GetOpcode() != IR::Opcode::Void) {
        it->Invalidate();
    }
    return block.Instructions().erase(it);
}

// Whether every instruction left has a use or is a root.
bool AllUsedOrRoots(const IR::Program& program) {
    for (const IR::Block* block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            if (!inst.HasUses() && !IsRoot(inst)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    std::vector<const IR::Inst*> queue; // first in, first out from `next`
    std::size_t survivors = 0;
    bool phi_survives = false;

    // Backwards, so that a chain of unused instructions falls in one walk:
    // removing a user drops its producer's use count before the producer is
    // reached.
    for (IR::Block* block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            --it;
            if (IsRoot(*it)) {
                queue.push_back(&*it);
            } else if (!it->HasUses()) {
                it = Remove(*block, it);
                continue;
            }
            phi_survives |= it->GetOpcode() == IR::Opcode::Phi;
            ++survivors;
        }
    }
    // Only a cycle, which runs through a phi, can keep dead instructions in
    // use; without one, a survivor whose users all survive is live. What
    // the walk left unused (a producer met before its last user) and phis
    // need the marking below.
    if (!phi_survives && AllUsedOrRoots(program)) {
        return;
    }

    // Sized once for every survivor: growing the set costs more than marking.
    tsl::robin_set<const IR::Inst*, Common::PointerHash> live;
    live.reserve(survivors);
    live.insert(queue.begin(), queue.end());
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const IR::Inst& inst = *queue[next];
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            const IR::Value arg = inst.Arg(i);
            if (arg.IsImmediate() || arg.GetInst() == nullptr) {
                continue;
            }
            if (live.insert(arg.GetInst()).second) {
                queue.push_back(arg.GetInst());
            }
        }
    }

    for (IR::Block* block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            it = live.contains(&*it) ? std::next(it) : Remove(*block, it);
        }
    }
}

} // namespace Shader::Optimization
