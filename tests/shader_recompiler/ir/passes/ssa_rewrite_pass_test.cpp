// SSA construction and repair. Random register programs over random graphs
// run in the IR evaluator before and after the rewrite and must leave the
// same registers; the cases of construction and repair are checked by shape.
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

constexpr u32 DataRegs = 6;
constexpr IR::ScalarReg LoopBudget{100};
constexpr u32 LoopBudgetValue = 3;

IR::ScalarReg S(u32 index) {
    return static_cast<IR::ScalarReg>(index);
}
IR::VectorReg V(u32 index) {
    return static_cast<IR::VectorReg>(index);
}

constexpr auto Jump = HandGraph::JumpWithEdge;
constexpr auto Branch = HandGraph::BranchWithEdges;

// Sets every register the random programs use, at the start of `entry`.
void SetInitialRegisters(IR::Block* entry, std::mt19937& random) {
    IR::IREmitter ir{*entry};
    for (u32 r = 0; r < DataRegs; ++r) {
        ir.SetScalarReg(S(r), ir.Imm32(static_cast<u32>(random())));
        ir.SetVectorReg(V(r), ir.IAdd(ir.LaneId(), ir.Imm32(static_cast<u32>(random() % 1000))));
    }
    ir.SetScalarReg(LoopBudget, ir.Imm32(LoopBudgetValue));
    ir.SetScc(ir.Imm1(false));
    ir.SetVccLo(ir.Imm32(7u));
    ir.SetM0(ir.Imm32(9u));
}

// Appends up to four random register operations to `block`.
void AppendRandomWork(IR::Block* block, std::mt19937& random) {
    const auto pick = [&random](u32 count) { return static_cast<u32>(random() % count); };
    IR::IREmitter ir{*block};
    const u32 ops = pick(5);
    for (u32 op = 0; op < ops; ++op) {
        const IR::U32 a = ir.GetScalarReg(S(pick(DataRegs)));
        const IR::U32 b = ir.GetScalarReg(S(pick(DataRegs)));
        switch (pick(6)) {
        case 0:
            ir.SetScalarReg(S(pick(DataRegs)), ir.IAdd(a, b));
            break;
        case 1:
            ir.SetScalarReg(S(pick(DataRegs)), ir.BitwiseXor(a, ir.Imm32(pick(64))));
            break;
        case 2:
            ir.SetScc(ir.ILessThan(a, b, false));
            break;
        case 3:
            ir.SetVectorReg(V(pick(DataRegs)), ir.IAdd(ir.GetVectorReg(V(pick(DataRegs))), a));
            break;
        case 4:
            ir.SetVectorReg(V(pick(DataRegs)),
                            IR::U32{ir.Select(ir.GetScc(), ir.GetVectorReg(V(pick(DataRegs))), b)});
            break;
        default:
            ir.SetVccLo(ir.BitwiseXor(ir.GetVccLo(), a));
            ir.SetM0(ir.IAdd(ir.GetM0(), ir.Imm32(1u)));
            break;
        }
    }
}

// A program of register arithmetic over `block_count` blocks: forward jumps
// and branches on SCC, and back edges that a shared budget register bounds.
void BuildRandomProgram(HandGraph& g, std::mt19937& random, u32 block_count) {
    for (u32 i = 0; i < block_count; ++i) {
        g.Add();
    }
    const auto pick = [&random](u32 count) { return static_cast<u32>(random() % count); };
    SetInitialRegisters(g.order[0], random);
    for (u32 i = 0; i < block_count; ++i) {
        IR::Block* const block = g.order[i];
        AppendRandomWork(block, random);
        if (i + 1 == block_count) {
            break;
        }
        IR::IREmitter ir{*block};
        IR::Block* const next = g.order[i + 1 + pick(block_count - i - 1)];
        const u32 shape = pick(4);
        if (shape == 0) {
            Jump(block, next);
        } else if (shape == 3 && i > 0) {
            const IR::U32 budget = ir.ISub(ir.GetScalarReg(LoopBudget), ir.Imm32(1u));
            ir.SetScalarReg(LoopBudget, budget);
            IR::Block* const header = g.order[1 + pick(i)];
            Branch(block, ir.IGreaterThan(budget, ir.Imm32(0u), true), header, next);
        } else {
            IR::Block* const other = g.order[i + 1];
            if (other == next) {
                Jump(block, next);
            } else {
                Branch(block, ir.GetScc(), next, other);
            }
        }
    }
}

