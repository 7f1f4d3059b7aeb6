// Discard, the clock, debug printing and the lane emitters as the module
// spells them; their values are checked on the device.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using IR::Value;
using NodeType = IR::AbstractSyntaxNode::Type;
using ZyrnTest::SpirvText;

// Builds small IR programs by hand, emits them to SPIR-V and searches the disassembled text for
// instructions that must or must not be there. A test appends instructions to blocks, lists the
// blocks and control-flow nodes in program order, closes with a Return node and then emits. Result
// ids are read from the IR objects after emission and looked up in that text. The loops over
// stages and viewport widths reset the fixture first, and one test expects the emitter to refuse
// the program instead of producing a module.
class EmitSpecial : public ZyrnTest::EmitSpirvTest {};

// The phi after a conditional discard names the discard's merge block, where
// the discarding block ends, as its predecessor.
TEST_F(EmitSpecial, PhiAfterDiscardCondTakesItsMergeLabel) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    info.has_discard = true;
    IR::Block* const entry = NewBlock();
    IR::Block* const then_block = NewBlock();
    IR::Block* const merge = NewBlock();
    IR::Inst* const cond = Append(entry, Opcode::ConditionRef, {Value{true}});
    Append(entry, Opcode::DiscardCond, {Value{cond}});
    IR::Inst* const taken = Append(then_block, Opcode::GetPcLo, {Value{u32{7}}});
    IR::Inst* const phi = Append(merge, Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    phi->AddPhiOperand(entry, Value{u32{3}});
    phi->AddPhiOperand(then_block, Value{taken});
    AddBlockNode(entry);
    AbstractSyntaxNode::Data node_if{};
    // The If node follows the block with the discard, so its branch leaves from the block the
    // discard left open and not from the entry label.
    node_if.if_node = {IR::U1{Value{cond}}, then_block, merge};
    AddNode(NodeType::If, node_if);
    AddBlockNode(then_block);
    AbstractSyntaxNode::Data end_if{};
    end_if.end_if.merge = merge;
    AddNode(NodeType::EndIf, end_if);
    AddBlockNode(merge);
    AddNode(NodeType::Return);

    const SpirvText text{ZyrnTest::Disassemble(EmitChecked())};
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "OpDemoteToHelperInvocation"), 1u);
    const std::vector<std::string> operands = text.Operands(phi->Definition());
    // One result type and two value and label pairs make 1 + 2 * 2 = 5 operands; index 2 is
    // therefore the label of the first predecessor.
    ASSERT_EQ(operands.size(), 5u);
    const std::string entry_label = fmt::format("%{}", entry->Definition());
    EXPECT_NE(operands[2], entry_label);
    // That label is the one the discard's selection merges into.
    EXPECT_TRUE(text.Has(fmt::format("OpSelectionMerge {} None", operands[2])));
}

// On a profile without the clock both Memtime reads resolve to the same constant 0, so neither
// gets a result of its own.
TEST_F(EmitSpecial, ClockWithoutHostSupportIsZero) {
    info.uses_shader_clock = true;
    IR::Block* const block = NewBlock();
    IR::Inst* const first = Append(block, Opcode::Memtime);
    IR::Inst* const second = Append(block, Opcode::Memtime);
    AddBlockNode(block);
    AddNode(NodeType::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked(ZyrnTest::MinimalProfile()))};
    EXPECT_EQ(first->Definition(), second->Definition());
    EXPECT_EQ(text.ConstantValue(first->Definition()), 0u);
    EXPECT_FALSE(text.Has("OpReadClockKHR"));
}

TEST_F(EmitSpecial, DebugPrintPassesAsManyArgumentsAsItsFlagsSay) {
    IR::Block* const block = NewBlock();
    IR::Inst* const a = Append(block, Opcode::GetPcLo, {Value{u32{1}}});
    IR::Inst* const b = Append(block, Opcode::GetPcLo, {Value{u32{2}}});
    // The trailing 2 is the flags word and gives the argument count: of the four slots a and b are
    // passed, and the two empty Values are left out.
    Append(block, Opcode::DebugPrint,
           {Value{"x=%u y=%u"}, Value{a}, Value{b}, Value{}, Value{}}, 2);
    AddBlockNode(block);
    AddNode(NodeType::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked())};
    EXPECT_TRUE(text.Has("OpExtInstImport \"NonSemantic.DebugPrintf\""));
    // The line break right after b's id shows that b ends the operand list.
    EXPECT_TRUE(text.Has(fmt::format("%{} %{}\n", a->Definition(), b->Definition())));
}

