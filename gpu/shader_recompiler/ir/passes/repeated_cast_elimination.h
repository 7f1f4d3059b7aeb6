// Local clean-up of casts and ballots repeated inside one block, which the
// lane-mask passes leave behind when they merge values.
#pragma once

#include <vector>

namespace Shader::IR {
class Block;
class Inst;
} // namespace Shader::IR

namespace Shader::Optimization {

// From the block's first non-phi instruction on: a BitCastU32F32,
// BitCastF32U32, UnpackUint2x32 or Ballot whose arguments equal those of an
// earlier one of its opcode in the block has its uses taken by the earlier
// one and becomes Void. The list of marked instructions outlives a block,
// so that a pass over many blocks grows it once.
class RepeatedCastEliminator {
public:
    void operator()(IR::Block& block);

private:
    // The first cast of each producer and opcode in the block, and each
    // producer with one, carry the mark while the block is walked.
    std::vector<IR::Inst*> marked;
};

} // namespace Shader::Optimization
