// The passes the recompiler's driver runs over a translated program. Each
// changes the program in place and is a free function in a file of its own in
// this folder. They run on the translating thread and share nothing.
#pragma once

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"

namespace Shader {
struct Info;
struct Profile;
} // namespace Shader

namespace Shader::IR {
struct Program;
}

namespace Shader::Optimization {

// Folds constant expressions and instructions that undo their argument's
// producer, in one walk over `blocks` from the last to the first (the driver
// passes the post order, so definitions are seen before their uses). A folded
// instruction has its uses redirected and becomes Void in its block; no block
// is created or emptied. Operations without a defined result stay unfolded.
void ConstantPropagationPass(IR::BlockList& blocks);

// Folds one instruction of `block`; opcodes without a rule are left alone.
void ConstantPropagation(IR::Block& block, IR::Inst& inst);

// Unlinks from the blocks of `program.post_order_blocks` every instruction
// that no instruction with an effect needs, directly or through arguments and
// phi operands, and every Void instruction. Blocks, their order and control
// flow stay; the remaining instructions keep their order.
void DeadCodeEliminationPass(IR::Program& program);

// Records in the program's Info which features the final program uses and
// appends the flat buffer, and with direct memory access on the page-table
// and fault buffers, when constant reads need them.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
// Records what one instruction uses.
void Visit(Info& info, const IR::Inst& inst);

} // namespace Shader::Optimization
