// The tessellation attribute helpers: locating the constants buffer, tagging
// LDS accesses through phis across walks, regions, stride splitting, and the
// attribute read's arithmetic run through the IR evaluator; then the
// preprocessing and the hull and domain transforms over small guest-shaped
// programs whose constants lie in guest memory.
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_memory.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/hull_shader_transform.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
namespace Opt = Shader::Optimization;
using IR::Opcode;

IR::U32 UserData(IR::IREmitter& ir, u32 reg) {
    return ir.GetUserData(static_cast<IR::ScalarReg>(reg));
}

// Builds a constants read in which only the V#'s first word varies; its other words are zero and
// the dword index is fixed. The location lookup can thus be tried against different origins of
// that first word.
IR::Inst* ReadConstBuffer(IR::IREmitter& ir, const IR::U32& first_word) {
    const IR::Value sharp =
        ir.CompositeConstruct(first_word, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    return ir.ReadConstBuffer(sharp, ir.Imm32(2u), {}).GetInst();
}

// A location is a pair of register and dword. With the V# directly in user data, the first member
// is 104 in place of a pointer register and the second is the V#'s first register, here 4. Through
// a pointer, they are the pointer's first register and the dword offset in its table, here 2 and
// 8.
TEST(TessellationHelpers, FindTessConstantsSharpFromUserDataOrAPointer) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    const IR::Value pointer = ir.CompositeConstruct(UserData(ir, 2), UserData(ir, 3));
    EXPECT_EQ(Opt::FindTessConstantsSharp(*ReadConstBuffer(ir, UserData(ir, 4))),
              (Opt::TessSharpLocation{104, 4}));
    EXPECT_EQ(Opt::FindTessConstantsSharp(*ReadConstBuffer(ir, ir.ReadConst(pointer, ir.Imm32(8u)))),
              (Opt::TessSharpLocation{2, 8}));
    // A table offset taken from a register has no fixed dword to report, so there is no location.
    EXPECT_EQ(Opt::FindTessConstantsSharp(
                  *ReadConstBuffer(ir, ir.ReadConst(pointer, UserData(ir, 5)))),
              std::nullopt);
    // The first word must be the register or the table read itself; an add on top of it ends the
    // match.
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
    // The check is about form: it looks for the stride itself as a factor of a product, at either
    // side and at any of the depths tried here, and does not do arithmetic on the values.
    EXPECT_TRUE(Opt::IsMultipleOf(k, 48));
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(x, k), 48));
    // A 24-bit multiply extracts the low 24 bits of its operands, so an extract of that width at
    // bit 0 is looked through.
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(ir.BitFieldExtract(k, ir.Imm32(0u), ir.Imm32(24u)), x),
                                  48));
    EXPECT_TRUE(Opt::IsMultipleOf(ir.IMul(y, ir.IMul(k, x)), 48));
    // The sum is 96, as is the immediate after it, and both are divisible by 48. Neither has 48 as
    // a factor in its form, so both are refused.
    EXPECT_FALSE(Opt::IsMultipleOf(ir.IAdd(k, k), 48));
    EXPECT_FALSE(Opt::IsMultipleOf(ir.Imm32(96u), 48));
    // A narrower extract could cut the factor, so it is not looked through.
    EXPECT_FALSE(Opt::IsMultipleOf(
        ir.IMul(ir.BitFieldExtract(k, ir.Imm32(0u), ir.Imm32(16u)), x), 48));
}

