// Pools and blocks for IR tests.
#pragma once

#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"

namespace Shader::IR {

class IrFixture : public ::testing::Test {
protected:
    Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    // The instruction at `position` in `block`.
    static Inst& At(Block& block, std::size_t position) {
        auto it = block.begin();
        std::advance(it, position);
        return *it;
    }

    Pools pools;
};

} // namespace Shader::IR
