// The tessellation attribute helpers: locating the constants buffer, tagging
// LDS accesses through phis across walks, regions, stride splitting, and the
// attribute read's arithmetic run through the IR evaluator.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/hull_shader_transform.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
namespace Opt = Shader::Optimization;
using IR::Opcode;

IR::U32 UserData(IR::IREmitter& ir, u32 reg) {
    return ir.GetUserData(static_cast<IR::ScalarReg>(reg));
}

IR::Inst* ReadConstBuffer(IR::IREmitter& ir, const IR::U32& first_word) {
    const IR::Value sharp =
        ir.CompositeConstruct(first_word, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    return ir.ReadConstBuffer(sharp, ir.Imm32(2u), {}).GetInst();
}

TEST(TessellationHelpers, FindTessConstantsSharpFromUserDataOrAPointer) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    const IR::Value pointer = ir.CompositeConstruct(UserData(ir, 2), UserData(ir, 3));
    EXPECT_EQ(Opt::FindTessConstantsSharp(*ReadConstBuffer(ir, UserData(ir, 4))),
              (Opt::TessSharpLocation{104, 4}));
    EXPECT_EQ(Opt::FindTessConstantsSharp(*ReadConstBuffer(ir, ir.ReadConst(pointer, ir.Imm32(8u)))),
              (Opt::TessSharpLocation{2, 8}));
    EXPECT_EQ(Opt::FindTessConstantsSharp(
                  *ReadConstBuffer(ir, ir.ReadConst(pointer, UserData(ir, 5)))),
              std::nullopt);
    EXPECT_EQ(Opt::FindTessConstantsSharp(
                  *ReadConstBuffer(ir, IR::U32{ir.IAdd(UserData(ir, 4), ir.Imm32(1u))})),
              std::nullopt);
}

TEST(TessellationHelpers, IsMultipleOfSeesProductsAnd24BitExtracts) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    const IR::U32 k = ir.Imm32(48u);
    const IR::U32 x = UserData(ir, 0);
    const IR::U32 y = UserData(ir, 1);
    EXPECT_TRUE(Opt::IsMultipleOf(k, 48));
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(x, k), 48));
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(ir.BitFieldExtract(k, ir.Imm32(0u), ir.Imm32(24u)), x),
                                  48));
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(y, ir.IMul(k, x)), 48));
    EXPECT_FALSE(Opt::IsMultipleOf(ir.IAdd(k, k), 48));
    EXPECT_FALSE(Opt::IsMultipleOf(ir.Imm32(96u), 48));
    EXPECT_FALSE(Opt::IsMultipleOf(
        ir.IMul(ir.BitFieldExtract(k, ir.Imm32(0u), ir.Imm32(16u)), x), 48));
}