TEST(TessellationHelpers, StripStrideMultiplesKeepsTheOtherTermsInOrder) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::IREmitter ir{*block};
    const IR::U32 s = ir.Imm32(64u);
    const IR::U32 pq = ir.IMul(UserData(ir, 1), UserData(ir, 2));
    // The address is (u0 * 64 + 16) + u1 * u2. The first product is a whole number of strides and
    // can go; nothing is known about the second one, so it has to stay.
    const IR::U32 address{ir.IAdd(ir.IAdd(ir.IMul(UserData(ir, 0), s), ir.Imm32(16u)), pq)};

    const IR::U32 stripped = Opt::StripStrideMultiples(address, 64, ir);
    // IAdd(IAdd(0, 16), pq).
    const IR::Inst& outer = *stripped.GetInst();
    ASSERT_EQ(outer.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(outer.Arg(1), pq);
    const IR::Inst& inner = *outer.Arg(0).GetInst();
    ASSERT_EQ(inner.GetOpcode(), Opcode::IAdd32);
    // The product is replaced by an immediate 0 and the add around it remains, so callers get the
    // sum in its old shape and leave the folding to constant propagation.
    EXPECT_EQ(inner.Arg(0).GetU32(), 0u);
    EXPECT_EQ(inner.Arg(1).GetU32(), 16u);

    const std::size_t size = block->Instructions().size();
    // Without a multiple of the stride the very same value comes back, and the block does not
    // grow.
    EXPECT_EQ(Opt::StripStrideMultiples(pq, 64, ir), pq);
    EXPECT_EQ(block->Instructions().size(), size) << "nothing emitted without a multiple";
    // When the whole address is a multiple, what remains is an immediate 0 without an add around
    // it.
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
            // Only the side chosen by the output flag is filled, so a read from the wrong side
            // can't find the value.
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

// The tag in an access's flags selects its region. In an ordinary hull shader 0 is the input
// points, 1 the output points and 2 the patch constants.
TEST(TessellationHelpers, RegionsFromTags) {
    HandGraph g;
    IR::IREmitter ir{*g.Add()};
    IR::Inst& access = *IR::Value{ir.LoadShared(32, false, ir.Imm32(0u))}.GetInst();
    Shader::RuntimeInfo hull{};
    hull.hs_info.tess_constant_1 = 32;
    hull.hs_info.ls_stride = 48;
    hull.hs_info.output_control_points = 3;
    Shader::RuntimeInfo pass_through = hull;
    // Equal strides, one output point and a zero tess_constant_3 make the hull a pass-through one.
    // Such a shader writes no output points through LDS, so its tag 1 means patch constants.
    pass_through.hs_info.ls_stride = 32;
    pass_through.hs_info.output_control_points = 1;
    pass_through.hs_info.tess_constant_3 = 0;
    const auto region = [&](u32 tag, Shader::SwStage stage, const Shader::RuntimeInfo& info) {
        // The one access is tagged anew in each call, so the expectations do not depend on one
        // another.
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
    // The shift by one region applies to the hull stage alone: for the domain stage tag 1 still
    // means output control points, even with the same runtime values.
    EXPECT_EQ(region(1, ds, pass_through), AttributeRegionKind::OutputControlPoint);
    // Tags that mix regions fail the shader.
    EXPECT_THROW(region(3, hs, hull), Shader::TranslationError);
    // Tag 2 has no region left in a pass-through hull, where patch constants already sit at tag 1.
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
        // Phis have to stand at the head of their block, hence the prepend. The last argument
        // records the phi's type, which its operands alone don't set.
        phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                     static_cast<u32>(IR::Type::U32));
        for (IR::Inst* operand : {first, second, first}) {
            phi->AddPhiOperand(entry, IR::Value{operand});
        }
        IR::IREmitter at_join{*join};
        const IR::U32 address{at_join.IAdd(IR::U32{IR::Value{phi}}, at_join.Imm32(4u))};
        load = IR::Value{at_join.LoadShared(32, false, address)}.GetInst();
    }

    // The four pointers below refer to instructions in this graph's blocks, so they are good for
    // as long as the struct lives.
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
        // The constant is operand 0 and operand 2 of the phi, so the phi shows up twice among its
        // users. Processing it both times would leave a tag of 2 here.
        EXPECT_EQ(p.load->Flags<u32>(), 1u) << "the phi processed once per walk";
        // A later walk through the same operand: again, not ambiguous.
        walker.WalkUsersOfTessConstant(*p.first, 1);
        // A tag adds up over walks: the second walk brings another 1 to the same access.
        EXPECT_EQ(p.load->Flags<u32>(), 2u);
    }
    {
        // Starts with a fresh graph and walker, because tags stay in the instructions and the
        // walker remembers the phis it has passed.
        PhiToLds p;
        Opt::TessConstantUseWalker walker;
        walker.WalkUsersOfTessConstant(*p.first, 1);
        // The phi was first entered through its operand `first`. Coming in through `second` would
        // mean that one address may derive from either of two constants, so no single region could
        // be given to the access.
        EXPECT_THROW(walker.WalkUsersOfTessConstant(*p.second, 2), Shader::TranslationError)
            << "reached through the other operand: ambiguous";
    }
}


// ---- The tessellation passes ----

constexpr u64 Page = 4096;
// The fixture maps one page here. The constants, nine words at 0x100, end well before the table at
// 0x200, and the address named Unmapped lies four pages up, outside the mapping.
constexpr u64 TessArea = StandinEngine::GuestBase + 0x640'0000;
constexpr u64 ConstantsAddress = TessArea + 0x100;
constexpr u64 SharpTable = TessArea + 0x200;
constexpr u64 Unmapped = TessArea + 4 * Page;

// TessConstants words: input stride 48, output stride 32, word 3 the output
// base.
constexpr std::array<u32, 9> Constants{48, 32, 7, 1024, 14, 15, 16, 17, 18};
// Names for the two strides, so that the expectations follow the constants in guest memory when
// those change.
constexpr u32 InputStride = Constants[0];
constexpr u32 OutputStride = Constants[1];
// Where the shaders keep a control point index for the evaluator.
constexpr u32 ControlPointRegister = 8;

// The low words of a V# whose base is `address`.
std::array<u32, 4> SharpWords(u64 address) {
    // The base takes all of word 0 and the low 8 bits of word 1. The stride bits above it are
    // zero, so the size in word 2 counts bytes: nine words of four bytes each.
    return {static_cast<u32>(address), static_cast<u32>(address >> 32 & 0xFF), 9 * 4, 0};
}

// A hull or domain shader under construction: blocks of a chain, its Info
// with the user data the constants are found through, its runtime part.
class TessProgram {
public:
    // The stage is recorded in both the Info and the runtime part. The V# goes to registers 0 to
    // 3, and a first block is added so that At has one to append to.
    TessProgram(Shader::SwStage stage, u32 tess_type = 1) {
        info.sw_stage = runtime.sw_stage = stage;
        runtime.hs_info.tess_type = tess_type;
        runtime.hs_info.output_control_points = 3;
        runtime.hs_info.input_control_points = 3;
        user_data = {};
        const std::array<u32, 4> sharp = SharpWords(ConstantsAddress);
        std::copy(sharp.begin(), sharp.end(), user_data.begin());
        // Tests change `user_data` after construction, for instance the pointer in registers 4 and
        // 5, and rely on the Info to see the change when the passes run.
        info.user_data = user_data;
        program.info = &info;
        AddBlock();
    }

