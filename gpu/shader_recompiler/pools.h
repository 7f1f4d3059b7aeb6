// The two object pools a translation creates its IR in. A program's blocks
// and instructions stay valid until the next translation with the same
// pools, which releases both first. Used by one thread at a time.
#pragma once

#include <cstddef>

#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader {

struct Pools {
    static constexpr std::size_t InstChunkSize = 8192;
    static constexpr std::size_t BlockChunkSize = 32;

    Common::ObjectPool<IR::Inst> inst_pool{InstChunkSize};
    Common::ObjectPool<IR::Block> block_pool{BlockChunkSize};

    void ReleaseContents() {
        // The instructions die with their blocks: no list needs to unlink
        // them one by one first.
        block_pool.ForEach([](IR::Block& block) { block.ForgetInstructions(); });
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }
};

} // namespace Shader
