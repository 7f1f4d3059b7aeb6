/*
 * Checks that GCN machine code is split into the expected basic blocks and edges, or refused when
 * its jumps can't be followed. A test decodes instruction words, builds the graph over them and
 * compares its blocks, in order, with a table of offsets, instruction ranges, conditions,
 * successors and predecessor counts. Some tests also compare the Dot text or the warnings captured
 * from stderr. The last test feeds thousands of generated programs through the same path and
 * checks structural rules instead of exact tables.
 */
#include <optional>
#include <random>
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
// Lies outside the u32 range of block offsets, so it can't be confused with a successor at offset
// 0.
constexpr s64 None = -1;
constexpr std::size_t BlocksPerChunk = 32;

// One row of an expectation table, filled by position, so the field order must match the brace
// lists below. Offsets are in bytes while indices count instructions, and the two drift apart once
// an instruction takes two words.
struct ExpectedBlock {
    u32 start_pc;
    u32 first_index;
    // Inclusive. An empty block placed ahead of instruction i is written as first i + 1, last i,
    // for example 3 and 2, which stays representable as u32 even at i = 0.
    u32 last_index;
    Cond condition;
    ExitKind exit_kind;
    s64 succ_true;  // start_pc of the successor, None when absent
    s64 succ_false;
    // Edges from blocks that were later removed as unreachable still count, so this can exceed the
    // number of edges visible in the table.
    u32 predecessors;
};

// A decoded program and its graph.
class Graph {
public:
    explicit Graph(const std::vector<u32>& words) {
        DecodeProgram(words, instructions);
    }
    // Builds the graph in place inside the optional. The returned reference is valid until the
    // next Build or the end of this object. If construction throws, the optional stays empty, so
    // cfg may be dereferenced only after a successful call.
    const CFG& Build() {
        cfg.emplace(pool, instructions);
        return *cfg;
    }

    // The pool and the instructions are declared ahead of cfg because the graph is constructed
    // from both; members are destroyed in reverse order, so the graph goes first.
    Common::ObjectPool<Block> pool{BlocksPerChunk};
    std::vector<GcnInst> instructions;
    std::optional<CFG> cfg;
};

// Walks the graph and the table in step. The two size checks must come first and must be fatal,
// since the iterator is advanced once per expected row with no end check. A fatal failure leaves
// this helper but not the calling test.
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
        // For an empty block last_index names an instruction that belongs to the next block, so
        // there is no last instruction to compare.
        if (block->first_index <= block->last_index) {
            EXPECT_EQ(block->last_inst.opcode, cfg.inst_list[block->last_index].opcode);
        }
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
    // The single instruction takes four bytes, so the labels are the start of the program and the
    // offset just past its end. pc_of_index likewise holds one entry more than there are
    // instructions.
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
    // The taken edge of the first block goes to 0x10 and the fall-through to 0x8. The block at 0x8
    // ends by jumping over 0x10, so both arms meet at 0x14, which therefore has two predecessors.
    ExpectBlocks(cfg, {
                          {0x0, 0, 1, Cond::Vccz, Branch, 0x10, 0x8, 0},
                          {0x8, 2, 3, Cond::True, Branch, 0x14, None, 1},
                          {0x10, 4, 4, Cond::True, Branch, 0x14, None, 1},
                          {0x14, 5, 5, Cond::True, Exit, None, None, 2},
                      });
    // The taken edge of a conditional block carries the condition as its label and is printed
    // before the plain fall-through edge.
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
        // The back edge splits the program at 0x4, so that block counts two predecessors: the
        // entry and itself.
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 0, Cond::True, Branch, 0x4, None, 0},
                                        {0x4, 1, 3, Cond::Scc1, Branch, 0x4, 0x10, 2},
                                        {0x10, 4, 4, Cond::True, Exit, None, None, 1},
                                    });
    }
    {
        // The loop's target is the first instruction: the prologue gets an
        // empty entry block of its own ahead of it.
        SCOPED_TRACE("self loop");
        Graph graph(ZyrnTest::ProgramWords("cfg_self_loop"));
        // Both leading blocks start at 0x0. The successor 0x0 of each is the second, non-empty
        // one, which gives it two predecessors and leaves the entry with none.
        ExpectBlocks(graph.Build(), {
                                        {0x0, 1, 0, Cond::True, Branch, 0x0, None, 0},
                                        {0x0, 0, 2, Cond::Scc0, Branch, 0x0, 0xC, 2},
                                        {0xC, 3, 3, Cond::True, Exit, None, None, 1},
                                    });
    }
    {
        SCOPED_TRACE("break out of a nested if");
        Graph graph(ZyrnTest::ProgramWords("cfg_nested_break"));
        // The break leaves 0x4 directly for 0x1C, while the back edge to 0x4 comes from the later
        // block 0x10. The exit at 0x1C is reached by the break and by 0x18.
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
    // Both outcomes of such a branch reach the same instruction, so it adds no label: just the
    // start and the end offset 16 remain, and all four instructions stay in one block.
    EXPECT_EQ(std::vector<u32>(cfg.labels.begin(), cfg.labels.end()), (std::vector<u32>{0, 16}));
    ExpectBlocks(cfg, {{0x0, 0, 3, Cond::True, Exit, None, None, 0}});
}

