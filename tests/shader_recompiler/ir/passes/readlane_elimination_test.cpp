// Readlane elimination: lane reads of constant lanes take the written value,
// through new phis over control flow; reads it cannot follow stay. Programs
// run in the IR evaluator before and after must agree.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace ZyrnTest {
namespace readlane_elimination_test {

namespace IR = Shader::IR;
using IR::Opcode;

// Runs ReadLaneEliminationPass on hand-built graphs and looks at the value that the last register
// write then stores: the value once written to the lane, a new phi, or the lane read itself if it
// had to stay. Each test builds its blocks in a HandGraph and wraps them with ProgramOf, which
// takes the post order from the first block, so the entry has to be added first. The pass changes
// those blocks in place, which lets one test evaluate the same graph before and after it.
IR::Program ProgramOf(const HandGraph& g) {
    IR::Program program;
    program.blocks = g.order;
    program.post_order_blocks = IR::PostOrder(g.order.front());
    return program;
}

// Makes one unconditional edge, both as the graph's jump and in the block's own branch list. The
// two-way exit of the loop header below uses HandGraph::Branch and two AddBranch calls instead.
void Link(IR::Block* from, IR::Block* to) {
    HandGraph::Jump(from, to);
    from->AddBranch(to);
}

TEST(ReadLaneElimination, StraightChainsAndWhatStays) {
    struct Case {
        u32 lane;
        bool dynamic_lane;
        bool arithmetic_vector;
        int expected; // index of the written value taken, -1: the read stays
    };
    const Case cases[] = {
        {3, false, false, 0},
        {5, false, false, 1},
        {7, false, false, -1}, // the chain ends at a lane value, not a write of 7
        {3, true, false, -1},
        {3, false, true, -1},
    };
    for (const Case& c : cases) {
        HandGraph g;
        IR::Block* block = g.Add();
        IR::IREmitter ir{*block};
        const IR::U32 base = ir.IAdd(ir.LaneId(), ir.Imm32(100u));
        const IR::U32 x = ir.IAdd(ir.LaneId(), ir.Imm32(1u));
        const IR::U32 y = ir.IAdd(ir.LaneId(), ir.Imm32(2u));
        // The chain is y into lane 5, over x into lane 3, over base. A read of lane 3 has to step
        // past the outer write to reach x, lane 5 takes y at once, and lane 7 passes both writes
        // and arrives at base.
        const IR::U32 vector =
            c.arithmetic_vector
                ? IR::U32{ir.IAdd(base, x)}
                : ir.WriteLane(ir.WriteLane(base, x, ir.Imm32(3u)), y, ir.Imm32(5u));
        // The lane LaneId & 3 is not a constant, so it cannot be matched against the lanes
        // written, even though it may equal 3.
        const IR::U32 lane = c.dynamic_lane ? IR::U32{ir.BitwiseAnd(ir.LaneId(), ir.Imm32(3u))}
                                            : ir.Imm32(c.lane);
        const IR::U32 read = ir.ReadLane(vector, lane);
        ir.SetVectorReg(IR::VectorReg{0}, read);
        IR::Program program = ProgramOf(g);
        Shader::Optimization::ReadLaneEliminationPass(program);
        // The register write is the last instruction, and its argument 1 shows whether the use of
        // the read was replaced.
        const IR::Value stored = std::prev(block->end())->Arg(1);
        if (c.expected < 0) {
            EXPECT_EQ(stored, read) << c.lane;
        } else {
            EXPECT_EQ(stored, c.expected == 0 ? x : y) << c.lane;
        }
    }
}

// entry -> header <-> body, header -> exit; `vector` enters the loop
// undefined, the body writes lane 2 and the exit reads it.
struct LoopProgram {
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* header = g.Add();
    IR::Block* body = g.Add();
    IR::Block* exit = g.Add();
    IR::Inst* read = nullptr;
    IR::Inst* source_phi = nullptr;

