// User data, buffer accesses, patches and attribute writes as the module
// spells them; the values they produce are checked on the device.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/ir/attribute.h"
#include "support/child_process.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Attribute;
using IR::Opcode;
using IR::Value;
using ZyrnTest::SpirvText;

// Turns an operand such as "%12" into 12, the form in which SpirvText looks up definitions. The
// operand must be a numeric id.
u32 IdIn(const std::string& operand) {
    return static_cast<u32>(std::stoul(operand.substr(1)));
}

// These tests build a small program in the intermediate representation and run the whole emitter
// on it. Afterwards an instruction's Definition() is the id of its result, which leads into the
// disassembled module.
class EmitGetSet : public ZyrnTest::EmitSpirvTest {
protected:
    template <typename Body>
    SpirvText Emit(const Profile& profile, Body&& body, Bindings bindings = {}) {
        // The body fills a single block, which is then followed by a return. Instructions the test
        // wants to look up must be kept by the body, since their ids are only known after
        // EmitChecked. A test that emits more than once calls Reset in between.
        IR::Block* const block = NewBlock();
        body(block);
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        return SpirvText{ZyrnTest::Disassemble(EmitChecked(profile, bindings))};
    }
    // The constants indexing the access chain behind a load.
    static std::vector<u64> ChainIndices(const SpirvText& text, u32 load) {
        // Operand 0 of a load is its result type and operand 1 its pointer, here the access chain.
        const std::vector<std::string> chain = text.Operands(IdIn(text.Operands(load).at(1)));
        std::vector<u64> indices;
        // The chain's result type and base variable come first, so the indices start at 2. All of
        // them must be constants.
        for (std::size_t i = 2; i < chain.size(); ++i) {
            indices.push_back(text.ConstantValue(IdIn(chain[i])));
        }
        return indices;
    }
};

TEST_F(EmitGetSet, UserDataSlotFollowsEarlierStagesAndReadRegisters) {
    // Registers 0, 2 and 5 are read. Slots are handed out to read registers only, so register 5
    // gets slot 2, the number of set bits below it.
    info.user_data_mask = 0b100101;
    Bindings bindings{};
    // Earlier stages already hold slots 0 to 5.
    bindings.user_data = 6;
    IR::Inst* load = nullptr;
    const SpirvText text = Emit(
        ZyrnTest::MinimalProfile(),
        [&](IR::Block* block) {
            load = Append(block, Opcode::GetUserData, {Value{IR::ScalarReg{5}}});
        },
        bindings);
    // Slot 2 + 6 = 8: member ud_regs2 (index 6), component 0.
    EXPECT_EQ(ChainIndices(text, load->Definition()), (std::vector<u64>{6, 0}));
    // The value is named after the register, not after the slot it was loaded from.
    EXPECT_EQ(text.IdOf("ud_5"), load->Definition());
}

TEST_F(EmitGetSet, VectorLoadsAddTheOffsetOnceAndReadConsecutiveElements) {
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32}));
    IR::Inst* load = nullptr;
    const SpirvText text = Emit(ZyrnTest::EveryFeatureProfile(), [&](IR::Block* block) {
        Append(block, Opcode::Prologue); // loads the buffer offsets
        IR::Inst* const index = Append(block, Opcode::GetPcLo, {Value{u32{10}}});
        load = Append(block, Opcode::LoadBufferU32x3, {Value{u32{0}}, Value{index}});
    });
    // The result type and one loaded value for each of the three components.
    const std::vector<std::string> parts = text.Operands(load->Definition());
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_NE(text.Definition(load->Definition()).find("OpCompositeConstruct"),
              std::string::npos);
    // The element index of each component's load.
    const auto element_of = [&](const std::string& loaded) {
        // Goes from a component to its load, from there to the access chain, and takes the chain's
        // last index, which is the element.
        const std::vector<std::string> chain =
            text.Operands(IdIn(text.Operands(IdIn(loaded)).at(1)));
        return chain.back();
    };
    const std::string first = element_of(parts[1]);
    EXPECT_NE(text.Definition(IdIn(first)).find("OpIAdd"), std::string::npos)
        << "the index plus the dword offset";
    // Elements 1 and 2 must be built from the first element, which already includes the offset,
    // plus the constant 1 or 2. Building them from the plain index would need the offset added
    // again.
    for (u32 k = 1; k < 3; ++k) {
        const std::vector<std::string> element = text.Operands(IdIn(element_of(parts[1 + k])));
        ASSERT_EQ(element.size(), 3u);
        EXPECT_EQ(element[1], first);
        EXPECT_EQ(text.ConstantValue(IdIn(element[2])), k);
    }
    // Ids are numeric in the text, so the name shows up only where it is declared; one occurrence
    // means one definition of the offset.
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "buf0_dword_off"), 1u);
}

