#include <algorithm>
#include <array>
#include <vector>

#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

// The opcodes that stay whatever their result's uses: those with side
// effects, and append and consume, which move a counter that other
// invocations and later draws read. One load per instruction met.
const std::array<bool, IR::NumOpcodes> RootOpcodes = [] {
    std::array<bool, IR::NumOpcodes> roots = IR::SideEffectOpcodes;
    roots[static_cast<std::size_t>(IR::Opcode::DataAppend)] = true;
    roots[static_cast<std::size_t>(IR::Opcode::DataConsume)] = true;
    return roots;
}();

bool IsRoot(const IR::Inst& inst) {
    return RootOpcodes[static_cast<std::size_t>(inst.GetOpcode())];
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

// Whether a block opens with a phi, where phis stand.
bool HasPhis(const IR::Program& program) {
    for (const IR::Block* const block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::Phi) {
                return true;
            }
            if (inst.GetOpcode() != IR::Opcode::Void) {
                break;
            }
        }
    }
    return false;
}

// Removes unused instructions backwards, so that a chain of them falls in
// one walk: removing a user drops its producer's use count before the
// producer is reached.
void RemoveUnused(IR::Program& program) {
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            --it;
            if (!it->HasUses() && !IsRoot(*it)) {
                it = Remove(*block, it);
            }
        }
    }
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

// Marks `inst` unless it is marked already, keeping it in `marked`.
void Mark(IR::Inst* inst, std::vector<IR::Inst*>& marked) {
    if (!inst->IsMarked()) {
        inst->SetMarked(true);
        marked.push_back(inst);
    }
}

// Marks everything the instructions in `marked` from `first` on depend on.
void MarkUsedFrom(std::vector<IR::Inst*>& marked, std::size_t first) {
    for (std::size_t next = first; next < marked.size(); ++next) {
        marked[next]->ForEachArgInst([&marked](IR::Inst* used) { Mark(used, marked); });
    }
}

// Removes what no root depends on. The same backward walk: a root, or an
// instruction marked when it is met, marks what it uses, and most
// instructions are met after their users, while they are still near in
// memory. One met unmarked that has uses is undecided: a use across a
// loop's back edge, or through a phi, may mark it later, and what it uses is
// marked once the walk ends. One outside the blocks walked is never met:
// what it uses is marked once the walk ends too.
void RemoveUnmarked(IR::Program& program) {
    // Live instructions carry the mark: no set to look them up in. `marked`
    // holds every marked one, even one outside the blocks walked.
    std::vector<IR::Inst*> marked;
    std::vector<IR::Inst*> undecided;
    // Room for every instruction walked: neither list grows as it fills.
    std::size_t walked = 0;
    for (const IR::Block* block : program.post_order_blocks) {
        walked += block->Instructions().size();
    }
    marked.reserve(walked);
    undecided.reserve(walked);
    const auto mark_used = [&marked](IR::Inst* used) { Mark(used, marked); };
    // Marked instructions the walk met marked or marked when met.
    std::size_t kept = 0;
    for (IR::Block* block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            --it;
            if (!it->IsMarked() && !IsRoot(*it)) {
                if (!it->HasUses()) {
                    it = Remove(*block, it);
                } else {
                    undecided.push_back(&*it);
                }
                continue;
            }
            Mark(&*it, marked);
            ++kept;
            it->ForEachArgInst(mark_used);
        }
    }
    // Every other marked one was met undecided or lies outside the blocks
    // walked, and has marked nothing yet. Counting them spares the walk a
    // look at each used instruction's block, which is on a line of its own.
    const auto marked_undecided = std::ranges::count_if(
        undecided, [](const IR::Inst* inst) { return inst->IsMarked(); });
    std::size_t first_unvisited = 0;
    if (kept + static_cast<std::size_t>(marked_undecided) == marked.size()) {
        // None lies outside: only the undecided ones are left to visit.
        first_unvisited = marked.size();
        for (IR::Inst* const inst : undecided) {
            if (inst->IsMarked()) {
                inst->ForEachArgInst(mark_used);
            }
        }
    }
    MarkUsedFrom(marked, first_unvisited);
    for (IR::Inst* const inst : undecided) {
        if (!inst->IsMarked()) {
            IR::Block& block = *inst->GetParent();
            Remove(block, IR::Block::InstructionList::s_iterator_to(*inst));
        }
    }
    for (IR::Inst* const inst : marked) {
        inst->SetMarked(false);
    }
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    // Only a cycle, which runs through a phi, can keep dead instructions in
    // use; without one, a survivor whose users all survive is live. What the
    // walk left unused (a producer met before its last user) needs marking.
    if (!HasPhis(program)) {
        RemoveUnused(program);
        if (AllUsedOrRoots(program)) {
            return;
        }
    }
    RemoveUnmarked(program);
}

} // namespace Shader::Optimization
