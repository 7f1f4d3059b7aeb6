// The IR evaluator itself: lane masks through divergent branches and loops,
// rejoining at the post-dominator, the raw buffer address rule, and the
// refusals that make a wrong translation visible.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/pools.h"
#include "video_core/amdgpu/pixel_format.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using Shader::Gcn::ExitKind;

constexpr u32 GraphChunk = 16;

// IR blocks joined into a graph by hand, as the translator's driver joins
// them through the control-flow graph.
class HandGraph {
public:
    // Blocks and their control-flow nodes are linked both ways, because Jump and Branch start from
    // the IR block while the node has to lead back to it. A new block ends the program until Jump
    // or Branch overwrites its exit kind, so the last block of a graph needs no further call.
    IR::Block* Add() {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        Shader::Gcn::Block* node = nodes.Create();
        node->ir_block = block;
        // Read before the push_back below, so blocks get 0, 4, 8 and so on, distinct and in the
        // order they were added.
        node->start_pc = static_cast<u32>(4 * order.size());
        node->exit_kind = ExitKind::Exit;
        block->SetCfgBlock(node);
        order.push_back(block);
        return block;
    }
    // `from` goes on to `to`.
    static void Jump(IR::Block* from, IR::Block* to) {
        from->CfgBlock()->exit_kind = ExitKind::Branch;
        from->CfgBlock()->condition = IR::Condition::True;
        from->CfgBlock()->succ_true = to->CfgBlock();
    }
    // `from` goes on to `taken` in lanes where `cond` holds, else `other`.
    static void Branch(IR::Block* from, const IR::U1& cond, IR::Block* taken, IR::Block* other) {
        // The condition reference is emitted into `from` itself, so this comes last when a block
        // is built, after the instructions that compute `cond`.
        IR::IREmitter ir{*from};
        from->SetCond(ir.ConditionRef(cond));
        from->CfgBlock()->exit_kind = ExitKind::Branch;
        from->CfgBlock()->condition = IR::Condition::Scc1;
        from->CfgBlock()->succ_true = taken->CfgBlock();
        from->CfgBlock()->succ_false = other->CfgBlock();
    }

    // The pools own the blocks and nodes, and `order` holds plain pointers into them, so the graph
    // has to outlive the evaluator's run.
    Shader::Pools pools;
    Common::ObjectPool<Shader::Gcn::Block> nodes{GraphChunk};
    std::vector<IR::Block*> order;
};

IR::U32 LaneId(IR::IREmitter& ir) {
    return ir.GetAttributeU32(IR::Attribute::LocalInvocationId);
}

// Maps component 0 of LocalInvocationId to a word per lane, so lane 5 reads 5. Other system values
// stay absent, which the VertexId case in the refusal test relies on.
WaveInput LaneIds() {
    WaveInput input;
    LaneWords ids{};
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        ids[lane] = lane;
    }
    input.system_values[{IR::Attribute::LocalInvocationId, 0}] = ids;
    return input;
}

void SetV(IR::IREmitter& ir, u32 reg, const IR::U32& value) {
    ir.SetVectorReg(static_cast<IR::VectorReg>(reg), value);
}

// Lanes 0 to 9 take `low` and the rest take `high`. Both sides write v1, so a side that ran under
// the wrong lanes would show up there or in v2, which is computed from it after the join.
TEST(IrEvaluator, DivergentSidesRunUnderTheirLanesAndRejoin) {
    HandGraph g;
    IR::Block* head = g.Add();
    IR::Block* low = g.Add();
    IR::Block* high = g.Add();
    IR::Block* join = g.Add();
    {
        IR::IREmitter ir{*head};
        HandGraph::Branch(head, ir.ILessThan(LaneId(ir), ir.Imm32(10u), false), low, high);
    }
    {
        IR::IREmitter ir{*low};
        SetV(ir, 1, ir.Imm32(1u));
        // Ballot of true sets one bit for each lane running at this point, and element 0 holds
        // lanes 0 to 31. Ten lanes run here, so v4 is 0x3FF.
        const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(ir.Imm1(true)));
        SetV(ir, 4, IR::U32{ir.CompositeExtract(mask, 0)});
        HandGraph::Jump(low, join);
    }
    {
        IR::IREmitter ir{*high};
        SetV(ir, 1, ir.Imm32(2u));
        HandGraph::Jump(high, join);
    }
    {
        IR::IREmitter ir{*join};
        SetV(ir, 2,
             IR::U32{ir.IAdd(ir.GetVectorReg(static_cast<IR::VectorReg>(1)), ir.Imm32(100u))});
        // Element 1 covers lanes 32 to 63, all of which came through `high`. Lanes 0 to 9 can read
        // all ones here only if they run the join together with those lanes; on their own they
        // would read 0.
        const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(ir.Imm1(true)));
        SetV(ir, 3, IR::U32{ir.CompositeExtract(mask, 1)});
    }
    WaveEvaluator wave(LaneIds());
    wave.Run(head);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const LaneState& state = wave.Lanes()[lane];
        const bool is_low = lane < 10;
        EXPECT_EQ(state.vgpr[1], is_low ? 1u : 2u);
        EXPECT_EQ(state.vgpr[2], is_low ? 101u : 102u);
        EXPECT_EQ(state.vgpr[3], 0xFFFFFFFFu) << "all lanes together after the join";
        // Registers are optional per lane: lanes 10 and up skipped `low`, so their v4 has to be
        // still unwritten, not 0.
        EXPECT_EQ(state.vgpr[4], is_low ? std::optional<u32>{0x3FFu} : std::nullopt);
    }
}

