// Structuring of small graphs: the goto-free statement tree, the syntax list
// and the edges emitted from it, and the refusal of odd input, which fails
// the shader instead of the process.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/structured_control_flow_tree.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "structured_control_flow_fixture.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

using Shader::Gcn::Statement;
using Shader::Gcn::StatementTree;
using Shader::Gcn::StatementType;
using Shader::IR::AbstractSyntaxNode;
using Shader::IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;
using enum BlockEnd;

// Graph blocks by their position, the number their label and goto variable
// get.
std::map<const Shader::Gcn::Block*, u32> Positions(const StructuredProgram& program) {
    // Numbers follow the graph's list order. The map's size is read before the insertion, so the
    // first block gets 0, the second 1, and so on.
    std::map<const Shader::Gcn::Block*, u32> positions;
    for (const Shader::Gcn::Block& block : program.program->cfg->blocks) {
        positions.emplace(&block, static_cast<u32>(positions.size()));
    }
    return positions;
}

// The tree as text: "C<n>" code, "L<n>" label, "v<n>=<e>" assignment, "ret",
// "break(<e>)", "if(<e>){...}", "loop{...}(<e>)"; in expressions "0"/"1"
// constants, "c<n>" block n's branch value, "!e", "(e|e)", "v<n>".
class TreeText {
public:
    // Keeps a reference to the program, which must outlive this object, and numbers the graph's
    // blocks once. Code statements and branch values are both printed from that one numbering.
    explicit TreeText(const StructuredProgram& program_)
        : program{program_}, positions{Positions(program_)} {}

    // Prints the children of a statement, not the statement itself. It recurses through
    // StatementOf, which calls back here for the bodies of If and Loop; a body without children
    // comes out as an empty pair of braces.
    std::string Of(const Statement& parent) const {
        std::string text;
        for (const Statement& stmt : parent.children) {
            // The separator goes in front of each statement but the first, so neither the whole
            // text nor a nested body starts or ends with a space that the expected strings would
            // have to repeat.
            text += text.empty() ? "" : " ";
            text += StatementOf(stmt);
        }
        return text;
    }

private:
    std::string StatementOf(const Statement& stmt) const {
        switch (stmt.type) {
        case StatementType::Code:
            // A Code statement whose block is not in the graph makes at() throw, which fails the
            // test instead of printing a made-up number.
            return fmt::format("C{}", positions.at(stmt.code));
        case StatementType::Label:
            return fmt::format("L{}", stmt.id);
        case StatementType::AssignGotoVariable:
            return fmt::format("v{}={}", stmt.id, Expr(*stmt.cond));
        case StatementType::Return:
            return "ret";
        case StatementType::Break:
            return fmt::format("break({})", Expr(*stmt.cond));
        case StatementType::If:
            // In the format string a doubled brace prints one brace, so a condition of !c0 over a
            // body of C1 becomes "if(!c0){C1}".
            return fmt::format("if({}){{{}}}", Expr(*stmt.cond), Of(stmt));
        case StatementType::Loop:
            // The condition is printed behind the body because the loop tests it at the end of
            // each pass: the body runs once before the condition is first read.
            return fmt::format("loop{{{}}}({})", Of(stmt), Expr(*stmt.cond));
        // None of the expected trees contains a goto. One that survives in the tree is still
        // printed in full, so the mismatch shows which label it aims at and under which condition.
        case StatementType::Goto:
            return fmt::format("goto(L{},{})", stmt.label->id, Expr(*stmt.cond));
        default:
            // An unexpected statement type becomes a visible "?" with its number, so the
            // comparison fails with the rest of the tree still readable. Expr does the same for
            // expressions.
            return fmt::format("?{}", static_cast<u32>(stmt.type));
        }
    }

    std::string Expr(const Statement& expr) const {
        switch (expr.type) {
        case StatementType::ValueRef:
            // Constants have to be sorted out first: an immediate has no instruction behind it,
            // and the lookup below needs one.
            if (expr.Value().IsImmediate()) {
                return expr.Value().GetU1() ? "1" : "0";
            }
            // branch_values leads from the instruction to the graph block whose branch it decides.
            // An instruction that is no block's branch value throws here.
            return fmt::format("c{}",
                               positions.at(program.branch_values.at(expr.Value().GetInst())));
        case StatementType::Not:
            // No parentheses are needed after the "!", because Or brings its own: the negation of
            // (v3|v5) reads "!(v3|v5)".
            return "!" + Expr(*expr.cond);
        case StatementType::Or:
            return fmt::format("({}|{})", Expr(*expr.cond), Expr(*expr.second));
        case StatementType::GotoVariable:
            return fmt::format("v{}", expr.id);
        default:
            return fmt::format("?{}", static_cast<u32>(expr.type));
        }
    }