// The conversion is asked for by clip_disable, and the mark in attribute_stores says the shader
// writes ViewportIndex; the two together are refused, even for a program that is just an Epilogue.
TEST_F(EmitSpecial, ClipSpaceConversionRefusesSeveralViewports) {
    SetStage(HwStage::Vertex, SwStage::Vertex);
    runtime.vs_info.clip_disable = true;
    info.attribute_stores[static_cast<std::size_t>(IR::Attribute::ViewportIndex)] = 1;
    IR::Block* const block = NewBlock();
    Append(block, Opcode::Epilogue);
    AddBlockNode(block);
    AddNode(NodeType::Return);
    ExpectRefused(ZyrnTest::LavapipeProfile(),
                  "Multi-viewport with shader clip space conversion not yet implemented.");
}

// Lane operations outside fragment and compute shaders cannot run on
// lavapipe: their modules are only validated.
TEST_F(EmitSpecial, LaneOperationsValidateInEveryStage) {
    for (const auto& [hw, sw] : {std::pair{HwStage::Vertex, SwStage::Vertex},
                                std::pair{HwStage::Fragment, SwStage::Fragment},
                                std::pair{HwStage::Compute, SwStage::Compute}}) {
        SCOPED_TRACE(static_cast<u32>(sw));
        Reset();
        SetStage(hw, sw);
        info.uses_group_basic = true;
        info.uses_group_ballot = true;
        info.uses_group_quad = true;
        info.uses_group_shuffle = true;
        IR::Block* const block = NewBlock();
        IR::Inst* const lane = Append(block, Opcode::LaneId);
        IR::Inst* const value = Append(block, Opcode::ReadFirstLane, {Value{lane}, Value{true}});
        // Results feed later operations: lane goes through ReadFirstLane into WriteLane and then
        // ReadLane, so the validator also checks that types fit from one emitter to the next.
        IR::Inst* const written =
            Append(block, Opcode::WriteLane, {Value{value}, Value{lane}, Value{u32{5}}});
        Append(block, Opcode::ReadLane, {Value{written}, Value{u32{5}}});
        Append(block, Opcode::QuadBroadcast, {Value{lane}, Value{u32{1}}});
        Append(block, Opcode::Shuffle, {Value{lane}, Value{u32{2}}});
        Append(block, Opcode::ShuffleXor, {Value{lane}, Value{u32{1}}});
        IR::Inst* const ballot = Append(block, Opcode::Ballot, {Value{true}});
        Append(block, Opcode::BallotFindLsb, {Value{ballot}});
        Append(block, Opcode::InverseBallot, {Value{ballot}});
        Append(block, Opcode::GroupAny, {Value{false}});
        AddBlockNode(block);
        AddNode(NodeType::Return);
        EmitChecked();
    }
}

// Half the largest viewport maps screen space to clip space, at most 8192.
TEST_F(EmitSpecial, ClipSpaceConversionHalvesTheViewportUpTo8192) {
    // Width 16384 gives 16384 / 2 = 8192, exactly the limit; 32768 would give 16384 and is cut to
    // 8192; 1000 gives 500. The height stays at 64, so 32 must show up in each pass.
    for (const auto& [width, half] : {std::pair{16384u, 8192.0f}, std::pair{32768u, 8192.0f},
                                     std::pair{1000u, 500.0f}}) {
        SCOPED_TRACE(width);
        Reset();
        SetStage(HwStage::Vertex, SwStage::Vertex);
        runtime.vs_info.clip_disable = true;
        IR::Block* const block = NewBlock();
        Append(block, Opcode::Epilogue);
        AddBlockNode(block);
        AddNode(NodeType::Return);
        Profile profile = ZyrnTest::LavapipeProfile();
        profile.max_viewport_width = width;
        profile.max_viewport_height = 64;
        const SpirvText text{ZyrnTest::Disassemble(EmitChecked(profile))};
        const std::string f32 = fmt::format("%{}", text.IdOf("f32_id"));
        // The constants are matched together with their float type id, so an integer constant of
        // the same value cannot satisfy the check.
        EXPECT_TRUE(text.Has(fmt::format("OpConstant {} {}\n", f32, half))) << text.Text();
        EXPECT_TRUE(text.Has(fmt::format("OpConstant {} 32\n", f32)));
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV
