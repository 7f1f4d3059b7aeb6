// Local clean-up of casts and ballots repeated inside one block, which the
// lane-mask passes leave behind when they merge values.
#pragma once

#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {
class Block;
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

    // The same, for a pass that walks the block itself and tests opcodes on
    // the way: every candidate of `block` in order, then FinishBlock.
    void VisitCandidate(IR::Block& block, IR::Inst& inst);
    void FinishBlock();

    // The opcodes merged; they take one argument.
    static constexpr bool IsCandidate(IR::Opcode op) {
        return op == IR::Opcode::BitCastU32F32 || op == IR::Opcode::BitCastF32U32 ||
               op == IR::Opcode::UnpackUint2x32 || op == IR::Opcode::Ballot;
    }

private:
    static constexpr std::size_t InlineOthers = 8;

    // The first cast of each producer and opcode in the block, and each
    // producer with one, carry the mark while the block is walked.
    std::vector<IR::Inst*> marked;
    // The block's first casts of immediates and of other values.
    boost::container::small_vector<IR::Inst*, InlineOthers> others;
};

} // namespace Shader::Optimization