    const StructuredProgram& program;
    std::map<const Shader::Gcn::Block*, u32> positions;
};

// One graph and the exact text that TreeText must give for it. A change in the order of statements
// fails the case even where the program would behave the same.
struct TreeCase {
    const char* name;
    std::vector<TestBlock> blocks;
    const char* tree;
};

TEST(StructuredControlFlowTree, ShapesOfSmallGraphs) {
    // Each tree starts by clearing every goto variable, highest number first, and each label is
    // followed by a reset of its own variable. In "forward branch over one block", block 0 goes to
    // block 2 when c0 holds, so block 1 lands in an If on the opposite, !c0, and block 2 follows
    // it unconditionally.
    const TreeCase cases[] = {
        {"branch to the next block",
         {{Branch, 1}, {End}},
         "v1=0 v0=0 L0 v0=0 C0 L1 v1=0 C1 ret"},
        // Block 1 starts a block of its own as its own branch target.
        {"conditional branch whose two successors are one block",
         {{Scc1, 1}, {Scc1, 1}, {End}},
         "v2=0 v1=0 v0=0 L0 v0=0 C0 v1=1 loop{L1 v1=0 C1 v1=c1}(v1) L2 v2=0 C2 ret"},
        {"forward branch over one block",
         {{Scc1, 2}, {FallThrough}, {End}},
         "v2=0 v1=0 v0=0 L0 v0=0 C0 if(!c0){L1 v1=0 C1} L2 v2=0 C2 ret"},
        {"self-loop",
         {{FallThrough}, {Scc1, 1}, {End}},
         "v2=0 v1=0 v0=0 L0 v0=0 C0 v1=1 loop{L1 v1=0 C1 v1=c1}(v1) L2 v2=0 C2 ret"},
        {"branch out of a loop",
         {{FallThrough}, {Scc1, 3}, {Branch, 1}, {End}},
         "v3=0 v2=0 v1=0 v0=0 L0 v0=0 C0 v1=1 "
         "loop{L1 v1=0 C1 v3=c1 break(v3) L2 v2=0 C2 v1=1}(v1) L3 v3=0 C3 ret"},
        {"branch out of two nested loops",
         {{FallThrough}, {FallThrough}, {Scc1, 5}, {Scc1, 2}, {Branch, 1}, {End}},
         "v5=0 v4=0 v3=0 v2=0 v1=0 v0=0 L0 v0=0 C0 v1=1 "
         "loop{L1 v1=0 C1 v2=1 loop{L2 v2=0 C2 v5=c2 break(v5) L3 v3=0 C3 v2=c3}(v2) "
         "v5=v5 break(v5) L4 v4=0 C4 v1=1}(v1) L5 v5=0 C5 ret"},
        {"branch into the middle of a loop",
         {{Scc1, 2}, {FallThrough}, {Scc1, 1}, {End}},
         "v3=0 v2=0 v1=0 v0=0 L0 v0=0 C0 v2=c0 if(!v2){v1=1} "
         "loop{if(!v2){L1 v1=0 C1} L2 v2=0 C2 v1=c2}(v1) L3 v3=0 C3 ret"},
        // Block 1's branch value cannot be read where block 1 may not have
        // run, so the widened If reads it from goto variable 5, set in block 1.
        {"branch into the middle of an if",
         {{Scc1, 3}, {Scc1, 4}, {FallThrough}, {FallThrough}, {End}},
         "v5=0 v4=0 v3=0 v2=0 v1=0 v0=0 L0 v0=0 C0 v3=c0 if(!v3){L1 v1=0 C1 v5=!c1} "
         "if((v3|v5)){if(!v3){L2 v2=0 C2} L3 v3=0 C3} L4 v4=0 C4 ret"},
        {"root that starts with a loop",
         {{Scc1, 0}, {End}},
         "v2=0 v1=0 v0=0 L0 v0=0 C0 v1=1 loop{L1 v1=0 C1 v1=c1}(v1) L2 v2=0 C2 ret"},
    };
    for (const TreeCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case needs a new program, since building the tree changes the blocks it is built
        // from; the next test shows this for the branch condition.
        StructuredProgram program{AssembleBlocks(test.blocks)};
        // A loop back to the first block adds the graph's entry block.
        const bool loops_to_the_start = test.name == std::string_view{"root that starts with a loop"};
        // The bool adds 1 for the one case with an entry block: two test blocks, three graph
        // blocks. A different count would shift the label and variable numbers in the whole text,
        // so the case stops here.
        ASSERT_EQ(program.program->cfg->block_count, test.blocks.size() + loops_to_the_start);
        // The tree is built straight from the graph, without Structure(), so this test covers the
        // removal of gotos apart from the emission of the syntax list.
        StatementTree tree{*program.program->cfg};
        EXPECT_EQ(TreeText{program}.Of(tree.Root()), test.tree);
    }
}

