// Wave64 lowering: a program run with the guest's 64-lane ballots and lane
// reads, and its lowered form run as on hosts with subgroups of 8, 16 and 32
// lanes (the evaluator's host mode), must leave the same lanes; the masks
// are also checked against the CPU.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_access.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

// Builds small wave programs by hand, runs them unlowered as the 64-lane guest, lowers them in
// place and runs the same blocks again with the evaluator split into host subgroups. Both runs
// share one input, and the registers they leave are compared lane by lane. The guest run has to
// come before the lowering, because afterwards the original instructions are gone. Tests that only
// lower check instruction counts, the log, the refusal message or the shared memory reserved, and
// the last one gives bare syntax lists to the uniform block search.
IR::VectorReg V(u32 index) {
    return static_cast<IR::VectorReg>(index);
}

// Holds a program in two forms, the blocks in g and the structured list, with the stage, workgroup
// and subgroup settings given to the pass.
struct WaveShader {
    WaveShader(u32 subgroup_size, u32 invocations, u32 shared) {
        info.hw_stage = Shader::HwStage::Compute;
        info.sw_stage = Shader::SwStage::Compute;
        runtime_info.cs_info.workgroup_size = {invocations, 1, 1};
        runtime_info.cs_info.shared_memory_size = shared;
        profile.subgroup_size = subgroup_size;
    }
    // Appends the block to both the graph and the list. A merge block is made with g.Add()
    // instead, because its place in the list comes after the body and its EndIf.
    IR::Block* Add() {
        IR::Block* block = g.Add();
        list.push_back(Node{.data = {.block = block}, .type = Node::Type::Block});
        return block;
    }
    // The program is a local holding copies of the lists, but the blocks are shared by pointer.
    // Rewritten instructions are therefore visible afterwards to Count() and to the host run.
    void Lower() {
        IR::Program program;
        program.blocks = g.order;
        program.syntax_list = list;
        program.info = &info;
        Shader::Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    }
    // Instructions of `op`; a replaced one is Void.
    std::size_t Count(Opcode op) const {
        std::size_t count = 0;
        for (const IR::Block* block : g.order) {
            for (const IR::Inst& inst : *block) {
                count += inst.GetOpcode() == op ? 1 : 0;
            }
        }
        return count;
    }

    HandGraph g;
    IR::AbstractSyntaxList list;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info{};
    Shader::Profile profile;
};

// v0, v1: the two halves of a ballot of bit 0 of LocalInvocationId.y;
// v2, v3: lanes 40 and 5 of index * 3 + 1; v4, v5: the lower-lanes mask.
void MaskProgram(IR::Block* block) {
    IR::IREmitter ir{*block};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 bit{ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 1),
                                    ir.Imm32(1u))};
    const IR::Value halves = ir.UnpackUint2x32(ir.Ballot(ir.IEqual(bit, ir.Imm32(1u))));
    ir.SetVectorReg(V(0), IR::U32{ir.CompositeExtract(halves, 0)});
    ir.SetVectorReg(V(1), IR::U32{ir.CompositeExtract(halves, 1)});
    // Gives each lane a value of its own: lane 40 holds 40 * 3 + 1 = 121 and lane 5 holds 16. On a
    // 32-lane host these lanes sit in different subgroups, so one of the two reads crosses over
    // for every lane.
    const IR::U32 value{ir.IAdd(IR::U32{ir.IMul(index, ir.Imm32(3u))}, ir.Imm32(1u))};
    ir.SetVectorReg(V(2), ir.ReadLane(value, ir.Imm32(40u)));
    ir.SetVectorReg(V(3), ir.ReadLane(value, ir.Imm32(5u)));
    // A host subgroup's own mask would count from the start of that subgroup. Lane 40 needs
    // 0xFFFFFFFF in the low half and 0xFF in the high one.
    ir.SetVectorReg(V(4), ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 0));
    ir.SetVectorReg(V(5), ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 1));
    ir.Epilogue();
}