// A ladder of `rungs`: rail block a(i) branches to a(i+1) and b(i), b(i)
// jumps to b(i+1). Every b is a join whose immediate dominator is the entry,
// so the paths into the joins hold about rungs squared blocks together.
void BuildLadderProgram(HandGraph& g, std::mt19937& random, u32 rungs) {
    std::vector<IR::Block*> a(rungs + 1);
    std::vector<IR::Block*> b(rungs + 1);
    for (u32 i = 0; i <= rungs; ++i) {
        a[i] = g.Add();
        b[i] = g.Add();
    }
    IR::Block* const exit = g.Add();
    SetInitialRegisters(a[0], random);
    for (u32 i = 0; i <= rungs; ++i) {
        AppendRandomWork(a[i], random);
        AppendRandomWork(b[i], random);
        IR::IREmitter ir{*a[i]};
        Branch(a[i], ir.GetScc(), i < rungs ? a[i + 1] : exit, b[i]);
        Jump(b[i], i < rungs ? b[i + 1] : exit);
    }
    AppendRandomWork(exit, random);
}

void ExpectSameRegisters(const WaveEvaluator& before, const WaveEvaluator& after) {
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const LaneState& a = before.Lanes()[lane];
        const LaneState& b = after.Lanes()[lane];
        ASSERT_EQ(a.sgpr, b.sgpr) << "lane " << lane;
        ASSERT_EQ(a.vgpr, b.vgpr) << "lane " << lane;
        ASSERT_EQ(a.scc, b.scc);
        ASSERT_EQ(a.vcc_lo, b.vcc_lo);
        ASSERT_EQ(a.m0, b.m0);
    }
}

bool IsRegisterRead(Opcode op) {
    switch (op) {
    case Opcode::GetScalarRegister:
    case Opcode::GetVectorRegister:
    case Opcode::GetScc:
    case Opcode::GetExec:
    case Opcode::GetVccLo:
    case Opcode::GetVccHi:
    case Opcode::GetM0:
    case Opcode::GetGotoVariable:
    case Opcode::GetVirtualRegister:
        return true;
    default:
        return false;
    }
}

// Rewrites the programs `build` makes for each round and checks that each
// leaves no register read and the registers it left before.
void ExpectRandomProgramsKeepTheirResults(
    u32 rounds, const std::function<void(HandGraph&, std::mt19937&, u32 round)>& build) {
    std::mt19937 random{2026};
    bool made_phis = false; // the programs do exercise joins and loops
    for (u32 round = 0; round < rounds; ++round) {
        HandGraph g;
        build(g, random, round);
        WaveEvaluator before{WaveInput{}};
        before.Run(g.order[0]);

        IR::Program program;
        program.post_order_blocks = IR::PostOrder(g.order[0]);
        Shader::Optimization::SsaRewritePass(program);
        for (const IR::Block* block : program.post_order_blocks) {
            for (const IR::Inst& inst : *block) {
                ASSERT_FALSE(IsRegisterRead(inst.GetOpcode())) << "round " << round;
                made_phis = made_phis || inst.GetOpcode() == Opcode::Phi;
            }
        }
        WaveEvaluator after{WaveInput{}};
        after.Run(g.order[0]);
        ExpectSameRegisters(before, after);
        if (::testing::Test::HasFatalFailure()) {
            FAIL() << "round " << round;
        }
    }
    EXPECT_TRUE(made_phis);
}

TEST(SsaRewritePass, RandomProgramsKeepTheirResults) {
    ExpectRandomProgramsKeepTheirResults(200, [](HandGraph& g, std::mt19937& random, u32 round) {
        BuildRandomProgram(g, random, 2 + round % 11);
    });
}

// The search for what the paths into the joins write runs out of visits
// part way up the ladder; the joins it leaves make phis as before.
TEST(SsaRewritePass, LaddersPastTheJoinSearchKeepTheirResults) {
    ExpectRandomProgramsKeepTheirResults(20, [](HandGraph& g, std::mt19937& random, u32 round) {
        BuildLadderProgram(g, random, 30 + round);
    });
}