TEST(StructuredControlFlowTree, DissolvesTheBranchConditionInstruction) {
    StructuredProgram program{AssembleBlocks(std::vector<TestBlock>{{Scc1, 2}, {FallThrough}, {End}})};
    // Both instructions are looked up before the tree exists. Afterwards the reference is Void and
    // no longer leads to its argument, so the pointers have to be taken now.
    Shader::IR::Inst* const cond_ref = program.program->blocks[0]->Cond().GetInst();
    ASSERT_EQ(cond_ref->GetOpcode(), Opcode::ConditionRef);
    Shader::IR::Inst* const scc = cond_ref->Arg(0).GetInst();
    const StatementTree tree{*program.program->cfg};
    EXPECT_EQ(cond_ref->GetOpcode(), Opcode::Void);
    // The dissolved reference was the only user of the SCC value. A count above zero would mean
    // that it still holds on to its argument.
    EXPECT_EQ(scc->UseCount(), 0u);
    // The instruction is voided in place, not unlinked: the same object is still the last one in
    // the block.
    EXPECT_EQ(&program.program->blocks[0]->Instructions().back(), cond_ref);
}

// Blocks named for the syntax-list texts: "b<n>" graph block n, "n<i>" the
// i-th other block in list order.
class BlockNames {
public:
    // Needs a program that has been structured, because the names come from walking its syntax
    // list.
    explicit BlockNames(const StructuredProgram& program) {
        const auto positions = Positions(program);
        for (const AbstractSyntaxNode& node : program.syntax_list) {
            // Only Block nodes carry a block in their data; for the other kinds that field must
            // not be read.
            if (node.type != NodeType::Block) {
                continue;
            }
            // A block found in the translation map came from guest code and takes its graph
            // position. Other blocks were made by structuring, and the counter moves only for
            // those, so the n-numbers have no gaps.
            const auto translated = program.translated.find(node.data.block);
            names.emplace(node.data.block,
                          translated != program.translated.end()
                              ? fmt::format("b{}", positions.at(translated->second))
                              : fmt::format("n{}", others++));
        }
    }
    const std::string& operator()(const Shader::IR::Block* block) const {
        // Throws for a block that is not in the list, so an edge leading out of the syntax list
        // fails the test.
        return names.at(block);
    }

private:
    std::map<const Shader::IR::Block*, std::string> names;
    u32 others = 0;
};

// The list as node kinds, Block nodes by their block's name.
std::string ListText(const StructuredProgram& program, const BlockNames& name) {
    // Indexed by the numeric value of the node type, so the order has to follow the enum. Block
    // nodes are printed by name and never read the table.
    static constexpr std::array<const char*, 8> Kinds = {
        "", "If", "EndIf", "Loop", "Repeat", "Break", "Return", "Unreachable"};
    std::string text;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        text += text.empty() ? "" : " ";
        text += node.type == NodeType::Block ? name(node.data.block)
                                             : Kinds[static_cast<u32>(node.type)];
    }
    return text;
}

// Each block's successors in order, "from->to,to", blocks in list order.
std::string EdgeText(const StructuredProgram& program, const BlockNames& name) {
    std::string text;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        // A block without successors, such as the one ahead of Return, gets no entry of its own
        // and shows up only as a target.
        if (node.type != NodeType::Block || node.data.block->ImmSuccessors().empty()) {
            continue;
        }
        text += text.empty() ? "" : " ";
        text += name(node.data.block) + "->";
        // The order of successors is part of what is checked. An If lists its body before the
        // block after it, a Break lists the loop's exit before the skip block, and a Repeat lists
        // the loop header before the exit.
        for (const Shader::IR::Block* successor : node.data.block->ImmSuccessors()) {
            text += name(successor) + (successor == node.data.block->ImmSuccessors().back() ? "" : ",");
        }
    }
    return text;
}

