// EmitSPIRV over hand-built IR programs: the control-flow skeleton, the
// dispatch's own emitters, phi patching, the entry point with its modes and
// capabilities. Every module is checked by SPIRV-Tools.
#include <array>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/motion_vectors.h"
#include "support/assertion.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using IR::Value;
using NodeType = IR::AbstractSyntaxNode::Type;
using ZyrnTest::CountOf;
using ZyrnTest::Disassemble;
using ZyrnTest::SpirvText;

// Emits hand-built IR programs and checks the SPIR-V text, the ids written back into the IR, and
// the errors and warnings along the way. The fixture's tests fill info and runtime, add blocks and
// syntax nodes in program order, emit, and look up ids in the disassembly. Tables of cases go
// through stages, usage flags and host profiles, starting from Reset so that settings do not carry
// over. Float-control modes are checked in child processes, because their warnings are logged once
// per process; the parent picks the case through an environment variable and counts the warnings
// in the child's output.
class EmitSpirv : public ZyrnTest::EmitSpirvTest {};

// The label id is the block's definition, which emission writes into the IR. Read it after
// emitting, and again after a further emission, since the ids belong to the module emitted last.
u32 Label(const IR::Block* block) {
    return block->Definition();
}

// An instruction without a result, such as an attribute store or an invalidated one, has
// definition 0 after emission; otherwise this is the id its users name.
u32 Def(const IR::Inst* inst) {
    return inst->Definition();
}

// A conditional break sits in an if inside a loop, so the loop merge is reached from two places,
// the Break and the Repeat, while the header's phi needs a value defined further down.
TEST_F(EmitSpirv, LoopWithBreakAndBackEdgePhi) {
    // E; H: x = phi(E: a, C: b); loop { B: if (true) { X: break if false } Y; C: b } M
    IR::Block* const entry = NewBlock();
    IR::Block* const header = NewBlock();
    IR::Block* const body = NewBlock();
    IR::Block* const then_block = NewBlock();
    IR::Block* const if_merge = NewBlock();
    IR::Block* const continue_block = NewBlock();
    IR::Block* const merge = NewBlock();

    // a and b carry different constants, 5 and 9, so their ids differ and a swap of the phi's
    // operands would fail the match below.
    IR::Inst* const a = Append(entry, Opcode::GetPcLo, {Value{u32{5}}});
    IR::Inst* const phi = Append(header, Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    IR::Inst* const take = Append(body, Opcode::ConditionRef, {Value{true}});
    IR::Inst* const leave = Append(then_block, Opcode::ConditionRef, {Value{false}});
    IR::Inst* const b = Append(continue_block, Opcode::GetPcLo, {Value{u32{9}}});
    IR::Inst* const again = Append(continue_block, Opcode::ConditionRef, {Value{true}});
    // The phi is created without operands and gets them here, once b exists.
    phi->AddPhiOperand(entry, Value{a});
    phi->AddPhiOperand(continue_block, Value{b});

    AddBlockNode(entry);
    AddBlockNode(header);
    AbstractSyntaxNode::Data loop{};
    // The Loop node ends the header block: it emits the merge instruction naming the merge and
    // continue blocks and then branches to the body.
    loop.loop = {body, continue_block, merge};
    AddNode(NodeType::Loop, loop);
    AddBlockNode(body);
    AbstractSyntaxNode::Data node_if{};
    node_if.if_node = {IR::U1{Value{take}}, then_block, if_merge};
    AddNode(NodeType::If, node_if);
    AddBlockNode(then_block);
    AbstractSyntaxNode::Data node_break{};
    // The Break leaves for merge when the condition holds and goes on at if_merge otherwise. It
    // ends then_block with a terminator of its own, so the EndIf behind it must not add a second
    // one.
    node_break.break_node = {IR::U1{Value{leave}}, merge, if_merge};
    AddNode(NodeType::Break, node_break);
    AbstractSyntaxNode::Data end_if{};
    end_if.end_if.merge = if_merge;
    AddNode(NodeType::EndIf, end_if);
    AddBlockNode(if_merge);
    AddBlockNode(continue_block);
    AbstractSyntaxNode::Data repeat{};
    // The Repeat ends the continue block with the back edge: to header when again is true, to
    // merge when it is false.
    repeat.repeat = {IR::U1{Value{again}}, header, merge};
    AddNode(NodeType::Repeat, repeat);
    AddBlockNode(merge);
    AddNode(NodeType::Return);

    // The same IR is emitted once per profile. Emission overwrites the definitions, so the ids are
    // read inside the loop, after EmitChecked.
    for (const auto& [name, profile] : ZyrnTest::AllProfiles()) {
        SCOPED_TRACE(name);
        const SpirvText text{Disassemble(EmitChecked(profile))};
        // The added line break keeps an id from matching as the start of a longer one, as %1 would
        // in %12.
        const auto has = [&](const std::string& line) { return text.Has(line + "\n"); };
        // Block after block: an explicit fall-through branch.
        EXPECT_TRUE(has(fmt::format("OpBranch %{}", Label(header))));
        EXPECT_TRUE(has(fmt::format("OpBranch %{}", Label(continue_block))));
        EXPECT_TRUE(has(fmt::format("OpLoopMerge %{} %{} None", Label(merge),
                                    Label(continue_block))));
        EXPECT_TRUE(has(fmt::format("OpBranch %{}", Label(body))));
        EXPECT_TRUE(has(fmt::format("OpBranchConditional %{} %{} %{}", Def(leave), Label(merge),
                                    Label(if_merge))));
        // The EndIf right after the Break adds no branch to the merge.
        EXPECT_FALSE(has(fmt::format("OpBranch %{}", Label(if_merge))));
        EXPECT_TRUE(has(fmt::format("OpBranchConditional %{} %{} %{}", Def(again), Label(header),
                                    Label(merge))));
        // The back edge's value is emitted after the phi.
        EXPECT_TRUE(text.Has(fmt::format("%{} = OpPhi %", Def(phi))));
        // The operands are the result type and then value and label pairs in the order they were
        // added: a from entry, b from continue_block.
        EXPECT_TRUE(has(fmt::format("OpPhi %{} %{} %{} %{} %{}", text.IdOf("u32_id"), Def(a),
                                    Label(entry), Def(b), Label(continue_block))));
    }
}

// Without a Break the then block is still open at the EndIf, which has to close it with a branch
// to the merge.
TEST_F(EmitSpirv, BlockBeforeEndIfBranchesToTheMerge) {
    IR::Block* const entry = NewBlock();
    IR::Block* const then_block = NewBlock();
    IR::Block* const merge = NewBlock();
    IR::Inst* const cond = Append(entry, Opcode::ConditionRef, {Value{true}});
    IR::Inst* const taken = Append(then_block, Opcode::GetPcLo, {Value{u32{7}}});
    IR::Inst* const phi = Append(merge, Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    phi->AddPhiOperand(entry, Value{u32{3}});
    phi->AddPhiOperand(then_block, Value{taken});

    AddBlockNode(entry);
    AbstractSyntaxNode::Data node_if{};
    node_if.if_node = {IR::U1{Value{cond}}, then_block, merge};
    AddNode(NodeType::If, node_if);
    AddBlockNode(then_block);
    AbstractSyntaxNode::Data end_if{};
    end_if.end_if.merge = merge;
    AddNode(NodeType::EndIf, end_if);
    AddBlockNode(merge);
    AddNode(NodeType::Return);

    const SpirvText text{Disassemble(EmitChecked())};
    EXPECT_TRUE(text.Has(fmt::format("OpSelectionMerge %{} None\n", Label(merge))));
    EXPECT_TRUE(text.Has(fmt::format("OpBranchConditional %{} %{} %{}\n", Def(cond),
                                     Label(then_block), Label(merge))));
    // One plain branch to the merge is allowed, the one ending then_block; entry reaches the merge
    // through its conditional branch.
    EXPECT_EQ(CountOf(text.Text(), fmt::format("OpBranch %{}\n", Label(merge))), 1u);
    // An immediate operand becomes a constant.
    const std::vector<std::string> operands = text.Operands(Def(phi));
    ASSERT_EQ(operands.size(), 5u);
    // Operands are text such as %12; dropping the first character leaves the number that
    // ConstantValue takes. Index 1 is the value coming from entry, the immediate 3.
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(operands[1].substr(1)))), 3u);
    EXPECT_EQ(operands[2], fmt::format("%{}", Label(entry)));
}

