// Local clean-up of casts and ballots repeated inside one block, which the
// lane-mask passes leave behind when they merge values.
#pragma once

#include <cstddef>
#include <utility>

#include <tsl/robin_map.h>

#include "shader_recompiler/ir/opcodes.h"

namespace Shader::IR {
class Block;
class Inst;
} // namespace Shader::IR

namespace Shader::Optimization {

// From the block's first non-phi instruction on: a BitCastU32F32,
// BitCastF32U32, UnpackUint2x32 or Ballot whose arguments equal those of an
// earlier one of its opcode in the block has its uses taken by the earlier
// one and becomes Void. The table outlives a block, so that a pass over many
// blocks grows it once, to the size of the largest.
class RepeatedCastEliminator {
public:
    void operator()(IR::Block& block);

private:
    using Key = std::pair<IR::Opcode, const IR::Inst*>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    tsl::robin_map<Key, IR::Inst*, KeyHash> by_producer;
};

} // namespace Shader::Optimization
