/*
 * Builds small guest programs as machine words, translates them and checks that the structured
 * syntax list still behaves like the control-flow graph it came from. The StructuredProgram
 * constructor translates the code and records which values decide branches; Structure then builds
 * the list, which the list walk and the invariant checks need, while the graph walk does without
 * it. Given the same seed, both walks draw their branch decisions from equal sequences, so their
 * traces can be compared block by block. A list that breaks a rule ends the check with a
 * StructureError thrown through Fail.
 */
#include "structured_control_flow_fixture.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace ZyrnTest {

namespace {

using Shader::IR::AbstractSyntaxNode;
using NodeType = AbstractSyntaxNode::Type;
using Shader::IR::Opcode;

// Words as llvm-mc-14 encodes them; SOPP: 0xBF80'0000 | opcode << 16 | simm16.
constexpr u32 SoppWord = 0xBF800000;
constexpr u32 BodyWord = 0xBE800380; // s_mov_b32 s0, 0

// FallThrough has no opcode, so callers must filter it out first, as AssembleBlocks does; the
// throw marks a caller's mistake, not a bad program.
u32 SoppOpcode(BlockEnd end) {
    switch (end) {
    case BlockEnd::End:
        return 1;
    case BlockEnd::Branch:
        return 2;
    case BlockEnd::Scc0:
        return 4;
    case BlockEnd::Scc1:
        return 5;
    case BlockEnd::Vccz:
        return 6;
    default:
        throw std::logic_error("a block end without a terminator");
    }
}

// Because this never returns, code after a failed check may rely on the check having held, as the
// lambdas do when they dereference an iterator right after comparing it with end().
[[noreturn]] void Fail(const std::string& message) {
    throw StructureError(message);
}

bool HasEdge(const Shader::IR::Block* from, const Shader::IR::Block* to) {
    return std::ranges::find(from->ImmSuccessors(), to) != from->ImmSuccessors().end();
}

// The graph successors a walk may take from `block`.
std::vector<const Shader::Gcn::Block*> GraphSuccessors(const Shader::Gcn::Block& block) {
    // An exit block ends the walk whatever its condition says, so this test has to come before the
    // switch.
    if (block.exit_kind == Shader::Gcn::ExitKind::Exit) {
        return {};
    }
    switch (block.condition) {
    case Shader::IR::Condition::True:
        return {block.succ_true};
    case Shader::IR::Condition::False:
        return {block.succ_false};
    default:
        // The order matters: WalkGraph takes the first entry when the decision is true and the
        // second when it is false. A constant condition gives one entry above, and then no
        // decision is drawn.
        return {block.succ_true, block.succ_false};
    }
}

// Every instruction result a reachable instruction uses is defined before it
// in its block or in a block that dominates it, as SSA and SPIR-V require.
void CheckDominance(const Shader::IR::BlockList& post_order) {
    Shader::IR::ComputeDominators(post_order);
    // Climbs the chain of immediate dominators from the block. The entry is its own immediate
    // dominator, so reaching a block that is its own parent without meeting the candidate means
    // the candidate does not dominate. A block dominates itself.
    const auto dominates = [](const Shader::IR::Block* dominator, const Shader::IR::Block* block) {
        while (block != dominator) {
            const Shader::IR::Block* const parent = block->ImmediateDominator();
            if (parent == block) {
                return false;
            }
            block = parent;
        }
        return true;
    };
    for (const Shader::IR::Block* block : post_order) {
        // Filled only after an instruction's arguments have been checked, so an instruction that
        // uses itself or a later one in the same block is caught.
        std::unordered_set<const Shader::IR::Inst*> earlier;
        for (const Shader::IR::Inst& inst : *block) {
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                const Shader::IR::Value arg = inst.Arg(i);
                if (arg.IsImmediate()) {
                    continue;
                }
                const Shader::IR::Block* const home = arg.GetInst()->GetParent();
                // Within one block order decides; across blocks dominance does. The null test
                // comes first because the climb in dominates assumes a valid chain, and a home
                // block without an immediate dominator counts as not defining the value.
                const bool defined = home == block ? earlier.contains(arg.GetInst())
                                                   : home->ImmediateDominator() != nullptr &&
                                                         dominates(home, block);
                if (!defined) {
                    Fail(fmt::format("{} uses a {} that does not dominate it", inst.GetOpcode(),
                                     arg.GetInst()->GetOpcode()));
                }
            }
            earlier.insert(&inst);
        }
    }
}

} // namespace

// Works in two passes, because a forward branch needs the start of a block that has not been
// emitted yet. The first pass records byte offsets, 4 bytes for a fall-through block and 8 for one
// with a terminator; the second emits the words.
std::vector<u32> AssembleBlocks(std::span<const TestBlock> blocks) {
    std::vector<u32> start_pc;
    u32 pc = 0;
    for (const TestBlock& block : blocks) {
        start_pc.push_back(pc);
        pc += block.end == BlockEnd::FallThrough ? 4 : 8;
    }
    std::vector<u32> words;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TestBlock& block = blocks[i];
        words.push_back(BodyWord);
        if (block.end == BlockEnd::FallThrough) {
            continue;
        }
        u32 simm16 = 0;
        if (block.end != BlockEnd::End) {
            // In dwords from the instruction after the branch.
            const s64 from = s64{start_pc[i]} + 8;
            // The signed type keeps backward branches right. With 8-byte blocks, block 0 branching
            // to block 2 gives (16 - 8) / 4 = 2, and block 1 branching to itself gives (8 - 16) /
            // 4 = -2, stored as 0xFFFE. A target index outside the program throws from at().
            simm16 = static_cast<u32>((s64{start_pc.at(block.target)} - from) / 4) & 0xFFFF;
        }
        words.push_back(SoppWord | SoppOpcode(block.end) << 16 | simm16);
    }
    return words;
}

std::vector<TestBlock> RandomBlocks(std::mt19937& random, u32 block_count, u32 reach) {
    // Weights of the block ends, in BlockEnd's order.
    constexpr std::array<u32, 6> Weights = {2, 2, 2, 3, 1, 1};
    // The weights add up to 11, so Scc1 is picked 3 times in 11 and End once in 11 on average.
    std::discrete_distribution<u32> end_of(Weights.begin(), Weights.end());
    const s64 last = s64{block_count} - 1;
    std::vector<TestBlock> blocks(block_count);
    for (s64 i = 0; i <= last; ++i) {
        // The window is cut off at both ends of the program: with 10 blocks and reach 2, block 5
        // may target 3 to 7 and block 0 only 0 to 2. A target is drawn even for ends that have
        // none, and AssembleBlocks ignores it there.
        const s64 low = reach == 0 ? 0 : std::max<s64>(0, i - reach);
        const s64 high = reach == 0 ? last : std::min<s64>(last, i + reach);
        blocks[i].end = static_cast<BlockEnd>(end_of(random));
        blocks[i].target = static_cast<u32>(std::uniform_int_distribution<s64>{low, high}(random));
    }
    // A last block that fell through or branched conditionally could run past the program, so its
    // end is replaced. Its target from the loop stays valid for a Branch. This needs a block_count
    // of at least 1.
    blocks.back().end = (random() & 1) != 0 ? BlockEnd::End : BlockEnd::Branch;
    return blocks;
}

// Picks instructions first, then lays out their word offsets, then patches the branches, since a
// target may lie behind an instruction of one or two words. The caller must pass a nonzero
// max_instructions, which serves as a modulus; the closing s_endpgm is added on top of that count.
std::vector<u32> RandomGuestCode(std::mt19937& random, u32 max_instructions) {
    // As llvm-mc-14 encodes them.
    const std::array<std::vector<u32>, 8> Instructions = {{
        {0xBE800380},             // s_mov_b32 s0, 0
        {0xBE8003FF, 0x00001234}, // s_mov_b32 s0, 0x1234
        {0xBE80246A},             // s_and_saveexec_b64 s[0:1], vcc
        {0xBEFE0400},             // s_mov_b64 exec, s[0:1]
        {0x8AFE007E},             // s_andn2_b64 exec, exec, s[0:1]
        {0x7C280080},             // v_cmpx_gt_f32 vcc, 0, v0
        {0x7E020280},             // v_mov_b32 v1, 0
        {0xBF810000},             // s_endpgm
    }};
    // s_branch, s_cbranch_scc0/scc1/vccz/vccnz/execz/execnz.
    constexpr std::array<u32, 7> BranchOpcodes = {2, 4, 5, 6, 7, 8, 9};
    // Instructions, a branch as its opcode until the offsets are known.
    std::vector<std::vector<u32>> insts(1 + random() % max_instructions);
    std::vector<u32> branches;
    for (std::size_t i = 0; i < insts.size(); ++i) {
        // Of 32 equally likely picks, 10 give a branch, 21 an entry of the table and 1 a random
        // word.
        const u32 pick = random() % 32;
        if (pick < 10) {
            insts[i] = {BranchOpcodes[random() % BranchOpcodes.size()]};
            branches.push_back(static_cast<u32>(i));
        } else if (pick < 31) {
            insts[i] = Instructions[random() % Instructions.size()];
        } else {
            insts[i] = {static_cast<u32>(random())};
        }
    }
    if (random() % 8 != 0) {
        insts.push_back(Instructions.back());
    }
    // Holds one entry more than there are instructions: sizes 1, 2 and 1 give 0, 1, 3, 4. The last
    // entry is the length of the code, so a branch can also aim exactly at its end.
    std::vector<u32> start{0};
    for (const std::vector<u32>& inst : insts) {
        start.push_back(start.back() + static_cast<u32>(inst.size()));
    }
    for (const u32 i : branches) {
        // Mostly an instruction's start, now and then any word.
        const u32 target = random() % 8 != 0 ? start[random() % start.size()]
                                             : static_cast<u32>(random() % start.back());
        // Counted in words from the one after the branch. Unsigned wrap-around gives the two's
        // complement field: from word 3 to word 0 it is 0 - 3 - 1, masked to 0xFFFC, which reads
        // as -4. A branch stays one word long, so patching moves no other instruction.
        const u32 offset = (target - start[i] - 1) & 0xFFFF;
        insts[i] = {SoppWord | insts[i][0] << 16 | offset};
    }
    std::vector<u32> code;
    for (const std::vector<u32>& inst : insts) {
        code.insert(code.end(), inst.begin(), inst.end());
    }
    return code;
}