// A phi past the inline room for its predecessors: a loop whose 39 blocks
// each break to the merge, which the continue block's exit also reaches.
TEST_F(EmitSpirv, PhiWithFortyOperandsKeepsTheirOrder) {
    constexpr u32 Breaks = 39;
    IR::Block* const entry = NewBlock();
    IR::Block* const header = NewBlock();
    std::vector<IR::Block*> body;
    std::vector<IR::Inst*> values;
    for (u32 i = 0; i < Breaks; ++i) {
        body.push_back(NewBlock());
    }
    IR::Block* const continue_block = NewBlock();
    IR::Block* const merge = NewBlock();
    // One condition serves the 39 breaks and the Repeat. It sits in the header, which dominates
    // the body blocks and the continue block, so its id may be used in all of them.
    IR::Inst* const leave = Append(header, Opcode::ConditionRef, {Value{false}});
    for (u32 i = 0; i < Breaks; ++i) {
        // The values run from 100 to 138, with 200 for the continue block. All forty differ, so
        // each operand has an id of its own and a wrong order shows.
        values.push_back(Append(body[i], Opcode::GetPcLo, {Value{100 + i}}));
    }
    values.push_back(Append(continue_block, Opcode::GetPcLo, {Value{u32{200}}}));
    IR::Inst* const phi = Append(merge, Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    for (u32 i = 0; i < Breaks; ++i) {
        phi->AddPhiOperand(body[i], Value{values[i]});
    }
    phi->AddPhiOperand(continue_block, Value{values.back()});

    AddBlockNode(entry);
    AddBlockNode(header);
    AbstractSyntaxNode::Data loop{};
    loop.loop = {body[0], continue_block, merge};
    AddNode(NodeType::Loop, loop);
    for (u32 i = 0; i < Breaks; ++i) {
        AddBlockNode(body[i]);
        AbstractSyntaxNode::Data node_break{};
        // When not taken, break i goes on to the next block; the last one, i = 38, goes to
        // continue_block, as there is no body[39].
        node_break.break_node = {IR::U1{Value{leave}}, merge,
                                 i + 1 < Breaks ? body[i + 1] : continue_block};
        AddNode(NodeType::Break, node_break);
    }
    AddBlockNode(continue_block);
    AbstractSyntaxNode::Data repeat{};
    repeat.repeat = {IR::U1{Value{leave}}, header, merge};
    AddNode(NodeType::Repeat, repeat);
    AddBlockNode(merge);
    AddNode(NodeType::Return);

    const SpirvText text{Disassemble(EmitChecked())};
    const std::vector<std::string> operands = text.Operands(Def(phi));
    // One result type plus 40 pairs: 1 + 2 * 40 = 81 operands.
    ASSERT_EQ(operands.size(), 1 + 2 * (Breaks + 1));
    for (u32 i = 0; i <= Breaks; ++i) {
        const IR::Block* const predecessor = i < Breaks ? body[i] : continue_block;
        // Pair i has its value at 1 + 2 * i and its label at 2 + 2 * i, so the last pair, i = 39,
        // sits at 79 and 80.
        EXPECT_EQ(operands[1 + 2 * i], fmt::format("%{}", Def(values[i]))) << i;
        EXPECT_EQ(operands[2 + 2 * i], fmt::format("%{}", Label(predecessor))) << i;
    }
}

// The dispatch hands each emitter parameter its argument as the parameter's
// kind asks: literal indices, booleans, attributes, registers and patches
// stay immediates, never constants; ids come from earlier instructions.
TEST_F(EmitSpirv, ParametersReceiveTheirArgumentsByKind) {
    // The query instructions below name image 0 and sampler 0 by index, so both resources have to
    // be registered before emission.
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32);
    image.num_format = static_cast<u64>(AmdGpu::NumberFormat::Float);
    ImageResource resource{};
    resource.sharp_dwords = ZyrnTest::ImageWords(image);
    ASSERT_TRUE(info.images.push_back(resource));
    ASSERT_TRUE(info.samplers.push_back({}));
    info.has_image_query = true;
    // Bit 1 stands for component y, matching the component index 1 passed to GetAttributeU32
    // below; bit 5 of the user data mask matches ScalarReg 5 in the same way.
    info.attribute_loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationId)] = 0b10;
    info.user_data_mask = 1u << 5;
    IR::Block* const block = NewBlock();
    IR::Inst* const vector = Append(block, Opcode::CompositeConstructF32x3,
                                    {Value{1.0f}, Value{2.0f}, Value{3.0f}});
    IR::Inst* const extract = Append(block, Opcode::CompositeExtractF32x3,
                                     {Value{vector}, Value{u32{2}}});
    // The two queries differ in their last argument alone, so a difference between their results
    // comes from that boolean.
    IR::Inst* const with_levels = Append(block, Opcode::ImageQueryDimensions,
                                         {Value{u32{0}}, Value{u32{0}}, Value{true}});
    IR::Inst* const without_levels = Append(block, Opcode::ImageQueryDimensions,
                                            {Value{u32{0}}, Value{u32{0}}, Value{false}});
    IR::Inst* const local_y = Append(block, Opcode::GetAttributeU32,
                                     {Value{IR::Attribute::LocalInvocationId}, Value{u32{1}}});
    IR::Inst* const user_data = Append(block, Opcode::GetUserData, {Value{IR::ScalarReg{5}}});
    AddBlockNode(block);
    AddNode(NodeType::Return);

    const SpirvText text{Disassemble(EmitChecked())};
    // The index shows up as the bare literal 2; had it been turned into a constant, the operand
    // would be an id starting with a percent sign.
    EXPECT_EQ(text.Operands(Def(extract)),
              (std::vector<std::string>{fmt::format("%{}", text.IdOf("f32_id")),
                                        fmt::format("%{}", Def(vector)), "2"}));
    // Only the query told it has mips asks for the levels.
    EXPECT_EQ(CountOf(text.Text(), "OpImageQueryLevels"), 1u);
    // The last operand of a query's result is the level count; its id is cut out of the text so
    // that the instruction defining it can be looked up.
    const auto last_part = [&](const IR::Inst* query) {
        return static_cast<u32>(std::stoul(text.Operands(Def(query)).back().substr(1)));
    };
    EXPECT_NE(text.Definition(last_part(with_levels)).find("OpImageQueryLevels"),
              std::string::npos);
    EXPECT_EQ(text.ConstantValue(last_part(without_levels)), 0u);
    const std::vector<std::string> y = text.Operands(Def(local_y));
    ASSERT_EQ(y.size(), 3u);
    // Component y is taken with the literal index 1 out of a loaded vector, which is why operand 1
    // must lead to an OpLoad.
    EXPECT_EQ(y[2], "1");
    EXPECT_TRUE(text.Definition(static_cast<u32>(std::stoul(y[1].substr(1))))
                    .find("OpLoad") != std::string::npos);
    // The register number selects the id named ud_5, and that id is the instruction's own
    // definition.
    EXPECT_EQ(text.IdOf("ud_5"), Def(user_data));

    // Patches and attribute stores in a domain shader: the store has no
    // result, the stored value is an id.
    Reset();
    SetStage(HwStage::Vertex, SwStage::TessellationEval);
    // Bit 1 marks the second patch vector, the one holding component 5, since 5 / 4 = 1. Bit 2 of
    // the Param0 mask marks component 2, the one stored below.
    info.patch_mask = 0b10;
    info.attribute_stores[static_cast<std::size_t>(IR::Attribute::Param0)] = 0b100;
    IR::Block* const domain = NewBlock();
    IR::Inst* const patch = Append(domain, Opcode::GetPatch,
                                   {Value{static_cast<IR::Patch>(
                                       static_cast<u32>(IR::Patch::Component0) + 5)}});
    IR::Inst* const store = Append(domain, Opcode::SetAttribute,
                                   {Value{IR::Attribute::Param0}, Value{patch}, Value{u32{2}}});
    AddBlockNode(domain);
    AddNode(NodeType::Return);
    const SpirvText tess{Disassemble(EmitChecked())};
    EXPECT_EQ(Def(store), 0u);
    // Generic component 5: component 1 of the second patch vector.
    const std::vector<std::string> load = tess.Operands(Def(patch));
    // The load's operands are the result type and the pointer, so index 1 leads back to the access
    // chain that picked the component.
    const std::vector<std::string> chain =
        tess.Operands(static_cast<u32>(std::stoul(load.at(1).substr(1))));
    // Result type, base variable and one index make three operands. The index is 5 % 4 = 1, given
    // as a constant's id because an access chain takes ids and not literals.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1], fmt::format("%{}", tess.IdOf("patch_in1")));
    EXPECT_EQ(tess.ConstantValue(static_cast<u32>(std::stoul(chain[2].substr(1)))), 1u);
    // The pointer's id is left open in the pattern; what matters is that the stored object is the
    // patch value's own id.
    EXPECT_TRUE(std::regex_search(
        tess.Text(), std::regex{fmt::format("OpStore %[0-9]+ %{}\n", Def(patch))}));
}

TEST_F(EmitSpirv, ConditionRefAndGetPcLoNameTheirArgumentAndVoidAddsNothing) {
    IR::Block* const block = NewBlock();
    // This instruction is invalidated before emission, so it must end with definition 0 and leave
    // no trace in the function body.
    IR::Inst* const removed = Append(block, Opcode::GetPcLo, {Value{u32{1}}});
    removed->Invalidate();
    IR::Inst* const immediate = Append(block, Opcode::ConditionRef, {Value{true}});
    // renamed refers to another ConditionRef and takes over that instruction's id, so both end on
    // the same OpConstantTrue.
    IR::Inst* const renamed = Append(block, Opcode::ConditionRef, {Value{immediate}});
    IR::Inst* const pc = Append(block, Opcode::GetPcLo, {Value{u32{0x1234}}});
    AddBlockNode(block);
    AddNode(NodeType::Return);

    const SpirvText text{Disassemble(EmitChecked())};
    EXPECT_EQ(Def(removed), 0u);
    EXPECT_NE(Def(immediate), 0u);
    // OpConstantTrue carries its value in the opcode, so the result type is its sole operand.
    EXPECT_EQ(text.Operands(Def(immediate)).size(), 1u) << text.Definition(Def(immediate));
    EXPECT_TRUE(text.Definition(Def(immediate)).find("OpConstantTrue") != std::string::npos);
    EXPECT_EQ(Def(renamed), Def(immediate));
    EXPECT_EQ(text.ConstantValue(Def(pc)), 0x1234u);
    // The entry function holds its label and its return only.
    const std::string label = fmt::format("%{} = OpLabel\n", Label(block));
    // Everything from the label to the end of the text is compared, so the entry function has to
    // be the last in the module and may hold no further instruction.
    const std::size_t body = text.Text().find(label);
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(text.Text().substr(body + label.size()), "OpReturn\nOpFunctionEnd\n");
}

TEST_F(EmitSpirv, ForwardReferenceAndInvalidOpcodeEndTheProcess) {
    IR::Block* const block = NewBlock();
    IR::Block* const later = NewBlock();
    // forward lives in a block listed after its user, so it has no id yet when the ConditionRef
    // asks for one, and emission stops there with an assertion.
    IR::Inst* const forward = Append(later, Opcode::GetPcLo, {Value{u32{1}}});
    Append(block, Opcode::ConditionRef, {Value{forward}});
    AddBlockNode(block);
    AddBlockNode(later);
    AddNode(NodeType::Return);
    Bindings bindings{};
    const Profile profile = ZyrnTest::LavapipeProfile();
    EXPECT_ASSERTION_STOP(EmitSPIRV(profile, runtime, program, bindings),
                          "Assertion Failed!\nForward identity declaration");

    // The invalid instruction goes straight to EmitInst with a context of its own, so the failure
    // comes from the dispatch itself and not from walking a program.
    const auto emit_invalid = [&] {
        EmitContext ctx{profile, runtime, info, bindings};
        IR::Inst invalid{static_cast<IR::Opcode>(500), 0};
        EmitInst(ctx, &invalid);
    };
    EXPECT_ASSERTION_STOP(emit_invalid(), "Unreachable code!\nInvalid opcode 500");
}

// Emission writes definitions into the IR, so the second pass has to overwrite what the first left
// and number its ids alike. The packing flags add helper functions, which are thereby compared
// too.
TEST_F(EmitSpirv, SameProgramGivesTheSameWords) {
    IR::Block* const block = NewBlock();
    Append(block, Opcode::GetPcLo, {Value{u32{42}}});
    AddBlockNode(block);
    AddNode(NodeType::Return);
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    EXPECT_EQ(EmitChecked(), EmitChecked());
}

TEST_F(EmitSpirv, HelperFunctionsAreValidAndOptionalTypesAbsent) {
    MakeTrivialProgram();
    const SpirvText plain{Disassemble(EmitChecked())};
    // IdOf gives 0 for a name the module does not hold, so a plain program must have neither the
    // optional float types nor the helper functions.
    for (const char* name : {"f16_id", "f64_id", "f32_to_uf11", "uf10_to_f32", "get_bda_pointer",
                             "read_const", "read_const_dynamic"}) {
        EXPECT_EQ(plain.IdOf(name), 0u) << name;
    }
    // Flags and buffers are set on top of the program already emitted above, so the names that now
    // appear come from these settings.
    info.uses_fp16 = true;
    info.uses_fp64 = true;
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    info.uses_dma = true;
    info.readconst_types = 3;
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf}));
    ASSERT_TRUE(
        info.buffers.push_back({.type_mask = IR::Type::U64, .kind = BufferKind::BdaPagetable}));
    ASSERT_TRUE(info.buffers.push_back(
        {.type_mask = IR::Type::U32, .kind = BufferKind::FaultBuffer, .written = true}));
    for (const auto& [name, profile] : ZyrnTest::AllProfiles()) {
        SCOPED_TRACE(name);
        const SpirvText text{Disassemble(EmitChecked(profile))};
        for (const char* helper : {"f16_id", "f16vec4_id", "f64vec2_id", "f32_to_uf11",
                                   "f32_to_uf10", "uf11_to_f32", "uf10_to_f32", "get_bda_pointer",
                                   "read_const", "read_const_dynamic"}) {
            EXPECT_NE(text.IdOf(helper), 0u) << helper;
        }
        // Raw addresses need physical pointers, which moves the module from the Logical addressing
        // model to PhysicalStorageBuffer64 and requires the matching capability.
        EXPECT_TRUE(text.Has("OpMemoryModel PhysicalStorageBuffer64 GLSL450"));
        EXPECT_TRUE(text.Has("OpCapability PhysicalStorageBufferAddresses"));
    }
}