// Gives the opcodes in block order, so a test can check positions as well as presence.
std::vector<Opcode> Opcodes(const Shader::IR::Block& block) {
    std::vector<Opcode> opcodes;
    for (const Shader::IR::Inst& inst : block) {
        opcodes.push_back(inst.GetOpcode());
    }
    return opcodes;
}

// A graph with the expected output of ListText and EdgeText. Both texts use the same BlockNames,
// so "n0" means the same block in each.
struct ListCase {
    const char* name;
    std::vector<TestBlock> blocks;
    const char* list;
    const char* edges;
};

TEST(StructuredControlFlowList, ShapesOfSmallGraphs) {
    // In the loop without an exit, n0 is the header, n1 holds the loop's own exit test and n2 the
    // repeat test. Although the guest code never leaves the loop, n1 and n2 both have an edge to
    // n3, so the block ahead of Unreachable still has predecessors.
    const ListCase cases[] = {
        {"one block that ends the program", {{End}}, "b0 n0 Return", "b0->n0"},
        {"loop without an exit: the root ends in Unreachable",
         {{FallThrough}, {Branch, 1}},
         "b0 n0 Loop n1 Break b1 n2 Repeat n3 Unreachable",
         "b0->n0 n0->n1 n1->n3,b1 b1->n2 n2->n0,n3"},
        {"root that starts with a loop",
         {{Scc1, 0}, {End}},
         "b0 n0 Loop n1 Break b1 n2 Repeat b2 n3 Return",
         "b0->n0 n0->n1 n1->b2,b1 b1->n2 n2->n0,b2 b2->n3"},
        {"forward branch over one block",
         {{Scc1, 2}, {FallThrough}, {End}},
         "b0 If b1 EndIf b2 n0 Return",
         "b0->b1,b2 b1->b2 b2->n0"},
        {"break in the middle of a loop",
         {{FallThrough}, {Scc1, 3}, {Branch, 1}, {End}},
         "b0 n0 Loop n1 Break b1 Break b2 n2 Repeat b3 n3 Return",
         "b0->n0 n0->n1 n1->b3,b1 b1->b3,b2 b2->n2 n2->n0,b3 b3->n3"},
        // The outer loop's Break gets a block of its own after the inner
        // loop; its test never lands in block 4, which it skips to.
        {"branch out of two nested loops",
         {{FallThrough}, {FallThrough}, {Scc1, 5}, {Scc1, 2}, {Branch, 1}, {End}},
         "b0 n0 Loop n1 Break b1 n2 Loop n3 Break "
         "b2 Break b3 n4 Repeat n5 Break b4 n6 Repeat b5 n7 Return",
         "b0->n0 n0->n1 n1->b5,b1 b1->n2 n2->n3 n3->n5,b2 b2->n5,b3 b3->n4 "
         "n4->n2,n5 n5->b5,b4 b4->n6 n6->n0,b5 b5->n7"},
        // The then-part holds no Code statement: it is a new block.
        {"branch into the middle of a loop",
         {{Scc1, 2}, {FallThrough}, {Scc1, 1}, {End}},
         "b0 If n0 EndIf n1 n2 Loop n3 Break n4 If b1 EndIf b2 n5 Repeat b3 n6 Return",
         "b0->n0,n1 n0->n1 n1->n2 n2->n3 n3->b3,n4 n4->b1,b2 b1->b2 b2->n5 n5->n2,b3 b3->n6"},
        // Blocks 0 and 1 stand in a row; without the fall-through edge block 1
        // would be reached by nothing.
        {"blocks split off by an unreachable block's branch",
         {{Branch, 2}, {Branch, 3}, {FallThrough}, {End}},
         "b0 b1 b2 n0 Return",
         "b0->b1 b1->b2 b2->n0"},
    };
    for (const ListCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Has to stand before the program, whose constructor already builds the graph and prints
        // the warnings.
        StderrCapture quiet; // unreachable blocks are reported
        StructuredProgram program{AssembleBlocks(test.blocks)};
        // Fills the syntax list and adds the edges between blocks; the names and both texts below
        // depend on it.
        program.Structure();
        const BlockNames names{program};
        EXPECT_EQ(ListText(program, names), test.list);
        EXPECT_EQ(EdgeText(program, names), test.edges);
        EXPECT_NO_THROW(program.CheckInvariants(true));
    }
}

