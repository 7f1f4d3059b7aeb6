// The emitters of values (composites, casts, packing, conversions,
// arithmetic, comparisons, logic and selects) through the dispatch: every
// opcode gives a valid module and a result of its IR type, NoContraction
// marks exactly the operations it must, immediates make constant
// composites, and the profile picks the three-operand and clamp forms.
// Results are checked on the device in the device tests.
#include <bit>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "support/assertion.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Opcode;
using IR::Type;
using IR::Value;
using ZyrnTest::SpirvText;

// The opcodes of the value emitters, as ranges of the opcode table.
std::vector<Opcode> ValueOpcodes() {
    // Both ends of each range are included and the order is that of the Opcode enumeration, so an
    // opcode added between two ends joins the tests by itself. Its argument types must then be
    // known to MakeArg and its result type to TypeName.
    const std::pair<Opcode, Opcode> ranges[] = {
        {Opcode::CompositeConstructU32x2, Opcode::UnpackSint2_10_10_10},
        {Opcode::FPAbs32, Opcode::LogicalNot},
        {Opcode::ConvertS32F32, Opcode::ConvertS32S16},
    };
    std::vector<Opcode> opcodes;
    for (const auto& [first, last] : ranges) {
        for (u32 op = static_cast<u32>(first); op <= static_cast<u32>(last); ++op) {
            opcodes.push_back(static_cast<Opcode>(op));
        }
    }
    return opcodes;
}

// Lowered before the backend: they end the process.
bool IsUnreachable(Opcode op) {
    // The type test filters its opcodes through this, since one of these two would stop the whole
    // run. LoweredOpcodesEndTheProcess emits each of them on purpose.
    return op == Opcode::FPCmpClass32 || op == Opcode::MaskedBitCount32;
}

// Wrapped by Decorate.
const std::set<Opcode> NoContractionOpcodes{
    Opcode::FPAdd32, Opcode::FPAdd64, Opcode::FPSub32, Opcode::FPMul32, Opcode::FPMul64,
    Opcode::FPDiv32, Opcode::FPDiv64, Opcode::FPFma32, Opcode::FPFma64,
};

// The debug name of the context's type for an IR type.
std::string TypeName(Type type) {
    // A type that is not listed makes at() throw, which fails the test, so a new result type needs
    // an entry here. The names must match the debug names in the module, because SpirvText::IdOf
    // looks ids up by them.
    static const std::map<Type, std::string> names{
        {Type::U1, "bool_id"},       {Type::U8, "u8_id"},         {Type::U16, "u16_id"},
        {Type::U32, "u32_id"},       {Type::U64, "u64_id"},       {Type::F16, "f16_id"},
        {Type::F32, "f32_id"},       {Type::F64, "f64_id"},       {Type::U32x2, "u32vec2_id"},
        {Type::U32x3, "u32vec3_id"}, {Type::U32x4, "u32vec4_id"}, {Type::F32x2, "f32vec2_id"},
        {Type::F32x3, "f32vec3_id"}, {Type::F32x4, "f32vec4_id"},
    };
    return names.at(type);
}

// Builds one-block programs by hand, emits them and hands back the disassembly with the
// instructions under test. An instruction's Definition() is its result id in that module, which
// links the IR to the text.
class EmitValueEmitters : public ZyrnTest::EmitSpirvTest {
protected:
    void SetUp() override {
        // The programs are put together instruction by instruction, so the features their opcodes
        // need are declared here, ahead of any emission.
        info.uses_fp16 = true;
        info.uses_fp64 = true;
        info.uses_pack_10_11_11 = true;
        info.uses_unpack_10_11_11 = true;
    }

    // An argument of `type`: an immediate where the IR has one, else made
    // from immediates. Component indices must stay in range: 1 serves all.
    Value MakeArg(IR::Block* block, Type type) {
        switch (type) {
        case Type::U1:
            return Value{true};
        case Type::U8:
            // 0x81 fits in eight bits and has the top one set, as 0x8001 does for sixteen bits
            // below, so narrowing drops nothing.
            return Value{Append(block, Opcode::ConvertU8U32, {Value{0x81u}})};
        case Type::U16:
            return Value{Append(block, Opcode::ConvertU16U32, {Value{0x8001u}})};
        case Type::F16:
            return Value{Append(block, Opcode::ConvertF16F32, {Value{1.5f}})};
        case Type::U32:
            return Value{1u};
        case Type::U64:
            // One bit is set in each 32-bit half, so neither half is zero.
            return Value{u64{0x1'0000'0001}};
        case Type::F32:
            return Value{0.75f};
        case Type::F64:
            return Value{2.5};
        case Type::U32x2:
            return Value{Append(block, Opcode::CompositeConstructU32x2, {Value{1u}, Value{2u}})};
        case Type::U32x3:
            return Value{
                Append(block, Opcode::CompositeConstructU32x3, {Value{1u}, Value{2u}, Value{3u}})};
        case Type::U32x4:
            return Value{Append(block, Opcode::CompositeConstructU32x4,
                                {Value{1u}, Value{2u}, Value{3u}, Value{4u}})};
        case Type::F32x2:
            return Value{
                Append(block, Opcode::CompositeConstructF32x2, {Value{0.5f}, Value{2.0f}})};
        case Type::F32x3:
            return Value{Append(block, Opcode::CompositeConstructF32x3,
                                {Value{0.5f}, Value{2.0f}, Value{-1.0f}})};
        case Type::F32x4:
            return Value{Append(block, Opcode::CompositeConstructF32x4,
                                {Value{0.5f}, Value{2.0f}, Value{-1.0f}, Value{0.0f}})};
        default:
            // The failure is recorded without ending the test, and the empty value lets the caller
            // finish its argument list.
            ADD_FAILURE() << "no argument of type " << static_cast<u32>(type);
            return {};
        }
    }

    // A program with one instruction of `op` over made arguments; returns it.
    IR::Inst* AppendWithArgs(IR::Block* block, Opcode op) {
        std::vector<Value> args;
        // Making an argument can append instructions to the block. All arguments are made before
        // the opcode itself is appended, so each definition comes ahead of its use.
        for (std::size_t i = 0; i < IR::ArgumentCountOf(op); ++i) {
            args.push_back(MakeArg(block, IR::ArgumentTypeOf(op, i)));
        }
        // Instructions are made with their arguments, which come as a list.
        const std::vector<Value>& a = args;
        // The length of a braced list is fixed when the code is compiled, so each argument count
        // needs a case of its own. An opcode with more than six arguments needs another case here.
        switch (a.size()) {
        case 1:
            return Append(block, op, {a[0]});
        case 2:
            return Append(block, op, {a[0], a[1]});
        case 3:
            return Append(block, op, {a[0], a[1], a[2]});
        case 4:
            return Append(block, op, {a[0], a[1], a[2], a[3]});
        case 5:
            return Append(block, op, {a[0], a[1], a[2], a[3], a[4]});
        case 6:
            return Append(block, op, {a[0], a[1], a[2], a[3], a[4], a[5]});
        default:
            ADD_FAILURE() << "no form with " << a.size() << " arguments";
            return nullptr;
        }
    }

    // Emits `ops` with made arguments, one block, under `profile`.
    std::pair<SpirvText, std::vector<IR::Inst*>> EmitOps(const std::vector<Opcode>& ops,
                                                         const Profile& profile) {
        // The program belongs to the fixture and a test may call this several times, once per
        // profile for instance. Without the clearing, the blocks of the previous call would be
        // emitted again along with the new one.
        program.blocks.clear();
        program.syntax_list.clear();
        IR::Block* const block = NewBlock();
        std::vector<IR::Inst*> insts;
        for (const Opcode op : ops) {
            // Only the instruction under test is kept, not those that make its arguments, so
            // insts[i] belongs to ops[i]. The tests index by that.
            insts.push_back(AppendWithArgs(block, op));
        }
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        // Callers read Definition() after this emission, so the ids they get are those of the
        // returned text. Another call emits a new module, and ids from an earlier text must not be
        // looked up in it.
        return {SpirvText{ZyrnTest::Disassemble(EmitChecked(profile))}, std::move(insts)};
    }
};