TEST_F(EmitGetSet, QwordViewIsIndexedWithA64BitZero) {
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U64}));
    IR::Inst* load = nullptr;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [&](IR::Block* block) {
        load = Append(block, Opcode::LoadBufferU64, {Value{u32{0}}, Value{u32{3}}});
    });
    const std::vector<std::string> chain =
        text.Operands(IdIn(text.Operands(load->Definition()).at(1)));
    // Operand 2 is the first index after the variable. The value 0 alone would not tell a 32-bit
    // zero from a 64-bit one, so the constant's type is looked up as well.
    EXPECT_EQ(text.ConstantValue(IdIn(chain.at(2))), 0u);
    const u32 type = IdIn(text.Operands(IdIn(chain.at(2))).at(0));
    EXPECT_EQ(text.IdOf("u64_id"), type);
}

TEST_F(EmitGetSet, StencilWithoutExportWritesNothing) {
    Profile profile = ZyrnTest::LavapipeProfile();
    for (const bool exported : {false, true}) {
        SCOPED_TRACE(exported);
        // Each pass needs a fresh program, and the stage and the stored attribute have to be set
        // again after the reset.
        Reset();
        SetStage(HwStage::Fragment, SwStage::Fragment);
        info.attribute_stores[static_cast<std::size_t>(Attribute::StencilRef)] = 1;
        profile.supports_shader_stencil_export = exported;
        const SpirvText text = Emit(profile, [&](IR::Block* block) {
            Append(block, Opcode::SetAttribute,
                   {Value{Attribute::StencilRef}, Value{3.0f}, Value{u32{0}}});
        });
        // The attribute write is the shader's only store, so a count of 0 shows that it was
        // dropped and not sent elsewhere.
        EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "OpStore"), exported ? 1u : 0u);
        EXPECT_EQ(text.Has("BuiltIn FragStencilRefEXT"), exported);
    }
}