    IR::Block* AddBlock() {
        IR::Block* block = g.Add();
        program.blocks.push_back(block);
        // The blocks form a chain, so post order is program order backwards and each new block
        // goes to the front.
        program.post_order_blocks.insert(program.post_order_blocks.begin(), block);
        return block;
    }
    IR::IREmitter At() {
        return IR::IREmitter{*program.blocks.back()};
    }

    // The V# in user-data registers 0 to 3, or through the pointer in
    // registers 4 and 5 at dword `offset`.
    IR::Value Sharp(IR::IREmitter& ir) {
        // In the table form just the two address words are read through the pointer; the other two
        // are zero immediates. The table offset therefore has to be set before the first use of
        // the constants.
        if (table_offset) {
            const IR::Value pointer = ir.CompositeConstruct(UserData(ir, 4), UserData(ir, 5));
            return ir.CompositeConstruct(ir.ReadConst(pointer, ir.Imm32(*table_offset)),
                                         ir.ReadConst(pointer, ir.Imm32(*table_offset + 1)),
                                         ir.Imm32(0u), ir.Imm32(0u));
        }
        return ir.CompositeConstruct(UserData(ir, 0), UserData(ir, 1), UserData(ir, 2),
                                     UserData(ir, 3));
    }
    // Each call emits its own instructions for the V#, so the passes meet several equal V#s that
    // are separate values and must recognise them as one.
    IR::U32 Word(IR::IREmitter& ir, u32 word) {
        return ir.ReadConstBuffer(Sharp(ir), ir.Imm32(word), {});
    }
    // The byte address of output control point `cp`, offset `bytes`, as guest
    // code computes it.
    IR::U32 OutputAddress(IR::IREmitter& ir, const IR::U32& cp, u32 bytes) {
        // Output base plus point times output stride plus bytes. With the constants above, point 2
        // and 16 bytes that is 1024 + 2 * 32 + 16 = 1104.
        const IR::U32 point{ir.IMul(cp, Word(ir, 1))};
        return IR::U32{ir.IAdd(ir.IAdd(Word(ir, 3), point), ir.Imm32(bytes))};
    }
    IR::U32 PatchAddress(IR::IREmitter& ir, u32 bytes) {
        // Word 5 serves as the base of the patch constants. The passes go by the bytes added to
        // it: 24 bytes become slot 24 / 4 = 6, and the value stored in word 5 plays no part in the
        // result.
        return IR::U32{ir.IAdd(Word(ir, 5), ir.Imm32(bytes))};
    }

    void Preprocess() {
        Opt::TessellationPreprocess(program, runtime);
    }
    // The preprocessing and the stage's transform, then constant folding.
    void Transform() {
        // The preprocessing has to come first, because it reads the strides from guest memory and
        // tags the LDS accesses by which the transforms choose a region.
        Preprocess();
        if (info.sw_stage == Shader::SwStage::TessellationControl) {
            Opt::HullShaderTransform(program, runtime);
        } else {
            Opt::DomainShaderTransform(program, runtime);
        }
        // The transforms emit index arithmetic; folding it leaves attribute and component numbers
        // as immediates, which the checks can read directly.
        Opt::ConstantPropagationPass(program.post_order_blocks);
    }

    std::vector<const IR::Inst*> Find(Opcode op) const {
        // Results come in program order, which the tests rely on when they index them. The
        // pointers lead into the graph's blocks and are usable while this object lives.
        std::vector<const IR::Inst*> found;
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : *block) {
                if (inst.GetOpcode() == op) {
                    found.push_back(&inst);
                }
            }
        }
        return found;
    }

    // Declared before `program`, which holds pointers into its blocks, so it is destroyed after
    // it.
    HandGraph g;
    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    IR::Program program;
    std::array<u32, 16> user_data{};
    // Set: the V# is read through the pointer in registers 4 and 5.
    std::optional<u32> table_offset;
};

class TessellationPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Asserted, since the copies below write straight to these addresses and would fault
        // without the mapping.
        ASSERT_TRUE(StandinEngine::MapGuest(TessArea, Page, true));
        std::memcpy(reinterpret_cast<void*>(ConstantsAddress), Constants.data(),
                    sizeof(Constants));
        const std::array<u32, 4> sharp = SharpWords(ConstantsAddress);
        // The V# is stored 8 bytes into the table, at dword 2, so the pointer case has to get a
        // non-zero offset right.
        std::memcpy(reinterpret_cast<void*>(SharpTable + 8), sharp.data(), sizeof(sharp));
    }
    void TearDown() override {
        // Dropping the mapping after each test keeps constants rewritten by one test, as the
        // pass-through ones are, from reaching the next.
        StandinEngine::UnmapAllGuest();
    }
};