    // The phi is made without operands, because its back-edge input is the WriteLane in the body,
    // which itself takes the phi. Both operands are added once that write exists.
    explicit LoopProgram(bool same_value_both_ways) {
        IR::IREmitter ir{*entry};
        // Scalar register 0 is the loop counter and starts at 2. The product below is formed in
        // the entry, while it still holds 2, so `written` is 2 * 21 = 42 and the later decrements
        // do not affect it.
        ir.SetScalarReg(IR::ScalarReg{0}, ir.Imm32(2u));
        // What a lane write stores is the same in every lane (an SGPR).
        const IR::U32 written = ir.IMul(ir.GetScalarReg(IR::ScalarReg{0}), ir.Imm32(21u));
        IR::Value initial;
        if (same_value_both_ways) {
            // Lane 2 holds the same value on entry as after each pass through the body, so both
            // edges of the phi agree on that lane.
            initial = ir.WriteLane(ir.LaneId(), written, ir.Imm32(2u));
        } else {
            initial = IR::Value{&*entry->PrependNewInst(entry->begin(), Opcode::UndefU32)};
        }
        Link(entry, header);
        source_phi = &*header->PrependNewInst(header->begin(), Opcode::Phi, {},
                                              static_cast<u32>(IR::Type::U32));
        IR::IREmitter at_header{*header};
        // Read again in each iteration: 2 and 1 lead into the body, 0 leads to the exit, so the
        // body runs twice.
        const IR::U32 counter = at_header.GetScalarReg(IR::ScalarReg{0});
        HandGraph::Branch(header, at_header.IGreaterThan(counter, at_header.Imm32(0u), false),
                          body, exit);
        header->AddBranch(body);
        header->AddBranch(exit);
        IR::IREmitter at_body{*body};
        at_body.SetScalarReg(IR::ScalarReg{0},
                             at_body.ISub(at_body.GetScalarReg(IR::ScalarReg{0}), at_body.Imm32(1u)));
        const IR::U32 in_loop =
            at_body.WriteLane(IR::U32{IR::Value{source_phi}}, written, at_body.Imm32(2u));
        Link(body, header);
        // Operand 0 is the entry edge and operand 1 the back edge; the checks on the new phi
        // expect the same order.
        source_phi->AddPhiOperand(entry, initial);
        source_phi->AddPhiOperand(body, in_loop);
        IR::IREmitter at_exit{*exit};
        const IR::U32 value = at_exit.ReadLane(IR::U32{IR::Value{source_phi}}, at_exit.Imm32(2u));
        read = value.GetInst();
        at_exit.SetVectorReg(IR::VectorReg{1}, value);
    }
};

TEST(ReadLaneElimination, LoopCarriedLaneGetsItsOwnPhi) {
    LoopProgram p{false};
    IR::Program program = ProgramOf(p.g);
    Shader::Optimization::ReadLaneEliminationPass(program);
    const IR::Value stored = std::prev(p.exit->end())->Arg(1);
    ASSERT_FALSE(stored.IsImmediate());
    IR::Inst* const phi = stored.GetInst();
    ASSERT_EQ(phi->GetOpcode(), Opcode::Phi);
    EXPECT_EQ(phi->Type(), IR::Type::U32);
    // The header is where the two values of lane 2 meet, so the phi for that lane belongs there
    // and not in the exit block that reads it.
    EXPECT_EQ(phi->GetParent(), p.header);
    // The new phi stands in front of the source phi, which keeps the phis together at the top of
    // the block.
    EXPECT_EQ(std::next(IR::Block::InstructionList::s_iterator_to(*phi))->GetOpcode(), Opcode::Phi);
    ASSERT_EQ(phi->NumArgs(), 2u);
    // A lane of an undefined vector is itself undefined, so the entry edge brings an UndefU32 and
    // the back edge the product written in the body.
    EXPECT_EQ(phi->Arg(0).GetInst()->GetOpcode(), Opcode::UndefU32);
    EXPECT_EQ(phi->Arg(1).GetInst()->GetOpcode(), Opcode::IMul32);
}

TEST(ReadLaneElimination, PhiOfOneWrittenValueGoesAndResultsStay) {
    LoopProgram p{true};
    // Has to run before the pass, which rewrites the very blocks that are evaluated here.
    WaveEvaluator before{WaveInput{}};
    before.Run(p.entry);
    IR::Program program = ProgramOf(p.g);
    Shader::Optimization::ReadLaneEliminationPass(program);
    const IR::Value stored = std::prev(p.exit->end())->Arg(1);
    ASSERT_FALSE(stored.IsImmediate());
    EXPECT_EQ(stored.GetInst()->GetOpcode(), Opcode::IMul32);
    // A phi whose inputs are all one value is redundant; besides the source phi, none may be left
    // in the header.
    for (const IR::Inst& inst : *p.header) {
        EXPECT_TRUE(&inst == p.source_phi || inst.GetOpcode() != Opcode::Phi);
    }
    WaveEvaluator after{WaveInput{}};
    after.Run(p.entry);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        EXPECT_EQ(before.Lanes()[lane].vgpr[1], after.Lanes()[lane].vgpr[1]);
        // ReadLane hands the value of lane 2 to each lane, so they all hold 2 * 21 = 42.
        EXPECT_EQ(after.Lanes()[lane].vgpr[1], 42u);
    }
}

TEST(ReadLaneElimination, ChainThroughAnotherLaneReadStays) {
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* join = g.Add();
    IR::IREmitter ir{*entry};
    // Reads a vector with no lane write behind it, so this read cannot be resolved.
    const IR::U32 other = ir.ReadLane(ir.LaneId(), ir.Imm32(1u));
    Link(entry, join);
    IR::Inst* phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                           static_cast<u32>(IR::Type::U32));
    phi->AddPhiOperand(entry, other);
    IR::IREmitter at_join{*join};
    // Following the phi leads to the other lane read, which is not a write of lane 1, so there is
    // no written value to take and the read has to stay.
    const IR::U32 read = at_join.ReadLane(IR::U32{IR::Value{phi}}, at_join.Imm32(1u));
    at_join.SetVectorReg(IR::VectorReg{0}, read);
    IR::Program program = ProgramOf(g);
    Shader::Optimization::ReadLaneEliminationPass(program);
    EXPECT_EQ(std::prev(join->end())->Arg(1), read);
}

} // namespace readlane_elimination_test
} // namespace ZyrnTest
