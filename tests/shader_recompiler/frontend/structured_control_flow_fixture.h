// Test programs for control-flow structuring, made of blocks of one
// `s_mov_b32 s0, 0` and a chosen terminator, and two walks that must
// agree: one over the control-flow graph, one over the structured syntax
// list with its goto variables evaluated. Both take each branch decision of
// a translated block from the same seeded sequence.
#pragma once

#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/translate/gcn_program.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace ZyrnTest {

enum class BlockEnd {
    FallThrough, // no terminator
    Branch,      // s_branch
    Scc0,        // s_cbranch_scc0
    Scc1,        // s_cbranch_scc1
    Vccz,        // s_cbranch_vccz
    End,         // s_endpgm
};

struct TestBlock {
    BlockEnd end = BlockEnd::End;
    u32 target = 0; // index of the branch target's TestBlock
};

// Each block's two words (one without a terminator), branch offsets resolved.
std::vector<u32> AssembleBlocks(std::span<const TestBlock> blocks);

// Blocks with random terminators and targets, each target at most `reach`
// blocks away (0: anywhere), as compiled loops and ifs keep theirs; the last
// block ends the program or branches.
std::vector<TestBlock> RandomBlocks(std::mt19937& random, u32 block_count, u32 reach);

// Code a guest may hand over: up to `max_instructions` of branches (mostly to
// an instruction's start) among EXEC switches, vector and scalar work,
// literals and the odd random word, most often ending in s_endpgm.
std::vector<u32> RandomGuestCode(std::mt19937& random, u32 max_instructions);

// The branch decisions of one walk, from a seed.
class Decisions {
public:
    explicit Decisions(u32 seed) : random{seed} {}
    bool Next() {
        return (random() & 1) != 0;
    }

private:
    std::mt19937 random;
};

class StructureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A translated program and, once Structure has run, its syntax list.
class StructuredProgram {
public:
    explicit StructuredProgram(std::span<const u32> code);

    // BuildASL over the program; TranslationError propagates.
    void Structure();

    // The graph blocks a walk of the graph visits, at most `limit`.
    std::vector<const Shader::Gcn::Block*> WalkGraph(u32 seed, std::size_t limit) const;
    // The translated blocks a walk of the syntax list visits, at most
    // `limit`. Throws StructureError where the list is not a sound
    // structured program: a transition without its IR edge, a goto variable
    // or condition read before it is written, control reaching Unreachable,
    // nodes that do not pair up.
    std::vector<const Shader::Gcn::Block*> WalkSyntaxList(u32 seed, std::size_t limit) const;
    // Throws StructureError unless: the first node is a Block, every IR
    // block of the list stands in exactly one Block node and every
    // translated block in one, edge lists are symmetric and stay inside the
    // list, and (when `all_reachable`) every block is in the post order.
    void CheckInvariants(bool all_reachable) const;

    // Whether every graph block is reachable from the entry in the graph.
    bool AllGraphBlocksReachable() const;

    // What the structured program exercises, for coverage counts.
    struct Shapes {
        bool loop = false;         // a Loop node
        bool nested_break = false; // a Break inside two loops or more
        bool irreducible = false;  // a graph cycle entered elsewhere than at its header
        bool split_block = false;  // translated blocks in a row: a fall-through the graph split
    };
    Shapes ShapesOf() const;

    Shader::Info info;
    Shader::RuntimeInfo runtime_info;
    Shader::Profile profile{};
    std::optional<GcnProgram> program;
    Shader::IR::AbstractSyntaxList syntax_list;
    // The value each conditionally branching block's branch tests, read
    // before structuring dissolves its condition instruction.
    std::unordered_map<const Shader::IR::Inst*, const Shader::Gcn::Block*> branch_values;
    std::unordered_map<const Shader::IR::Block*, const Shader::Gcn::Block*> translated;
};

} // namespace ZyrnTest