class SsaCases : public ::testing::Test {
protected:
    IR::Program Rewrite(IR::Block* entry) {
        IR::Program program;
        program.post_order_blocks = IR::PostOrder(entry);
        Shader::Optimization::SsaRewritePass(program);
        return program;
    }
    HandGraph g;
};

TEST_F(SsaCases, UnwrittenReadsAreUndefinedAtTheEntryStart) {
    IR::Block* entry = g.Add();
    IR::IREmitter ir{*entry};
    ir.SetVccHi(ir.GetScalarReg(S(3)));
    ir.Discard(ir.GetScc());
    ir.Discard(ir.GetExec());
    Rewrite(entry);
    auto it = entry->begin();
    // Each read put its undefined value at the block's start, newest first.
    EXPECT_EQ(it++->GetOpcode(), Opcode::UndefU1);
    EXPECT_EQ(it++->GetOpcode(), Opcode::UndefU1);
    EXPECT_EQ(it->GetOpcode(), Opcode::UndefU32);
}

TEST_F(SsaCases, JoinOfOneValueLeavesNoPhi) {
    IR::Block* entry = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* join = g.Add();
    IR::IREmitter ir{*entry};
    const IR::U32 value = ir.IAdd(ir.LaneId(), ir.Imm32(1u));
    ir.SetVectorReg(V(2), value);
    Branch(entry, ir.GetScc(), left, right);
    Jump(left, join);
    Jump(right, join);
    IR::IREmitter at_join{*join};
    at_join.SetScalarReg(S(0), at_join.GetVectorReg(V(2)));
    Rewrite(entry);
    EXPECT_NE(join->begin()->GetOpcode(), Opcode::Phi);
    const IR::Inst& set = *std::prev(join->end());
    EXPECT_EQ(set.Arg(1), value);
}

TEST_F(SsaCases, LoopThatKeepsARegisterHasNoPhi) {
    IR::Block* entry = g.Add();
    IR::Block* header = g.Add();
    IR::Block* exit = g.Add();
    IR::IREmitter ir{*entry};
    const IR::U32 value = ir.IAdd(ir.LaneId(), ir.Imm32(5u));
    ir.SetScalarReg(S(1), value);
    Jump(entry, header);
    IR::IREmitter body{*header};
    body.SetVectorReg(V(0), body.GetScalarReg(S(1)));
    Branch(header, body.GetScc(), header, exit);
    Rewrite(entry);
    for (const IR::Inst& inst : *header) {
        EXPECT_FALSE(inst.GetOpcode() == Opcode::Phi && inst.GetRegTag().kind ==
                                                            IR::RegTagKind::ScalarReg);
    }
    const auto set = std::ranges::find_if(*header, [](const IR::Inst& inst) {
        return inst.GetOpcode() == Opcode::SetVectorRegister;
    });
    ASSERT_NE(set, header->end());
    EXPECT_EQ(set->Arg(1), value);
}

TEST_F(SsaCases, PhiOfOnlyItselfBecomesUndefinedAfterThePhis) {
    // `cycle` is reached only from the two blocks it leads to, and joins the
    // entry at `join`: its phi merges nothing but itself.
    IR::Block* entry = g.Add();
    IR::Block* cycle = g.Add();
    IR::Block* first = g.Add();
    IR::Block* second = g.Add();
    IR::Block* join = g.Add();
    Jump(entry, join);
    cycle->AddBranch(join);
    cycle->AddBranch(first);
    cycle->AddBranch(second);
    first->AddBranch(cycle);
    second->AddBranch(cycle);
    IR::IREmitter at_join{*join};
    at_join.SetVectorReg(V(0), at_join.GetM0());
    Rewrite(entry);
    ASSERT_EQ(join->begin()->GetOpcode(), Opcode::Phi);
    const IR::Value from_cycle = join->begin()->Arg(1);
    ASSERT_EQ(join->begin()->PhiBlock(1), cycle);
    EXPECT_EQ(from_cycle.GetInst()->GetOpcode(), Opcode::UndefU32);
    EXPECT_EQ(&*cycle->begin(), from_cycle.GetInst());
}

