// Trace equivalence on random graphs: for the same branch decisions, walking
// the structured syntax list visits the same translated blocks as walking the
// control-flow graph, and the list keeps its invariants (SSA dominance
// included).
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "structured_control_flow_fixture.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

constexpr u32 WalksPerProgram = 6;
constexpr std::size_t TraceLimit = 200;
constexpr u32 MaxReportedFailures = 5;

struct OracleRun {
    const char* name;
    u32 seeds;
    u32 min_blocks;
    u32 max_blocks;
    u32 reach; // how far a branch may go, 0: anywhere
};

void PrintTo(const OracleRun& run, std::ostream* out) {
    *out << run.name;
}

struct Coverage {
    u32 fully_reachable = 0;
    u32 endless = 0; // a walk reached the trace limit
    u32 loop = 0;
    u32 nested_break = 0;
    u32 irreducible = 0;
    u32 split_block = 0;
};

std::string Trace(const std::vector<const Shader::Gcn::Block*>& trace) {
    std::string text;
    for (const Shader::Gcn::Block* block : trace) {
        text += fmt::format(" {:#x}", block->start_pc);
    }
    return text;
}

// Structures one random program and compares the walks; false (after
// reporting the seed) on any difference or refusal.
bool CheckSeed(const OracleRun& run, u32 seed, Coverage& coverage) {
    std::mt19937 random{seed};
    const u32 block_count =
        std::uniform_int_distribution<u32>{run.min_blocks, run.max_blocks}(random);
    const std::vector<TestBlock> blocks = RandomBlocks(random, block_count, run.reach);
    StructuredProgram program{AssembleBlocks(blocks)};
    const auto report = [&](const std::string& what) {
        ADD_FAILURE() << run.name << " seed " << seed << ": " << what << "\n"
                      << program.program->cfg->Dot();
        return false;
    };
    try {
        program.Structure();
    } catch (const Shader::TranslationError& error) {
        return report(fmt::format("structuring refused the graph: {}", error.what()));
    }
    try {
        const bool reachable = program.AllGraphBlocksReachable();
        program.CheckInvariants(reachable);
        bool endless = false;
        for (u32 walk = 0; walk < WalksPerProgram; ++walk) {
            const u32 walk_seed = seed * WalksPerProgram + walk;
            const auto graph = program.WalkGraph(walk_seed, TraceLimit);
            const auto list = program.WalkSyntaxList(walk_seed, TraceLimit);
            if (graph != list) {
                return report(fmt::format("walk {}: traces differ\ngraph:{}\nlist: {}", walk,
                                          Trace(graph), Trace(list)));
            }
            endless = endless || graph.size() == TraceLimit;
        }
        const StructuredProgram::Shapes shapes = program.ShapesOf();
        coverage.fully_reachable += reachable ? 1 : 0;
        coverage.endless += endless ? 1 : 0;
        coverage.loop += shapes.loop ? 1 : 0;
        coverage.nested_break += shapes.nested_break ? 1 : 0;
        coverage.irreducible += shapes.irreducible ? 1 : 0;
        coverage.split_block += shapes.split_block ? 1 : 0;
    } catch (const StructureError& error) {
        return report(error.what());
    }
    return true;
}

class StructuredControlFlowOracle : public ::testing::TestWithParam<OracleRun> {};

TEST_P(StructuredControlFlowOracle, RandomGraphsWalkTheSameBlocks) {
    const OracleRun& run = GetParam();
    StderrCapture quiet; // the graph builder warns about every unreachable block
    Coverage coverage;
    u32 failures = 0;
    for (u32 seed = 0; seed < run.seeds && failures < MaxReportedFailures; ++seed) {
        failures += CheckSeed(run, seed, coverage) ? 0 : 1;
    }
    // The generator must keep making the shapes the oracle is for, each in
    // at least one program of a hundred (today every one of them is in 2% of
    // the large graphs or more, in 20% of the small ones or more).
    const u32 some = run.seeds / 100;
    EXPECT_GT(coverage.fully_reachable, some);
    EXPECT_GT(coverage.endless, some);
    EXPECT_GT(coverage.loop, some);
    EXPECT_GT(coverage.nested_break, some);
    EXPECT_GT(coverage.irreducible, some);
    EXPECT_GT(coverage.split_block, some);
}

INSTANTIATE_TEST_SUITE_P(
    , StructuredControlFlowOracle,
    ::testing::Values(OracleRun{"SmallGraphsAnyTarget", 4000, 2, 24, 0},
                      OracleRun{"LargeGraphsNearTargets", 400, 20, 100, 6}),
    [](const auto& info) { return std::string{info.param.name}; });

// Each program of random guest code is structured and walked like the graphs
// above, or fails with TranslationError on the way; nothing else escapes.
TEST(StructuredControlFlowRandomCode, StructuresOrFailsTheShader) {
    constexpr u32 Programs = 2000;
    constexpr u32 MaxInstructions = 30;
    StderrCapture quiet;
    u32 structured = 0;
    for (u32 seed = 0; seed < Programs; ++seed) {
        std::mt19937 random{seed};
        const std::vector<u32> code = RandomGuestCode(random, MaxInstructions);
        std::optional<StructuredProgram> program;
        try {
            program.emplace(code);
            program->Structure();
        } catch (const Shader::TranslationError&) {
            continue;
        }
        ++structured;
        if (program->program->cfg->blocks.empty()) {
            // Code without an end has no graph: an entry block that nothing
            // follows.
            ASSERT_EQ(program->syntax_list.size(), 2u) << "seed " << seed;
            EXPECT_EQ(program->syntax_list[1].type,
                      Shader::IR::AbstractSyntaxNode::Type::Unreachable);
            continue;
        }
        try {
            const bool reachable = program->AllGraphBlocksReachable();
            program->CheckInvariants(reachable);
            for (u32 walk = 0; walk < WalksPerProgram; ++walk) {
                EXPECT_EQ(program->WalkGraph(walk, TraceLimit),
                          program->WalkSyntaxList(walk, TraceLimit))
                    << "seed " << seed << " walk " << walk;
            }
        } catch (const StructureError& error) {
            ADD_FAILURE() << "seed " << seed << ": " << error.what();
        }
    }
    EXPECT_GT(structured, Programs / 2);
}

} // namespace
} // namespace ZyrnTest