TEST_F(EmitValueEmitters, EveryOpcodeGivesItsTypeAndOnlyArithmeticIsNoContraction) {
    std::vector<Opcode> ops;
    for (const Opcode op : ValueOpcodes()) {
        if (!IsUnreachable(op)) {
            ops.push_back(op);
        }
    }
    std::vector<ZyrnTest::NamedProfile> profiles = ZyrnTest::AllProfiles();
    // Turns on both flags that select other instruction sequences, so the type and decoration
    // checks also cover the AMD instructions and the clamps made of a minimum and a maximum.
    Profile amd = ZyrnTest::LavapipeProfile();
    amd.supports_amd_trinary_minmax = true;
    amd.integer_clamp_as_min_max = true;
    profiles.push_back({"trinary min/max, clamp as min/max", amd});
    for (const auto& [name, profile] : profiles) {
        SCOPED_TRACE(name);
        const auto [text, insts] = EmitOps(ops, profile);
        // Ids only mean something within one module, so the expected set starts empty for each
        // profile.
        std::set<u32> expected_no_contraction;
        for (const IR::Inst* inst : insts) {
            const Opcode op = inst->GetOpcode();
            SCOPED_TRACE(fmt::format("{}", op));
            const u32 id = inst->Definition();
            // Zero is not a valid SPIR-V id, so it means the opcode left no result. The lookups
            // below need a real id, hence an assertion that ends the test.
            ASSERT_NE(id, 0u);
            const std::vector<std::string> operands = text.Operands(id);
            ASSERT_FALSE(operands.empty()) << text.Definition(id);
            // IAddCarry32's U32x2 is the (sum, carry) struct.
            const std::string type =
                op == Opcode::IAddCarry32 ? "full_result_u32x2" : TypeName(IR::ResultTypeOf(op));
            // Operands lists what follows the opcode name without the result id, so the first
            // entry is the result type. Type ids can differ between modules and are therefore
            // found by debug name.
            EXPECT_EQ(operands[0], fmt::format("%{}", text.IdOf(type))) << text.Definition(id);
            if (NoContractionOpcodes.contains(op)) {
                expected_no_contraction.insert(id);
            }
        }
        // Collects every decorated id in the module, not just those of the instructions under
        // test. Comparing whole sets catches a missing decoration and also a stray one on an inner
        // step or on a made argument.
        std::set<u32> no_contraction;
        // The regex iterator keeps a pointer to this object, so it has to be a named variable that
        // outlives the loop.
        const std::regex decoration{R"re(OpDecorate %(\d+) NoContraction)re"};
        for (auto it = std::sregex_iterator(text.Text().begin(), text.Text().end(), decoration);
             it != std::sregex_iterator(); ++it) {
            no_contraction.insert(static_cast<u32>(std::stoul((*it)[1])));
        }
        EXPECT_EQ(no_contraction, expected_no_contraction);
    }
}

TEST_F(EmitValueEmitters, ConstructionFromImmediatesIsAConstantComposite) {
    IR::Block* const block = NewBlock();
    IR::Inst* const constant = Append(block, Opcode::CompositeConstructF32x4,
                                      {Value{1.0f}, Value{2.0f}, Value{3.0f}, Value{4.0f}});
    // An undefined value is an instruction and not an immediate, which keeps the composite built
    // from it from being a constant.
    IR::Inst* const loaded = Append(block, Opcode::UndefU32);
    IR::Inst* const built =
        Append(block, Opcode::CompositeConstructU32x2, {Value{7u}, Value{loaded}});
    IR::Inst* const pair = Append(block, Opcode::CompositeConstructU32x2, {Value{1u}, Value{2u}});
    // Both arguments are instructions in the IR. Although pair is emitted as a constant, this
    // composite is still constructed in the function body.
    IR::Inst* const wide =
        Append(block, Opcode::CompositeConstructU32x2x2, {Value{pair}, Value{built}});
    AddBlockNode(block);
    AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked())};

    const std::vector<std::string> operands = text.Operands(constant->Definition());
    // The result type followed by four lanes makes five operands.
    ASSERT_EQ(operands.size(), 5u) << text.Definition(constant->Definition());
    EXPECT_NE(text.Definition(constant->Definition()).find("OpConstantComposite"),
              std::string::npos);
    const float lanes[] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (u32 i = 0; i < 4; ++i) {
        // Operands are written as "%12", so the first character is dropped before the number is
        // parsed.
        const u32 lane = static_cast<u32>(std::stoul(operands[1 + i].substr(1)));
        // The comparison is on text: fmt prints 1.0f as "1", which is how the disassembler writes
        // it too.
        EXPECT_EQ(text.Definition(lane),
                  fmt::format("%{} = OpConstant %{} {}", lane, text.IdOf("f32_id"), lanes[i]));
    }
    // A constant is declared ahead of the function: its body constructs only
    // the two composites with an instruction among their arguments.
    const std::string body = text.Text().substr(text.Text().find("OpFunction "));
    EXPECT_EQ(ZyrnTest::CountOf(body, "OpConstantComposite"), 0u);
    EXPECT_EQ(ZyrnTest::CountOf(body, "OpCompositeConstruct"), 2u);
    EXPECT_NE(text.Definition(built->Definition()).find("OpCompositeConstruct"), std::string::npos);
    // A vector may be constructed from smaller vectors, so two two-component parts, in this order,
    // fill the four lanes.
    EXPECT_EQ(text.Operands(wide->Definition()),
              (std::vector<std::string>{fmt::format("%{}", text.IdOf("u32vec4_id")),
                                        fmt::format("%{}", pair->Definition()),
                                        fmt::format("%{}", built->Definition())}));
}

// The three-operand forms: one AMD instruction with the extension, else the
// two-operand sequence (checked by value on the device).
TEST_F(EmitValueEmitters, ThreeOperandFormsFollowTheProfile) {
    // The order matters: the median check further down takes insts[2], which is FPMedTri32.
    const std::pair<Opcode, const char*> cases[] = {
        {Opcode::FPMinTri32, "FMin3AMD"}, {Opcode::FPMaxTri32, "FMax3AMD"},
        {Opcode::FPMedTri32, "FMid3AMD"}, {Opcode::SMinTri32, "SMin3AMD"},
        {Opcode::UMinTri32, "UMin3AMD"},  {Opcode::SMaxTri32, "SMax3AMD"},
        {Opcode::UMaxTri32, "UMax3AMD"},  {Opcode::SMedTri32, "SMid3AMD"},
        {Opcode::UMedTri32, "UMid3AMD"},
    };
    std::vector<Opcode> ops;
    for (const auto& [op, amd_name] : cases) {
        ops.push_back(op);
    }
    Profile profile = ZyrnTest::LavapipeProfile();
    profile.supports_amd_trinary_minmax = true;
    {
        const auto [text, insts] = EmitOps(ops, profile);
        EXPECT_TRUE(text.Has("OpExtension \"SPV_AMD_shader_trinary_minmax\""));
        for (std::size_t i = 0; i < insts.size(); ++i) {
            const std::vector<std::string> operands = text.Operands(insts[i]->Definition());
            // An extended instruction lists its type, the instruction set, the name and then its
            // arguments, so three arguments give six operands with the name at index 2.
            ASSERT_EQ(operands.size(), 6u) << text.Definition(insts[i]->Definition());
            EXPECT_EQ(operands[2], cases[i].second);
        }
    }
    profile.supports_amd_trinary_minmax = false;
    const auto [text, insts] = EmitOps(ops, profile);
    // Searching for the bare suffix covers the extension line and all nine instruction names at
    // once.
    EXPECT_FALSE(text.Has("AMD"));
    // The median's order: max(min(a, b), min(max(a, b), c)).
    const auto op_of = [&](const std::string& id) {
        // Follows an operand to its definition and gives the extended instruction's name, or an
        // empty string when the definition is too short to have one.
        const std::vector<std::string> operands = text.Operands(std::stoul(id.substr(1)));
        return operands.size() > 2 ? operands[2] : std::string{};
    };
    const std::vector<std::string> median = text.Operands(insts[2]->Definition());
    ASSERT_EQ(median.size(), 5u);
    // For a = 3, b = 1, c = 2 the inner steps are min(3, 1) = 1 and min(max(3, 1), 2) = 2, and the
    // outer maximum gives the median 2.
    EXPECT_EQ(median[2], "FMax");
    EXPECT_EQ(op_of(median[3]), "FMin");
    EXPECT_EQ(op_of(median[4]), "FMin");
    const std::vector<std::string> second = text.Operands(std::stoul(median[4].substr(1)));
    EXPECT_EQ(op_of(second[3]), "FMax");
}

