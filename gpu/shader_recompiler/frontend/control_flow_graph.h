// The control-flow graph of a decoded GCN program: basic blocks ordered by
// their start offset, linked to their successors with the condition that
// selects between them. Every divergence scope that holds vector work gets a
// block of its own, entered only while EXEC is non-zero, and blocks nothing
// reaches are dropped. The graph refers to the caller's instruction list and
// takes its blocks from the caller's pool; it must outlive neither.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/set.hpp>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/condition.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class ExitKind : u32 {
    Branch = 0, // the block goes on to a successor
    Exit = 1,   // the program ends here
};

struct Statement;

struct Block : boost::intrusive::set_base_hook<> {
    u32 start_pc = 0;    // byte offset of the first instruction
    u32 end_pc = 0;      // byte offset just past the block
    u32 first_index = 0; // first instruction in the instruction list
    u32 last_index = 0;  // last instruction, included
    u32 predecessor_count = 0;
    // succ_true is taken when the condition holds (or is the only successor).
    IR::Condition condition = IR::Condition::False;
    GcnInst last_inst{};
    ExitKind exit_kind = ExitKind::Branch;
    Block* succ_true = nullptr;
    Block* succ_false = nullptr;
    IR::Block* ir_block = nullptr; // written by the recompiler driver
    bool synthetic = false;        // set on blocks the structuring pass makes
    // The block's label while a structuring run builds its tree.
    Statement* label = nullptr;

    // An entry block of no instructions shares offset 0 with the first
    // instruction's block and goes before it.
    friend bool operator<(const Block& lhs, const Block& rhs) {
        return lhs.start_pc != rhs.start_pc ? lhs.start_pc < rhs.start_pc
                                            : lhs.end_pc < rhs.end_pc;
    }
};

class CFG {
public:
    using BlockSet = boost::intrusive::set<Block>;

    // Builds the whole graph. Throws TranslationError (after logging the
    // critical line) when the program's control flow cannot be followed.
    CFG(Common::ObjectPool<Block>& pool, std::span<const GcnInst> instructions);

    // The graph as Graphviz text.
    std::string Dot() const;

    Common::ObjectPool<Block>& pool;
    std::span<const GcnInst> inst_list;
    boost::container::small_vector<u32, 16> labels; // byte offsets that start blocks
    std::vector<u32> pc_of_index; // per instruction its byte offset, then the end
    BlockSet blocks;              // ordered by start_pc
    u32 block_count = 0;

private:
    void EmitLabels();
    // Returns the block each label but the last starts.
    std::vector<Block*> EmitBlocks();
    void LinkBlocks(std::span<Block* const> block_at_label);
    // A branch back to the first instruction would run the stage prologue
    // again: such a program gets an empty entry block ahead of it.
    void AddEntryBlock();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    u32 SetPcTarget(u32 index) const;
    // Moves the vector work of the instructions `from` .. `to` of `block`
    // into a block of its own, entered only while the lane's EXEC bit is set.
    // Returns that block, or null when there is no vector work.
    Block* SplitScope(Block& block, u32 from, u32 to);
};

// The byte offset an S_SETPC_B64 at `index` jumps to, when its address comes
// from the S_GETPC_B64 / S_ADD_U32 (or S_SUB_U32) literal pattern before it.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> instructions, u32 index,
                                      std::span<const u32> pc_of_index);

} // namespace Shader::Gcn
