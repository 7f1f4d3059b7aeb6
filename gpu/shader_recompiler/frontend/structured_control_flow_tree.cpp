#include "shader_recompiler/frontend/structured_control_flow_tree.h"

#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Gcn {

namespace {

StatementList::iterator At(Statement* stmt) {
    return StatementList::s_iterator_to(*stmt);
}

// The number of ancestors; the root's children have depth 1.
u32 Depth(const Statement* stmt) {
    u32 depth = 0;
    for (; stmt->up != nullptr; stmt = stmt->up) {
        ++depth;
    }
    return depth;
}

// `stmt` or its ancestor whose parent is `parent`.
Statement* AncestorIn(Statement* stmt, const Statement* parent) {
    while (stmt != nullptr && stmt->up != parent) {
        stmt = stmt->up;
    }
    TRANSLATION_ASSERT_MSG(stmt != nullptr, "Statement outside of the expected parent");
    return stmt;
}

// True when the deeper of the two, walked up to the other's depth, shares
// the other's parent; the depths are the statements' own.
bool AreDirectlyRelated(const Statement* lhs, u32 lhs_depth, const Statement* rhs,
                        u32 rhs_depth) {
    for (; lhs_depth > rhs_depth; --lhs_depth) {
        lhs = lhs->up;
    }
    for (; rhs_depth > lhs_depth; --rhs_depth) {
        rhs = rhs->up;
    }
    return lhs->up == rhs->up;
}

// Whether `label` stands after `stmt` in the tree's pre-order. Labels keep
// the order of their ids there, as moves only wrap runs of siblings in new
// statements, so the nearest label before `stmt` decides: finding it costs
// the statements since that label, not the distance to `label` both ways.
bool LabelFollows(Statement* stmt, const Statement* label) {
    for (Statement* at = stmt; at->up != nullptr;) {
        const StatementList& siblings = at->up->children;
        if (At(at) == siblings.begin()) {
            at = at->up;
            continue;
        }
        at = &*std::prev(At(at));
        while (!at->children.empty()) {
            at = &at->children.back();
        }
        if (at->type == StatementType::Label) {
            return at->id < label->id;
        }
    }
    return true;
}

// A goto about to move inward or be lifted: its list and place in it, its
// label, and the statement of its list that holds the label.
struct GotoSite {
    explicit GotoSite(Statement* goto_stmt)
        : parent{goto_stmt->up}, list{parent->children}, at{At(goto_stmt)},
          label{goto_stmt->label}, nested{AncestorIn(label, parent)} {}

    Statement* parent;
    StatementList& list;
    StatementList::iterator at;
    Statement* label;
    Statement* nested;
};

// Moves [first, last) of `list` to the end of `parent`'s children.
void MoveInto(Statement* parent, StatementList& list, StatementList::iterator first,
              StatementList::iterator last) {
    for (auto it = first; it != last; ++it) {
        it->up = parent;
    }
    parent->children.splice(parent->children.end(), list, first, last);
}

} // namespace

void SanitizeNoBreaks(StatementList::iterator first, StatementList::iterator last) {
    for (auto it = first; it != last; ++it) {
        if (it->type == StatementType::Break) {
            TRANSLATION_UNREACHABLE_MSG("Capturing statement with break nodes");
        }
    }
}

namespace {

// Whether every branch to an earlier block of `order` (a reverse post order
// from the entry) goes to a block that dominates it: a loop that can be
// entered in its middle has no order without a branch back into it.
bool EveryBackwardBranchClosesALoop(std::span<Block* const> order) {
    std::unordered_map<const Block*, u32> index;
    for (u32 i = 0; i < order.size(); ++i) {
        index.emplace(order[i], i);
    }
    std::vector<std::vector<u32>> predecessors(order.size());
    const auto each_successor = [](const Block& block, auto&& visit) {
        if (block.exit_kind == ExitKind::Exit) {
            return;
        }
        if (block.condition != IR::Condition::False && block.succ_true != nullptr) {
            visit(block.succ_true);
        }
        if (block.condition != IR::Condition::True && block.succ_false != nullptr) {
            visit(block.succ_false);
        }
    };
    for (u32 i = 0; i < order.size(); ++i) {
        each_successor(*order[i], [&](const Block* successor) {
            predecessors[index.at(successor)].push_back(i);
        });
    }
    // Immediate dominators over the order's indices, to a fixed point.
    constexpr u32 None = ~0u;
    std::vector<u32> idom(order.size(), None);
    idom[0] = 0;
    const auto intersect = [&](u32 a, u32 b) {
        while (a != b) {
            while (a > b) {
                a = idom[a];
            }
            while (b > a) {
                b = idom[b];
            }
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 1; i < order.size(); ++i) {
            u32 dom = None;
            for (const u32 pred : predecessors[i]) {
                if (idom[pred] != None) {
                    dom = dom == None ? pred : intersect(pred, dom);
                }
            }
            if (dom != idom[i]) {
                idom[i] = dom;
                changed = true;
            }
        }
    }
    for (u32 i = 0; i < order.size(); ++i) {
        for (const u32 pred : predecessors[i]) {
            if (pred < i) {
                continue;
            }
            u32 walk = pred;
            while (walk != i && walk != 0) {
                walk = idom[walk];
            }
            if (walk != i) {
                return false;
            }
        }
    }
    return true;
}

// The order the labels take. Program order, unless a branch goes back to a
// block that does not start a loop around it (compilers place a loop's latch
// ahead of its header): goto elimination would make such a branch a loop of
// its own, which lanes leave at different trips, so that a barrier in it is
// reached in different iterations. Then a reverse post order, in which every
// backward branch closes a loop.
std::vector<Block*> StructureOrder(CFG& cfg) {
    std::vector<Block*> order;
    order.reserve(cfg.blocks.size());
    std::unordered_map<const Block*, u32> position;
    for (Block& block : cfg.blocks) {
        position.emplace(&block, static_cast<u32>(order.size()));
        order.push_back(&block);
    }
    if (order.empty()) {
        return order;
    }
    enum class Mark : u8 { New, OnPath, Done };
    std::vector<Mark> marks(order.size(), Mark::New);
    std::vector<Block*> post_order;
    post_order.reserve(order.size());
    bool program_order_holds = true;
    struct Frame {
        Block* block;
        u32 next_successor;
    };
    std::vector<Frame> path{{order.front(), 0}};
    marks[0] = Mark::OnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        Block* const block = frame.block;
        // The later successor first, so that a graph laid out in program
        // order keeps it.
        std::array<Block*, 2> successors{block->succ_false, block->succ_true};
        if (block->exit_kind == ExitKind::Exit) {
            successors = {};
        } else if (block->condition == IR::Condition::True) {
            successors = {nullptr, block->succ_true};
        } else if (block->condition == IR::Condition::False) {
            successors = {nullptr, block->succ_false};
        }
        // A successor outside the graph fails when its label is looked up.
        for (Block* const successor : successors) {
            if (successor != nullptr && !position.contains(successor)) {
                return order;
            }
        }
        const auto [first, second] = successors;
        if (first != nullptr && second != nullptr && position.at(first) < position.at(second)) {
            std::swap(successors[0], successors[1]);
        }
        if (frame.next_successor == successors.size()) {
            marks[position.at(block)] = Mark::Done;
            post_order.push_back(block);
            path.pop_back();
            continue;
        }
        Block* const successor = successors[frame.next_successor++];
        if (successor == nullptr) {
            continue;
        }
        const u32 at = position.at(successor);
        if (at <= position.at(block) && marks[at] != Mark::OnPath) {
            program_order_holds = false;
        }
        if (marks[at] == Mark::New) {
            marks[at] = Mark::OnPath;
            path.push_back({successor, 0});
        }
    }
    if (program_order_holds) {
        return order;
    }
    std::vector<Block*> reordered{post_order.rbegin(), post_order.rend()};
    if (!EveryBackwardBranchClosesALoop(reordered)) {
        return order;
    }
    // Blocks the entry does not reach keep their order, at the end.
    for (Block* const block : order) {
        if (marks[position.at(block)] == Mark::New) {
            reordered.push_back(block);
        }
    }
    return reordered;
}

} // namespace

