#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_fixtures.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"

namespace Shader::Gcn {
namespace {

using Cond = IR::Condition;
constexpr s64 None = -1;

struct ExpectedBlock {
    u32 start_pc;
    u32 first_index;
    u32 last_index;
    Cond condition;
    ExitKind exit_kind;
    s64 succ_true;  // start_pc of the successor, None when absent
    s64 succ_false;
    u32 predecessors;
};

// A decoded program and its graph.
class Graph {
public:
    explicit Graph(const std::vector<u32>& words) {
        GcnCodeSlice slice(words);
        GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            instructions.push_back(decoder.decodeInstruction(slice));
        }
    }
    const CFG& Build() {
        cfg.emplace(pool, instructions);
        return *cfg;
    }

    Common::ObjectPool<Block> pool;
    std::vector<GcnInst> instructions;
    std::optional<CFG> cfg;
};

void ExpectBlocks(const CFG& cfg, const std::vector<ExpectedBlock>& expected) {
    ASSERT_EQ(cfg.block_count, expected.size());
    ASSERT_EQ(cfg.blocks.size(), expected.size());
    auto block = cfg.blocks.begin();
    for (const ExpectedBlock& want : expected) {
        SCOPED_TRACE(fmt::format("block {:#x}", want.start_pc));
        EXPECT_EQ(block->start_pc, want.start_pc);
        EXPECT_EQ(block->first_index, want.first_index);
        EXPECT_EQ(block->last_index, want.last_index);
        EXPECT_EQ(block->condition, want.condition);
        EXPECT_EQ(block->exit_kind, want.exit_kind);
        const auto pc_of = [](const Block* successor) {
            return successor ? s64{successor->start_pc} : None;
        };
        EXPECT_EQ(pc_of(block->succ_true), want.succ_true);
        EXPECT_EQ(pc_of(block->succ_false), want.succ_false);
        EXPECT_EQ(block->predecessor_count, want.predecessors);
        EXPECT_EQ(block->last_inst.opcode, cfg.inst_list[block->last_index].opcode);
        EXPECT_EQ(block->ir_block, nullptr);
        EXPECT_FALSE(block->synthetic);
        ++block;
    }
}

constexpr auto Branch = ExitKind::Branch;
constexpr auto Exit = ExitKind::Exit;

TEST(GcnControlFlowGraph, SingleEndProgram) {
    Graph graph(ZyrnTest::ProgramWords("cfg_endpgm"));
    const CFG& cfg = graph.Build();
    EXPECT_EQ(std::vector<u32>(cfg.labels.begin(), cfg.labels.end()), (std::vector<u32>{0, 4}));
    EXPECT_EQ(cfg.pc_of_index, (std::vector<u32>{0, 4}));
    ExpectBlocks(cfg, {{0, 0, 0, Cond::True, Exit, None, None, 0}});
    EXPECT_EQ(cfg.Dot(), "digraph shader {\n"
                         "\tsubgraph cluster_0 {\n"
                         "\t\tnode [style=filled];\n"
                         "\t\t\"0x0\";\n"
                         "\t\t\"0x0\"->N0;\n"
                         "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
                         "\t\tlabel = \"main\";\n"
                         "\t}\n"
                         "\tStart -> \"0x0\";\n"
                         "\tStart [shape=diamond];\n"
                         "}\n");
}

TEST(GcnControlFlowGraph, IfElse) {
    Graph graph(ZyrnTest::ProgramWords("cfg_if_else"));
    const CFG& cfg = graph.Build();
    ExpectBlocks(cfg, {
                          {0x0, 0, 1, Cond::Vccz, Branch, 0x10, 0x8, 0},
                          {0x8, 2, 3, Cond::True, Branch, 0x14, None, 1},
                          {0x10, 4, 4, Cond::True, Branch, 0x14, None, 1},
                          {0x14, 5, 5, Cond::True, Exit, None, None, 2},
                      });
    EXPECT_EQ(cfg.Dot(), "digraph shader {\n"
                         "\tsubgraph cluster_0 {\n"
                         "\t\tnode [style=filled];\n"
                         "\t\t\"0x0\";\n"
                         "\t\t\"0x0\"->\"0x10\" [label=\"Vccz\"]\n"
                         "\t\t\"0x0\"->\"0x8\"\n"
                         "\t\t\"0x8\";\n"
                         "\t\t\"0x8\"->\"0x14\"\n"
                         "\t\t\"0x10\";\n"
                         "\t\t\"0x10\"->\"0x14\"\n"
                         "\t\t\"0x14\";\n"
                         "\t\t\"0x14\"->N0;\n"
                         "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
                         "\t\tlabel = \"main\";\n"
                         "\t}\n"
                         "\tStart -> \"0x0\";\n"
                         "\tStart [shape=diamond];\n"
                         "}\n");
}

TEST(GcnControlFlowGraph, Loops) {
    {
        SCOPED_TRACE("loop");
        Graph graph(ZyrnTest::ProgramWords("cfg_loop"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 0, Cond::True, Branch, 0x4, None, 0},
                                        {0x4, 1, 3, Cond::Scc1, Branch, 0x4, 0x10, 2},
                                        {0x10, 4, 4, Cond::True, Exit, None, None, 1},
                                    });
    }
    {
        SCOPED_TRACE("self loop");
        Graph graph(ZyrnTest::ProgramWords("cfg_self_loop"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 2, Cond::Scc0, Branch, 0x0, 0xC, 1},
                                        {0xC, 3, 3, Cond::True, Exit, None, None, 1},
                                    });
    }
    {
        SCOPED_TRACE("break out of a nested if");
        Graph graph(ZyrnTest::ProgramWords("cfg_nested_break"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 0, Cond::True, Branch, 0x4, None, 0},
                                        {0x4, 1, 3, Cond::Scc1, Branch, 0x1C, 0x10, 2},
                                        {0x10, 4, 5, Cond::Scc1, Branch, 0x4, 0x18, 1},
                                        {0x18, 6, 6, Cond::True, Branch, 0x1C, None, 1},
                                        {0x1C, 7, 7, Cond::True, Exit, None, None, 2},
                                    });
    }
}