StructuredProgram::StructuredProgram(std::span<const u32> code)
    : info{ComputeInfo()}, runtime_info{ComputeRuntimeInfo(0)} {
    program.emplace(code, info, runtime_info, profile);
    // Only blocks that exist before structuring enter this map, which later lets the checks tell
    // translated blocks from those that structuring adds.
    for (const Shader::Gcn::Block& block : program->cfg->blocks) {
        translated.emplace(block.ir_block, &block);
        const Shader::IR::Value cond = block.ir_block->Cond();
        // An immediate condition, or one that tests an immediate, has no instruction whose result
        // a walk could choose, so it gets no entry.
        if (!cond.IsImmediate() && !cond.GetInst()->Arg(0).IsImmediate()) {
            branch_values.emplace(cond.GetInst()->Arg(0).GetInst(), &block);
        }
    }
}

void StructuredProgram::Structure() {
    syntax_list = Shader::Gcn::BuildASL(program->pools, *program->cfg, info);
}

std::vector<const Shader::Gcn::Block*> StructuredProgram::WalkGraph(u32 seed,
                                                                    std::size_t limit) const {
    Decisions decisions{seed};
    std::vector<const Shader::Gcn::Block*> trace;
    if (program->cfg->blocks.empty()) {
        return trace;
    }
    const Shader::Gcn::Block* block = &*program->cfg->blocks.begin();
    while (trace.size() < limit) {
        trace.push_back(block);
        const std::vector<const Shader::Gcn::Block*> next = GraphSuccessors(*block);
        if (next.empty()) {
            break;
        }
        // The size test comes first so that a block with a single successor draws no decision;
        // drawing one would shift the sequence against the walk of the syntax list.
        block = next.size() == 1 || decisions.Next() ? next[0] : next[1];
    }
    return trace;
}

