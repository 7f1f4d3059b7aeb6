#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

Block::~Block() {
    instructions.clear();
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::initializer_list<Value> args, u32 flags) {
    Inst* const inst = inst_pool->Create(op, flags);
    inst->SetParent(this);
    const auto result = instructions.insert(insertion_point, *inst);
    const std::size_t expected = op == Opcode::Phi ? inst->NumArgs() : ArgumentCountOf(op);
    if (args.size() != expected) {
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), op);
    }
    std::size_t index = 0;
    for (const Value& arg : args) {
        inst->SetArg(index++, arg);
    }
    return result;
}

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = inst_pool->Create(base);
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

void Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    PrependNewInst(end(), op, args);
}

void Block::AddBranch(Block* successor) {
    if (std::ranges::find(imm_successors, successor) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(successor->imm_predecessors, this) !=
        successor->imm_predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    imm_successors.push_back(successor);
    successor->imm_predecessors.push_back(this);
}

BlockList PostOrder(Block* entry) {
    constexpr std::size_t InlineStackBlocks = 16;
    boost::container::small_vector<Block*, InlineStackBlocks> stack;
    std::vector<Block*> visited; // sorted by address
    const auto visit = [&visited](Block* block) {
        const auto it = std::ranges::lower_bound(visited, block);
        if (it != visited.end() && *it == block) {
            return false;
        }
        visited.insert(it, block);
        return true;
    };

    BlockList result;
    visit(entry);
    stack.push_back(entry);
    while (!stack.empty()) {
        Block* const block = stack.back();
        stack.pop_back();
        Block* next = nullptr;
        for (Block* successor : block->ImmSuccessors()) {
            if (visit(successor)) {
                next = successor;
                break;
            }
        }
        if (next != nullptr) {
            stack.push_back(block);
            stack.push_back(next);
            continue;
        }
        block->SetPostOrderNumber(static_cast<u32>(result.size()));
        result.push_back(block);
    }
    return result;
}

void ComputeDominators(const BlockList& post_order) {
    if (post_order.empty()) {
        return;
    }
    Block* const root = post_order.back();
    root->SetImmediateDominator(root);

    const auto intersect = [](Block* finger1, Block* finger2) {
        while (finger1 != finger2) {
            while (finger1->PostOrderNumber() < finger2->PostOrderNumber()) {
                finger1 = finger1->ImmediateDominator();
            }
            while (finger2->PostOrderNumber() < finger1->PostOrderNumber()) {
                finger2 = finger2->ImmediateDominator();
            }
        }
        return finger1;
    };

    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
            Block* const block = *it;
            Block* candidate = nullptr;
            for (Block* predecessor : block->ImmPredecessors()) {
                if (predecessor->ImmediateDominator() == nullptr) {
                    continue;
                }
                if (candidate == nullptr) {
                    candidate = predecessor;
                } else if (predecessor != candidate) {
                    candidate = intersect(candidate, predecessor);
                }
            }
            if (candidate != block->ImmediateDominator()) {
                block->SetImmediateDominator(candidate);
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(const BlockList& post_order) {
    for (Block* const block : post_order) {
        if (block->ImmPredecessors().size() < 2) {
            continue;
        }
        for (Block* runner : block->ImmPredecessors()) {
            // A predecessor unreachable from the root has no dominator chain.
            while (runner != nullptr && runner != block->ImmediateDominator()) {
                runner->DominanceFrontier().push_back(block);
                runner = runner->ImmediateDominator();
            }
        }
    }
}

} // namespace Shader::IR