TEST(GcnControlFlowGraph, ConditionalBranchToTheNextInstructionIsUnconditional) {
    Graph graph(ZyrnTest::ProgramWords("cfg_branch_to_next"));
    const CFG& cfg = graph.Build();
    EXPECT_EQ(std::vector<u32>(cfg.labels.begin(), cfg.labels.end()), (std::vector<u32>{0, 16}));
    ExpectBlocks(cfg, {{0x0, 0, 3, Cond::True, Exit, None, None, 0}});
}

TEST(GcnControlFlowGraph, ExecWritingCompareScopes) {
    {
        SCOPED_TRACE("vector work is split off");
        Graph graph(ZyrnTest::ProgramWords("cfg_cmpx_scope"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 0, Cond::Execnz, Branch, 0x4, 0x8, 0},
                                        {0x4, 1, 1, Cond::True, Branch, 0x8, None, 1},
                                        {0x8, 2, 3, Cond::True, Exit, None, None, 2},
                                    });
    }
    {
        SCOPED_TRACE("scalar work is not");
        Graph graph(ZyrnTest::ProgramWords("cfg_cmpx_scalar_only"));
        ExpectBlocks(graph.Build(), {{0x0, 0, 3, Cond::True, Exit, None, None, 0}});
    }
    {
        SCOPED_TRACE("an empty scope is dropped");
        Graph graph(ZyrnTest::ProgramWords("cfg_saveexec_dropped"));
        ExpectBlocks(graph.Build(), {{0x0, 0, 3, Cond::True, Exit, None, None, 0}});
    }
    {
        SCOPED_TRACE("both halves of an if-else, the second found in the tail");
        Graph graph(ZyrnTest::ProgramWords("cfg_saveexec_if_else"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 1, Cond::Execnz, Branch, 0x8, 0xC, 0},
                                        {0x8, 2, 2, Cond::True, Branch, 0xC, None, 1},
                                        {0xC, 3, 3, Cond::Execnz, Branch, 0x10, 0x14, 2},
                                        {0x10, 4, 4, Cond::True, Branch, 0x14, None, 1},
                                        {0x14, 5, 6, Cond::True, Exit, None, None, 2},
                                    });
    }
    {
        SCOPED_TRACE("an inner opener replaces the outer one");
        Graph graph(ZyrnTest::ProgramWords("cfg_nested_scopes"));
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 2, Cond::Execnz, Branch, 0xC, 0x10, 0},
                                        {0xC, 3, 3, Cond::True, Branch, 0x10, None, 1},
                                        {0x10, 4, 7, Cond::True, Exit, None, None, 2},
                                    });
    }
}