// First pairs the opening and closing nodes, then runs the list like an interpreter, with pc as an
// index into it. Only instructions that can affect control are evaluated, and the trace records
// translated blocks alone, so it can be compared with WalkGraph's.
std::vector<const Shader::Gcn::Block*> StructuredProgram::WalkSyntaxList(
    u32 seed, std::size_t limit) const {
    const std::size_t size = syntax_list.size();
    // Each If with its EndIf and each Loop with its Repeat, both ways.
    std::vector<std::size_t> partner(size, size);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < size; ++i) {
        const NodeType type = syntax_list[i].type;
        if (type == NodeType::If || type == NodeType::Loop) {
            open.push_back(i);
        } else if (type == NodeType::EndIf || type == NodeType::Repeat) {
            const NodeType opener = type == NodeType::EndIf ? NodeType::If : NodeType::Loop;
            // Constructs must nest: in the order If, Loop, EndIf the innermost open node is the
            // Loop, so the EndIf fails here.
            if (open.empty() || syntax_list[open.back()].type != opener) {
                Fail(fmt::format("node {} closes no construct", i));
            }
            partner[open.back()] = i;
            partner[i] = open.back();
            open.pop_back();
        }
    }
    if (!open.empty()) {
        Fail(fmt::format("node {} is never closed", open.back()));
    }

    Decisions decisions{seed};
    std::unordered_map<u32, bool> variables;
    std::unordered_map<const Shader::IR::Inst*, bool> values;
    // A value that was not computed on this path is an error, never a default, which is how a
    // missing definition comes to light. Blocks that run again in a loop overwrite their earlier
    // results.
    const auto eval = [&](const Shader::IR::Value& value) {
        if (value.IsImmediate()) {
            if (value.Type() != Shader::IR::Type::U1) {
                Fail("a condition that is not a U1 value");
            }
            return value.GetU1();
        }
        const auto found = values.find(value.GetInst());
        if (found == values.end()) {
            Fail(fmt::format("{} read before it is computed", value.GetInst()->GetOpcode()));
        }
        return found->second;
    };
    // Logical instructions may also combine guest values that this walk does not compute. Their
    // results are then left out, and that fails only if a condition or a goto variable later needs
    // them.
    const auto known = [&](const Shader::IR::Value& value) {
        return value.IsImmediate() || values.contains(value.GetInst());
    };
    std::vector<const Shader::Gcn::Block*> trace;
    const auto execute = [&](const Shader::IR::Block* block) {
        if (const auto found = translated.find(block); found != translated.end()) {
            trace.push_back(found->second);
        }
        for (const Shader::IR::Inst& inst : *block) {
            // Tested before the opcode so that the seeded decision replaces whatever the
            // instruction would compute. It is drawn anew each time the block runs.
            if (branch_values.contains(&inst)) {
                values[&inst] = decisions.Next();
                continue;
            }
            switch (inst.GetOpcode()) {
            case Opcode::GetGotoVariable: {
                const auto found = variables.find(inst.Arg(0).GetU32());
                if (found == variables.end()) {
                    Fail(fmt::format("goto variable {} read before it is set",
                                     inst.Arg(0).GetU32()));
                }
                values[&inst] = found->second;
                break;
            }
            case Opcode::SetGotoVariable:
                variables[inst.Arg(0).GetU32()] = eval(inst.Arg(1));
                break;
            case Opcode::ConditionRef:
                values[&inst] = eval(inst.Arg(0));
                break;
            case Opcode::LogicalNot:
                if (known(inst.Arg(0))) {
                    values[&inst] = !eval(inst.Arg(0));
                }
                break;
            case Opcode::LogicalOr:
                if (known(inst.Arg(0)) && known(inst.Arg(1))) {
                    values[&inst] = eval(inst.Arg(0)) || eval(inst.Arg(1));
                }
                break;
            default:
                break;
            }
        }
    };
    const auto expect_block = [&](std::size_t index, const Shader::IR::Block* block,
                                  std::string_view role) {
        if (index >= size || syntax_list[index].type != NodeType::Block ||
            syntax_list[index].data.block != block) {
            Fail(fmt::format("node {} is not the Block node of the {}", index, role));
        }
    };

    // The walk ends at a Return; an endless program ends at the limit, and a
    // list that cycles through no translated block at the step bound.
    const std::size_t max_steps = (limit + 1) * (4 * size + 16);
    std::vector<std::size_t> loops;
    const Shader::IR::Block* previous = nullptr;
    std::size_t pc = 0;
    for (std::size_t step = 0; trace.size() < limit; ++step) {
        if (step == max_steps) {
            Fail("the walk cycles without reaching a translated block");
        }
        if (pc >= size) {
            Fail("control runs past the end of the list");
        }
        const AbstractSyntaxNode& node = syntax_list[pc];
        const auto& data = node.data;
        switch (node.type) {
        case NodeType::Block:
            // The previous block is kept across the nodes in between, so an edge is checked for
            // jumps made by If, Repeat and Break as well as for plain succession.
            if (previous != nullptr && !HasEdge(previous, data.block)) {
                Fail(fmt::format("node {}: control enters a block without an edge", pc));
            }
            execute(data.block);
            previous = data.block;
            ++pc;
            break;
        case NodeType::If:
            expect_block(pc + 1, data.if_node.body, "then-part");
            expect_block(partner[pc] + 1, data.if_node.merge, "merge");
            if (syntax_list[partner[pc]].data.end_if.merge != data.if_node.merge) {
                Fail(fmt::format("node {}: the EndIf names another merge block", pc));
            }
            // Both ways meet at the merge block. With the If at 1 and its EndIf at 5, true goes to
            // 2 and later steps over the EndIf to 6, while false goes to 6 directly.
            pc = eval(data.if_node.cond) ? pc + 1 : partner[pc] + 1;
            break;
        case NodeType::EndIf:
            ++pc;
            break;
        case NodeType::Loop: {
            const auto& repeat = syntax_list[partner[pc]].data.repeat;
            if (pc == 0 || syntax_list[pc - 1].type != NodeType::Block ||
                syntax_list[pc - 1].data.block != repeat.loop_header ||
                repeat.merge != data.loop.merge) {
                Fail(fmt::format("node {}: the loop's header or merge does not match", pc));
            }
            expect_block(pc + 1, data.loop.body, "loop body");
            expect_block(partner[pc] - 1, data.loop.continue_block, "continue block");
            expect_block(partner[pc] + 1, data.loop.merge, "loop merge");
            // Runs once per iteration, because a Repeat goes back to the header's Block node and
            // control then passes the Loop node again.
            loops.push_back(pc);
            ++pc;
            break;
        }
        case NodeType::Repeat:
            if (loops.empty() || loops.back() != partner[pc]) {
                Fail(fmt::format("node {}: a Repeat outside its loop", pc));
            }
            // Popped whether or not the loop goes on, since the next iteration pushes it again.
            // With the Loop at 3 and its Repeat at 9, true leads to node 2 and false to node 10.
            loops.pop_back();
            // Back to the header's Block node, which precedes the Loop node.
            pc = eval(data.repeat.cond) ? partner[pc] - 1 : pc + 1;
            break;
        case NodeType::Break: {
            if (loops.empty()) {
                Fail(fmt::format("node {}: a Break outside every loop", pc));
            }
            const std::size_t loop = loops.back();
            if (data.break_node.merge != syntax_list[loop].data.loop.merge) {
                Fail(fmt::format("node {}: the Break leaves for another block", pc));
            }
            expect_block(pc + 1, data.break_node.skip, "break's skip");
            if (eval(data.break_node.cond)) {
                // Leaving by a Break skips the Repeat, so the loop has to be popped here.
                // Enclosing Ifs need no such step, as nothing is recorded when one is entered.
                loops.pop_back();
                pc = partner[loop] + 1;
            } else {
                ++pc;
            }
            break;
        }
        case NodeType::Return:
            return trace;
        case NodeType::Unreachable:
            Fail(fmt::format("node {}: control reaches Unreachable", pc));
        default:
            Fail(fmt::format("node {}: unknown node type", pc));
        }
    }
    return trace;
}