// Lane 6 has limit 2: its count goes 1, 2, 3 and it leaves with v1 = 3, while lanes with limit 0
// leave after one pass. A lane that has left must keep its v1 while others go on looping.
TEST(IrEvaluator, LanesLeaveALoopAtTheirOwnIterationAndRejoinAfterIt) {
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* body = g.Add();
    IR::Block* exit = g.Add();
    {
        IR::IREmitter ir{*entry};
        SetV(ir, 1, ir.Imm32(0u));
        HandGraph::Jump(entry, body);
    }
    {
        // v1 += 1 until v1 > lane % 4.
        IR::IREmitter ir{*body};
        const IR::U32 count{ir.IAdd(ir.GetVectorReg(static_cast<IR::VectorReg>(1)), ir.Imm32(1u))};
        SetV(ir, 1, count);
        const IR::U32 limit{ir.BitwiseAnd(LaneId(ir), ir.Imm32(3u))};
        HandGraph::Branch(body, ir.ILessThanEqual(count, limit, false), body, exit);
    }
    {
        IR::IREmitter ir{*exit};
        // If the lanes went through the exit in separate groups, those with limit 0 would see
        // 0x11111111; all ones means the exit waited for the last iteration.
        const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(ir.Imm1(true)));
        SetV(ir, 2, IR::U32{ir.CompositeExtract(mask, 0)});
    }
    WaveEvaluator wave(LaneIds());
    wave.Run(entry);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        EXPECT_EQ(wave.Lanes()[lane].vgpr[1], (lane & 3) + 1) << "lane " << lane;
        EXPECT_EQ(wave.Lanes()[lane].vgpr[2], 0xFFFFFFFFu);
    }
}

TEST(IrEvaluator, BufferReadsFollowTheRawAddressRule) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::IREmitter ir{*block};
    // Base 0x1'0000'1000, stride 0, 8 bytes: dwords 0 and 1 exist.
    const IR::Value raw =
        ir.CompositeConstruct(ir.Imm32(0x1000u), ir.Imm32(0x1u), ir.Imm32(8u), ir.Imm32(0u));
    // Stride 16 in bits 48-61, one record: 16 bytes.
    const IR::Value strided =
        ir.CompositeConstruct(ir.Imm32(0x1000u), ir.Imm32(0x00100001u), ir.Imm32(1u), ir.Imm32(0u));
    // Indices count dwords. In the raw buffer index 1 covers bytes 4 to 7 and fits, while index 2
    // starts at byte 8 and does not. In the strided one index 3 covers bytes 12 to 15 and fits,
    // while index 4 starts at byte 16.
    const u32 indices[] = {1, 2, 3, 4};
    for (u32 i = 0; i < 4; ++i) {
        const IR::Value& sharp = i < 2 ? raw : strided;
        SetV(ir, i, ir.ReadConstBuffer(sharp, ir.Imm32(indices[i]), {}));
    }
    WaveInput input;
    // Five dwords are mapped, beyond the end of both buffers, so the zeros expected below come
    // from the buffer's size and not from absent memory: the memory itself holds 12 and 14 at
    // those places.
    input.memory.Write(0x100001000, std::vector<u32>{10, 11, 12, 13, 14});
    WaveEvaluator wave(input);
    wave.Run(block);
    const LaneState& lane = wave.Lanes()[0];
    EXPECT_EQ(lane.vgpr[0], 11u);
    EXPECT_EQ(lane.vgpr[1], 0u); // past the 8 bytes
    EXPECT_EQ(lane.vgpr[2], 13u);
    EXPECT_EQ(lane.vgpr[3], 0u); // past the 16 bytes
}

