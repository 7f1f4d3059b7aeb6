// The statement tree of control-flow structuring: the graph as a flat list in
// which every branch is a goto, then made goto-free by goto elimination, which
// brings in If and Loop statements, Breaks and boolean goto variables. Only
// the structuring and its tests see this header.
#pragma once

#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {

class CFG;
struct Block;

// The numbers are what the diagnostics print; 7 is not used.
enum class StatementType : u32 {
    Code = 0,   // a graph block's translated code
    Goto = 1,   // jump to the label when the condition holds
    Label = 2,  // one per graph block
    If = 3,     // the children when the condition holds
    Loop = 4,   // the children, again while the condition holds at their end
    Break = 5,  // leave the innermost Loop when the condition holds
    Return = 6, // the program ends
    Function = 8, // the root
    ValueRef = 9, // expression: a U1 value of the IR
    Not = 10,     // expression
    Or = 11,      // expression
    AssignGotoVariable = 12, // a goto variable takes an expression's value
    GotoVariable = 13,       // expression: a goto variable's value
};

using StatementHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;
struct Statement;
// Without a size count, splicing a range and unlinking cost the same
// whatever the list's length.
using StatementList =
    boost::intrusive::list<Statement, boost::intrusive::base_hook<StatementHook>,
                           boost::intrusive::constant_time_size<false>>;

// One node serves for statements and for the boolean expressions they test.
// Expressions are never changed once made and may be shared; their parent is
// the root. A node fills one cache line: structuring a large program makes
// several per block and walks them all more than once.
struct alignas(64) Statement : StatementHook {
    Statement(StatementType type_, Statement* up_) : up{up_}, type{type_} {}

    // ValueRef: the U1 value it stands for.
    IR::U1 Value() const {
        return ref != nullptr ? IR::U1{IR::Value{ref}} : IR::U1{IR::Value{id != 0}};
    }

    Statement* up; // the parent; null only for the root
    StatementType type;
    // Label, AssignGotoVariable, GotoVariable: the id; a ValueRef of an
    // immediate: the immediate.
    u32 id = 0;
    union {
        Block* code = nullptr; // Code: the graph block
        Statement* label;      // Goto: its target
        Statement* second;     // Or: the second operand
        IR::Inst* ref;         // ValueRef: the value's instruction, null for an immediate
    };
    union {
        // Goto, If, Loop, Break: the condition; AssignGotoVariable: the
        // value; Not: the operand; Or: the first operand.
        Statement* cond = nullptr;
        // Code: the graph block's IR block, which the list is emitted from
        // without reading the graph block again.
        IR::Block* ir_block;
    };
    StatementList children; // If, Loop, Function
};
static_assert(sizeof(Statement) == 64);

// Throws TranslationError, after the critical line, when a Break stands in
// [first, last) (not counting their children): moved into a new Loop, it
// would leave that Loop instead of its own.
void SanitizeNoBreaks(StatementList::iterator first, StatementList::iterator last);

// The tree of one structuring run. Its statements live in a pool of 64-node
// chunks that is released with the tree; a statement unlinked from the tree
// stays in the pool until then.
class StatementTree {
public:
    // Builds the flat list of the graph's blocks (each block's label, the
    // reset of its goto variable, its code, its gotos or return) and removes
    // every goto. The IR condition each conditionally branching block ends
    // with is dissolved into the tree. Throws TranslationError, after the
    // critical line, for a graph it cannot structure.
    explicit StatementTree(CFG& cfg);
    StatementTree(const StatementTree&) = delete;
    StatementTree& operator=(const StatementTree&) = delete;

    Statement& Root() noexcept {
        return root;
    }

    // A Code statement for `block`, whose IR block must be set, with parent
    // `up`, not yet in any list.
    Statement* NewCode(Block* block, Statement* up);

    // A goto variable no statement uses yet.
    u32 NewVariable() noexcept {
        return variable_count++;
    }

private:
    static constexpr std::size_t StatementsPerChunk = 64;

    Statement* New(StatementType type, Statement* up);
    Statement* NewGoto(Statement* cond, Statement* label, Statement* up);
    Statement* NewAssign(u32 id, Statement* value, Statement* up);
    Statement* NewConstruct(StatementType type, Statement* cond, Statement* up);
    Statement* NewValueRef(const IR::U1& value);
    Statement* NewConstant(bool value);
    Statement* NewNot(Statement* operand);
    Statement* NewGotoVariable(u32 id);

    void BuildTree(CFG& cfg, u32& label_counter, std::vector<Statement*>& gotos,
                   StatementList::iterator insertion_point);
    // An expression that gives the value of `cond` before `stmt`, `stmt`'s
    // list being about to be skipped up to it: a block's branch value is read
    // into a goto variable of its own there, while it is valid.
    Statement* KeepBranchValue(Statement* cond, Statement* stmt);
    void RemoveGoto(Statement* goto_stmt);
    // Moves the goto out of and into statements until it shares its label's
    // list; returns it as it then stands.
    Statement* MoveBesideLabel(Statement* goto_stmt);
    Statement* MoveOutward(Statement* goto_stmt);
    Statement* MoveInward(Statement* goto_stmt);
    Statement* Lift(Statement* goto_stmt);

    Common::ObjectPool<Statement> pool{StatementsPerChunk};
    Statement root{StatementType::Function, nullptr};
    // The constants every block's resets and unconditional gotos share.
    Statement* false_value = nullptr;
    Statement* true_value = nullptr;
    // Goto variables: one per label (its id), then the kept branch values and
    // the loops' exit flags.
    u32 variable_count = 0;
};

} // namespace Shader::Gcn