void StructuredProgram::CheckInvariants(bool all_reachable) const {
    if (syntax_list.empty() || syntax_list.front().type != NodeType::Block) {
        Fail("the list does not start with a Block node");
    }
    std::unordered_map<const Shader::IR::Block*, u32> nodes_of;
    for (const AbstractSyntaxNode& node : syntax_list) {
        if (node.type == NodeType::Block) {
            ++nodes_of[node.data.block];
        }
    }
    for (const auto& [block, count] : nodes_of) {
        if (count != 1) {
            Fail(fmt::format("a block stands in {} Block nodes", count));
        }
        // Edges are checked from both ends: this loop would miss a predecessor that stands outside
        // the list or has no matching successor edge, which the next loop finds.
        for (const Shader::IR::Block* successor : block->ImmSuccessors()) {
            if (!nodes_of.contains(successor) ||
                std::ranges::count(block->ImmSuccessors(), successor) != 1 ||
                std::ranges::count(successor->ImmPredecessors(), block) != 1) {
                Fail("a successor edge without its one predecessor edge");
            }
        }
        for (const Shader::IR::Block* predecessor : block->ImmPredecessors()) {
            if (!nodes_of.contains(predecessor) ||
                std::ranges::count(predecessor->ImmSuccessors(), block) != 1) {
                Fail("a predecessor edge without its one successor edge");
            }
        }
    }
    for (const auto& [block, node] : translated) {
        if (!nodes_of.contains(block)) {
            Fail(fmt::format("block {:#x} is missing from the list", node->start_pc));
        }
    }
    const Shader::IR::BlockList post_order =
        Shader::IR::PostOrder(syntax_list.front().data.block);
    // Comparing counts is enough, because the checks above showed that successors stay inside the
    // list, so the post order can hold no block from elsewhere.
    if (all_reachable && post_order.size() != nodes_of.size()) {
        Fail(fmt::format("{} of {} blocks are in the post order", post_order.size(),
                         nodes_of.size()));
    }
    CheckDominance(post_order);
}

