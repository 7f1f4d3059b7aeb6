// IR blocks joined into a graph by hand, as the translator's driver joins
// them through the control-flow graph: what the IR evaluator follows. For
// tests of the evaluator and of passes over hand-built IR.
#pragma once

#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace ZyrnTest {

class HandGraph {
public:
    static constexpr std::size_t GraphChunk = 16;

    // A new block that ends the program until it is given a successor.
    Shader::IR::Block* Add() {
        Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        Shader::Gcn::Block* node = nodes.Create();
        node->ir_block = block;
        node->start_pc = static_cast<u32>(4 * order.size());
        node->exit_kind = Shader::Gcn::ExitKind::Exit;
        block->SetCfgBlock(node);
        order.push_back(block);
        return block;
    }
    // `from` goes on to `to`.
    static void Jump(Shader::IR::Block* from, Shader::IR::Block* to) {
        from->CfgBlock()->exit_kind = Shader::Gcn::ExitKind::Branch;
        from->CfgBlock()->condition = Shader::IR::Condition::True;
        from->CfgBlock()->succ_true = to->CfgBlock();
    }
    // `from` goes on to `taken` in lanes where `cond` holds, else `other`.
    static void Branch(Shader::IR::Block* from, const Shader::IR::U1& cond,
                       Shader::IR::Block* taken, Shader::IR::Block* other) {
        Shader::IR::IREmitter ir{*from};
        from->SetCond(ir.ConditionRef(cond));
        from->CfgBlock()->exit_kind = Shader::Gcn::ExitKind::Branch;
        from->CfgBlock()->condition = Shader::IR::Condition::Scc1;
        from->CfgBlock()->succ_true = taken->CfgBlock();
        from->CfgBlock()->succ_false = other->CfgBlock();
    }

    // Jump and Branch with the IR edges beside, for passes that follow the
    // blocks' successors and predecessors.
    static void JumpWithEdge(Shader::IR::Block* from, Shader::IR::Block* to) {
        Jump(from, to);
        from->AddBranch(to);
    }
    static void BranchWithEdges(Shader::IR::Block* from, const Shader::IR::U1& cond,
                                Shader::IR::Block* taken, Shader::IR::Block* other) {
        Branch(from, cond, taken, other);
        from->AddBranch(taken);
        from->AddBranch(other);
    }

    Shader::Pools pools;
    Common::ObjectPool<Shader::Gcn::Block> nodes{GraphChunk};
    std::vector<Shader::IR::Block*> order;
};

} // namespace ZyrnTest