TEST(StructuredControlFlowList, OneBlockHoldsItsResetsFirstAndReturnsThroughTheEpilogue) {
    StructuredProgram program{AssembleBlocks(std::vector<TestBlock>{{End}})};
    program.Structure();
    // The list for this graph is b0, n0, Return, so index 0 is the translated block and index 1
    // the one made for the return.
    const Shader::IR::Block& entry = *program.syntax_list[0].data.block;
    const std::vector<Opcode> opcodes = Opcodes(entry);
    ASSERT_GE(opcodes.size(), 3u);
    // The two resets are the clearing of variable 0 at the start of the tree and the reset that
    // follows label 0. Both come before the prologue.
    EXPECT_EQ(opcodes[0], Opcode::SetGotoVariable);
    EXPECT_EQ(opcodes[1], Opcode::SetGotoVariable);
    EXPECT_EQ(opcodes[2], Opcode::Prologue);
    const Shader::IR::Block& exit = *program.syntax_list[1].data.block;
    EXPECT_EQ(Opcodes(exit), std::vector<Opcode>{Opcode::Epilogue});
}

// A loop back to the first instruction: the graph's empty entry block takes
// the resets and the prologue, which run once, ahead of the loop.
TEST(StructuredControlFlowList, LoopToTheFirstInstructionLeavesThePrologueOutside) {
    StructuredProgram program{AssembleBlocks(std::vector<TestBlock>{{Scc1, 0}, {End}})};
    program.Structure();
    const Shader::IR::Block& entry = *program.syntax_list[0].data.block;
    const std::vector<Opcode> opcodes = Opcodes(entry);
    // The prologue sits in the first block and the Loop node comes two places later, with only the
    // loop header between them. In the loop's body it would run again on each pass.
    EXPECT_NE(std::ranges::find(opcodes, Opcode::Prologue), opcodes.end());
    ASSERT_GE(program.syntax_list.size(), 2u);
    EXPECT_EQ(program.syntax_list[1].type, Shader::IR::AbstractSyntaxNode::Type::Block);
    EXPECT_EQ(program.syntax_list[2].type, Shader::IR::AbstractSyntaxNode::Type::Loop);
}

TEST(StructuredControlFlowList, BreakTestsAtTheEndOfItsBlockAndResetsAtTheEndOfTheSkip) {
    StructuredProgram program{AssembleBlocks(std::vector<TestBlock>{{FallThrough}, {Scc1, 3}, {Branch, 1}, {End}})};
    program.Structure();
    // b0 n0 Loop n1 Break b1 Break b2 ...: the loop's own exit test first.
    const AbstractSyntaxNode& break_node = program.syntax_list[6];
    // Checked with ASSERT because the break data read below has a meaning only for a Break node.
    ASSERT_EQ(break_node.type, NodeType::Break);
    const Shader::IR::Block& tested = *program.syntax_list[5].data.block;
    // The Break uses the last instruction of the block in front of it as its condition, so nothing
    // may be added to that block behind the test.
    EXPECT_EQ(&tested.Instructions().back(), break_node.data.break_node.cond.GetInst());
    EXPECT_EQ(tested.Instructions().back().GetOpcode(), Opcode::ConditionRef);
    const Shader::IR::Block& skip = *program.syntax_list[7].data.block;
    ASSERT_EQ(break_node.data.break_node.skip, &skip);
    // The translated s_mov_b32, then the label's reset.
    EXPECT_EQ(Opcodes(skip).front(), Opcode::SetScalarRegister);
    const auto reset = std::next(skip.begin());
    EXPECT_EQ(reset->GetOpcode(), Opcode::SetGotoVariable);
    // Argument 0 is the number of the goto variable: 2, for the label of graph block 2. The tree
    // has this reset ahead of the block's code, but in the emitted block it stands behind it.
    EXPECT_EQ(reset->Arg(0).GetU32(), 2u);
}

// Structuring fails a shader, never the process, on input the graph builder
// does not make today but a broken graph or translation would.
struct FailureCase {
    // The spoil function runs between translation and structuring, on a program that is intact up
    // to then. The error is the full message of the exception, compared exactly.
    const char* name;
    std::vector<TestBlock> blocks;
    std::function<void(StructuredProgram&)> spoil;
    const char* error;
};

