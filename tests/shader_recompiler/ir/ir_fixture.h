// Pools and blocks for IR tests.
#pragma once

#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"

namespace Shader::IR {

class IrFixture : public ::testing::Test {
protected:
    Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    // A block that is a whole program to the IR evaluator: its control-flow
    // block ends the program.
    Block* NewProgramBlock() {
        Block* const block = NewBlock();
        Gcn::Block* const node = exit_nodes.Create();
        node->ir_block = block;
        node->exit_kind = Gcn::ExitKind::Exit;
        block->SetCfgBlock(node);
        return block;
    }

    // The instruction at `position` in `block`.
    static Inst& At(Block& block, std::size_t position) {
        auto it = block.begin();
        std::advance(it, position);
        return *it;
    }

    Pools pools;
    Common::ObjectPool<Gcn::Block> exit_nodes{16};
};

} // namespace Shader::IR