// An entry whose only predecessor is the code that branches back to its
// start, or code that nothing reaches: a read there finds no write on the
// way, and its undefined value is made where the walk ends.
TEST(SsaRewritePass, ReadAtAnEntryWithOnePredecessorIsUndefined) {
    for (const bool from_unreachable : {false, true}) {
        HandGraph g;
        IR::Block* entry = g.Add();
        IR::Block* body = g.Add();
        IR::Block* unreachable = g.Add();
        IR::IREmitter ir{*entry};
        ir.SetVectorReg(V(0), ir.GetScalarReg(S(4)));
        Jump(entry, body);
        IR::IREmitter in_body{*body};
        in_body.SetScalarReg(S(4), in_body.IAdd(in_body.LaneId(), in_body.Imm32(1u)));
        Jump(from_unreachable ? unreachable : body, entry);
        IR::Program program;
        program.post_order_blocks = IR::PostOrder(entry);
        Shader::Optimization::SsaRewritePass(program);
        const IR::Inst& set = *std::ranges::find_if(*entry, [](const IR::Inst& inst) {
            return inst.GetOpcode() == Opcode::SetVectorRegister;
        });
        const IR::Inst* const read = set.Arg(1).GetInst();
        EXPECT_EQ(read->GetOpcode(), Opcode::UndefU32) << from_unreachable;
        EXPECT_EQ(read->GetParent(), from_unreachable ? unreachable : body) << from_unreachable;
    }
}

TEST_F(SsaCases, ReadsBetweenTwoWritesSeeTheFirst) {
    IR::Block* entry = g.Add();
    IR::Block* next = g.Add();
    IR::IREmitter ir{*entry};
    const IR::U32 first = ir.IAdd(ir.LaneId(), ir.Imm32(1u));
    ir.SetScalarReg(S(7), first);
    ir.SetVectorReg(V(0), ir.GetScalarReg(S(7)));
    const IR::U32 second = ir.IAdd(ir.LaneId(), ir.Imm32(2u));
    ir.SetScalarReg(S(7), second);
    ir.SetVectorReg(V(1), ir.GetScalarReg(S(7)));
    Jump(entry, next);
    IR::IREmitter at_next{*next};
    at_next.SetVectorReg(V(2), at_next.GetScalarReg(S(7)));
    Rewrite(entry);
    std::vector<IR::Value> stored;
    for (IR::Block* block : {entry, next}) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::SetVectorRegister) {
                stored.push_back(inst.Arg(1));
            }
        }
    }
    EXPECT_EQ(stored, (std::vector<IR::Value>{first, second, second}));
}

TEST_F(SsaCases, OnlyTheLastWriteOfARegisterInABlockStays) {
    // The write a later one in its block hides is seen by no read once the
    // block is rewritten; the last write of each block stays for the
    // rewrite after restructuring, and flags and vector registers keep
    // slots of their own.
    IR::Block* entry = g.Add();
    IR::Block* next = g.Add();
    IR::IREmitter ir{*entry};
    const IR::U32 first = ir.IAdd(ir.LaneId(), ir.Imm32(1u));
    ir.SetScalarReg(S(7), first);
    ir.SetScc(ir.ILessThan(ir.GetScalarReg(S(7)), ir.Imm32(4u), false));
    const IR::U32 second = ir.IAdd(ir.LaneId(), ir.Imm32(2u));
    ir.SetScalarReg(S(7), second);
    ir.SetVectorReg(V(7), second);
    ir.SetScc(ir.Imm1(true));
    Jump(entry, next);
    IR::IREmitter at_next{*next};
    const IR::U32 third = at_next.IAdd(at_next.GetScalarReg(S(7)), at_next.Imm32(3u));
    at_next.SetScalarReg(S(7), third);
    Rewrite(entry);
    const auto writes = [](const IR::Block* block) {
        std::vector<std::pair<Opcode, IR::Value>> stored;
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::SetScalarRegister ||
                inst.GetOpcode() == Opcode::SetVectorRegister) {
                stored.emplace_back(inst.GetOpcode(), inst.Arg(1));
            } else if (inst.GetOpcode() == Opcode::SetScc) {
                stored.emplace_back(inst.GetOpcode(), inst.Arg(0));
            }
        }
        return stored;
    };
    using Writes = std::vector<std::pair<Opcode, IR::Value>>;
    EXPECT_EQ(writes(entry), (Writes{{Opcode::SetScalarRegister, second},
                                     {Opcode::SetVectorRegister, second},
                                     {Opcode::SetScc, IR::Value{true}}}));
    EXPECT_EQ(writes(next), (Writes{{Opcode::SetScalarRegister, third}}));
    EXPECT_EQ(third.GetInst()->Arg(0), second);
    // The hidden write no longer holds its value: only the compare does.
    EXPECT_EQ(first.GetInst()->UseCount(), 1u);
}