TEST(GcnControlFlowGraph, ExecWritingCompareScopes) {
    {
        SCOPED_TRACE("vector work is split off");
        Graph graph(ZyrnTest::ProgramWords("cfg_cmpx_scope"));
        // The compare ends its block with Execnz: with a lane left the vector work at 0x4 runs,
        // otherwise control skips to 0x8. The work falls through to 0x8 too, hence its two
        // predecessors.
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
        // The first guard skips from 0x0 to 0xC, which is itself the instruction opening the
        // second half. It ends in a guard of its own, skipping 0x10 to reach 0x14.
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 1, Cond::Execnz, Branch, 0x8, 0xC, 0},
                                        {0x8, 2, 2, Cond::True, Branch, 0xC, None, 1},
                                        {0xC, 3, 3, Cond::Execnz, Branch, 0x10, 0x14, 2},
                                        {0x10, 4, 4, Cond::True, Branch, 0x14, None, 1},
                                        {0x14, 5, 6, Cond::True, Exit, None, None, 2},
                                    });
    }
    {
        // Each level's work runs only in its own lanes.
        SCOPED_TRACE("an inner opener splits the outer scope's work off first");
        Graph graph(ZyrnTest::ProgramWords("cfg_nested_scopes"));
        // The outer work at 0x4 rejoins at 0x8, where the inner opener sits. That opener is thus
        // reached whether or not the outer scope had active lanes, and its own guard then covers
        // 0xC alone.
        ExpectBlocks(graph.Build(), {
                                        {0x0, 0, 0, Cond::Execnz, Branch, 0x4, 0x8, 0},
                                        {0x4, 1, 1, Cond::True, Branch, 0x8, None, 1},
                                        {0x8, 2, 2, Cond::Execnz, Branch, 0xC, 0x10, 2},
                                        {0xC, 3, 3, Cond::True, Branch, 0x10, None, 1},
                                        {0x10, 4, 7, Cond::True, Exit, None, None, 2},
                                    });
    }
}

