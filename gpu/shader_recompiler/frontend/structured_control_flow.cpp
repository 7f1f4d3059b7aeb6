#include "shader_recompiler/frontend/structured_control_flow.h"

#include <algorithm>

#include "common/assert.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/structured_control_flow_tree.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace Shader::Gcn {

namespace {

using IR::AbstractSyntaxNode;
using NodeType = IR::AbstractSyntaxNode::Type;

constexpr std::size_t SyntaxNodesPerGraphBlock = 3;

// Where a list's next instructions go: before `point` in `block`. A point
// taken at a block's start keeps its place, so later instructions still go
// before the block's translated ones, in the order they are emitted. No
// block after a Return.
struct Cursor {
    IR::Block* block = nullptr;
    IR::Block::iterator point;

    static Cursor AtStart(IR::Block* block) {
        return {block, block->begin()};
    }
    static Cursor AtEnd(IR::Block* block) {
        return {block, block->end()};
    }
    IR::IREmitter Emitter() const {
        return IR::IREmitter{*block, point};
    }
};

// The first Code statement of `list` from `from` on that only labels and
// goto-variable assignments precede; null when another statement or the
// list's end comes first. Stopping at a Break or Return as well gives a Break
// a block of its own, so its test never lands in the block it skips to.
Statement* FindCode(StatementList& list, StatementList::iterator from) {
    for (auto it = from; it != list.end(); ++it) {
        switch (it->type) {
        case StatementType::Code:
            return &*it;
        case StatementType::Label:
        case StatementType::AssignGotoVariable:
            continue;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

class SyntaxListEmitter {
public:
    SyntaxListEmitter(Pools& pools_, CFG& cfg_, StatementTree& tree_,
                      IR::AbstractSyntaxList& syntax_list_)
        : pools{pools_}, cfg{cfg_}, tree{tree_}, syntax_list{syntax_list_} {}
    // However the walk ends, the emitted blocks, all in the list, lose
    // their marks.
    ~SyntaxListEmitter() {
        for (const AbstractSyntaxNode& node : syntax_list) {
            if (node.type == NodeType::Block) {
                node.data.block->SetMarked(false);
            }
        }
    }

    // Emits the children of `parent`. `break_block` is the merge block of
    // the innermost enclosing loop, `fallthrough_block` where control goes
    // after the last child (both null at the root).
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block);

private:
    // A plain value, as every reset's false is, is read inline.
    [[gnu::always_inline]] IR::U1 VisitExpr(IR::IREmitter& ir, const Statement& expr) {
        return expr.type == StatementType::ValueRef ? expr.Value() : VisitOperation(ir, expr);
    }
    IR::U1 VisitOperation(IR::IREmitter& ir, const Statement& expr);

    // The cursor a list starts with at `from`: the start of the block of the
    // Code statement found there, else a new block, appended at once.
    Cursor BeginList(StatementList& list, StatementList::iterator from);
    // The block control reaches after `stmt`: the block of the Code
    // statement found after it, else a placeholder inserted right after it.
    IR::Block* MergeBlock(Statement& stmt);
    IR::Block* NewBlock();
    void AddEdge(IR::Block* from, IR::Block* to);
    // The block of the node after `index`, the first a construct's body added.
    IR::Block* BodyBlock(std::size_t index) const;
    void Append(NodeType type, const AbstractSyntaxNode::Data& data = {});
    void AppendBlock(IR::Block* block);

    Pools& pools;
    CFG& cfg;
    StatementTree& tree;
    IR::AbstractSyntaxList& syntax_list;
};

void SyntaxListEmitter::Visit(Statement& parent, IR::Block* break_block,
                              IR::Block* fallthrough_block) {
    StatementList& children = parent.children;
    Cursor cursor = BeginList(children, children.begin());
    // Statements after a Return are dead; one that emits code starts afresh.
    const auto ensure_block = [&](StatementList::iterator at) {
        if (cursor.block == nullptr) {
            cursor = BeginList(children, at);
        }
    };
    for (auto it = children.begin(); it != children.end(); ++it) {
        Statement& stmt = *it;
        switch (stmt.type) {
        case StatementType::Code: {
            IR::Block* const block = stmt.ir_block;
            // The "Code block emitted twice" check: an emitted block carries
            // the mark, which costs less than a set to look it up in.
            TRANSLATION_ASSERT(!block->IsMarked());
            block->SetMarked(true);
            // Entered by falling through from the previous Code statement.
            if (cursor.block != nullptr && cursor.block != block) {
                AddEdge(cursor.block, block);
            }
            AppendBlock(block);
            cursor = Cursor::AtEnd(block);
            break;
        }
        case StatementType::Label:
            break;
        case StatementType::AssignGotoVariable: {
            ensure_block(it);
            IR::IREmitter ir = cursor.Emitter();
            ir.SetGotoVariable(stmt.id, VisitExpr(ir, *stmt.cond));
            break;
        }
        case StatementType::If: {
            IR::Block* const merge = MergeBlock(stmt);
            ensure_block(it);
            IR::IREmitter ir = cursor.Emitter();
            const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
            const std::size_t index = syntax_list.size();
            syntax_list.emplace_back();
            Visit(stmt, break_block, merge);
            IR::Block* const body = BodyBlock(index);
            AddEdge(cursor.block, body);
            AddEdge(cursor.block, merge);
            syntax_list[index].type = NodeType::If;
            syntax_list[index].data.if_node = {cond, body, merge};
            AbstractSyntaxNode::Data end_if{};
            end_if.end_if.merge = merge;
            Append(NodeType::EndIf, end_if);
            cursor = Cursor::AtStart(merge);
            break;
        }
        case StatementType::Loop: {
            // A lane leaves at the top of the next trip, through a flag the
            // continue block sets: what the loop computed then reaches the
            // code after it through the header's phis, which keep a lane's
            // values once it stops running the loop. Hosts that run lanes
            // together read a value made in the body after the loop from the
            // last trip any lane ran.
            const u32 leave = tree.NewVariable();
            ensure_block(it);
            IR::IREmitter entry_ir = cursor.Emitter();
            entry_ir.SetGotoVariable(leave, entry_ir.Imm1(false));
            IR::Block* const header = NewBlock();
            AddEdge(cursor.block, header);
            AppendBlock(header);
            IR::Block* const continue_block = NewBlock();
            IR::Block* const merge = MergeBlock(stmt);
            const std::size_t index = syntax_list.size();
            syntax_list.emplace_back();
            IR::Block* const test = NewBlock();
            AppendBlock(test);
            IR::IREmitter test_ir{*test};
            const IR::U1 leaving = test_ir.ConditionRef(test_ir.GetGotoVariable(leave));
            const std::size_t break_index = syntax_list.size();
            syntax_list.emplace_back();
            Visit(stmt, merge, continue_block);
            IR::Block* const body = BodyBlock(break_index);
            AddEdge(test, merge);
            AddEdge(test, body);
            syntax_list[break_index].type = NodeType::Break;
            syntax_list[break_index].data.break_node = {leaving, merge, body};
            IR::IREmitter ir{*continue_block};
            ir.SetGotoVariable(leave, ir.LogicalNot(VisitExpr(ir, *stmt.cond)));
            const IR::U1 repeat = ir.ConditionRef(ir.Imm1(true));
            AddEdge(header, test);
            AddEdge(continue_block, header);
            AddEdge(continue_block, merge);
            cursor = Cursor::AtStart(merge);
            syntax_list[index].type = NodeType::Loop;
            syntax_list[index].data.loop = {test, continue_block, merge};
            AppendBlock(continue_block);
            AbstractSyntaxNode::Data repeat_node{};
            repeat_node.repeat = {repeat, header, merge};
            Append(NodeType::Repeat, repeat_node);
            break;
        }
        case StatementType::Break: {
            IR::Block* const skip = MergeBlock(stmt);
            ensure_block(it);
            TRANSLATION_ASSERT_MSG(break_block != nullptr, "Break outside of a loop");
            IR::IREmitter ir = cursor.Emitter();
            const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
            AddEdge(cursor.block, break_block);
            AddEdge(cursor.block, skip);
            AbstractSyntaxNode::Data data{};
            data.break_node = {cond, break_block, skip};
            Append(NodeType::Break, data);
            cursor = Cursor::AtEnd(skip);
            break;
        }
        case StatementType::Return: {
            IR::Block* const return_block = NewBlock();
            IR::IREmitter{*return_block}.Epilogue();
            if (cursor.block != nullptr) {
                AddEdge(cursor.block, return_block);
            }
            AppendBlock(return_block);
            Append(NodeType::Return);
            cursor = {};
            break;
        }
        default:
            TRANSLATION_UNREACHABLE_MSG("Statement type {}", static_cast<u32>(stmt.type));
        }
    }
    if (cursor.block == nullptr) {
        return;
    }
    if (fallthrough_block != nullptr) {
        AddEdge(cursor.block, fallthrough_block);
    } else {
        Append(NodeType::Unreachable);
    }
}

IR::U1 SyntaxListEmitter::VisitOperation(IR::IREmitter& ir, const Statement& expr) {
    switch (expr.type) {
    case StatementType::Not:
        return ir.LogicalNot(VisitExpr(ir, *expr.cond));
    case StatementType::Or: {
        const IR::U1 second = VisitExpr(ir, *expr.second);
        return ir.LogicalOr(VisitExpr(ir, *expr.cond), second);
    }
    case StatementType::GotoVariable:
        return ir.GetGotoVariable(expr.id);
    default:
        TRANSLATION_UNREACHABLE_MSG("Statement type {}", static_cast<u32>(expr.type));
    }
}

Cursor SyntaxListEmitter::BeginList(StatementList& list, StatementList::iterator from) {
    if (const Statement* code = FindCode(list, from)) {
        return Cursor::AtStart(code->ir_block);
    }
    IR::Block* const block = NewBlock();
    AppendBlock(block);
    return Cursor::AtEnd(block);
}

IR::Block* SyntaxListEmitter::MergeBlock(Statement& stmt) {
    StatementList& list = stmt.up->children;
    const auto after = std::next(StatementList::s_iterator_to(stmt));
    if (const Statement* code = FindCode(list, after)) {
        return code->ir_block;
    }
    Block* const record = cfg.pool.Create();
    record->synthetic = true;
    record->ir_block = NewBlock();
    list.insert(after, *tree.NewCode(record, stmt.up));
    return record->ir_block;
}

IR::Block* SyntaxListEmitter::NewBlock() {
    return pools.block_pool.Create(pools.inst_pool);
}

void SyntaxListEmitter::AddEdge(IR::Block* from, IR::Block* to) {
    if (std::ranges::find(from->ImmSuccessors(), to) != from->ImmSuccessors().end()) {
        TRANSLATION_UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(to->ImmPredecessors(), from) != to->ImmPredecessors().end()) {
        TRANSLATION_UNREACHABLE_MSG("Predecessor already inserted");
    }
    from->AddNewBranch(to);
}

IR::Block* SyntaxListEmitter::BodyBlock(std::size_t index) const {
    ASSERT(index + 1 < syntax_list.size() && syntax_list[index + 1].type == NodeType::Block);
    return syntax_list[index + 1].data.block;
}

void SyntaxListEmitter::Append(NodeType type, const AbstractSyntaxNode::Data& data) {
    syntax_list.push_back({data, type});
}

void SyntaxListEmitter::AppendBlock(IR::Block* block) {
    AbstractSyntaxNode::Data data{};
    data.block = block;
    Append(NodeType::Block, data);
}

} // namespace

IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info&) {
    StatementTree tree{cfg};
    IR::AbstractSyntaxList syntax_list;
    // Grown step by step the list is copied about ten times for a large
    // program; a nested one has a little over two nodes per graph block.
    syntax_list.reserve(cfg.block_count * SyntaxNodesPerGraphBlock);
    SyntaxListEmitter{pools, cfg, tree, syntax_list}.Visit(tree.Root(), nullptr, nullptr);
    return syntax_list;
}

} // namespace Shader::Gcn