bool StructuredProgram::AllGraphBlocksReachable() const {
    const auto& blocks = program->cfg->blocks;
    if (blocks.empty()) {
        return true;
    }
    std::unordered_set<const Shader::Gcn::Block*> seen{&*blocks.begin()};
    std::vector<const Shader::Gcn::Block*> work{&*blocks.begin()};
    while (!work.empty()) {
        const Shader::Gcn::Block* block = work.back();
        work.pop_back();
        for (const Shader::Gcn::Block* next : GraphSuccessors(*block)) {
            // A block is queued only on its first insertion, which makes the search end on cycles.
            // The arm that a constant condition rules out is not followed, so a block reached by
            // that arm alone makes the result false.
            if (seen.insert(next).second) {
                work.push_back(next);
            }
        }
    }
    return seen.size() == program->cfg->block_count;
}

StructuredProgram::Shapes StructuredProgram::ShapesOf() const {
    Shapes shapes;
    u32 loop_depth = 0;
    const Shader::IR::Block* previous_block = nullptr;
    for (const AbstractSyntaxNode& node : syntax_list) {
        switch (node.type) {
        case NodeType::Loop:
            shapes.loop = true;
            ++loop_depth;
            break;
        case NodeType::Repeat:
            --loop_depth;
            break;
        case NodeType::Break:
            shapes.nested_break = shapes.nested_break || loop_depth >= 2;
            break;
        case NodeType::Block:
            // A null previous_block is not in the map, so this holds only when two Block nodes
            // stand directly next to each other.
            shapes.split_block = shapes.split_block || (translated.contains(previous_block) &&
                                                        translated.contains(node.data.block));
            break;
        default:
            break;
        }
        previous_block = node.type == NodeType::Block ? node.data.block : nullptr;
    }

    // Dominator sets of the reachable graph blocks, then a depth-first walk:
    // an edge back to a block on the walk's path that does not dominate its
    // source enters a cycle elsewhere than at its header.
    std::vector<const Shader::Gcn::Block*> order;
    std::unordered_map<const Shader::Gcn::Block*, std::size_t> index_of;
    const auto& blocks = program->cfg->blocks;
    if (blocks.empty()) {
        return shapes;
    }
    const auto visit = [&](const Shader::Gcn::Block* block) {
        if (index_of.emplace(block, order.size()).second) {
            order.push_back(block);
        }
    };
    visit(&*blocks.begin());
    // Runs by index because visit appends to order during the loop. The entry gets index 0, which
    // the dominator sets and the final walk rely on.
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (const Shader::Gcn::Block* next : GraphSuccessors(*order[i])) {
            visit(next);
        }
    }
    const std::size_t count = order.size();
    // Starts from full sets and only removes members until nothing changes. The entry is fixed to
    // itself alone; another block keeps what its predecessors' sets share, plus itself.
    std::vector<std::vector<bool>> dominators(count, std::vector<bool>(count, true));
    dominators[0].assign(count, false);
    dominators[0][0] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 1; i < count; ++i) {
            std::vector<bool> set(count, true);
            for (std::size_t p = 0; p < count; ++p) {
                const auto successors = GraphSuccessors(*order[p]);
                if (std::ranges::find(successors, order[i]) == successors.end()) {
                    continue;
                }
                for (std::size_t j = 0; j < count; ++j) {
                    set[j] = set[j] && dominators[p][j];
                }
            }
            set[i] = true;
            if (set != dominators[i]) {
                dominators[i] = std::move(set);
                changed = true;
            }
        }
    }
    std::vector<u8> state(count, 0); // 0 unseen, 1 on the path, 2 done
    const auto walk = [&](const auto& self, std::size_t i) -> void {
        state[i] = 1;
        for (const Shader::Gcn::Block* next : GraphSuccessors(*order[i])) {
            const std::size_t j = index_of.at(next);
            // With edges 0 to 1, 0 to 2, 1 to 2 and 2 to 1, the walk goes 0, 1, 2 and finds 1 on
            // its path, yet block 2 has dominators 0 and 2 only, so the cycle is irreducible.
            // Without the edge 0 to 2, block 1 would dominate 2 and the loop would be an ordinary
            // one.
            if (state[j] == 1 && !dominators[i][j]) {
                shapes.irreducible = true;
            } else if (state[j] == 0) {
                self(self, j);
            }
        }
        state[i] = 2;
    };
    walk(walk, 0);
    return shapes;
}

} // namespace ZyrnTest