// A block that ends in an EXEC-writing compare only falls through: it gets one
// successor and the unconditional condition, so later stages never meet a
// conditional block without its second successor. The block it falls into is
// also reached past the compare, so its vector work is guarded from its start
// by a block of no instructions.
TEST(GcnControlFlowGraph, BlockEndingInExecWritingCompareFallsThrough) {
    Graph graph(ZyrnTest::ProgramWords("cfg_cmpx_ends_block"));
    const CFG& cfg = graph.Build();
    // The Scc0 jump from 0x0 reaches 0x8 without passing the compare at 0x4. Both paths enter the
    // empty guard, which goes on to the work at 0x8 or skips to 0xC. The guard has two
    // predecessors and the work has one, the guard.
    ExpectBlocks(cfg, {
                          {0x0, 0, 0, Cond::Scc0, Branch, 0x8, 0x4, 0},
                          {0x4, 1, 1, Cond::True, Branch, 0x8, None, 1},
                          {0x8, 3, 2, Cond::Execnz, Branch, 0x8, 0xC, 2},
                          {0x8, 2, 2, Cond::True, Branch, 0xC, None, 1},
                          {0xC, 3, 3, Cond::True, Exit, None, None, 2},
                      });
    // The newline directly after the target proves that the edge has no condition label.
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
        // The third argument gives the byte offset of each instruction; the literal makes the
        // second one eight bytes long, hence the step from 4 to 12. s_getpc_b64 at 0 yields the
        // address of the next instruction, 4, and adding 0x20 gives 0x24, the final s_endpgm.
        const std::optional<u32> target = ResolveSetPcTarget(graph.instructions, 3,
                                                             std::vector<u32>{0, 4, 12, 16});
        EXPECT_EQ(target, 0x24u);
        // Index 2 is the s_addc_u32, not a jump, so no target comes back.
        EXPECT_EQ(ResolveSetPcTarget(graph.instructions, 2, std::vector<u32>{0, 4, 12}),
                  std::nullopt);
    }
    // Must exist before Build, because the warnings checked below are written while the graph is
    // constructed.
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

// Code reached only from unreachable code never runs either: it goes too,
// and the count of the block it fell into is kept.
TEST(GcnControlFlowGraph, BlocksReachedOnlyFromRemovedBlocksGoToo) {
    ZyrnTest::StderrCapture capture;
    Graph graph(ZyrnTest::ProgramWords("cfg_unreachable_chain"));
    // The entry jumps to 0x10, leaving 0x4 and 0xC without a live way in. The last block still
    // counts two predecessors although one edge remains.
    ExpectBlocks(graph.Build(), {
                                    {0x0, 0, 0, Cond::True, Branch, 0x10, None, 0},
                                    {0x10, 4, 4, Cond::True, Exit, None, None, 2},
                                });
    EXPECT_NE(capture.Text().find("Removing unreachable block begin=0x4"), std::string::npos);
    EXPECT_NE(capture.Text().find("Removing unreachable block begin=0xc"), std::string::npos);
}