TEST(StructuredControlFlowFailures, OddInputFailsTheShader) {
    // A graph block that belongs to no graph, so the tree has no label for it. The first case
    // keeps a pointer to it, so it has to live as long as the cases do.
    Shader::Gcn::Block foreign;
    const auto graph_block = [](StructuredProgram& program, std::size_t position) {
        return std::next(program.program->cfg->blocks.begin(), position);
    };
    const FailureCase cases[] = {
        {"successor without a label",
         {{Branch, 1}, {End}},
         [&](StructuredProgram& program) { graph_block(program, 0)->succ_true = &foreign; },
         "Assertion Failed!\nSuccessor of block 0x0 has no label"},
        {"conditional branch without its condition",
         {{Scc1, 2}, {FallThrough}, {End}},
         [](StructuredProgram& program) { program.program->blocks[0]->SetCond({}); },
         "Assertion Failed!"},
        {"branch condition that is not a U1 value",
         {{Scc1, 2}, {FallThrough}, {End}},
         [](StructuredProgram& program) {
             Shader::IR::Block& block = *program.program->blocks[0];
             // Inserting before end() appends the instruction. The immediate 1u is a U32 where a
             // condition needs a U1, and the mismatch comes to light only when structuring uses
             // the value.
             const auto cond = block.PrependNewInst(block.end(), Opcode::ConditionRef,
                                                    {Shader::IR::Value{1u}});
             block.SetCond(Shader::IR::Value{&*cond});
         },
         "Assertion Failed!\nIncompatible types U32 and U1"},
        {"Code block emitted twice",
         {{Branch, 1}, {End}},
         [&](StructuredProgram& program) {
             // Both graph blocks now share one translated block, so the second Code statement
             // brings up a block that the list already holds.
             graph_block(program, 1)->ir_block = graph_block(program, 0)->ir_block;
         },
         "Assertion Failed!"},
        // Edge lists must be empty before structuring adds its edges.
        {"edge that exists already",
         {{Branch, 1}, {End}},
         [](StructuredProgram& program) {
             // Block 0 is followed by block 1 in the structured list too, so structuring tries to
             // add this same edge a second time and is refused.
             program.program->blocks[0]->AddBranch(program.program->blocks[1]);
         },
         "Unreachable code!\nSuccessor already inserted"},
    };
    for (const FailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        StructuredProgram program{AssembleBlocks(test.blocks)};
        test.spoil(program);
        // Capturing starts after the spoiling, so the log checked below holds only what
        // structuring itself wrote.
        StderrCapture log;
        try {
            program.Structure();
            // Reached only when Structure() returns normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "structured";
        } catch (const Shader::TranslationError& error) {
            EXPECT_EQ(std::string{error.what()}, test.error);
        }
        EXPECT_NE(log.Text().find("<Critical>"), std::string::npos) << log.Text();
    }
}

TEST(StructuredControlFlowFailures, LiftingNeverCapturesABreak) {
    // A hand-made tree: root holds label, loop and outer_break, and loop holds inner_break. The
    // lists are intrusive and link these very objects instead of copies, which is what lets
    // s_iterator_to turn a local variable into an iterator.
    Statement root{StatementType::Function, nullptr};
    Statement label{StatementType::Label, &root};
    Statement loop{StatementType::Loop, &root};
    Statement inner_break{StatementType::Break, &loop};
    Statement outer_break{StatementType::Break, &root};
    loop.children.push_back(inner_break);
    root.children.push_back(label);
    root.children.push_back(loop);
    root.children.push_back(outer_break);
    const auto at = [](Statement& stmt) { return Shader::Gcn::StatementList::s_iterator_to(stmt); };

    // A Break inside a captured loop belongs to that loop.
    EXPECT_NO_THROW(Shader::Gcn::SanitizeNoBreaks(at(label), at(outer_break)));
    StderrCapture log;
    try {
        // With end() as its limit the range also takes in outer_break, a Break at the level being
        // captured. Lifting it into a new loop would make it leave that loop instead of its own,
        // so the call must throw.
        Shader::Gcn::SanitizeNoBreaks(at(label), root.children.end());
        ADD_FAILURE() << "a Break was captured";
    } catch (const Shader::TranslationError& error) {
        EXPECT_EQ(std::string{error.what()},
                  "Unreachable code!\nCapturing statement with break nodes");
    }
    EXPECT_NE(log.Text().find("<Critical>"), std::string::npos);
}

} // namespace
} // namespace ZyrnTest