// Fills the system values the programs read and gives back through `ballot` the mask computed on
// the CPU, one bit per lane.
WaveInput MaskInput(u32 seed, u64* ballot) {
    std::mt19937 random{seed};
    WaveInput input;
    *ballot = 0;
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        // Ranges over 0 to 3: bit 0 is the ballot's operand, and bit 1 serves as the inner
        // condition in the test of nested scopes.
        const u32 y = static_cast<u32>(random() % 4);
        *ballot |= u64{y & 1} << lane;
        input.system_values[{IR::Attribute::LocalInvocationId, 1}][lane] = y;
        input.system_values[{IR::Attribute::LocalInvocationIndex, 0}][lane] = lane;
        // All bits below the lane's own: lane 0 gets 0 and lane 3 gets 7.
        const u64 lower = (u64{1} << lane) - 1;
        input.system_values[{IR::Attribute::SubgroupLtMask, 0}][lane] = static_cast<u32>(lower);
        input.system_values[{IR::Attribute::SubgroupLtMask, 1}][lane] =
            static_cast<u32>(lower >> 32);
    }
    return input;
}

TEST(LowerWave64BallotPass, MasksAndLaneReadsSpanTheWaveOnSmallerSubgroups) {
    // 64 is the control: the host already spans the wave, so the pass must add no exchange and
    // reserve nothing.
    for (const u32 subgroup : {8u, 16u, 32u, 64u}) {
        SCOPED_TRACE(subgroup);
        WaveShader shader{subgroup, 64, 100};
        MaskProgram(shader.Add());
        u64 ballot = 0;
        WaveInput input = MaskInput(subgroup, &ballot);
        WaveEvaluator guest{input};
        guest.Run(shader.g.order.front());
        // The guest run is checked against the CPU first, so that the comparison further down has
        // a sound reference.
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            const auto& vgpr = guest.Lanes()[lane].vgpr;
            ASSERT_EQ(vgpr[0], static_cast<u32>(ballot));
            ASSERT_EQ(vgpr[1], static_cast<u32>(ballot >> 32));
            ASSERT_EQ(vgpr[2], 121u);
        }
        {
            StderrCapture quiet;
            shader.Lower();
        }
        EXPECT_EQ(shader.Count(Opcode::WriteSharedU32) != 0, subgroup != 64);
        // Set after the guest run, which needs ballots over all 64 lanes; from here on ballots and
        // lane reads stop at the subgroup's edge.
        input.host_subgroup_size = subgroup;
        WaveEvaluator host{input};
        host.Run(shader.g.order.front());
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            // Compares all registers together, including whether each was written, so a stray or
            // missing write fails as well.
            ASSERT_EQ(host.Lanes()[lane].vgpr, guest.Lanes()[lane].vgpr) << "lane " << lane;
        }
        // One 4-byte word per host subgroup, plus 4 bytes that come with the 100 bytes of shared
        // memory the shader already has: 12 on 32 lanes, 20 on 16 and 36 on 8.
        EXPECT_EQ(shader.info.extra_shared_memory_size, subgroup == 64 ? 0u : 4 + 64 / subgroup * 4);
    }
}