// Builds one block with `body` and returns what the run refuses.
template <typename Body>
std::string Refusal(Body body, WaveInput input = LaneIds()) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::IREmitter ir{*block};
    // Runs outside the try block, so just errors from the evaluator's construction and run count
    // as refusals. The graph is passed too, so a case can add control flow.
    body(ir, g, block);
    try {
        WaveEvaluator wave(std::move(input));
        wave.Run(block);
    } catch (const EvaluationError& error) {
        return error.what();
    }
    // An accepted run gives an empty string, which contains none of the expected parts, so the
    // case fails.
    return {};
}

TEST(IrEvaluator, RefusesWhatTheIrLeavesUndefined) {
    using Ir = IR::IREmitter;
    const auto contains = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             SetV(ir, 0, ir.GetScalarReg(static_cast<IR::ScalarReg>(3)));
                         }),
                         "reads s3 before it is written"));
    EXPECT_TRUE(contains(
        Refusal([](Ir& ir, auto&, auto) { ir.SetScc(ir.LogicalNot(ir.GetScc())); }), "reads scc"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             SetV(ir, 0, IR::U32{ir.ShiftLeftLogical(LaneId(ir), ir.Imm32(32u))});
                         }),
                         "ShiftLeftLogical32 by 32"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             // 28 + 8 = 36 runs past the 32 bits of the source.
                             SetV(ir, 0,
                                  ir.BitFieldExtract(LaneId(ir), ir.Imm32(28u), ir.Imm32(8u)));
                         }),
                         "BitFieldUExtract of 8 bits at 28"));
    EXPECT_TRUE(contains(
        Refusal([](Ir& ir, auto&, auto) { SetV(ir, 0, ir.IDiv(ir.Imm32(1u), ir.Imm32(0u))); }),
        "by zero"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             const IR::Value address =
                                 ir.CompositeConstruct(ir.Imm32(0x40u), ir.Imm32(0u));
                             // The index counts dwords: 0x40 + 1 * 4 = 0x44, and LaneIds maps no
                             // memory.
                             SetV(ir, 0, ir.ReadConst(address, ir.Imm32(1u)));
                         }),
                         "unmapped guest memory at 0x44"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             SetV(ir, 0, ir.GetUserData(static_cast<IR::ScalarReg>(0)));
                         }),
                         "no user-data word 0"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             SetV(ir, 0, ir.GetAttributeU32(IR::Attribute::VertexId));
                         }),
                         "no system value VertexId.0"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             ir.SetVectorReg(static_cast<IR::VectorReg>(0), ir.WarpId());
                         }),
                         "opcode WarpId is not known"));
    // Float to integer past the range, and the float operations whose
    // result the IR leaves to the host for NaN, infinities and ties.
    EXPECT_TRUE(contains(
        Refusal([](Ir& ir, auto&, auto) { SetV(ir, 0, ir.ConvertFToS(32, ir.Imm32(3e9f))); }),
        "ConvertS32F32 of 3000000000: undefined"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             ir.SetVectorReg(static_cast<IR::VectorReg>(0),
                                             ir.FPMinTri(ir.Imm32(1.0f), ir.Imm32(-0.0f),
                                                         ir.Imm32(0.0f)));
                         }),
                         "FPMinTri32 of NaN or of zeros of both signs: undefined"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             SetV(ir, 0,
                                  ir.FPFrexpExp(ir.Imm32(std::numeric_limits<f32>::infinity())));
                         }),
                         "FPFrexpExp32 of inf: undefined"));
    EXPECT_TRUE(contains(Refusal([](Ir& ir, auto&, auto) {
                             // 0.5 * 65535 = 32767.5 lies midway between two integers, which is
                             // the tie case.
                             SetV(ir, 0,
                                  ir.Pack2x16(AmdGpu::NumberFormat::Unorm,
                                              ir.CompositeConstruct(ir.Imm32(0.5f),
                                                                    ir.Imm32(0.0f))));
                         }),
                         "PackUnorm2x16 of 0.5: undefined"));
    // The block becomes its own successor, so no lane reaches an exit and the evaluator has to
    // give up by itself.
    EXPECT_TRUE(
        contains(Refusal([](Ir&, HandGraph&, IR::Block* block) { HandGraph::Jump(block, block); }),
                 "does not end"));
}

} // namespace
} // namespace ZyrnTest
