// Local clean-up of casts and ballots repeated inside one block, which the
// lane-mask passes leave behind when they merge values.
#pragma once

namespace Shader::IR {
class Block;
}

namespace Shader::Optimization {

// From the block's first non-phi instruction on: a BitCastU32F32,
// BitCastF32U32, UnpackUint2x32 or Ballot whose arguments equal those of an
// earlier one of its opcode in the block has its uses taken by the earlier
// one and becomes Void.
void EliminateRepeatedCasts(IR::Block& block);

} // namespace Shader::Optimization