StatementTree::StatementTree(CFG& cfg) {
    // A block ends in at most two gotos.
    std::vector<Statement*> gotos;
    gotos.reserve(2 * cfg.blocks.size());
    BuildTree(cfg, variable_count, gotos, root.children.end());
    // The last made first; each together with the gotos its moves make.
    for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
        RemoveGoto(*it);
    }
}

// Inlined: every statement is made here, and the call cost about as much as
// the stores.
[[gnu::always_inline]] inline Statement* StatementTree::New(StatementType type, Statement* up) {
    return pool.Create(type, up);
}

Statement* StatementTree::NewCode(Block* block, Statement* up) {
    Statement* const stmt = New(StatementType::Code, up);
    stmt->code = block;
    stmt->ir_block = block->ir_block;
    return stmt;
}

Statement* StatementTree::NewGoto(Statement* cond, Statement* label, Statement* up) {
    Statement* const stmt = New(StatementType::Goto, up);
    stmt->cond = cond;
    stmt->label = label;
    return stmt;
}

Statement* StatementTree::NewAssign(u32 id, Statement* value, Statement* up) {
    Statement* const stmt = New(StatementType::AssignGotoVariable, up);
    stmt->id = id;
    stmt->cond = value;
    return stmt;
}

Statement* StatementTree::NewConstruct(StatementType type, Statement* cond, Statement* up) {
    Statement* const stmt = New(type, up);
    stmt->cond = cond;
    return stmt;
}

Statement* StatementTree::NewValueRef(const IR::U1& value) {
    if (value.IsImmediate()) {
        return NewConstant(value.GetU1());
    }
    Statement* const stmt = New(StatementType::ValueRef, &root);
    stmt->ref = value.GetInst();
    return stmt;
}

Statement* StatementTree::NewConstant(bool value) {
    Statement* const stmt = New(StatementType::ValueRef, &root);
    stmt->ref = nullptr;
    stmt->id = value ? 1 : 0;
    return stmt;
}

Statement* StatementTree::NewNot(Statement* operand) {
    Statement* const stmt = New(StatementType::Not, &root);
    stmt->cond = operand;
    return stmt;
}

Statement* StatementTree::NewGotoVariable(u32 id) {
    Statement* const stmt = New(StatementType::GotoVariable, &root);
    stmt->id = id;
    return stmt;
}

void StatementTree::BuildTree(CFG& cfg, u32& label_counter, std::vector<Statement*>& gotos,
                              StatementList::iterator insertion_point) {
    StatementList& list = root.children;
    false_value = NewConstant(false);
    true_value = NewConstant(true);
    // Every label's goto variable is reset at the start, the last label's
    // first. Made in that order, the resets lie in memory the way the
    // emitter walks them.
    const u32 first_id = label_counter;
    for (u32 id = first_id + static_cast<u32>(cfg.blocks.size()); id-- > first_id;) {
        list.insert(insertion_point, *NewAssign(id, false_value, &root));
    }
    const std::vector<Block*> order = StructureOrder(cfg);
    for (Block* const block_in_order : order) {
        Block& block = *block_in_order;
        Statement* const label = New(StatementType::Label, &root);
        label->id = label_counter++;
        list.insert(insertion_point, *label);
        block.label = label;
    }
    const auto label_of = [&](const Block& block, const Block* successor) {
        // Only a record outside the graph's blocks has none.
        TRANSLATION_ASSERT_MSG(successor->label != nullptr,
                               "Successor of block {:#x} has no label", block.start_pc);
        return successor->label;
    };

    // A block ends in one goto, or two when it branches on a value of its
    // own: each is taken when its condition holds.
    struct Exit {
        Statement* cond;
        const Block* successor;
    };
    for (Block* const block_in_order : order) {
        Block& block = *block_in_order;
        Statement* const label = block.label;
        const auto ip = std::next(At(label));
        const auto insert = [&](Statement* stmt) { list.insert(ip, *stmt); };
        ASSERT_MSG(block.ir_block != nullptr, "Block {:#x} was not translated", block.start_pc);

        insert(NewAssign(label->id, false_value, &root));
        insert(NewCode(&block, &root));
        if (block.exit_kind == ExitKind::Exit) {
            insert(New(StatementType::Return, &root));
            continue;
        }
        std::array<Exit, 2> exits{};
        std::size_t exit_count = 1;
        switch (block.condition) {
        case IR::Condition::True:
            exits[0] = {true_value, block.succ_true};
            break;
        case IR::Condition::False:
            exits[0] = {true_value, block.succ_false};
            break;
        default: {
            const IR::Value cond_ref = block.ir_block->Cond();
            TRANSLATION_ASSERT(!cond_ref.IsImmediate() &&
                               cond_ref.GetInst()->GetOpcode() == IR::Opcode::ConditionRef);
            IR::Inst* const inst = cond_ref.GetInst();
            const IR::Value cond = inst->Arg(0);
            TRANSLATION_ASSERT_MSG(cond.Type() == IR::Type::U1, "Incompatible types {} and {}",
                                   cond.Type(), IR::Type::U1);
            Statement* const value = NewValueRef(IR::U1{cond});
            inst->Invalidate();
            exits = {Exit{value, block.succ_true}, Exit{true_value, block.succ_false}};
            exit_count = 2;
            break;
        }
        }
        for (const Exit& exit : std::span{exits}.first(exit_count)) {
            Statement* const goto_stmt = NewGoto(exit.cond, label_of(block, exit.successor), &root);
            insert(goto_stmt);
            gotos.push_back(goto_stmt);
        }
    }
}

void StatementTree::RemoveGoto(Statement* goto_stmt) {
    Statement* const label = goto_stmt->label;
    // Most gotos that fall through stand right before their label already.
    if (std::next(At(goto_stmt)) != At(label)) {
        goto_stmt = MoveBesideLabel(goto_stmt);
    }
    Statement* const parent = goto_stmt->up;
    StatementList& list = parent->children;
    const auto goto_it = At(goto_stmt);
    if (std::next(goto_it) == At(label)) {
        list.erase(goto_it);
        return;
    }
    if (!LabelFollows(goto_stmt, label)) {
        Statement* const loop = NewConstruct(StatementType::Loop, goto_stmt->cond, parent);
        MoveInto(loop, list, At(label), goto_it);
        list.insert(goto_it, *loop);
    } else {
        Statement* const if_stmt =
            NewConstruct(StatementType::If, NewNot(goto_stmt->cond), parent);
        MoveInto(if_stmt, list, std::next(goto_it), At(label));
        list.insert(goto_it, *if_stmt);
    }
    list.erase(goto_it);
}

Statement* StatementTree::MoveBesideLabel(Statement* goto_stmt) {
    Statement* const label = goto_stmt->label;
    // Moving outward takes the goto one level up and leaves the label where
    // it is, so the depths are counted once.
    u32 goto_depth = Depth(goto_stmt);
    const u32 label_depth = Depth(label);
    while (!AreDirectlyRelated(goto_stmt, goto_depth, label, label_depth)) {
        goto_stmt = MoveOutward(goto_stmt);
        --goto_depth;
    }
    if (goto_depth > label_depth) {
        for (u32 level = label_depth; level < goto_depth; ++level) {
            goto_stmt = MoveOutward(goto_stmt);
        }
    } else {
        // A label that stands before the goto's level is first brought after
        // it; lifting moves both one level down, so the count stays.
        if (!LabelFollows(goto_stmt, label)) {
            goto_stmt = Lift(goto_stmt);
        }
        for (u32 level = goto_depth; level < label_depth; ++level) {
            goto_stmt = MoveInward(goto_stmt);
        }
    }
    TRANSLATION_ASSERT_MSG(goto_stmt->up == label->up, "Goto not beside its label");
    return goto_stmt;
}