TEST(LowerWave64BallotPass, ReservesTheExchangeAreaOnlyWhereItActs) {
    struct Case {
        const char* what;
        Shader::HwStage stage;
        u32 subgroup;
        u32 invocations;
        u32 expected;
    };
    // The invocations count in whole waves, so 96 becomes 128. On 32 lanes that is four subgroups,
    // 4 * 4 + 4 = 20 bytes; on 8 lanes it is sixteen, 68 bytes.
    const Case cases[] = {
        {"96 invocations on 32 lanes", Shader::HwStage::Compute, 32, 96, 20},
        {"96 invocations on 8 lanes", Shader::HwStage::Compute, 8, 96, 4 + 128 / 8 * 4},
        {"one host subgroup holds the workgroup", Shader::HwStage::Compute, 32, 32, 0},
        {"64-lane host", Shader::HwStage::Compute, 64, 96, 0},
        {"fragment shader", Shader::HwStage::Fragment, 32, 96, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveShader shader{c.subgroup, c.invocations, 100};
        shader.info.hw_stage = c.stage;
        MaskProgram(shader.Add());
        StderrCapture quiet;
        shader.Lower();
        EXPECT_EQ(shader.info.extra_shared_memory_size, c.expected);
        // The reservation and the exchange have to go together: writes without an area would land
        // outside the shader's shared memory.
        EXPECT_EQ(shader.Count(Opcode::WriteSharedU32) != 0, c.expected != 0);
    }
}

// Exchanges need every invocation: inside a loop, or in an if that depends
// on the invocation with an operand made inside it, a ballot stays and is
// reported; one whose mask nobody
// unpacks, and a lane read at a computed lane, stay silently.
// A ballot nobody reads as data and a lane read at a lane known only at run
// time stay; the constant lane read after the if is lowered.
TEST(LowerWave64BallotPass, UnreadBallotsAndRunTimeLaneReadsStay) {
    WaveShader shader{32, 64, 0};
    IR::Block* entry = shader.Add();
    IR::IREmitter ir{*entry};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    // Depends on the lane, so the if below is non-uniform and its body is not reached by every
    // invocation.
    const IR::U1 lane_cond = ir.IEqual(ir.LaneId(), ir.Imm32(3u));
    static_cast<void>(ir.Ballot(lane_cond)); // nobody reads it
    // The lane is index & 7, different from one invocation to the next, so no single subgroup can
    // be named as the source during lowering.
    ir.SetVectorReg(V(0), ir.ReadLane(index, IR::U32{ir.BitwiseAnd(index, ir.Imm32(7u))}));
    // Joins the list only after EndIf, although the If node already has to name it.
    IR::Block* merge = shader.g.Add();
    Node if_node{.type = Node::Type::If};
    if_node.data.if_node = {lane_cond, nullptr, merge};
    shader.list.push_back(if_node);
    IR::Block* body = shader.Add();
    IR::IREmitter body_ir{*body};
    // Only its own bit is read.
    body_ir.SetVectorReg(V(1), body_ir.Select(body_ir.InverseBallot(body_ir.Ballot(lane_cond)),
                                              index, body_ir.Imm32(0u)));
    Node end_if{.type = Node::Type::EndIf};
    end_if.data.end_if.merge = merge;
    shader.list.push_back(end_if);
    shader.list.push_back(Node{.data = {.block = merge}, .type = Node::Type::Block});
    IR::IREmitter merge_ir{*merge};
    // The lane is a constant and the block lies after the if, where all invocations meet again, so
    // this read can be exchanged.
    merge_ir.SetVectorReg(V(2), merge_ir.ReadLane(index, merge_ir.Imm32(33u)));
    std::string log;
    {
        StderrCapture capture;
        shader.Lower();
        log = capture.Text();
    }
    EXPECT_EQ(log.find("Lowering Ballot"), std::string::npos) << log;
    // Both ballots are still there: the unread one in the entry block and the one in the body that
    // feeds InverseBallot.
    EXPECT_EQ(shader.Count(Opcode::Ballot), 2u);
    // The read after the if is lowered: its host read takes lane 33 - 32 = 1.
    EXPECT_EQ(shader.Count(Opcode::ReadLane), 2u);
    EXPECT_TRUE(std::ranges::any_of(*merge, [](const IR::Inst& inst) {
        return inst.GetOpcode() == Opcode::ReadLane && inst.Arg(1) == IR::Value{1u};
    }));
    // Two subgroups of 32 lanes at 4 bytes each. The shader has no shared memory of its own here,
    // and no further bytes are added.
    EXPECT_EQ(shader.info.extra_shared_memory_size, 8u);
}

// A ballot read as data inside an if that depends on the invocation, of an
// operand made inside it, cannot be exchanged where every invocation arrives:
// the shader is refused rather than given a half-wave mask.
TEST(LowerWave64BallotPass, ABallotReadAsDataInNonUniformFlowRefusesTheShader) {
    WaveShader shader{32, 64, 0};
    IR::Block* entry = shader.Add();
    IR::IREmitter ir{*entry};
    const IR::U1 lane_cond = ir.IEqual(ir.LaneId(), ir.Imm32(3u));
    IR::Block* merge = shader.g.Add();
    Node if_node{.type = Node::Type::If};
    if_node.data.if_node = {lane_cond, nullptr, merge};
    shader.list.push_back(if_node);
    IR::Block* body = shader.Add();
    IR::IREmitter body_ir{*body};
    // Made inside the body, so the ballot cannot simply be taken before the if, where every
    // invocation still arrives.
    const IR::U1 inner_cond = body_ir.IEqual(body_ir.LaneId(), body_ir.Imm32(5u));
    // Unpacking the mask and keeping a half in a register is what makes it data; a test of the
    // lane's own bit would not need the whole wave.
    body_ir.SetVectorReg(V(1), IR::U32{body_ir.CompositeExtract(
                                   body_ir.UnpackUint2x32(body_ir.Ballot(inner_cond)), 0)});
    Node end_if{.type = Node::Type::EndIf};
    end_if.data.end_if.merge = merge;
    shader.list.push_back(end_if);
    shader.list.push_back(Node{.data = {.block = merge}, .type = Node::Type::Block});
    StderrCapture capture;
    // Caught by hand because the message is checked too. ADD_FAILURE() records the failure without
    // throwing unless GoogleTest is set to do so.
    try {
        shader.Lower();
        ADD_FAILURE() << "no refusal";
    } catch (const Shader::TranslationError& error) {
        EXPECT_NE(std::string{error.what()}.find(
                      "Ballot across the 64 lanes of a wave in non-uniform control flow"),
                  std::string::npos)
            << error.what();
    }
}

// Ballots inside two nested ifs that depend on the invocation (EXEC
// scopes), of an operand made before them: the masks, both halves, are
// those of the guest's wave on every host subgroup size.
TEST(LowerWave64BallotPass, BallotsInExecScopesSeeTheWholeWave) {
    for (const u32 subgroup : {8u, 16u, 32u, 64u}) {
        SCOPED_TRACE(subgroup);
        WaveShader shader{subgroup, 64, 0};
        IR::Block* entry = shader.Add();
        IR::IREmitter ir{*entry};
        const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
        const IR::U32 y = ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 1);
        // Computed in the entry block, so its value is available at a point that every lane
        // reaches, unlike the operand in the refused case above.
        const IR::U1 operand = ir.IEqual(IR::U32{ir.BitwiseAnd(y, ir.Imm32(1u))}, ir.Imm32(1u));
        // Lanes 8 to 63, then among them those with bit 1 of y clear.
        const IR::U1 outer = ir.IGreaterThanEqual(index, ir.Imm32(8u), false);
        const IR::U1 inner = ir.IEqual(IR::U32{ir.BitwiseAnd(y, ir.Imm32(2u))}, ir.Imm32(0u));
        IR::Block* outer_merge = shader.g.Add();
        IR::Block* inner_merge = shader.g.Add();
        Node outer_if{.type = Node::Type::If};
        outer_if.data.if_node = {outer, nullptr, outer_merge};
        shader.list.push_back(outer_if);
        IR::Block* middle = shader.Add();
        Node inner_if{.type = Node::Type::If};
        inner_if.data.if_node = {inner, nullptr, inner_merge};
        shader.list.push_back(inner_if);
        IR::Block* body = shader.Add();
        IR::IREmitter body_ir{*body};
        const IR::Value halves = body_ir.UnpackUint2x32(body_ir.Ballot(operand));
        body_ir.SetVectorReg(V(0), IR::U32{body_ir.CompositeExtract(halves, 0)});
        body_ir.SetVectorReg(V(1), IR::U32{body_ir.CompositeExtract(halves, 1)});
        // Closes the scopes from the inside out, matching the order in which the two If nodes were
        // opened.
        for (IR::Block* const merge : {inner_merge, outer_merge}) {
            Node end_if{.type = Node::Type::EndIf};
            end_if.data.end_if.merge = merge;
            shader.list.push_back(end_if);
            shader.list.push_back(Node{.data = {.block = merge}, .type = Node::Type::Block});
        }
        IR::IREmitter{*outer_merge}.Epilogue();
        // The list above is what the pass is given; these edges give the evaluator the same
        // structure, since this program is also run. The two descriptions have to agree.
        HandGraph::Branch(entry, outer, middle, outer_merge);
        HandGraph::Branch(middle, inner, body, inner_merge);
        HandGraph::Jump(body, inner_merge);
        HandGraph::Jump(inner_merge, outer_merge);

        u64 ballot = 0;
        WaveInput input = MaskInput(subgroup, &ballot);
        u64 reached = 0;
        // Works out on the CPU which lanes arrive in the body. Starting at lane 8 stands for the
        // outer condition, and bit 1 of y for the inner one.
        for (u32 lane = 8; lane < WaveLanes; ++lane) {
            const u32 bits = input.system_values[{IR::Attribute::LocalInvocationId, 1}][lane];
            reached |= u64{(bits & 2) == 0} << lane;
        }
        WaveEvaluator guest{input};
        guest.Run(entry);
        ASSERT_NE(ballot & reached, 0u);
        // Without bits in the upper half, a mask covering just the first 32 lanes would pass
        // unnoticed.
        ASSERT_NE((ballot & reached) >> 32, 0u) << "bits above lane 31";
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            const auto& vgpr = guest.Lanes()[lane].vgpr;
            if ((reached >> lane & 1) == 0) {
                // Lanes outside the scope never ran the body, so v0 must be unset there and not
                // merely zero.
                ASSERT_FALSE(vgpr[0].has_value()) << "lane " << lane;
                continue;
            }
            ASSERT_TRUE(vgpr[0].has_value() && vgpr[1].has_value()) << "lane " << lane;
            // A ballot counts active lanes alone, so the expected mask is the operand's bits cut
            // down to the lanes that reached the body.
            ASSERT_EQ(*vgpr[0] | u64{*vgpr[1]} << 32, ballot & reached) << "lane " << lane;
        }
        std::string log;
        {
            StderrCapture capture;
            shader.Lower();
            log = capture.Text();
        }
        EXPECT_EQ(log.find("non uniform control flow"), std::string::npos) << log;
        input.host_subgroup_size = subgroup;
        WaveEvaluator host{input};
        host.Run(entry);
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            // Covers the lanes outside the scope too: an exchange placed before the ifs must not
            // leave results in their registers.
            ASSERT_EQ(host.Lanes()[lane].vgpr, guest.Lanes()[lane].vgpr) << "lane " << lane;
        }
    }
}