TEST(TessellationHelpers, StripStrideMultiplesKeepsTheOtherTermsInOrder) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::IREmitter ir{*block};
    const IR::U32 s = ir.Imm32(64u);
    const IR::U32 pq = ir.IMul(UserData(ir, 1), UserData(ir, 2));
    const IR::U32 address{ir.IAdd(ir.IAdd(ir.IMul(UserData(ir, 0), s), ir.Imm32(16u)), pq)};

    const IR::U32 stripped = Opt::StripStrideMultiples(address, 64, ir);
    // IAdd(IAdd(0, 16), pq).
    const IR::Inst& outer = *stripped.GetInst();
    ASSERT_EQ(outer.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(outer.Arg(1), pq);
    const IR::Inst& inner = *outer.Arg(0).GetInst();
    ASSERT_EQ(inner.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(inner.Arg(0).GetU32(), 0u);
    EXPECT_EQ(inner.Arg(1).GetU32(), 16u);

    const std::size_t size = block->Instructions().size();
    EXPECT_EQ(Opt::StripStrideMultiples(pq, 64, ir), pq);
    EXPECT_EQ(block->Instructions().size(), size) << "nothing emitted without a multiple";
    const IR::U32 only = Opt::StripStrideMultiples(IR::U32{ir.IMul(UserData(ir, 0), s)}, 64, ir);
    ASSERT_TRUE(only.IsImmediate());
    EXPECT_EQ(only.GetU32(), 0u);
}

TEST(TessellationHelpers, ReadTessAttributeAddressesVertexAttributeAndComponent) {
    for (const bool second_word : {false, true}) {
        for (const bool output : {false, true}) {
            HandGraph g;
            IR::Block* block = g.Add();
            IR::IREmitter ir{*block};
            // v * 64 + 20 with v = 3.
            const IR::U32 address{ir.IAdd(ir.IMul(UserData(ir, 0), ir.Imm32(64u)), ir.Imm32(20u))};
            const IR::F32 value = Opt::ReadTessAttribute(address, 64, ir, second_word, output);
            ir.SetVectorReg(IR::VectorReg{}, ir.BitCast<IR::U32>(value));
            WaveInput input;
            input.user_data = {3};
            auto& attributes = output ? input.tess_outputs : input.tess_inputs;
            attributes[{3, 1, 1}] = 0x11;
            attributes[{3, 1, 2}] = 0x12;
            WaveEvaluator wave(input);
            wave.Run(block);
            EXPECT_EQ(wave.Lanes()[0].vgpr[0], second_word ? 0x12u : 0x11u)
                << "second word " << second_word << ", output " << output;
        }
    }
}

TEST(TessellationHelpers, RegionsFromTags) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    IR::Inst& access = *IR::Value{ir.LoadShared(32, false, ir.Imm32(0u))}.GetInst();
    Shader::RuntimeInfo hull{};
    hull.hs_info.tess_constant_1 = 32;
    hull.hs_info.ls_stride = 48;
    hull.hs_info.output_control_points = 3;
    Shader::RuntimeInfo pass_through = hull;
    pass_through.hs_info.ls_stride = 32;
    pass_through.hs_info.output_control_points = 1;
    pass_through.hs_info.tess_constant_3 = 0;
    const auto region = [&](u32 tag, Shader::SwStage stage, const Shader::RuntimeInfo& info) {
        access.SetFlags<u32>(tag);
        return Opt::GetAttributeRegionKind(access, stage, info);
    };
    using Opt::AttributeRegionKind;
    const auto hs = Shader::SwStage::TessellationControl;
    const auto ds = Shader::SwStage::TessellationEval;
    EXPECT_EQ(region(0, hs, hull), AttributeRegionKind::InputControlPoint);
    EXPECT_EQ(region(1, hs, hull), AttributeRegionKind::OutputControlPoint);
    EXPECT_EQ(region(2, ds, hull), AttributeRegionKind::PatchConstant);
    EXPECT_EQ(region(1, hs, pass_through), AttributeRegionKind::PatchConstant);
    EXPECT_EQ(region(1, ds, pass_through), AttributeRegionKind::OutputControlPoint);
    // Tags that mix regions fail the shader.
    EXPECT_THROW(region(3, hs, hull), Shader::TranslationError);
    EXPECT_THROW(region(2, hs, pass_through), Shader::TranslationError);
}

// Two constants -> phi (operands first, second, first) -> IAdd -> LDS
// address: the first constant reaches the phi twice in one walk.
struct PhiToLds {
    PhiToLds() {
        IR::Block* entry = g.Add();
        IR::Block* join = g.Add();
        IR::IREmitter ir{*entry};
        first = UserData(ir, 0).GetInst();
        second = UserData(ir, 1).GetInst();
        phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                     static_cast<u32>(IR::Type::U32));
        for (IR::Inst* operand : {first, second, first}) {
            phi->AddPhiOperand(entry, IR::Value{operand});
        }
        IR::IREmitter at_join{*join};
        const IR::U32 address{at_join.IAdd(IR::U32{IR::Value{phi}}, at_join.Imm32(4u))};
        load = IR::Value{at_join.LoadShared(32, false, address)}.GetInst();
    }

    HandGraph g;
    IR::Inst* first;
    IR::Inst* second;
    IR::Inst* phi;
    IR::Inst* load;
};

TEST(TessellationHelpers, WalksRememberPhisAcrossWalks) {
    {
        PhiToLds p;
        Opt::TessConstantUseWalker walker;
        walker.WalkUsersOfTessConstant(*p.first, 1);
        EXPECT_EQ(p.load->Flags<u32>(), 1u) << "the phi processed once per walk";
        // A later walk through the same operand: again, not ambiguous.
        walker.WalkUsersOfTessConstant(*p.first, 1);
        EXPECT_EQ(p.load->Flags<u32>(), 2u);
    }
    {
        PhiToLds p;
        Opt::TessConstantUseWalker walker;
        walker.WalkUsersOfTessConstant(*p.first, 1);
        EXPECT_THROW(walker.WalkUsersOfTessConstant(*p.second, 2), Shader::TranslationError)
            << "reached through the other operand: ambiguous";
    }
}

} // namespace
} // namespace ZyrnTest