TEST_F(SsaCases, WholeVccAccessesPassUnchanged) {
    IR::Block* entry = g.Add();
    IR::IREmitter ir{*entry};
    entry->AppendNewInst(Opcode::SetVcc, {ir.Imm1(true)});
    entry->AppendNewInst(Opcode::GetVcc, {});
    const IR::U1 vcc{IR::Value{&*std::prev(entry->end())}};
    ir.Discard(vcc);
    Rewrite(entry);
    EXPECT_EQ(vcc.GetInst()->GetOpcode(), Opcode::GetVcc);
    EXPECT_EQ(std::prev(entry->end())->Arg(0), vcc);
}

// Every use in the blocks of `post_order` sits in a block that its
// definition's block dominates, by Boost's Lengauer-Tarjan.
void ExpectUsesDominated(const IR::BlockList& post_order) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
    using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
    Graph graph(post_order.size());
    std::map<const IR::Block*, Vertex> vertex;
    for (std::size_t i = 0; i < post_order.size(); ++i) {
        vertex[post_order[i]] = i;
    }
    for (const IR::Block* block : post_order) {
        for (const IR::Block* successor : block->ImmSuccessors()) {
            boost::add_edge(vertex[block], vertex[successor], graph);
        }
    }
    std::vector<Vertex> idom(post_order.size(), boost::graph_traits<Graph>::null_vertex());
    const auto index = boost::get(boost::vertex_index, graph);
    boost::lengauer_tarjan_dominator_tree(
        graph, vertex[post_order.back()],
        boost::make_iterator_property_map(idom.begin(), index));
    const auto dominates = [&](Vertex a, Vertex b) {
        while (b != a) {
            if (idom[b] == boost::graph_traits<Graph>::null_vertex()) {
                return false;
            }
            b = idom[b];
        }
        return true;
    };
    for (const IR::Block* block : post_order) {
        for (const IR::Inst& inst : *block) {
            for (const IR::Use& use : inst.Uses()) {
                const IR::Block* user_block = use.user->GetParent();
                if (use.user->GetOpcode() == Opcode::Phi) {
                    user_block = use.user->PhiBlock(use.operand);
                }
                EXPECT_TRUE(dominates(vertex[block], vertex.at(user_block)))
                    << IR::NameOf(inst.GetOpcode()) << " used by "
                    << IR::NameOf(use.user->GetOpcode());
            }
        }
    }
}

TEST(SsaRepairPass, ValueOverANewJoinReachesItsUseThroughAPhi) {
    // After restructuring, `value` (made on one side) is used after a join
    // it does not dominate; the lanes that reach the use all took its side.
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* join = g.Add();
    IR::IREmitter ir{*entry};
    ir.SetScalarReg(S(0), ir.Imm32(3u));
    Branch(entry, ir.Imm1(true), left, right);
    IR::IREmitter at_left{*left};
    const IR::U32 value = at_left.IAdd(at_left.LaneId(), at_left.GetScalarReg(S(0)));
    Jump(left, join);
    Jump(right, join);
    IR::IREmitter at_join{*join};
    at_join.SetVectorReg(V(5), value);

    WaveEvaluator before{WaveInput{}};
    before.Run(entry);

    IR::Program program;
    program.post_order_blocks = IR::PostOrder(entry);
    Shader::Optimization::SsaRewritePass(program);
    Shader::Optimization::SsaRepairPass(program);
    EXPECT_EQ(program.next_virtual_reg, 1u);
    EXPECT_EQ(std::next(IR::Block::InstructionList::s_iterator_to(*value.GetInst()))->GetOpcode(),
              Opcode::SetVirtualRegister);
    Shader::Optimization::SsaRewritePass(program);
    ASSERT_EQ(join->begin()->GetOpcode(), Opcode::Phi);
    EXPECT_EQ(std::prev(join->end())->Arg(1), IR::Value{&*join->begin()});
    ExpectUsesDominated(program.post_order_blocks);

    WaveEvaluator after{WaveInput{}};
    after.Run(entry);
    ExpectSameRegisters(before, after);
}

} // namespace
} // namespace ZyrnTest