TEST(GcnControlFlowGraph, RefusesControlFlowItCannotFollow) {
    struct Case {
        const char* program;
        const char* line;
    };
    // Each refusal must both throw and log. The expected text is matched as a substring; the last
    // entry expects an assertion whose message is empty, seen as two newlines in a row.
    const Case cases[] = {
        {"cfg_setpc_unresolved",
         "Assertion Failed!\nS_SETPC_B64 without a resolvable offset at PC 0xc (Index 3): "
         "Involved instructions not recognized or invalid pattern"},
        {"cfg_branch_past_end", "Assertion Failed!\nbranch target 0x2c lies beyond the end"},
        {"cfg_branch_to_end", "Assertion Failed!\n\n"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.program);
        // A fresh capture for each case keeps the output of an earlier refusal from satisfying a
        // later check.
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
    // With no entry block, Start is printed as a lone node instead of with an edge to the first
    // block.
    EXPECT_TRUE(cfg.Dot().ends_with("\t}\nStart;\n\tStart [shape=diamond];\n}\n"));
}

// Random programs of branches, EXEC writes, scalar and vector work: the graph
// is either refused or well formed, and every block that branches on a
// condition has both successors.
TEST(GcnControlFlowGraph, RandomProgramsGiveWellFormedGraphsOrFail) {
    // Each piece is one whole instruction of one or two words. The two-word ones matter because a
    // random branch can then aim at the middle of an instruction.
    const std::vector<std::vector<u32>> pieces = {
        {0xBF800000},             // s_nop 0
        {0x7E0402F2},             // v_mov_b32 v2, 1.0
        {0x10040300},             // v_mul_f32 v2, v0, v1
        {0x7C280300},             // v_cmpx_gt_f32 vcc, v0, v1
        {0xBE82246A},             // s_and_saveexec_b64 s[2:3], vcc
        {0x8AFE7E02},             // s_andn2_b64 exec, s[2:3], exec
        {0xBEFE0402},             // s_mov_b64 exec, s[2:3]
        {0xBE800381},             // s_mov_b32 s0, 1
        {0x7E0E0503},             // v_readfirstlane_b32 s7, v3
        {0xD2820001, 0x04120702}, // v_mad_f32 v1, v2, v3, v4
        {0xBEEB03FF, 0x00001234}, // s_mov_b32 vcc_hi, 0x1234
        {0xBF810000},             // s_endpgm
    };
    constexpr u32 BranchNumbers[] = {2, 4, 5, 6, 7, 8, 9};
    // The fixed seed, with plain remainders in place of library distributions, yields the same
    // programs on every run, so a failing round can be reproduced.
    std::mt19937 random(17122026);
    ZyrnTest::StderrCapture capture;
    u32 built = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<u32> words;
        const u32 length = 1 + random() % 40;
        for (u32 i = 0; i < length; ++i) {
            // Of 16 equally likely picks, 0 to 11 copy a piece, 12 emits a computed jump and 13 to
            // 15 emit a branch.
            const u32 pick = random() % (pieces.size() + 4);
            if (pick < pieces.size()) {
                words.insert(words.end(), pieces[pick].begin(), pieces[pick].end());
            } else if (pick == pieces.size()) {
                // s_getpc_b64 s[4:5]; s_add_u32 s4, s4, K; s_addc_u32 s5, s5, 0; s_setpc_b64 s[4:5]
                const u32 literal = (random() % 64) * 4;
                words.insert(words.end(), {0xBE841F00, 0x8004FF04, literal, 0x82058005, 0xBE802004});
            } else {
                const u32 number = BranchNumbers[random() % std::size(BranchNumbers)];
                // Offsets run from -8 to 8 and count words from the next instruction, so 0 targets
                // the next instruction and -1 the branch itself. Nothing keeps the target inside
                // the program, which is how refusals arise.
                const s32 offset = static_cast<s32>(random() % 17) - 8;
                // The mask keeps a negative offset from spilling into the opcode bits: number 4
                // with offset -1 gives 0xBF84FFFF.
                words.push_back(0xBF800000 | number << 16 | (static_cast<u32>(offset) & 0xFFFF));
            }
        }
        // Decoding sits outside the try, so an exception there fails the test instead of counting
        // as a refusal.
        Graph graph(words);
        try {
            graph.Build();
        } catch (const TranslationError&) {
            continue;
        }
        ++built;
        const CFG& cfg = *graph.cfg;
        ASSERT_EQ(cfg.block_count, cfg.blocks.size());
        // Compares addresses, so a successor that was removed from the graph fails, and so does a
        // null one.
        const auto in_graph = [&cfg](const Block* block) {
            for (const Block& candidate : cfg.blocks) {
                if (&candidate == block) {
                    return true;
                }
            }
            return false;
        };
        // A block of no instructions shares its offset with the next one.
        s64 previous = -1;
        for (const Block& block : cfg.blocks) {
            const bool empty = block.last_index < block.first_index;
            ASSERT_GT(s64{block.start_pc}, previous);
            // Offsets must rise strictly, except after an empty block. An empty block at 0 sets
            // previous to -1, which lets the next block start at 0 as well; that one sets it to 0,
            // so the following block must start later.
            previous = empty ? s64{block.start_pc} - 1 : s64{block.start_pc};
            ASSERT_TRUE(empty || block.last_index < graph.instructions.size());
            if (block.exit_kind == ExitKind::Exit) {
                continue;
            }
            ASSERT_TRUE(in_graph(block.succ_true)) << cfg.Dot();
            if (block.condition != Cond::True) {
                ASSERT_TRUE(in_graph(block.succ_false)) << cfg.Dot();
            }
        }
        ASSERT_FALSE(cfg.Dot().empty());
    }
    // Requires more than a tenth of the 3000 rounds to build; otherwise the test could pass by
    // refusing nearly everything and checking no graph.
    EXPECT_GT(built, 300u);
}

} // namespace
} // namespace Shader::Gcn