// A block that ends in an EXEC-writing compare only falls through: it gets one
// successor and the unconditional condition, so later stages never meet a
// conditional block without its second successor.
TEST(GcnControlFlowGraph, BlockEndingInExecWritingCompareFallsThrough) {
    Graph graph(ZyrnTest::ProgramWords("cfg_cmpx_ends_block"));
    const CFG& cfg = graph.Build();
    ExpectBlocks(cfg, {
                          {0x0, 0, 0, Cond::Scc0, Branch, 0x8, 0x4, 0},
                          {0x4, 1, 1, Cond::True, Branch, 0x8, None, 1},
                          {0x8, 2, 3, Cond::True, Exit, None, None, 2},
                      });
    EXPECT_NE(cfg.Dot().find("\t\t\"0x4\"->\"0x8\"\n"), std::string::npos);
}

TEST(GcnControlFlowGraph, SetPcTargetFromGetPcAndAddLiteral) {
    {
        // The words as a compiler lays them out: s_getpc_b64 s[4:5];
        // s_add_u32 s4, s4, <literal 0x20>; s_addc_u32 s5, s5, 0; s_setpc_b64 s[4:5].
        const std::vector<u32> words = {0xBE841F00, 0x8004FF04, 0x00000020, 0x82058005,
                                        0xBE802004, 0xBF800000, 0xBF800000, 0xBF800000,
                                        0xBF800000, 0xBF810000};
        Graph graph(words);
        const std::optional<u32> target = ResolveSetPcTarget(graph.instructions, 3,
                                                             std::vector<u32>{0, 4, 12, 16});
        EXPECT_EQ(target, 0x24u);
        EXPECT_EQ(ResolveSetPcTarget(graph.instructions, 2, std::vector<u32>{0, 4, 12}),
                  std::nullopt);
    }
    ZyrnTest::StderrCapture capture;
    Graph graph(ZyrnTest::ProgramWords("cfg_setpc"));
    const CFG& cfg = graph.Build();
    // The nops after the jump are reached by nothing and removed; the count of
    // the block they fell into keeps them.
    ExpectBlocks(cfg, {
                          {0x0, 0, 3, Cond::True, Branch, 0x48, None, 0},
                          {0x48, 17, 17, Cond::True, Exit, None, None, 2},
                      });
    EXPECT_NE(capture.Text().find("GPU [Render.Recompiler] <Warning> control_flow_graph.cpp:"),
              std::string::npos);
    EXPECT_NE(capture.Text().find("Removing unreachable block begin=0x14"), std::string::npos);
}

TEST(GcnControlFlowGraph, BlocksReachedOnlyFromRemovedBlocksStay) {
    ZyrnTest::StderrCapture capture;
    Graph graph(ZyrnTest::ProgramWords("cfg_unreachable_chain"));
    ExpectBlocks(graph.Build(), {
                                    {0x0, 0, 0, Cond::True, Branch, 0x10, None, 0},
                                    {0xC, 3, 3, Cond::True, Branch, 0x10, None, 1},
                                    {0x10, 4, 4, Cond::True, Exit, None, None, 2},
                                });
    EXPECT_NE(capture.Text().find("Removing unreachable block begin=0x4"), std::string::npos);
}

TEST(GcnControlFlowGraph, RefusesControlFlowItCannotFollow) {
    struct Case {
        const char* program;
        const char* line;
    };
    const Case cases[] = {
        {"cfg_setpc_unresolved",
         "Assertion Failed!\nS_SETPC_B64 without a resolvable offset at PC 0xc (Index 3): "
         "Involved instructions not recognized or invalid pattern"},
        {"cfg_branch_past_end", "Assertion Failed!\nbranch target 0x2c lies beyond the end"},
        {"cfg_branch_to_end", "Assertion Failed!\n\n"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.program);
        ZyrnTest::StderrCapture capture;
        Graph graph(ZyrnTest::ProgramWords(entry.program));
        EXPECT_THROW(graph.Build(), TranslationError);
        EXPECT_NE(capture.Text().find(entry.line), std::string::npos) << capture.Text();
    }
    {
        SCOPED_TRACE("debugger branch");
        ZyrnTest::StderrCapture capture;
        Graph graph({0xBF980000, 0xBF810000});
        EXPECT_THROW(graph.Build(), TranslationError);
        EXPECT_NE(capture.Text().find("Assertion Failed!\nUnimplemented code!"),
                  std::string::npos);
    }
}

TEST(GcnControlFlowGraph, EmptyProgramHasNoBlocks) {
    Graph graph({});
    const CFG& cfg = graph.Build();
    EXPECT_EQ(cfg.block_count, 0u);
    EXPECT_TRUE(cfg.Dot().ends_with("\t}\nStart;\n\tStart [shape=diamond];\n}\n"));
}

} // namespace
} // namespace Shader::Gcn