// Entry points, execution modes and the stage's own capabilities.
TEST_F(EmitSpirv, StagesGetTheirModelAndModes) {
    // setup runs after SetStage and before the program is built. Entries of expected and absent
    // are plain substrings of the disassembly, so a short word such as Quads matches wherever it
    // stands.
    struct Case {
        const char* what;
        HwStage hw;
        SwStage sw;
        std::function<void(Info&, RuntimeInfo&)> setup;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const auto attribute = [](IR::Attribute a) { return static_cast<std::size_t>(a); };
    const std::vector<Case> cases{
        {"fragment with discard and depth", HwStage::Fragment, SwStage::Fragment,
         [&](Info& i, RuntimeInfo&) {
             i.has_discard = true;
             i.attribute_stores[attribute(IR::Attribute::Depth)] = 1;
         },
         {"OpEntryPoint Fragment", "OriginUpperLeft", "OpCapability DemoteToHelperInvocation",
          "DepthReplacing"},
         {"OriginLowerLeft"}},
        {"hull, pass-through", HwStage::Hull, SwStage::TessellationControl,
         [](Info&, RuntimeInfo& r) {
             // One output control point is set against three input points, yet OutputVertices 3 is
             // expected: the pass-through shader takes its count from the input.
             r.hs_info.input_control_points = 3;
             r.hs_info.output_control_points = 1;
             r.hs_info.tess_constant_1 = 32;
             r.hs_info.ls_stride = 32;
             r.hs_info.tess_constant_3 = 0;
         },
         {"OpEntryPoint TessellationControl", "OutputVertices 3", "OpCapability Tessellation"},
         {}},
        {"hull", HwStage::Hull, SwStage::TessellationControl,
         [](Info&, RuntimeInfo& r) {
             // Here the 4 output control points are expected to win over the 3 of the input.
             r.hs_info.input_control_points = 3;
             r.hs_info.output_control_points = 4;
             r.hs_info.tess_constant_1 = 32;
             r.hs_info.ls_stride = 32;
         },
         {"OutputVertices 4"},
         {}},
        {"domain", HwStage::Vertex, SwStage::TessellationEval,
         [](Info& i, RuntimeInfo& r) {
             // Type 2 is expected as Quads, partitioning 3 as SpacingFractionalEven and topology 3
             // as VertexOrderCcw. The ViewportIndex store asks for its own capability but must not
             // bring in ShaderLayer.
             r.ds_info.tess_type = 2;
             r.ds_info.tess_partitioning = 3;
             r.ds_info.tess_topology = 3;
             i.attribute_stores[static_cast<std::size_t>(IR::Attribute::ViewportIndex)] = 1;
         },
         {"OpEntryPoint TessellationEvaluation", "Quads", "SpacingFractionalEven",
          "VertexOrderCcw", "OpCapability ShaderViewportIndex"},
         {"OpCapability ShaderLayer"}},
        {"domain, odd spacing", HwStage::Vertex, SwStage::TessellationEval,
         [](Info&, RuntimeInfo& r) {
             // tess_topology stays at what Reset leaves, for which VertexOrderCw is expected; type
             // 0 gives Isolines and partitioning 2 gives SpacingFractionalOdd.
             r.ds_info.tess_type = 0;
             r.ds_info.tess_partitioning = 2;
         },
         {"Isolines", "SpacingFractionalOdd", "VertexOrderCw"},
         {}},
        {"vertex writing the layer", HwStage::Vertex, SwStage::Vertex,
         [&](Info& i, RuntimeInfo&) {
             i.attribute_stores[attribute(IR::Attribute::RenderTargetIndex)] = 1;
         },
         {"OpEntryPoint Vertex", "OpCapability DrawParameters",
          "OpExtension \"SPV_KHR_shader_draw_parameters\"", "OpCapability ShaderLayer"},
         {"OpCapability Tessellation"}},
        {"geometry", HwStage::Geometry, SwStage::Geometry,
         [&](Info& i, RuntimeInfo& r) {
             // Input primitive 17 is expected as Triangles and output primitive 2 as
             // OutputTriangleStrip, while the vertex and invocation counts go into the modes
             // unchanged. A geometry shader storing ViewportIndex gets MultiViewport, where the
             // domain shader above gets ShaderViewportIndex.
             r.gs_info.input_primitive = 17;
             r.gs_info.output_primitive[0] = 2;
             r.gs_info.max_vertices_out = 4;
             r.gs_info.num_invocations = 2;
             i.attribute_stores[attribute(IR::Attribute::ViewportIndex)] = 1;
         },
         {"OpEntryPoint Geometry", "Triangles", "OutputTriangleStrip", "OutputVertices 4",
          "Invocations 2", "OpCapability Geometry", "OpCapability MultiViewport"},
         {}},
        {"geometry with adjacency", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) {
             // Input primitive 12 gives InputTrianglesAdjacency and output primitive 0 gives
             // OutputPoints.
             r.gs_info.input_primitive = 12;
             r.gs_info.output_primitive[0] = 0;
             r.gs_info.max_vertices_out = 1;
             r.gs_info.num_invocations = 1;
         },
         {"InputTrianglesAdjacency", "OutputPoints"},
         {}},
        {"compute", HwStage::Compute, SwStage::Compute,
         [](Info&, RuntimeInfo& r) { r.cs_info.workgroup_size = {8, 4, 2}; },
         {"OpEntryPoint GLCompute", "LocalSize 8 4 2"},
         {}},
    };
    // Reset has to come first, or attribute masks and runtime values of the case before would stay
    // set. The program is emitted under all profiles, as these modes must not depend on the host.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        SetStage(c.hw, c.sw);
        c.setup(info, runtime);
        MakeTrivialProgram();
        for (const auto& [name, profile] : ZyrnTest::AllProfiles()) {
            SCOPED_TRACE(name);
            const SpirvText text{Disassemble(EmitChecked(profile))};
            for (const std::string& line : c.expected) {
                EXPECT_TRUE(text.Has(line)) << line << "\n" << text.Text();
            }
            for (const std::string& line : c.absent) {
                EXPECT_FALSE(text.Has(line)) << line;
            }
        }
    }
}

// These failures are refusals with a message, unlike the process stops tested above, so the loop
// can go on with the next case in the same process.
TEST_F(EmitSpirv, UnsupportedStageStateFailsTheShaderOnly) {
    struct Case {
        const char* what;
        HwStage hw;
        SwStage sw;
        std::function<void(Info&, RuntimeInfo&)> setup;
        std::string message;
    };
    // The user data mask 0x1FFFF has 17 bits set, one dword more than the 16 the push data holds,
    // so it tests the limit at its edge.
    const std::vector<Case> cases{
        {"domain type", HwStage::Vertex, SwStage::TessellationEval,
         [](Info&, RuntimeInfo& r) { r.ds_info.tess_type = 3; }, "Tessellation primitive 3"},
        {"spacing", HwStage::Vertex, SwStage::TessellationEval,
         [](Info&, RuntimeInfo& r) { r.ds_info.tess_partitioning = 4; },
         "Tessellation spacing 4"},
        {"geometry input", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) { r.gs_info.input_primitive = 5; },
         "Unknown input primitive type 5"},
        {"geometry output", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) {
             // The input primitive gets a value that passes, so the refusal comes from the output
             // primitive.
             r.gs_info.input_primitive = 1;
             r.gs_info.output_primitive[0] = 3;
         },
         "Unknown output primitive type 3"},
        {"64-bit buffer atomics", HwStage::Compute, SwStage::Compute,
         [](Info& i, RuntimeInfo&) { i.uses_buffer_int64_atomics = true; },
         "Shader requires support for atomic Int64 buffer operations that your Vulkan instance "
         "does not advertise"},
        {"64-bit shared atomics", HwStage::Compute, SwStage::Compute,
         [](Info& i, RuntimeInfo&) { i.uses_shared_int64_atomics = true; },
         "Shader requires support for atomic Int64 shared memory operations that your Vulkan "
         "instance does not advertise"},
        {"shared memory outside compute", HwStage::Fragment, SwStage::Fragment,
         [](Info& i, RuntimeInfo&) { i.shared_types = static_cast<u32>(IR::Type::U32); },
         "Assertion Failed!"},
        {"user data past the push data", HwStage::Compute, SwStage::Compute,
         [](Info& i, RuntimeInfo&) { i.user_data_mask = 0x1FFFF; },
         "User data of the pipeline's stages needs 17 dwords, more than the 16 of the push "
         "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        SetStage(c.hw, c.sw);
        c.setup(info, runtime);
        MakeTrivialProgram();
        ExpectRefused(ZyrnTest::MinimalProfile(), c.message);
    }
}

TEST_F(EmitSpirv, CapabilitiesFollowUsageAndHost) {
    struct Case {
        const char* what;
        // setup gets the whole program instead of Info and RuntimeInfo, because some cases also
        // choose the stage; the others run on the stage Reset leaves.
        std::function<void(ZyrnTest::ShaderProgram&)> setup;
        Profile profile;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const auto attribute = [](IR::Attribute a) { return static_cast<std::size_t>(a); };
    // Both profiles start from LavapipeProfile and set a single feature, so what a case on them
    // expects can be tied to that feature.
    Profile khr_barycentric = ZyrnTest::LavapipeProfile();
    khr_barycentric.supports_fragment_shader_barycentric = true;
    Profile no_clock = ZyrnTest::LavapipeProfile();
    no_clock.supports_shader_clock = false;
    const std::vector<Case> cases{
        {"always",
         [](ZyrnTest::ShaderProgram&) {},
         ZyrnTest::MinimalProfile(),
         {"OpCapability Shader", "OpCapability Image1D", "OpCapability Sampled1D",
          "OpCapability ImageQuery", "OpCapability Int8", "OpCapability Int16",
          "OpCapability Int64", "OpCapability StorageBuffer8BitAccess",
          "OpCapability StorageBuffer16BitAccess", "OpExtension \"SPV_KHR_float_controls\"",
          "OpMemoryModel Logical GLSL450"},
         {"OpCapability Float16", "OpCapability Float64", "OpCapability Int64Atomics"}},
        {"image writes with lod",
         [](ZyrnTest::ShaderProgram& t) { t.info.has_image_writes = true; },
         ZyrnTest::EveryFeatureProfile(),
         {"OpCapability StorageImageExtendedFormats", "OpCapability StorageImageReadWithoutFormat",
          "OpCapability StorageImageWriteWithoutFormat",
          "OpExtension \"SPV_AMD_shader_image_load_store_lod\"",
          "OpCapability ImageReadWriteLodAMD"},
         {}},
        {"image writes without lod",
         [](ZyrnTest::ShaderProgram& t) { t.info.has_image_writes = true; },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability StorageImageWriteWithoutFormat"},
         {"ImageReadWriteLodAMD"}},
        {"multisample storage image",
         [](ZyrnTest::ShaderProgram& t) {
             AmdGpu::Image image{};
             // The sample count comes from the descriptor's type. Together with is_written it
             // makes a multisampled storage image, for which StorageImageMultisample is needed.
             image.type = static_cast<u64>(AmdGpu::ImageType::Color2DMsaa);
             image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32);
             image.num_format = static_cast<u64>(AmdGpu::NumberFormat::Uint);
             ImageResource storage{};
             storage.sharp_dwords = ZyrnTest::ImageWords(image);
             storage.is_written = true;
             // A failed ASSERT_TRUE returns from this lambda and not from the test, so the text
             // checks would still run.
             ASSERT_TRUE(t.info.images.push_back(storage));
             t.info.has_image_writes = true;
         },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability StorageImageMultisample"},
         {}},
        {"single-sample storage image",
         [](ZyrnTest::ShaderProgram& t) {
             ImageResource storage{};
             // A zeroed descriptor is enough here: being written must not bring in the multisample
             // capability by itself.
             storage.sharp_dwords = ZyrnTest::ImageWords(AmdGpu::Image{});
             storage.is_written = true;
             ASSERT_TRUE(t.info.images.push_back(storage));
             t.info.has_image_writes = true;
         },
         ZyrnTest::LavapipeProfile(),
         {},
         {"StorageImageMultisample"}},
        {"gather and float atomics",
         [](ZyrnTest::ShaderProgram& t) {
             t.info.has_image_gather = true;
             t.info.uses_buffer_atomic_float_min_max = true;
         },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability ImageGatherExtended", "OpCapability AtomicFloat32MinMaxEXT",
          "OpExtension \"SPV_EXT_shader_atomic_float_min_max\""},
         {}},
        {"float atomics the host lacks",
         [](ZyrnTest::ShaderProgram& t) { t.info.uses_image_atomic_float_min_max = true; },
         ZyrnTest::MinimalProfile(),
         {},
         {"AtomicFloat32MinMaxEXT"}},
        {"group operations",
         [&](ZyrnTest::ShaderProgram& t) {
             // GroupNonUniform is looked up with its line break, because it is also the start of
             // the Quad, Shuffle and Ballot names. uses_group_ballot is not set here: loading
             // SubgroupLtMask must bring in the ballot capability.
             t.info.uses_group_basic = true;
             t.info.uses_group_quad = true;
             t.info.uses_group_shuffle = true;
             t.info.attribute_loads[attribute(IR::Attribute::SubgroupLtMask)] = 1;
         },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability GroupNonUniform\n", "OpCapability GroupNonUniformQuad",
          "OpCapability GroupNonUniformShuffle", "OpCapability GroupNonUniformBallot"},
         {}},
        {"shader clock",
         [](ZyrnTest::ShaderProgram& t) { t.info.uses_shader_clock = true; },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability ShaderClockKHR", "OpExtension \"SPV_KHR_shader_clock\""},
         {}},
        {"shader clock the host lacks",
         [](ZyrnTest::ShaderProgram& t) { t.info.uses_shader_clock = true; },
         no_clock,
         {},
         {"ShaderClockKHR"}},
        {"64-bit atomics",
         [](ZyrnTest::ShaderProgram& t) { t.info.uses_shared_int64_atomics = true; },
         ZyrnTest::LavapipeProfile(),
         {"OpCapability Int64Atomics"},
         {}},
        {"fragment with KHR barycentrics",
         [&](ZyrnTest::ShaderProgram& t) {
             t.SetStage(HwStage::Fragment, SwStage::Fragment);
             // Reading the layer through RenderTargetIndex brings in Geometry even for a fragment
             // shader, and the StencilRef store brings in the stencil export capability with its
             // extension.
             t.info.attribute_loads[attribute(IR::Attribute::BaryCoordSmoothSample)] = 1;
             t.info.attribute_loads[attribute(IR::Attribute::RenderTargetIndex)] = 1;
             t.info.attribute_stores[attribute(IR::Attribute::StencilRef)] = 1;
         },
         khr_barycentric,
         {"OpExtension \"SPV_KHR_fragment_shader_barycentric\"",
          "OpCapability FragmentBarycentricKHR", "OpCapability InterpolationFunction",
          "OpCapability SampleRateShading", "OpCapability Geometry",
          "OpCapability StencilExportEXT", "OpExtension \"SPV_EXT_shader_stencil_export\""},
         {}},
        {"fragment with the AMD extension",
         [&](ZyrnTest::ShaderProgram& t) {
             t.SetStage(HwStage::Fragment, SwStage::Fragment);
             // The barycentric load is the same as in the case above; with the AMD extension at
             // hand it must use neither the KHR capability nor sample rate shading.
             t.info.attribute_loads[attribute(IR::Attribute::BaryCoordSmoothSample)] = 1;
         },
         ZyrnTest::EveryFeatureProfile(),
         {"OpExtension \"SPV_AMD_shader_explicit_vertex_parameter\""},
         {"SampleRateShading", "FragmentBarycentricKHR"}},
        {"fragment with per-sample interpolation",
         [](ZyrnTest::ShaderProgram& t) {
             t.SetStage(HwStage::Fragment, SwStage::Fragment);
             // Per-sample interpolation is requested by the input address alone, with no attribute
             // load marked.
             t.runtime.fs_info.input_address = 0x10;
         },
         ZyrnTest::MinimalProfile(),
         {"OpCapability SampleRateShading"},
         {"StencilExportEXT"}},
        {"motion capture",
         [](ZyrnTest::ShaderProgram& t) {
             t.SetStage(HwStage::Vertex, SwStage::Vertex);
             t.runtime.vs_info.object_motion = true;
             // This address is shared by the whole process and is not part of the program, so the
             // next case has to set it to 0 itself.
             MotionVectors::positions_address = 0x10000;
         },
         ZyrnTest::LavapipeProfile(),
         {"OpMemoryModel PhysicalStorageBuffer64 GLSL450",
          "OpCapability PhysicalStorageBufferAddresses",
          "OpExtension \"SPV_KHR_physical_storage_buffer\""},
         {}},
        {"motion capture off",
         [](ZyrnTest::ShaderProgram& t) {
             t.SetStage(HwStage::Vertex, SwStage::Vertex);
             t.runtime.vs_info.object_motion = true;
             // object_motion stays on while the address is 0. Capture needs both, so the module
             // must keep the Logical model.
             MotionVectors::positions_address = 0;
         },
         ZyrnTest::LavapipeProfile(),
         {"OpMemoryModel Logical GLSL450"},
         {"PhysicalStorageBufferAddresses"}},
        {"shared memory of two widths",
         [](ZyrnTest::ShaderProgram& t) {
             // Two types over the same shared memory need overlapping views of it, which the
             // explicit layout extension allows.
             t.info.shared_types = static_cast<u32>(IR::Type::U32 | IR::Type::U64);
             t.runtime.cs_info.shared_memory_size = 64;
         },
         ZyrnTest::EveryFeatureProfile(),
         {"OpExtension \"SPV_KHR_workgroup_memory_explicit_layout\"",
          "OpCapability WorkgroupMemoryExplicitLayoutKHR",
          "OpCapability WorkgroupMemoryExplicitLayout16BitAccessKHR"},
         {}},
        {"shared memory of one width",
         [](ZyrnTest::ShaderProgram& t) {
             // A single type needs no overlapping views, so the extension must stay out even where
             // the host offers it.
             t.info.shared_types = static_cast<u32>(IR::Type::U32);
             t.runtime.cs_info.shared_memory_size = 64;
         },
         ZyrnTest::EveryFeatureProfile(),
         {},
         {"WorkgroupMemoryExplicitLayout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        c.setup(*this);
        MakeTrivialProgram();
        const SpirvText text{Disassemble(EmitChecked(c.profile))};
        for (const std::string& line : c.expected) {
            EXPECT_TRUE(text.Has(line)) << line << "\n" << text.Text();
        }
        for (const std::string& line : c.absent) {
            EXPECT_FALSE(text.Has(line)) << line << "\n" << text.Text();
        }
    }
    // Leaves the process-wide address cleared for tests that run afterwards.
    MotionVectors::positions_address = 0;
}

// Float-controls modes; the warnings are once per process, so each case runs
// in a fresh child and emits its shader twice.
struct FloatCase {
    const char* what;
    // The cases fill this struct by position, so the order matters: the two denorm modes first,
    // then the two rounding modes, with the 32-bit one before the one shared by 16- and 64-bit
    // floats.
    u32 denorm32, denorm16_64, round32, round16_64;
    bool fp16, fp64;
    Profile profile;
    std::vector<std::string> modes;
    // Matched as prefixes, so an entry without a width, such as DenormPreserve, rules out all
    // widths.
    std::vector<std::string> absent_modes;
    std::vector<std::string> warnings; // each logged exactly once over two emissions
};

// Parent and child both call this and agree on a case by its index, so the list has to come out
// the same in both processes.
std::vector<FloatCase> FloatCases() {
    // Flushing is turned on for 32 and 16 bits here. The first case expects it to be missing for
    // 64 bits and warns about Float64 although fp64 is unset, because 16- and 64-bit floats share
    // one mode.
    Profile flush = ZyrnTest::LavapipeProfile();
    flush.support_fp32_denorm_flush = true;
    flush.support_fp16_denorm_flush = true;
    Profile rtz = ZyrnTest::LavapipeProfile();
    rtz.support_fp32_round_to_zero = true;
    rtz.support_fp64_round_to_zero = true;
    Profile joined = ZyrnTest::MinimalProfile();
    // Denorm mode 0 asks for flushing and 3 for preserving; rounding mode 3 asks for round to
    // zero. The second case has 3 against 0 and 0 against 3, yet expects no warning about
    // differing modes, as no 16- or 64-bit float is in use. The last case uses 16-bit floats and
    // expects both of those warnings.
    return {
        {"fp16 only, no 64-bit flush", 0, 0, 0, 0, true, false, flush,
         {"DenormFlushToZero 32", "DenormFlushToZero 16", "SignedZeroInfNanPreserve 32",
          "SignedZeroInfNanPreserve 16"},
         {"DenormFlushToZero 64", "SignedZeroInfNanPreserve 64"},
         {"Float64 denorm flushing is not supported by the GPU"}},
        {"32-bit preserve, no 16- or 64-bit floats", 3, 0, 0, 3, false, false,
         ZyrnTest::MinimalProfile(),
         {},
         {"DenormFlushToZero", "DenormPreserve", "RoundingModeRTZ", "SignedZeroInfNanPreserve"},
         {"Float32 signed zero/inf/nan preserve mode is not supported by the GPU"}},
        {"round to zero", 0, 0, 3, 3, false, true, rtz,
         {"RoundingModeRTZ 32", "RoundingModeRTZ 64", "SignedZeroInfNanPreserve 64"},
         {"RoundingModeRTZ 16"},
         {"Float64 denorm flushing is not supported by the GPU",
          "Float16 denorm flushing is not supported by the GPU"}},
        {"modes differ without separate control", 0, 3, 0, 3, true, false, joined,
         {},
         {"DenormPreserve", "RoundingModeRTZ", "SignedZeroInfNanPreserve"},
         {"Float32 and Float16/64 denorm modes are different but the GPU does not support that",
          "Float32 and Float16/64 rounding modes are different but the GPU does not support that",
          "Float32 signed zero/inf/nan preserve mode is not supported by the GPU",
          "Float16 signed zero/inf/nan preserve mode is not supported by the GPU"}},
    };
}

TEST(EmitSpirvFloatControlsChild, Run) {
    ZYRN_CHILD_ONLY();
    // The parent passes the case index in this variable. When it is unset getenv returns null,
    // from which no string may be built, so the guard above has to stay first.
    const FloatCase c = FloatCases().at(std::stoul(std::getenv("ZYRN_TEST_FLOAT_CASE")));
    // Several compile threads at once, each emitting twice; the modules are
    // checked afterwards, on this thread.
    constexpr std::size_t Threads = 4;
    // Each thread appends to its own slot of a fixed array, so no lock is needed; 4 threads with 2
    // passes give 8 modules.
    std::array<std::vector<std::vector<u32>>, Threads> modules;
    const auto emit = [&c](std::vector<std::vector<u32>>& out) {
        // The program is built inside the thread because emission writes ids into the IR. The case
        // is shared between the threads but just read.
        ZyrnTest::ShaderProgram built;
        built.MakeTrivialProgram();
        built.info.uses_fp16 = c.fp16;
        built.info.uses_fp64 = c.fp64;
        built.runtime.float_denorm_32 = c.denorm32;
        built.runtime.float_denorm_16_64 = c.denorm16_64;
        built.runtime.float_round_32 = c.round32;
        built.runtime.float_round_16_64 = c.round16_64;
        for (int pass = 0; pass < 2; ++pass) {
            // Emission advances the binding counters, so both passes get fresh ones and start from
            // the same state.
            Bindings bindings{};
            out.push_back(EmitSPIRV(c.profile, built.runtime, built.program, bindings));
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < Threads; ++i) {
        // std::thread would copy its arguments, so std::ref is needed to hand over the slot
        // itself.
        threads.emplace_back(emit, std::ref(modules[i]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& thread_modules : modules) {
        for (const std::vector<u32>& words : thread_modules) {
            EXPECT_TRUE(ZyrnTest::ValidSpirv(words));
            const std::string text = Disassemble(words);
            for (const std::string& mode : c.modes) {
                // The entry point's id is left open, and the line break after the mode makes the
                // width match in full.
                EXPECT_TRUE(
                    std::regex_search(text, std::regex{"OpExecutionMode %\\d+ " + mode + "\n"}))
                    << mode;
                // The capability is the mode's first word: DenormFlushToZero 32 needs OpCapability
                // DenormFlushToZero.
                const std::string capability = mode.substr(0, mode.find(' '));
                EXPECT_NE(text.find("OpCapability " + capability + "\n"), std::string::npos)
                    << capability;
            }
            for (const std::string& mode : c.absent_modes) {
                EXPECT_FALSE(std::regex_search(text, std::regex{"OpExecutionMode %\\d+ " + mode}))
                    << mode;
            }
        }
    }
}

TEST(EmitSpirvFloatControls, ModesAndWarningsOncePerProcess) {
    const std::vector<FloatCase> cases = FloatCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const ZyrnTest::ChildResult result = ZyrnTest::RunTestInChild(
            "EmitSpirvFloatControlsChild.Run", {{"ZYRN_TEST_FLOAT_CASE", std::to_string(i)}});
        // Failed checks inside the child surface here as a non-zero exit code, with its output
        // attached to the message.
        EXPECT_EQ(result.exit_code, 0) << result.output;
        for (const std::string& warning : cases[i].warnings) {
            // One message is expected over all 8 emissions, so threads that reach the same warning
            // together must not log it twice.
            EXPECT_EQ(CountOf(result.output, warning), 1u) << warning << "\n" << result.output;
        }
        // This holds for the second case alone. Searching for Float16 also covers the warnings
        // that say Float16/64.
        if (!cases[i].fp16 && !cases[i].fp64) {
            EXPECT_EQ(result.output.find("Float16"), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("Float64"), std::string::npos) << result.output;
        }
    }
}

TEST_F(EmitSpirv, UnknownFloatModesWarnEveryTime) {
    MakeTrivialProgram();
    // Both denorm fields are 3 and still give one message per emission, while the rounding fields
    // are reported apart: 1 for 32-bit floats and 2 for the shared 16/64 mode. Two emissions
    // therefore give a count of 2 for each text.
    runtime.float_denorm_32 = 3;
    runtime.float_round_32 = 1;
    info.uses_fp64 = true;
    runtime.float_denorm_16_64 = 3;
    runtime.float_round_16_64 = 2;
    Profile profile = ZyrnTest::LavapipeProfile();
    // The capture has to exist before the first emission, or that emission's messages would be
    // missed.
    const ZyrnTest::StderrCapture log;
    EmitChecked(profile);
    EmitChecked(profile);
    EXPECT_EQ(CountOf(log.Text(), "Unknown FP denorm mode 3"), 2u) << log.Text();
    EXPECT_EQ(CountOf(log.Text(), "Unimplemented FP rounding mode PlusInf"), 2u);
    EXPECT_EQ(CountOf(log.Text(), "Unknown Float16/64 rounding mode 2"), 2u);
}

TEST_F(EmitSpirv, UserDataCounterAdvancesByTheRegistersRead) {
    MakeTrivialProgram();
    // Bits 0, 1 and 5 are set, so three registers are read and the counter goes from 4 to 4 + 3 =
    // 7. The gap up to register 5 takes no room: counting up to the highest register would give 4
    // + 6 = 10.
    info.user_data_mask = 0b100011;
    Bindings bindings{.unified = 0, .buffer = 0, .user_data = 4};
    EmitChecked(ZyrnTest::LavapipeProfile(), bindings);
    EXPECT_EQ(bindings.user_data, 7u);
}

} // namespace
} // namespace Shader::Backend::SPIRV