TEST_F(EmitGetSet, ReadsWithoutAHostInputFailTheShader) {
    struct Case {
        const char* what;
        Opcode opcode;
        Value a;
        Value b;
        Value c;
        std::string message;
    };
    // The generic components are patches 6 to 125, 120 of them after six others, so 6 + 120 = 126
    // is the first one past the end. Patch 1 lies before the range and is refused as well.
    const std::vector<Case> cases{
        {"non-perspective centroid weights", Opcode::GetAttribute,
         Value{Attribute::BaryCoordNoPerspCentroid}, Value{u32{0}}, Value{u32{0}},
         "Read attribute BaryCoordNoPerspCentroid"},
        {"patch constant past the generic area", Opcode::GetPatch,
         Value{static_cast<IR::Patch>(6 + 120)}, {}, {},
         "Patch 126 outside the generic components"},
        {"patch store past the generic area", Opcode::SetPatch,
         Value{static_cast<IR::Patch>(6 + 120)}, Value{1.0f}, {}, "Patch 126"},
        {"tessellation level read as a patch", Opcode::GetPatch,
         Value{IR::Patch::TessellationLodTop}, {}, {}, "Patch 1 outside the generic components"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        SetStage(HwStage::Hull, SwStage::TessellationControl);
        IR::Block* const block = NewBlock();
        // The opcodes take three, two and one arguments, so the unused values of a case must not
        // be passed on.
        switch (c.opcode) {
        case Opcode::GetAttribute:
            Append(block, c.opcode, {c.a, c.b, c.c});
            break;
        case Opcode::SetPatch:
            Append(block, c.opcode, {c.a, c.b});
            break;
        default:
            Append(block, c.opcode, {c.a});
            break;
        }
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        ExpectRefused(ZyrnTest::LavapipeProfile(), c.message);
    }
}

// A constant read whose value has no place in the flat buffer reads guest
// memory when direct memory access is on; the switch is read once per process.
TEST(EmitReadConstChild, Run) {
    ZYRN_CHILD_ONLY();
    // Has to stay behind the child guard: the parent test sets this variable, and getenv gives
    // null when it is unset.
    const bool direct = std::getenv("ZYRN_TEST_EXPECT_DIRECT")[0] == '1';
    ZyrnTest::ShaderProgram built;
    Info& info = built.info;
    info.uses_dma = true;
    info.readconst_types = 2;
    // All three buffers are declared in either mode, so that the switch alone decides which source
    // the read uses.
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .kind = BufferKind::Flatbuf}));
    ASSERT_TRUE(
        info.buffers.push_back({.type_mask = IR::Type::U64, .kind = BufferKind::BdaPagetable}));
    ASSERT_TRUE(info.buffers.push_back(
        {.type_mask = IR::Type::U32, .kind = BufferKind::FaultBuffer, .written = true}));
    IR::Block* const block = built.NewBlock();
    // The base address can be undefined because only the emitted instructions are inspected and
    // the shader never runs.
    IR::Inst* const base = built.Append(block, Opcode::UndefU32x2);
    IR::Inst* const read =
        built.Append(block, Opcode::ReadConst, {Value{base}, Value{u32{3}}}, 0);
    built.AddBlockNode(block);
    built.AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(built.EmitChecked())};
    const std::string definition = text.Definition(read->Definition());
    if (direct) {
        EXPECT_NE(definition.find(fmt::format("OpFunctionCall %{} %{}", text.IdOf("u32_id"),
                                              text.IdOf("read_const_dynamic"))),
                  std::string::npos)
            << definition;
    } else {
        // Dword 0 of the flat buffer.
        const std::vector<std::string> chain = text.Operands(IdIn(text.Operands(read->Definition()).at(1)));
        EXPECT_EQ(chain.at(1), fmt::format("%{}", text.IdOf("srt_flatbuf")));
        // The read asked for offset 3, yet the index is 0: without a place of its own in the flat
        // buffer, the read does not use its offset as an index.
        EXPECT_EQ(text.ConstantValue(IdIn(chain.at(3))), 0u);
    }
}

TEST(EmitReadConst, DirectMemoryAccessSwitchChoosesTheSource) {
    struct Case {
        std::optional<std::string> value;
        bool direct;
    };
    // The accepted spellings are case-sensitive, as "Y" leaves the switch off, and so does an
    // unset variable.
    const std::vector<Case> cases{
        {"1", true}, {"yes", true}, {"t", true}, {"Y", false}, {"0", false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        // Every value gets its own process, since a second value in the same process would have no
        // effect. Failed checks in the child come back only as its exit code, so its output is
        // printed with the failure.
        const ZyrnTest::ChildResult result = ZyrnTest::RunTestInChild(
            "EmitReadConstChild.Run", {{"ZYRN_DIRECT_MEMORY_ACCESS", c.value},
                                       {"ZYRN_TEST_EXPECT_DIRECT", c.direct ? "1" : "0"}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV
