#include "shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Room the label list gets before the first label is added.
constexpr std::size_t InitialLabelCapacity = 32;

constexpr std::array<std::string_view, 8> ConditionNames = {
    "False", "True", "Scc0", "Scc1", "Vccz", "Vccnz", "Execz", "Execnz",
};

std::string_view NameOf(IR::Condition condition) {
    return ConditionNames.at(static_cast<u32>(condition));
}

IR::Condition BranchCondition(const GcnInst& inst) {
    if (inst.IsCmpx()) {
        return IR::Condition::Execnz;
    }
    switch (inst.opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return IR::Condition::Execnz;
    default:
        return IR::Condition::True;
    }
}

// Work that needs active lanes; scalar work runs whatever EXEC holds.
bool IsVectorWork(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return false;
    default:
        return inst.opcode != Opcode::V_READLANE_B32 && inst.opcode != Opcode::V_WRITELANE_B32 &&
               inst.opcode != Opcode::V_READFIRSTLANE_B32;
    }
}

constexpr u32 ScalarRegisterCount = 104;

bool IsSaveExec(Opcode opcode) {
    return opcode >= Opcode::S_AND_SAVEEXEC_B64 && opcode <= Opcode::S_XNOR_SAVEEXEC_B64;
}

// Whether the instruction writes EXEC, in part or whole.
bool WritesExec(const GcnInst& inst) {
    if (inst.IsCmpx() || IsSaveExec(inst.opcode)) {
        return true;
    }
    // A compare's mask goes to the second destination.
    for (const InstOperand& dst : inst.destinations) {
        const OperandField field = dst.field;
        if (field == OperandField::ExecLo || field == OperandField::ExecHi) {
            return true;
        }
    }
    return false;
}

// The part of the EXEC mask the graph follows, for one lane: whether its bit
// is known to be set wherever the lane arrives, and which scalar register
// pairs hold a mask saved while it was.
struct ExecState {
    bool active = true;
    std::bitset<ScalarRegisterCount> saved_active{};

    // The state where both arrive.
    void Join(const ExecState& other) {
        active = active && other.active;
        saved_active &= other.saved_active;
    }
    bool operator==(const ExecState&) const = default;

    bool Holds(const InstOperand& source) const {
        if (source.field == OperandField::ExecLo) {
            return active;
        }
        return source.field == OperandField::Sgpr && source.code < ScalarRegisterCount &&
               saved_active[source.code];
    }

    // Steps over one instruction.
    void Apply(const GcnInst& inst) {
        const bool was_active = active;
        if (WritesExec(inst)) {
            active = false;
            if (inst.opcode == Opcode::S_MOV_B64) {
                active = Holds(inst.sources[0]);
            } else if (inst.opcode == Opcode::S_OR_B64) {
                active = Holds(inst.sources[0]) || Holds(inst.sources[1]);
            }
        }
        for (u32 i = 0; i < inst.destinations.size(); ++i) {
            const InstOperand& dst = inst.destinations[i];
            if (dst.field != OperandField::Sgpr || dst.code >= ScalarRegisterCount) {
                continue;
            }
            // A pair may be named by either of its registers' neighbours.
            saved_active[dst.code] = false;
            if (dst.code > 0) {
                saved_active[dst.code - 1] = false;
            }
            if (dst.code + 1 < ScalarRegisterCount) {
                saved_active[dst.code + 1] = false;
            }
            const bool saves = IsSaveExec(inst.opcode) ||
                               (inst.opcode == Opcode::S_MOV_B64 &&
                                inst.sources[0].field == OperandField::ExecLo);
            if (saves && i == 0) {
                saved_active[dst.code] = was_active;
            }
        }
    }
};

} // namespace

std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> instructions, u32 index,
                                      std::span<const u32> pc_of_index) {
    if (index < 3 || index >= instructions.size()) {
        return std::nullopt;
    }
    const GcnInst& setpc = instructions[index];
    const GcnInst& getpc = instructions[index - 3];
    const GcnInst& add = instructions[index - 2];
    if (getpc.opcode != Opcode::S_GETPC_B64 ||
        (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32) ||
        add.num_sources < 2 || add.sources[1].field != OperandField::Literal) {
        return std::nullopt;
    }
    const u32 reg = setpc.sources[0].code;
    if (getpc.destinations[0].code != reg || add.destinations[0].code != reg) {
        return std::nullopt;
    }
    const s64 literal = static_cast<s32>(add.sources[1].code);
    const s64 offset = add.opcode == Opcode::S_SUB_U32 ? -literal : literal;
    // S_GETPC_B64 yields the address of the instruction after it.
    const s64 base = s64{pc_of_index[index - 3]} + getpc.length;
    LOG_DEBUG(Render_Recompiler, "SetPC target: {} + {} = {}", base, offset, base + offset);
    return static_cast<u32>(base + offset) & ~3u;
}

CFG::CFG(Common::ObjectPool<Block>& pool_, std::span<const GcnInst> instructions)
    : pool{pool_}, inst_list{instructions} {
    labels.reserve(InitialLabelCapacity);
    EmitLabels();
    LinkBlocks(EmitBlocks());
    AddEntryBlock();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

u32 CFG::SetPcTarget(u32 index) const {
    const std::optional<u32> target = ResolveSetPcTarget(inst_list, index, pc_of_index);
    TRANSLATION_ASSERT_MSG(target.has_value(),
                           "S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): "
                           "Involved instructions not recognized or invalid pattern",
                           pc_of_index[index], index);
    return *target;
}

void CFG::EmitLabels() {
    // Duplicates go in the sort at the end: a search per label made the
    // graph's cost grow with the square of its blocks. The labels are
    // written into room for label 0 and the two an instruction adds at
    // most, as a push_back per label is a call each.
    labels.resize(2 * inst_list.size() + 1);
    std::size_t label_count = 0;
    const auto add_label = [&](u32 label) { labels[label_count++] = label; };
    add_label(0);
    pc_of_index.resize(inst_list.size() + 1);
    u32 pc = 0;
    for (u32 index = 0; index < inst_list.size(); ++index) {
        const GcnInst& inst = inst_list[index];
        pc_of_index[index] = pc;
        const u32 next = pc + inst.length;
        if (inst.IsUnconditionalBranch()) {
            add_label(inst.opcode == Opcode::S_BRANCH ? inst.BranchTarget(pc) : SetPcTarget(index));
            add_label(next);
        } else if (inst.IsConditionalBranch()) {
            const u32 target = inst.BranchTarget(pc);
            if (target != next) {
                add_label(target);
                add_label(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            add_label(next);
        }
        pc = next;
    }
    pc_of_index[inst_list.size()] = pc;
    labels.resize(label_count);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
}

std::vector<Block*> CFG::EmitBlocks() {
    // Branch targets past the end of the program name no instruction.
    TRANSLATION_ASSERT_MSG(labels.back() <= pc_of_index.back(),
                           "branch target {:#x} lies beyond the end of the program ({:#x})",
                           labels.back(), pc_of_index.back());
    // The labels ascend and are unique, so each block goes at the end of the
    // set and each label's instruction index is found by walking on from the
    // one before: a search per block made the graph's cost grow faster than
    // its blocks.
    std::vector<Block*> block_at_label;
    block_at_label.reserve(labels.size() - 1);
    u32 start_index = 0;
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        const u32 start = labels[i];
        const u32 end = labels[i + 1];
        u32 end_index = start_index;
        while (pc_of_index[end_index] < end) {
            ++end_index;
        }
        Block* block = pool.Create();
        block->start_pc = start;
        block->end_pc = end;
        block->first_index = start_index;
        block->last_index = end_index - 1;
        block->last_inst = inst_list[block->last_index];
        block->condition = BranchCondition(block->last_inst);
        blocks.push_back(*block);
        ++block_count;
        block_at_label.push_back(block);
        start_index = end_index;
    }
    return block_at_label;
}

void CFG::LinkBlocks(std::span<Block* const> block_at_label) {
    // The block starting at `target`, found among the labels: a flat table
    // in place of the set's scattered nodes.
    const auto require = [&](u32 target) -> Block& {
        const auto label_end = labels.end() - 1;
        const auto found = std::lower_bound(labels.begin(), label_end, target);
        TRANSLATION_ASSERT_MSG(found != label_end && *found == target, "");
        return *block_at_label[found - labels.begin()];
    };
    // The set holds the blocks in label order, so a block's end_pc is the
    // next label and the block it falls through to is the next one.
    for (std::size_t index = 0; index < block_at_label.size(); ++index) {
        Block& block = *block_at_label[index];
        const auto require_next = [&]() -> Block& {
            TRANSLATION_ASSERT_MSG(index + 1 < block_at_label.size(), "");
            return *block_at_label[index + 1];
        };
        const GcnInst& last = block.last_inst;
        const u32 pc = block.end_pc - last.length;
        block.exit_kind = ExitKind::Branch;
        if (!last.IsTerminateInstruction()) {
            // Falls through. A block ending in an EXEC-writing compare falls
            // through too: the compare does not branch.
            Block& next = require_next();
            block.succ_true = &next;
            block.condition = IR::Condition::True;
            ++next.predecessor_count;
        } else if (last.IsUnconditionalBranch()) {
            const u32 target = last.opcode == Opcode::S_BRANCH ? last.BranchTarget(pc)
                                                               : SetPcTarget(block.last_index);
            Block& taken = require(target);
            block.succ_true = &taken;
            ++taken.predecessor_count;
        } else if (last.IsConditionalBranch()) {
            Block& fall_through = require_next();
            const u32 target = last.BranchTarget(pc);
            if (target == block.end_pc) {
                block.succ_true = &fall_through;
                block.condition = IR::Condition::True;
                ++fall_through.predecessor_count;
            } else {
                Block& taken = require(target);
                block.succ_true = &taken;
                block.succ_false = &fall_through;
                ++taken.predecessor_count;
                ++fall_through.predecessor_count;
            }
        } else {
            // Forks and joins never decode, so only S_ENDPGM is left.
            TRANSLATION_ASSERT(last.opcode == Opcode::S_ENDPGM);
            block.exit_kind = ExitKind::Exit;
        }
    }
}

void CFG::AddEntryBlock() {
    if (blocks.empty() || blocks.begin()->predecessor_count == 0) {
        return;
    }
    Block& first = *blocks.begin();
    Block* entry = pool.Create();
    // No instruction: its last index lies before its first.
    entry->first_index = 1;
    entry->last_index = 0;
    entry->condition = IR::Condition::True;
    entry->succ_true = &first;
    ++first.predecessor_count;
    blocks.insert(*entry);
    ++block_count;
}

namespace {

// The EXEC state where each reachable block starts, followed forwards to a
// fixed point. A lane takes a branch on EXEC by its own bit, so it knows that
// bit on either side of the branch.
std::unordered_map<const Block*, ExecState> EntryExecStates(CFG::BlockSet& blocks,
                                                            std::span<const GcnInst> insts) {
    std::unordered_map<const Block*, ExecState> entry;
    if (blocks.empty()) {
        return entry;
    }
    entry.emplace(&*blocks.begin(), ExecState{});
    bool changed = true;
    const auto reach = [&](const Block* target, const ExecState& state) {
        if (target == nullptr) {
            return;
        }
        const auto [found, inserted] = entry.try_emplace(target, state);
        if (inserted) {
            changed = true;
            return;
        }
        ExecState joined = found->second;
        joined.Join(state);
        if (!(joined == found->second)) {
            found->second = joined;
            changed = true;
        }
    };
    while (changed) {
        changed = false;
        for (const Block& block : blocks) {
            const auto found = entry.find(&block);
            if (found == entry.end()) {
                continue;
            }
            ExecState state = found->second;
            for (u32 i = block.first_index; i <= block.last_index && i < insts.size(); ++i) {
                state.Apply(insts[i]);
            }
            if (block.exit_kind == ExitKind::Exit) {
                continue;
            }
            const Opcode last = block.last_inst.opcode;
            ExecState taken = state;
            ExecState not_taken = state;
            if (block.condition == IR::Condition::Execz && last == Opcode::S_CBRANCH_EXECZ) {
                taken.active = false;
                not_taken.active = true;
            } else if (block.condition == IR::Condition::Execnz &&
                       last == Opcode::S_CBRANCH_EXECNZ) {
                taken.active = true;
                not_taken.active = false;
            }
            reach(block.succ_true, taken);
            reach(block.succ_false, not_taken);
        }
    }
    return entry;
}

bool EndsScopeBody(const GcnInst& inst) {
    return WritesExec(inst) || inst.opcode == Opcode::S_CBRANCH_EXECZ ||
           inst.opcode == Opcode::S_CBRANCH_EXECNZ || inst.opcode == Opcode::S_ENDPGM;
}

} // namespace

Block* CFG::SplitScope(Block& block, u32 from, u32 to) {
    u32 start = from;
    while (start <= to && !IsVectorWork(inst_list[start])) {
        ++start;
    }
    if (start > to) {
        return nullptr;
    }
    u32 last = to;
    while (!IsVectorWork(inst_list[last])) {
        --last;
    }

    // The block keeps the instructions before the vector work; its end moves
    // first, so that a scope starting where it does still sorts after it.
    const u32 block_end = block.end_pc;
    block.end_pc = pc_of_index[start];

    Block* scope = pool.Create();
    scope->start_pc = pc_of_index[start];
    scope->end_pc = pc_of_index[last + 1];
    scope->first_index = start;
    scope->last_index = last;
    scope->last_inst = inst_list[last];
    scope->predecessor_count = 1;
    scope->condition = IR::Condition::True;
    blocks.insert(*scope);
    ++block_count;

    if (last == block.last_index) {
        TRANSLATION_ASSERT(block.condition == IR::Condition::True && block.succ_true != nullptr);
        scope->succ_true = block.succ_true;
        block.succ_false = block.succ_true;
        ++block.succ_true->predecessor_count;
    } else {
        Block* tail = pool.Create();
        tail->start_pc = pc_of_index[last + 1];
        tail->end_pc = block_end;
        tail->first_index = last + 1;
        tail->last_index = block.last_index;
        tail->last_inst = block.last_inst;
        tail->condition = block.condition;
        tail->exit_kind = block.exit_kind;
        tail->succ_true = block.succ_true;
        tail->succ_false = block.succ_false;
        tail->predecessor_count = 2;
        blocks.insert(*tail);
        ++block_count;
        scope->succ_true = tail;
        block.succ_false = tail;
    }

    // The vector work may start the block, which then keeps no instruction.
    if (start == block.first_index) {
        block.first_index = start + 1;
        block.last_index = start;
        block.last_inst = GcnInst{};
    } else {
        block.last_index = start - 1;
        block.last_inst = inst_list[start - 1];
    }
    block.succ_true = scope;
    block.condition = IR::Condition::Execnz;
    block.exit_kind = ExitKind::Branch;
    return scope;
}

void CFG::SplitDivergenceScopes() {
    std::unordered_map<const Block*, ExecState> entry = EntryExecStates(blocks, inst_list);
    // Blocks made by a split start later than the block split, so this walk
    // reaches them and the scopes nested in them.
    for (Block& block : blocks) {
        if (block.last_index < block.first_index) {
            continue;
        }
        const auto found = entry.find(&block);
        ExecState state = found != entry.end() ? found->second : ExecState{};
        // Where the vector work that needs the lane's EXEC bit may start.
        constexpr u32 NoBody = ~0u;
        u32 body = state.active ? NoBody : block.first_index;
        Block* scope = nullptr;
        const u32 end = block.last_index;
        for (u32 i = block.first_index; i <= end; ++i) {
            const GcnInst& inst = inst_list[i];
            const bool ends_body = EndsScopeBody(inst);
            if (ends_body && body < i) {
                scope = SplitScope(block, body, i - 1);
                if (scope != nullptr) {
                    break;
                }
            }
            state.Apply(inst);
            if (ends_body) {
                body = state.active ? NoBody : i + 1;
            }
        }
        if (scope == nullptr && body <= end) {
            scope = SplitScope(block, body, end);
        }
        if (scope == nullptr) {
            continue;
        }
        // The scope runs only in lanes whose bit is set; where it joins the
        // lanes that skipped it, what it wrote is known no more.
        ExecState before = found != entry.end() ? found->second : ExecState{};
        for (u32 i = block.first_index; i < scope->first_index; ++i) {
            before.Apply(inst_list[i]);
        }
        ExecState inside = before;
        inside.active = true;
        entry[scope] = inside;
        ExecState after = inside;
        for (u32 i = scope->first_index; i <= scope->last_index; ++i) {
            after.Apply(inst_list[i]);
        }
        after.Join(before);
        after.active = false;
        if (scope->succ_true != nullptr && !entry.contains(scope->succ_true)) {
            entry[scope->succ_true] = after;
        }
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) {
        return;
    }
    // Code no path from the entry reaches never runs, however its blocks link
    // to each other (a scope split out behind the end, for one): all of it
    // goes. The counts of the blocks that stay are not lowered.
    std::unordered_set<const Block*> reached;
    std::vector<const Block*> pending{&*blocks.begin()};
    while (!pending.empty()) {
        const Block* block = pending.back();
        pending.pop_back();
        if (block == nullptr || !reached.insert(block).second) {
            continue;
        }
        pending.push_back(block->succ_true);
        pending.push_back(block->succ_false);
    }
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (reached.contains(&*it)) {
            ++it;
            continue;
        }
        LOG_WARNING(Render_Recompiler, "Removing unreachable block begin={:#x}", it->start_pc);
        it = blocks.erase(it);
        --block_count;
    }
}

std::string CFG::Dot() const {
    const auto name = [](const Block& block) { return fmt::format("\"{:#x}\"", block.start_pc); };
    std::string dot = "digraph shader {\n";
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    const auto edge = [&](const Block& from, const Block* to, bool labelled) {
        if (!to) {
            return;
        }
        dot += fmt::format("\t\t{}->{}", name(from), name(*to));
        if (labelled) {
            dot += fmt::format(" [label=\"{}\"]", NameOf(from.condition));
        }
        dot += '\n';
    };
    u32 exits = 0;
    for (const Block& block : blocks) {
        dot += fmt::format("\t\t{};\n", name(block));
        if (block.exit_kind == ExitKind::Exit) {
            dot += fmt::format("\t\t{}->N{};\n", name(block), exits);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n", exits);
            ++exits;
            continue;
        }
        const bool is_false = block.condition == IR::Condition::False;
        const bool is_true = block.condition == IR::Condition::True;
        if (!is_false) {
            edge(block, block.succ_true, !is_true);
        }
        if (!is_true) {
            edge(block, block.succ_false, false);
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    dot += blocks.empty() ? "Start;\n" : fmt::format("\tStart -> {};\n", name(*blocks.begin()));
    dot += "\tStart [shape=diamond];\n}\n";
    return dot;
}

} // namespace Shader::Gcn