TEST_F(EmitValueEmitters, IntegerClampIsMinAndMaxOnlyWithTheFlag) {
    for (const bool as_min_max : {false, true}) {
        SCOPED_TRACE(as_min_max);
        Profile profile = ZyrnTest::LavapipeProfile();
        profile.integer_clamp_as_min_max = as_min_max;
        const auto [text, insts] = EmitOps({Opcode::SClamp32, Opcode::UClamp32}, profile);
        const std::vector<std::string> sclamp = text.Operands(insts[0]->Definition());
        const std::vector<std::string> uclamp = text.Operands(insts[1]->Definition());
        // With the flag, the signed result is a bitcast, which has only a type and a source. The
        // unsigned one is an extended instruction and has its name at index 2.
        ASSERT_GE(sclamp.size(), 2u);
        ASSERT_GE(uclamp.size(), 3u);
        if (as_min_max) {
            // The maximum applies first: max(min(value, maximum), minimum),
            // signed through S32 for SClamp32.
            const auto ext_op = [&](const std::string& id) {
                const std::vector<std::string> operands = text.Operands(std::stoul(id.substr(1)));
                return operands.size() > 2 ? operands[2] : std::string{};
            };
            EXPECT_NE(text.Definition(insts[0]->Definition()).find("OpBitcast"), std::string::npos);
            // The outer maximum sits behind the bitcast, so it is reached through the cast's
            // source operand.
            EXPECT_EQ(ext_op(sclamp[1]), "SMax");
            EXPECT_EQ(uclamp[2], "UMax");
            // The order shows when the bounds cross: for value 5, minimum 7 and maximum 3, min(5,
            // 3) = 3 and max(3, 7) = 7, so the minimum wins.
            EXPECT_EQ(ext_op(uclamp[3]), "UMin");
            EXPECT_FALSE(text.Has("Clamp"));
        } else {
            EXPECT_EQ(sclamp[2], "SClamp");
            EXPECT_EQ(uclamp[2], "UClamp");
        }
    }
}

TEST_F(EmitValueEmitters, SineAndCosineTakeTurns) {
    IR::Block* const block = NewBlock();
    IR::Inst* const sin = Append(block, Opcode::FPSin, {Value{0.25f}});
    IR::Inst* const cos = Append(block, Opcode::FPCos, {Value{0.25f}});
    AddBlockNode(block);
    AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked())};
    for (const auto& [inst, name] : {std::pair{sin, "Sin"}, std::pair{cos, "Cos"}}) {
        const std::vector<std::string> operands = text.Operands(inst->Definition());
        ASSERT_EQ(operands.size(), 4u);
        EXPECT_EQ(operands[2], name);
        // The argument of the sine or cosine is a product of 2 pi and the angle, in that order. A
        // quarter turn, 0.25, thus becomes about 1.5708 radians.
        const std::vector<std::string> product = text.Operands(std::stoul(operands[3].substr(1)));
        ASSERT_EQ(product.size(), 3u);
        const std::vector<std::string> two_pi = text.Operands(std::stoul(product[1].substr(1)));
        ASSERT_EQ(two_pi.size(), 2u);
        EXPECT_EQ(two_pi[0], fmt::format("%{}", text.IdOf("f32_id")));
        // The printed decimal is parsed back and compared by its bits, so the constant must be
        // exactly the float nearest to 2 pi, with no tolerance.
        EXPECT_EQ(std::bit_cast<u32>(std::stof(two_pi[1])), 0x40C90FDBu) << two_pi[1];
        const std::vector<std::string> angle = text.Operands(std::stoul(product[2].substr(1)));
        EXPECT_EQ(angle, (std::vector<std::string>{two_pi[0], "0.25"}));
    }
}

TEST_F(EmitValueEmitters, LoweredOpcodesEndTheProcess) {
    // Builds its program as EmitOps does but calls EmitSPIRV directly, as no module comes back to
    // be checked or disassembled.
    const auto emit_one = [&](Opcode op) {
        program.blocks.clear();
        program.syntax_list.clear();
        IR::Block* const block = NewBlock();
        AppendWithArgs(block, op);
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        Bindings bindings{};
        const Profile profile = ZyrnTest::LavapipeProfile();
        EmitSPIRV(profile, runtime, program, bindings);
    };
    // The call is passed as an expression for the macro to run, since the emission does not
    // return. The expected text includes the message, so a stop for another reason does not pass.
    EXPECT_ASSERTION_STOP(emit_one(Opcode::FPCmpClass32), "Unreachable code!\n");
    EXPECT_ASSERTION_STOP(emit_one(Opcode::MaskedBitCount32),
                          "Unreachable code!\nUnreachable instruction");
}

} // namespace
} // namespace Shader::Backend::SPIRV
