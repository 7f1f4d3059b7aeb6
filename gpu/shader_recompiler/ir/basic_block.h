// A basic block of the IR: its instructions in an intrusive list, its
// control-flow edges, dominance results and a link to the SSA rewrite's
// register table. It is the only factory of instructions. Also the graph algorithms the passes
// use: post order, immediate dominators and dominance frontiers.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/value.h"

namespace Shader {
struct Pools;
}

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

// The definitions an SSA rewrite has recorded for one block's registers and
// flags; the rewrite owns it.
struct SsaSlotTable;

class Block {
public:
    // Most blocks have one or two edges each way; they stay inside the block.
    using EdgeList = boost::container::small_vector<Block*, 2>;
    using InstructionList =
        boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>,
                               boost::intrusive::size_type<u64>>;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;

    explicit Block(Common::ObjectPool<Inst>& inst_pool);
    // Empties the list; the instructions belong to the pool. Their outer
    // argument slots go with the block.
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Creates an instruction before `insertion_point` (end() appends) and
    // sets its arguments; the count must match the opcode's.
    // Inlined: every builder of the emitter goes through here.
    [[gnu::always_inline]] iterator PrependNewInst(iterator insertion_point, Opcode op,
                                                   std::initializer_list<Value> args = {},
                                                   u32 flags = 0) {
        // A fresh phi has no operands yet.
        const std::size_t expected = op == Opcode::Phi ? 0 : ArgumentCountOf(op);
        if (args.size() != expected) [[unlikely]] {
            PrependNewInst(op, args.size());
        }
        OuterSlot* const outer_run = args.size() > Inst::InlineArgs
                                         ? outer_slots.Allocate(args.size() - Inst::InlineArgs)
                                         : nullptr;
        Inst* const inst = inst_pool->Emplace(op, flags, this, args, outer_run);
        const iterator it = instructions.insert(insertion_point, *inst);
        inst_pool->KeepRoom();
        return it;
    }
    // Creates a copy of `base` before `insertion_point`.
    iterator PrependNewInst(iterator insertion_point, const Inst& base);
    void AppendNewInst(Opcode op, std::initializer_list<Value> args);

    // Adds the edge this -> successor in both directions; an edge may be
    // added once only.
    void AddBranch(Block* successor);
    // The same for an edge the caller has found new, inline. emplace_back
    // grows inline; push_back calls out for every element.
    void AddNewBranch(Block* successor) {
        imm_successors.emplace_back(successor);
        successor->imm_predecessors.emplace_back(this);
    }

    InstructionList& Instructions() noexcept {
        return instructions;
    }
    const InstructionList& Instructions() const noexcept {
        return instructions;
    }
    iterator begin() noexcept {
        return instructions.begin();
    }
    iterator end() noexcept {
        return instructions.end();
    }
    const_iterator begin() const noexcept {
        return instructions.begin();
    }
    const_iterator end() const noexcept {
        return instructions.end();
    }

    EdgeList& ImmPredecessors() noexcept {
        return imm_predecessors;
    }
    const EdgeList& ImmPredecessors() const noexcept {
        return imm_predecessors;
    }
    EdgeList& ImmSuccessors() noexcept {
        return imm_successors;
    }
    const EdgeList& ImmSuccessors() const noexcept {
        return imm_successors;
    }

    // The branch condition; Void when it is the constant false or true.
    Value Cond() const noexcept {
        return cond;
    }
    void SetCond(Value value) noexcept {
        cond = value;
    }

    Gcn::Block* CfgBlock() const noexcept {
        return cfg_block;
    }
    void SetCfgBlock(Gcn::Block* block) noexcept {
        cfg_block = block;
    }

    Block* ImmediateDominator() const noexcept {
        return imm_dominator;
    }
    void SetImmediateDominator(Block* block) noexcept {
        imm_dominator = block;
    }
    std::vector<Block*>& DominanceFrontier() noexcept {
        return dom_frontier;
    }
    const std::vector<Block*>& DominanceFrontier() const noexcept {
        return dom_frontier;
    }

    u32 PostOrderNumber() const noexcept {
        return post_order_number;
    }
    void SetPostOrderNumber(u32 number) noexcept {
        post_order_number = number;
    }

    // A bit one walk may set on the blocks it visits, in place of a set of
    // them; that walk clears every mark it set before it returns.
    bool IsMarked() const noexcept {
        return marked;
    }
    void SetMarked(bool value) noexcept {
        marked = value;
    }

    // Null but while an SSA rewrite that has met the block runs.
    SsaSlotTable* SsaSlots() const noexcept {
        return ssa_slots;
    }
    void SetSsaSlots(SsaSlotTable* table) noexcept {
        ssa_slots = table;
    }

    u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 value) noexcept {
        definition = value;
    }

    // Where this block's instructions keep the arguments that do not fit
    // inside them.
    OuterSlotArena& OuterSlots() noexcept {
        return outer_slots;
    }

private:
    friend struct Shader::Pools;

    // Empties the list without touching the instructions, which the pools
    // destroy right after the blocks.
    void ForgetInstructions() noexcept;
    // The refusal of a wrong argument count, out of line; it keeps the
    // builder's name, which the log line carries.
    [[noreturn]] static void PrependNewInst(Opcode op, std::size_t count);

    SsaSlotTable* ssa_slots = nullptr;
    Gcn::Block* cfg_block = nullptr;
    Value cond;
    Common::ObjectPool<Inst>* inst_pool;
    InstructionList instructions;
    Block* imm_dominator = nullptr;
    std::vector<Block*> dom_frontier;
    u32 post_order_number = 0;
    bool marked = false;
    EdgeList imm_predecessors;
    EdgeList imm_successors;
    u32 definition = 0; // the backend's label id
    OuterSlotArena outer_slots;
};

using BlockList = std::vector<Block*>;

// Blocks reachable from `entry`, children before parents, earlier
// successors' subtrees first; the entry is last. Sets the post-order numbers.
BlockList PostOrder(Block* entry);

// Immediate dominators from a post-order list whose last block is the root.
// Every block but the root must have no immediate dominator yet.
void ComputeDominators(const BlockList& post_order);

// Appends to the dominance frontiers (neither cleared nor deduplicated).
void ComputeDominanceFrontiers(const BlockList& post_order);

// Numbers for a text dump, ordered by address. An instruction gets the next
// number (counter + 1) the first time it is printed, as a result or as an
// operand; numbers never change within one dump.
using BlockNumbers = std::map<const Block*, std::size_t>;
using InstNumbers = std::map<const Inst*, std::size_t>;

// The block's header and one line per instruction. Every predecessor must
// already be numbered.
std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, std::size_t& counter);

} // namespace Shader::IR