IR::Patch Generic(u32 component) {
    // Relies on the generic patch components being numbered consecutively from Component0.
    return static_cast<IR::Patch>(static_cast<u32>(IR::Patch::Component0) + component);
}

u32 ImmediateArg(const IR::Inst* inst, std::size_t index) {
    const IR::Value arg = inst->Arg(index);
    EXPECT_TRUE(arg.IsImmediate()) << fmt::format("{} argument {}", inst->GetOpcode(), index);
    // A non-immediate argument has already failed the check above. Returning a filler value avoids
    // asking it for a number, so the test can go on to report its other checks.
    return arg.IsImmediate() ? arg.GetU32() : ~0u;
}

TEST_F(TessellationPassTest, PreprocessFindsTheConstantsAndFoldsTheStrides) {
    struct Case {
        Shader::SwStage stage;
        bool through_pointer;
    };
    const Case cases[] = {{Shader::SwStage::TessellationControl, false},
                          {Shader::SwStage::TessellationControl, true},
                          {Shader::SwStage::TessellationEval, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.through_pointer ? "through a pointer" : "in user data");
        TessProgram t{c.stage};
        // The pointer is set in all three cases, but the V# is read through it only when a table
        // offset is given. The other cases show that its presence does not mislead the lookup.
        t.user_data[4] = static_cast<u32>(SharpTable);
        t.user_data[5] = static_cast<u32>(SharpTable >> 32);
        IR::IREmitter ir = t.At();
        if (c.through_pointer) {
            t.table_offset = 2;
        }
        const IR::U32 stride = t.Word(ir, 1);
        const IR::U32 address{ir.IMul(UserData(ir, ControlPointRegister), stride)};
        // An LDS access whose address depends on the stride leads the pass to the constants.
        // Without one, it has nothing to identify the V# by.
        ir.WriteShared(32, ir.Imm32(1u), address);
        // A second block's read of the same word folds too.
        IR::IREmitter later{*t.AddBlock()};
        ir.SetVectorReg(IR::VectorReg{0}, stride);
        // This block builds its own V# from the same registers, so folding can't rest on both
        // reads sharing one instruction.
        later.SetVectorReg(IR::VectorReg{1}, t.Word(later, 1));
        later.SetVectorReg(IR::VectorReg{2}, t.Word(later, 4));
        t.Preprocess();

        // Through the pointer the location is register 4 with dword 2; directly in user data it is
        // 104 with register 0.
        EXPECT_EQ(t.info.tess_consts_ptr_base, c.through_pointer ? 4u : 104u);
        EXPECT_EQ(t.info.tess_consts_dword_offset, c.through_pointer ? 2 : 0);
        if (c.stage == Shader::SwStage::TessellationControl) {
            EXPECT_EQ(t.runtime.hs_info.tess_constant_1, OutputStride);
            EXPECT_EQ(t.runtime.hs_info.ls_stride, InputStride);
            EXPECT_EQ(t.runtime.hs_info.tess_constant_3, Constants[3]);
        } else {
            // The domain stage keeps its copy in ds_info, and just the output stride is checked
            // there.
            EXPECT_EQ(t.runtime.ds_info.tess_constant_1, OutputStride);
        }
        const auto writes = t.Find(Opcode::SetVectorRegister);
        ASSERT_EQ(writes.size(), 3u);
        // The read of word 1 is gone and the value from guest memory, 32, stands in its place.
        EXPECT_EQ(ImmediateArg(writes[0], 1), OutputStride);
        EXPECT_EQ(ImmediateArg(writes[1], 1), OutputStride);
        EXPECT_FALSE(writes[2]->Arg(1).IsImmediate()) << "word 4 is not interpreted";
    }
}