TEST(FindUniformBlocks, UnbalancedLoopsLeaveNoUniformBlock) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::Block* merge = g.Add();
    IR::AbstractSyntaxList list{Node{.data = {.block = block}, .type = Node::Type::Block}};
    // With no divergent values given, an empty answer below can come only from the loop structure.
    const Shader::Optimization::InvocationDependence nothing_divergent{{}};
    EXPECT_EQ(Shader::Optimization::FindUniformBlocks(list, nothing_divergent).size(), 1u);
    // Opened without a Repeat, the loop makes the nesting unreliable, so even the block before it
    // is no longer reported as uniform.
    Node loop{.type = Node::Type::Loop};
    loop.data.loop = {nullptr, nullptr, merge};
    list.push_back(loop);
    EXPECT_TRUE(Shader::Optimization::FindUniformBlocks(list, nothing_divergent).empty());
    Node repeat{.type = Node::Type::Repeat};
    // Names `block` where the loop named `merge`, so the Repeat does not close that loop and the
    // answer stays empty.
    repeat.data.repeat = {IR::U1{IR::Value{true}}, nullptr, block};
    list.push_back(repeat);
    EXPECT_TRUE(Shader::Optimization::FindUniformBlocks(list, nothing_divergent).empty());
}

} // namespace
} // namespace ZyrnTest