Statement* StatementTree::MoveOutward(Statement* goto_stmt) {
    Statement* const parent = goto_stmt->up;
    const u32 id = goto_stmt->label->id;
    StatementList& list = parent->children;
    const auto goto_it = At(goto_stmt);
    switch (parent->type) {
    case StatementType::Loop:
        list.insert(goto_it, *NewAssign(id, goto_stmt->cond, parent));
        list.insert(goto_it,
                    *NewConstruct(StatementType::Break, NewGotoVariable(id), parent));
        break;
    case StatementType::If: {
        list.insert(goto_it, *NewAssign(id, goto_stmt->cond, parent));
        Statement* const if_stmt =
            NewConstruct(StatementType::If, NewNot(NewGotoVariable(id)), parent);
        MoveInto(if_stmt, list, std::next(goto_it), list.end());
        list.insert(goto_it, *if_stmt);
        break;
    }
    default:
        TRANSLATION_UNREACHABLE_MSG("Invalid outward movement");
    }
    list.erase(goto_it);

    Statement* const outer = parent->up;
    Statement* const moved = NewGoto(NewGotoVariable(id), goto_stmt->label, outer);
    outer->children.insert(std::next(At(parent)), *moved);
    return moved;
}

Statement* StatementTree::MoveInward(Statement* goto_stmt) {
    const GotoSite site{goto_stmt};
    Statement* const nested = site.nested;
    const u32 id = site.label->id;

    site.list.insert(site.at, *NewAssign(id, goto_stmt->cond, site.parent));
    Statement* const variable = NewGotoVariable(id);
    Statement* const former = nested->type == StatementType::If
                                  ? KeepBranchValue(nested->cond, nested)
                                  : nullptr;
    if (std::next(site.at) != At(nested)) {
        Statement* const skip = NewConstruct(StatementType::If, NewNot(variable), site.parent);
        MoveInto(skip, site.list, std::next(site.at), At(nested));
        site.list.insert(site.at, *skip);
    }
    site.list.erase(site.at);

    switch (nested->type) {
    case StatementType::If: {
        Statement* const widened = New(StatementType::Or, &root);
        widened->cond = variable;
        widened->second = former;
        nested->cond = widened;
        break;
    }
    case StatementType::Loop:
        break;
    default:
        TRANSLATION_UNREACHABLE_MSG("Invalid inward movement");
    }
    Statement* const moved = NewGoto(variable, site.label, nested);
    nested->children.push_front(*moved);
    return moved;
}

Statement* StatementTree::KeepBranchValue(Statement* cond, Statement* stmt) {
    const auto reads_branch_value = [](const auto& self, const Statement* expr) -> bool {
        switch (expr->type) {
        case StatementType::ValueRef:
            return expr->ref != nullptr;
        case StatementType::Not:
            return self(self, expr->cond);
        case StatementType::Or:
            return self(self, expr->cond) || self(self, expr->second);
        default:
            return false;
        }
    };
    if (!reads_branch_value(reads_branch_value, cond)) {
        return cond;
    }
    const u32 id = variable_count++;
    root.children.push_front(*NewAssign(id, false_value, &root));
    stmt->up->children.insert(At(stmt), *NewAssign(id, cond, stmt->up));
    return NewGotoVariable(id);
}

Statement* StatementTree::Lift(Statement* goto_stmt) {
    const GotoSite site{goto_stmt};
    const u32 id = site.label->id;

    SanitizeNoBreaks(At(site.nested), site.at);
    Statement* const variable = NewGotoVariable(id);
    Statement* const loop = NewConstruct(StatementType::Loop, variable, site.parent);
    MoveInto(loop, site.list, At(site.nested), site.at);
    site.list.insert(site.at, *loop);
    Statement* const moved = NewGoto(variable, site.label, loop);
    loop->children.push_front(*moved);
    loop->children.push_back(*NewAssign(id, goto_stmt->cond, loop));
    site.list.erase(site.at);
    return moved;
}

} // namespace Shader::Gcn