TEST_F(TessellationPassTest, PreprocessRefusesShadersItCannotPlace) {
    using Build = std::function<void(TessProgram&, IR::IREmitter&)>;
    const auto lds_at = [](IR::IREmitter& ir, const IR::U32& address) {
        ir.WriteShared(32, ir.Imm32(1u), address);
    };
    struct Case {
        const char* what;
        Shader::SwStage stage;
        Build build;
    };
    const auto hs = Shader::SwStage::TessellationControl;
    const auto ds = Shader::SwStage::TessellationEval;
    const Case cases[] = {
        {"No tessellation constants V#", hs,
         [&](TessProgram&, IR::IREmitter& ir) { lds_at(ir, UserData(ir, 6)); }},
        {"Failed to match tess constant sharp", hs,
         [&](TessProgram&, IR::IREmitter& ir) {
             // The V#'s base is a computed sum. It does reach the LDS address, but it can't be
             // traced to one place in user data or a table.
             const IR::Value sharp = ir.CompositeConstruct(
                 ir.IAdd(UserData(ir, 0), ir.Imm32(4u)), UserData(ir, 1), UserData(ir, 2),
                 UserData(ir, 3));
             lds_at(ir, ir.ReadConstBuffer(sharp, ir.Imm32(1u), {}));
         }},
        {"TessConstants V# is ambiguous", hs,
         [&](TessProgram& t, IR::IREmitter& ir) {
             // One block takes the V# from registers 0 to 3 and the other from 4 to 7. With two
             // candidate locations the pass can't tell which one holds the constants.
             lds_at(ir, t.Word(ir, 1));
             IR::IREmitter other{*t.AddBlock()};
             const IR::Value sharp = other.CompositeConstruct(
                 UserData(other, 4), UserData(other, 5), UserData(other, 6), UserData(other, 7));
             lds_at(other, other.ReadConstBuffer(sharp, other.Imm32(1u), {}));
         }},
        {"Tessellation constant read with dynamic index", hs,
         [&](TessProgram& t, IR::IREmitter& ir) {
             // An index from a register leaves the pass unable to tell which constant the shader
             // reads.
             lds_at(ir, ir.ReadConstBuffer(t.Sharp(ir), UserData(ir, 9), {}));
         }},
        {"past the buffer", hs,
         [&](TessProgram& t, IR::IREmitter& ir) { lds_at(ir, t.Word(ir, 9)); }},
        {"outside a hull shader", ds,
         [&](TessProgram& t, IR::IREmitter& ir) { lds_at(ir, t.Word(ir, 0)); }},
        {"Tessellation constants at", hs,
         [&](TessProgram& t, IR::IREmitter& ir) {
             // The V# is found in user data as usual, but the buffer it describes lies in memory
             // that is not mapped.
             const std::array<u32, 4> unmapped = SharpWords(Unmapped);
             std::copy(unmapped.begin(), unmapped.end(), t.user_data.begin());
             lds_at(ir, t.Word(ir, 1));
         }},
        {"Tessellation constants V# at", hs,
         [&](TessProgram& t, IR::IREmitter& ir) {
             // One step earlier than the case before: here the table that should hold the V# is
             // not mapped, so not even the buffer's address can be read.
             t.user_data[4] = static_cast<u32>(Unmapped);
             t.user_data[5] = static_cast<u32>(Unmapped >> 32);
             t.table_offset = 0;
             lds_at(ir, t.Word(ir, 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TessProgram t{c.stage};
        IR::IREmitter ir = t.At();
        c.build(t, ir);
        // A new capture for each case, so that a message from an earlier case can't satisfy this
        // one.
        StderrCapture capture;
        EXPECT_THROW(t.Preprocess(), Shader::TranslationError);
        EXPECT_NE(capture.Text().find(c.what), std::string::npos) << capture.Text();
    }
}

// Each LDS read of a hull or domain shader, run through the evaluator with
// control point 2 in a user-data register: the attribute it reads.
TEST_F(TessellationPassTest, LdsReadsBecomeControlPointReads) {
    using Address = std::function<IR::U32(TessProgram&, IR::IREmitter&, const IR::U32& cp)>;
    struct Case {
        const char* what;
        Shader::SwStage stage;
        Address address;
        int bits;
        bool output;            // reads the hull's own outputs
        std::array<u32, 3> key; // vertex, attribute, component of the low word
    };
    const auto hs = Shader::SwStage::TessellationControl;
    const auto ds = Shader::SwStage::TessellationEval;
    const Case cases[] = {
        {"input cp*S + 16a + 4c", hs,
         [](TessProgram& t, IR::IREmitter& ir, const IR::U32& cp) {
             // cp times the input stride, plus 44 bytes: 44 / 16 = attribute 2, and the 12 bytes
             // left over are component 3.
             return IR::U32{ir.IAdd(ir.IMul(cp, t.Word(ir, 0)), ir.Imm32(16 * 2 + 4 * 3))};
         },
         32, false, {2, 2, 3}},
        {"input through a 24-bit multiply", hs,
         [](TessProgram& t, IR::IREmitter& ir, const IR::U32& cp) {
             // The product is wrapped in a 24-bit extract, the form a 24-bit multiply gives. It
             // must still count as whole strides, which leaves 20 bytes: attribute 1, component 1.
             const IR::U32 product = ir.BitFieldExtract(ir.IMul(cp, t.Word(ir, 0)),
                                                        ir.Imm32(0u), ir.Imm32(24u));
             return IR::U32{ir.IAdd(product, ir.Imm32(16 + 4))};
         },
         32, false, {2, 1, 1}},
        {"hull output, 64 bits at an attribute", hs,
         [](TessProgram& t, IR::IREmitter& ir, const IR::U32& cp) {
             // 16 bytes past the point is attribute 1, component 0. The 64-bit load takes
             // component 1 as its high word.
             return t.OutputAddress(ir, cp, 16);
         },
         64, true, {2, 1, 0}},
        {"domain output control point", ds,
         [](TessProgram& t, IR::IREmitter& ir, const IR::U32& cp) {
             // 8 bytes is attribute 0, component 2. The points are the hull's outputs but the
             // domain shader's inputs, so the value is looked up among the inputs.
             return t.OutputAddress(ir, cp, 4 * 2);
         },
         32, false, {2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TessProgram t{c.stage};
        IR::IREmitter ir = t.At();
        const IR::U32 cp = UserData(ir, ControlPointRegister);
        const IR::Value loaded = ir.LoadShared(c.bits, false, c.address(t, ir, cp));
        if (c.bits == 64) {
            const IR::Value parts = ir.UnpackUint2x32(IR::U64{loaded});
            // The two halves go to separate registers, so a swapped or repeated component can be
            // seen.
            ir.SetVectorReg(IR::VectorReg{0}, IR::U32{ir.CompositeExtract(parts, 0)});
            ir.SetVectorReg(IR::VectorReg{1}, IR::U32{ir.CompositeExtract(parts, 1)});
        } else {
            ir.SetVectorReg(IR::VectorReg{0}, IR::U32{loaded});
        }
        t.Transform();
        // Both load widths are searched for; one left behind would still go to LDS.
        EXPECT_TRUE(t.Find(Opcode::LoadSharedU32).empty());
        EXPECT_TRUE(t.Find(Opcode::LoadSharedU64).empty());

        WaveInput input;
        input.user_data.assign(16, 0);
        input.user_data[ControlPointRegister] = 2;
        auto& attributes = c.output ? input.tess_outputs : input.tess_inputs;
        attributes[c.key] = 0x1234;
        // The next component holds a different value. It is the high word of a 64-bit read and
        // exposes a 32-bit read that is off by one component.
        attributes[{c.key[0], c.key[1], c.key[2] + 1}] = 0x5678;
        WaveEvaluator wave(input);
        wave.Run(t.program.blocks.front());
        EXPECT_EQ(wave.Lanes()[0].vgpr[0], 0x1234u);
        if (c.bits == 64) {
            EXPECT_EQ(wave.Lanes()[0].vgpr[1], 0x5678u);
        }
    }
}

TEST_F(TessellationPassTest, PatchConstantsAreImmediateSlots) {
    // Domain: a 64-bit read of patch dwords 6 and 7.
    TessProgram domain{Shader::SwStage::TessellationEval};
    IR::IREmitter ir = domain.At();
    // Only the high half is used, yet two patch reads are expected, as the 64-bit load is split
    // into both of its dwords. Byte 24 gives slot 6 for the low one and slot 7 for the high one.
    ir.SetVectorReg(IR::VectorReg{0},
                    IR::U32{ir.CompositeExtract(
                        ir.UnpackUint2x32(IR::U64{ir.LoadShared(64, false,
                                                                domain.PatchAddress(ir, 24))}),
                        1)});
    domain.Transform();
    const auto reads = domain.Find(Opcode::GetPatch);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->Arg(0).GetPatch(), Generic(6));
    EXPECT_EQ(reads[1]->Arg(0).GetPatch(), Generic(7));

    // Hull: a 32-bit write of patch dword 1; at a computed address it fails.
    TessProgram hull{Shader::SwStage::TessellationControl};
    IR::IREmitter hir = hull.At();
    // Byte 4 is patch dword 1.
    hir.WriteShared(32, hir.Imm32(0x3F800000u), hull.PatchAddress(hir, 4));
    hull.Transform();
    const auto writes = hull.Find(Opcode::SetPatch);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->Arg(0).GetPatch(), Generic(1));

    TessProgram dynamic{Shader::SwStage::TessellationEval};
    IR::IREmitter dir = dynamic.At();
    // The register added to the patch base keeps the offset from folding to an immediate. A patch
    // slot is named by its number in the instruction, so there is none to choose.
    const IR::U32 address{dir.IAdd(dynamic.Word(dir, 5), UserData(dir, 9))};
    dir.SetVectorReg(IR::VectorReg{0}, IR::U32{dir.LoadShared(32, false, address)});
    StderrCapture capture;
    EXPECT_THROW(dynamic.Transform(), Shader::TranslationError);
    EXPECT_NE(capture.Text().find("patch addr non imm, inst"), std::string::npos);
}

TEST_F(TessellationPassTest, HullOutputWritesAddressTheirAttribute) {
    TessProgram t{Shader::SwStage::TessellationControl};
    IR::IREmitter ir = t.At();
    // The control point is the running invocation, the point whose outputs a hull shader writes.
    const IR::U32 cp = ir.GetAttributeU32(IR::Attribute::InvocationId, 0);
    const IR::U64 pair = ir.PackUint2x32(ir.CompositeConstruct(ir.Imm32(5u), ir.Imm32(6u)));
    // 24 bytes into the point is attribute 1, component 2. The 64-bit write is split, so the
    // second word goes to component 3 of the same attribute.
    ir.WriteShared(64, pair, t.OutputAddress(ir, cp, 16 + 8));
    t.Transform();
    const auto writes = t.Find(Opcode::SetTcsGenericAttribute);
    ASSERT_EQ(writes.size(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(ImmediateArg(writes[i], 1), 1u) << "attribute";
        EXPECT_EQ(ImmediateArg(writes[i], 2), 2u + i) << "component";
    }
    EXPECT_TRUE(t.Find(Opcode::WriteSharedU64).empty());

    TessProgram input{Shader::SwStage::TessellationControl};
    IR::IREmitter iir = input.At();
    // The address is built with the input stride and without the output base, which places it
    // among the input points. Those can be read but not written.
    iir.WriteShared(32, iir.Imm32(1u), IR::U32{iir.IMul(UserData(iir, 9), input.Word(iir, 0))});
    StderrCapture capture;
    EXPECT_THROW(input.Transform(), Shader::TranslationError) << "a write to the inputs";
}

TEST_F(TessellationPassTest, FactorStoresBecomeTessellationLevels) {
    struct Case {
        const char* what;
        u32 tess_type;
        int dwords;
        u32 offset; // byte offset in the address
        std::vector<IR::Patch> patches;
    };
    using P = IR::Patch;
    // The byte offset divided by four picks the factor within the order of the tessellation type.
    // For a quad, 16 skips the four outer factors and reaches the two inner ones; for an isoline,
    // 4 is the second factor. Offset 8 is past an isoline's two factors, so its empty list marks a
    // case that must fail.
    const Case cases[] = {
        {"triangle x4 at 0", 1, 4, 0,
         {P::TessellationLodLeft, P::TessellationLodTop, P::TessellationLodRight,
          P::TessellationLodInteriorU}},
        {"quad x2 at 16", 2, 2, 16, {P::TessellationLodInteriorU, P::TessellationLodInteriorV}},
        {"isoline at 4", 0, 1, 4, {P::TessellationLodTop}},
        {"isoline at 8", 0, 1, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TessProgram t{Shader::SwStage::TessellationControl, c.tess_type};
        IR::IREmitter ir = t.At();
        // Word 0 arrives as the bits of a float, the others as integers.
        const IR::F32 level{ir.FPMul(ir.BitCast<IR::F32>(UserData(ir, 10)), ir.Imm32(2.0f))};
        std::vector<IR::Value> words{ir.BitCast<IR::U32>(level)};
        for (int j = 1; j < c.dwords; ++j) {
            words.push_back(UserData(ir, 10 + j));
        }
        // A store of one dword takes the plain value, while wider stores take a composite of their
        // words.
        const IR::Value data = c.dwords == 1 ? words[0] : ir.CompositeConstruct(words);
        // The factor buffer's base in the address is what marks this store as one of tessellation
        // factors; the V# is just four user-data registers.
        const IR::U32 base = ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase, 0);
        const IR::Value address = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(c.offset), base);
        // Output control points go through LDS as well, so the constants
        // are found.
        ir.WriteShared(32, ir.Imm32(0u), t.OutputAddress(ir, ir.Imm32(0u), 0));
        const IR::Value buffer = ir.CompositeConstruct(UserData(ir, 12), UserData(ir, 13),
                                                       UserData(ir, 14), UserData(ir, 15));
        ir.StoreBufferU32(c.dwords, buffer, address, data, {});
        if (c.patches.empty()) {
            StderrCapture capture;
            EXPECT_THROW(t.Transform(), Shader::TranslationError);
            continue;
        }
        t.Transform();
        const auto writes = t.Find(Opcode::SetPatch);
        ASSERT_EQ(writes.size(), c.patches.size());
        for (std::size_t j = 0; j < writes.size(); ++j) {
            EXPECT_EQ(writes[j]->Arg(0).GetPatch(), c.patches[j]);
        }
        // The shader casts the float to its bits for the store and the patch write needs a float
        // again. The two casts cancel, leaving the multiply itself as operand.
        EXPECT_EQ(writes[0]->Arg(1), level) << "a float's bits are stored as the float";
        // Find matches one exact opcode, so each store width used by the cases is checked
        // separately.
        EXPECT_TRUE(t.Find(Opcode::StoreBufferU32).empty());
        EXPECT_TRUE(t.Find(Opcode::StoreBufferU32x2).empty());
        EXPECT_TRUE(t.Find(Opcode::StoreBufferU32x4).empty());
    }
}

// Input and output strides equal, output base 0 and one output point.
void MakePassThrough(u32 stride) {
    // Overwrites the constants that SetUp stored, so it has to be called before the passes read
    // them. The equal strides, the zero in word 3 and a single output point together make the
    // shader a pass-through one.
    const std::array<u32, 9> words{stride, stride, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(reinterpret_cast<void*>(ConstantsAddress), words.data(), sizeof(words));
}

TEST_F(TessellationPassTest, PassThroughHullCopiesItsInputPoint) {
    // A stride of 20 bytes is rounded up to whole attributes, 16 + 4 giving two, so all eight
    // components are copied. A stride of 0 has nothing to copy but must still be accepted.
    for (const u32 stride : {20u, 0u}) {
        SCOPED_TRACE(stride);
        MakePassThrough(stride);
        TessProgram t{Shader::SwStage::TessellationControl};
        // The program starts out with three output points; without this change it would be treated
        // as an ordinary hull shader.
        t.runtime.hs_info.output_control_points = 1;
        IR::IREmitter ir = t.At();
        ir.Prologue();
        ir.SetExec(ir.Imm1(true));
        const IR::U32 packed = ir.GetAttributeU32(IR::Attribute::PackedHullInvocationInfo, 0);
        // Bits 8 to 12 of the packed word hold the invocation and bits 0 to 7 the patch. Both
        // extracts are expected to fold to 0 in a pass-through hull.
        ir.SetVectorReg(IR::VectorReg{0},
                        ir.BitFieldExtract(packed, ir.Imm32(8u), ir.Imm32(5u)));
        ir.SetVectorReg(IR::VectorReg{1},
                        ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(8u)));
        // Its LDS writes tagged 1 are patch constants.
        ir.WriteShared(32, ir.Imm32(1u), IR::U32{ir.IAdd(t.Word(ir, 3), ir.Imm32(8u))});
        t.Transform();

        const auto copies = t.Find(Opcode::SetTcsGenericAttribute);
        ASSERT_EQ(copies.size(), stride == 0 ? 0u : 8u) << "two attributes of four components";
        for (u32 i = 0; i < copies.size(); ++i) {
            // Copies run through the four components of one attribute before the next: copy 5 is
            // attribute 1, component 1.
            EXPECT_EQ(ImmediateArg(copies[i], 1), i / 4);
            EXPECT_EQ(ImmediateArg(copies[i], 2), i % 4);
            const IR::Inst* read = copies[i]->Arg(0).GetInst();
            // The value written is the input attribute of the same number, read at the vertex that
            // the next check ties to an attribute read.
            ASSERT_EQ(read->GetOpcode(), Opcode::GetTessGenericAttribute);
            EXPECT_EQ(read->Arg(0).GetInst()->GetOpcode(), Opcode::GetAttributeU32);
            EXPECT_EQ(ImmediateArg(read, 1), i / 4);
        }
        // The copy follows the prologue and the instruction after it.
        IR::Block::iterator it = t.program.blocks.front()->begin();
        EXPECT_EQ(it->GetOpcode(), Opcode::Prologue);
        EXPECT_EQ((++it)->GetOpcode(), Opcode::SetExec);
        // With stride 0 no copy was inserted, so there is no instruction of it to look for.
        if (stride != 0) {
            ++it;
            ASSERT_EQ(it->GetOpcode(), Opcode::GetAttributeU32);
            EXPECT_EQ(it->Arg(0).GetAttribute(), IR::Attribute::InvocationId);
        }
        const auto writes = t.Find(Opcode::SetVectorRegister);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(ImmediateArg(writes[0], 1), 0u) << "the invocation is 0";
        EXPECT_EQ(ImmediateArg(writes[1], 1), 0u) << "the patch is 0";
        const auto patches = t.Find(Opcode::SetPatch);
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0]->Arg(0).GetPatch(), Generic(2));
    }
}

TEST_F(TessellationPassTest, PassThroughHullRefusesInputsBeyondItsAttributes) {
    // 33 attributes: more than a control point can carry.
    MakePassThrough(32 * 16 + 4);
    TessProgram t{Shader::SwStage::TessellationControl};
    t.runtime.hs_info.output_control_points = 1;
    IR::IREmitter ir = t.At();
    ir.Prologue();
    ir.SetExec(ir.Imm1(true));
    // The same pass-through form as in the accepted case, so the stride alone is left as the
    // reason to fail.
    ir.WriteShared(32, ir.Imm32(1u), IR::U32{ir.IAdd(t.Word(ir, 3), ir.Imm32(8u))});
    StderrCapture capture;
    EXPECT_THROW(t.Transform(), Shader::TranslationError);
    EXPECT_NE(capture.Text().find("Input control points of 516 bytes"), std::string::npos)
        << capture.Text();
}

TEST_F(TessellationPassTest, PackedInvocationFieldBecomesTheInvocationId) {
    TessProgram t{Shader::SwStage::TessellationControl};
    IR::IREmitter ir = t.At();
    const IR::U32 packed = ir.GetAttributeU32(IR::Attribute::PackedHullInvocationInfo, 0);
    // In an ordinary hull shader the field at bit 8 with width 5 becomes the InvocationId
    // attribute, where a pass-through hull folds it to 0. The next extract has the same width at
    // bit 13 and must be left alone, so the match needs both offset and width.
    ir.SetVectorReg(IR::VectorReg{0}, ir.BitFieldExtract(packed, ir.Imm32(8u), ir.Imm32(5u)));
    ir.SetVectorReg(IR::VectorReg{1}, ir.BitFieldExtract(packed, ir.Imm32(13u), ir.Imm32(5u)));
    // Written so that the preprocessing finds the constants; the value stored does not matter.
    ir.WriteShared(32, ir.Imm32(0u), t.OutputAddress(ir, ir.Imm32(0u), 0));
    t.Transform();
    const auto writes = t.Find(Opcode::SetVectorRegister);
    ASSERT_EQ(writes.size(), 2u);
    const IR::Inst* id = writes[0]->Arg(1).GetInst();
    ASSERT_EQ(id->GetOpcode(), Opcode::GetAttributeU32);
    EXPECT_EQ(id->Arg(0).GetAttribute(), IR::Attribute::InvocationId);
    EXPECT_EQ(writes[1]->Arg(1).GetInst()->GetOpcode(), Opcode::BitFieldUExtract)
        << "other fields stay";
}

TEST_F(TessellationPassTest, DomainShadersDoNotReadInputControlPoints) {
    TessProgram t{Shader::SwStage::TessellationEval};
    IR::IREmitter ir = t.At();
    // A valid read of an output point, which lets the preprocessing find the constants. The
    // failure below is then due to the second load.
    ir.SetVectorReg(IR::VectorReg{0}, IR::U32{ir.LoadShared(32, false, t.OutputAddress(
                                                                            ir, ir.Imm32(0u), 0))});
    // No tessellation constant takes part in this address, so its tag stays 0, the region of input
    // control points. The domain stage has no access to those.
    ir.SetVectorReg(IR::VectorReg{1}, IR::U32{ir.LoadShared(32, false, UserData(ir, 9))});
    StderrCapture capture;
    EXPECT_THROW(t.Transform(), Shader::TranslationError);
}

} // namespace
} // namespace ZyrnTest
