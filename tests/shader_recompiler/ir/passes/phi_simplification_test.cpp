// Phi simplification: a unary operation shared by a phi group's inputs moves
// behind the group; groups of one shape over the same inputs merge.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// entry branches to left and right, which join: phis go in `join`.
struct Diamond {
    // Must stay the first member: the initialisers of the blocks call g.Add(), the emitters need
    // the blocks, and members are initialised in declaration order.
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* join = g.Add();
    IR::IREmitter in_entry{*entry};
    IR::IREmitter in_left{*left};
    IR::IREmitter in_right{*right};

    Diamond() {
        entry->AddBranch(left);
        entry->AddBranch(right);
        left->AddBranch(join);
        right->AddBranch(join);
    }
    // The left value becomes operand 0 and the right value operand 1. The flags word carries the
    // result type that Type() later reports. Each call inserts at the front of the block, so a phi
    // made later stands before an earlier one.
    IR::Inst* Phi(IR::Type type, const IR::Value& from_left, const IR::Value& from_right) {
        IR::Inst* phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                               static_cast<u32>(type));
        phi->AddPhiOperand(left, from_left);
        phi->AddPhiOperand(right, from_right);
        return phi;
    }
    // A use of `value` after the phis.
    IR::Inst* Use(const IR::Value& value) {
        // The emitter appends, so directly after the call the register write is the last
        // instruction of the block. Its argument 0 is the register and argument 1 the value, which
        // is why the tests look at Arg(1) of a user.
        IR::IREmitter ir{*join};
        ir.SetVectorReg(IR::VectorReg{0}, IR::U32{value});
        return &*std::prev(join->end());
    }
    // The program refers to the blocks of the graph, so the pass changes them in place and a test
    // can go on inspecting the instructions it built before.
    void Run() {
        IR::Program program;
        program.blocks = g.order;
        Shader::Optimization::PhiSimplificationPass(program);
    }
    // Different `bits` on the two sides, LaneId + 1 against LaneId + 2, give the phi two distinct
    // inputs.
    IR::F32 Float(IR::IREmitter& ir, u32 bits) {
        // Two operands: nothing to move past the phi.
        return IR::F32{ir.FPMul(ir.BitCast<IR::F32>(IR::U32{ir.IAdd(ir.LaneId(), ir.Imm32(bits))}),
                                ir.Imm32(2.0f))};
    }
};

TEST(PhiSimplification, CommonCastMovesBehindThePhi) {
    Diamond d;
    const IR::F32 a = d.Float(d.in_left, 1);
    const IR::F32 b = d.Float(d.in_right, 2);
    // Both inputs are BitCastU32F32, of a and of b. The pass has to feed a and b to the phi
    // directly and leave a single cast behind it.
    IR::Inst* phi = d.Phi(IR::Type::U32, d.in_left.BitCast<IR::U32>(a),
                          d.in_right.BitCast<IR::U32>(b));
    IR::Inst* user = d.Use(IR::Value{phi});
    d.Run();
    // With the casts gone from its inputs the phi carries floats, so its type has to change from
    // U32 to F32 along with its operands.
    EXPECT_EQ(phi->Type(), IR::Type::F32);
    EXPECT_EQ(phi->Arg(0), a);
    EXPECT_EQ(phi->Arg(1), b);
    // This is the only phi in the block, so the new cast is its direct successor. The user still
    // needs a U32 and must therefore read the cast, not the phi.
    IR::Inst& cast = *std::next(IR::Block::InstructionList::s_iterator_to(*phi));
    EXPECT_EQ(cast.GetOpcode(), Opcode::BitCastU32F32);
    EXPECT_EQ(cast.Arg(0), IR::Value{phi});
    EXPECT_EQ(user->Arg(1), IR::Value{&cast});
}

TEST(PhiSimplification, NestedCastsGoInTwoSteps) {
    Diamond d;
    // Each side is BitCastU32F32(ConvertF32U32(LaneId + bits)). Moving the outer cast leaves the
    // conversions as the phi's inputs, which again share an operation and can move too.
    const auto nested = [&](IR::IREmitter& ir, u32 bits) {
        return ir.BitCast<IR::U32>(
            IR::F32{ir.ConvertUToF(32, 32, ir.IAdd(ir.LaneId(), ir.Imm32(bits)))});
    };
    IR::Inst* phi = d.Phi(IR::Type::U32, nested(d.in_left, 1), nested(d.in_right, 2));
    IR::Inst* user = d.Use(IR::Value{phi});
    d.Run();
    // The type ends where it began: U32 before the pass, F32 once the bit casts are gone, and U32
    // again because the conversion takes an integer.
    EXPECT_EQ(phi->Type(), IR::Type::U32);
    EXPECT_EQ(phi->Arg(0).GetInst()->GetOpcode(), Opcode::IAdd32);
    const IR::Inst* outer = user->Arg(1).GetInst();
    // The order of the nest is kept: the user reads the bit cast, the bit cast reads the
    // conversion, and the conversion reads the phi.
    ASSERT_EQ(outer->GetOpcode(), Opcode::BitCastU32F32);
    const IR::Inst* inner = outer->Arg(0).GetInst();
    EXPECT_EQ(inner->GetOpcode(), Opcode::ConvertF32U32);
    EXPECT_EQ(inner->Arg(0), IR::Value{phi});
}

TEST(PhiSimplification, MembersFedOnlyByTheGroupTakeItsNewType) {
    // header: h = phi(entry: BitCastU32F32(a), join: m); join: m = phi(h, h).
    HandGraph g;
    IR::Block* entry = g.Add();
    IR::Block* header = g.Add();
    IR::Block* left = g.Add();
    IR::Block* right = g.Add();
    IR::Block* join = g.Add();
    entry->AddBranch(header);
    header->AddBranch(left);
    header->AddBranch(right);
    left->AddBranch(join);
    right->AddBranch(join);
    join->AddBranch(header);
    IR::IREmitter ir{*entry};
    const IR::F32 a = IR::F32{ir.FPMul(ir.BitCast<IR::F32>(ir.LaneId()), ir.Imm32(2.0f))};
    const IR::U32 cast = ir.BitCast<IR::U32>(a);
    // Makes the phi without operands, because h and m take each other as input and both have to
    // exist before either can be filled.
    const auto phi_in = [](IR::Block* block) {
        return &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                       static_cast<u32>(IR::Type::U32));
    };
    IR::Inst* h = phi_in(header);
    IR::Inst* m = phi_in(join);
    // The cast is the only input from outside the group. The back edge brings m, and m takes h on
    // both of its edges, so no other operand has a cast to strip.
    h->AddPhiOperand(entry, cast);
    h->AddPhiOperand(join, IR::Value{m});
    m->AddPhiOperand(left, IR::Value{h});
    m->AddPhiOperand(right, IR::Value{h});
    IR::IREmitter at_header{*header};
    // A use outside the group, which expects a U32 even after h has become F32.
    at_header.SetVectorReg(IR::VectorReg{0}, IR::U32{IR::Value{h}});
    IR::Program program;
    program.blocks = g.order;
    Shader::Optimization::PhiSimplificationPass(program);
    EXPECT_EQ(h->Arg(0), a);
    // Both phis have to change together: m has no cast of its own, and if it stayed U32 it would
    // pass an integer into the float phi h.
    EXPECT_EQ(h->Type(), IR::Type::F32);
    EXPECT_EQ(m->Type(), IR::Type::F32);
}

TEST(PhiSimplification, GroupsThatDoNotShareAnOperationStay) {
    // Runs the pass and expects both operands to be the very values the phi was built with. Each
    // case below has its own Diamond, so no rewrite carries over.
    const auto unchanged = [](Diamond& d, IR::Inst* phi, IR::Value first, IR::Value second) {
        d.Run();
        EXPECT_EQ(phi->Arg(0), first);
        EXPECT_EQ(phi->Arg(1), second);
    };
    {
        Diamond d;
        const IR::Value v = d.in_left.CompositeConstruct(d.in_left.LaneId(), d.in_left.LaneId(),
                                                         d.in_left.LaneId(), d.in_left.LaneId());
        // Same opcode and same vector, but element 1 against element 2: one extract behind the phi
        // has only one index and could not serve both edges.
        const IR::Value first = d.in_left.CompositeExtract(v, 1);
        const IR::Value second = d.in_right.CompositeExtract(v, 2);
        IR::Inst* phi = d.Phi(IR::Type::U32, first, second);
        d.Use(IR::Value{phi});
        unchanged(d, phi, first, second);
    }
    {
        Diamond d;
        const IR::Value first = d.in_left.BitCast<IR::U32>(d.Float(d.in_left, 1));
        // An immediate has no cast to strip, so the cast on the left has no counterpart.
        const IR::Value second{7u};
        IR::Inst* phi = d.Phi(IR::Type::U32, first, second);
        d.Use(IR::Value{phi});
        unchanged(d, phi, first, second);
    }
    {
        // User-data reads name a register: a phi cannot carry that.
        Diamond d;
        const IR::Value first = d.in_left.GetUserData(IR::ScalarReg{0});
        const IR::Value second = d.in_right.GetUserData(IR::ScalarReg{1});
        IR::Inst* phi = d.Phi(IR::Type::U32, first, second);
        d.Use(IR::Value{phi});
        unchanged(d, phi, first, second);
    }
}

TEST(PhiSimplification, EqualGroupsMergeAndDifferentInputsKeepThemApart) {
    for (const bool same_inputs : {true, false}) {
        Diamond d;
        const IR::U32 a = d.in_left.IAdd(d.in_left.LaneId(), d.in_left.Imm32(1u));
        const IR::U32 b = d.in_right.IAdd(d.in_right.LaneId(), d.in_right.Imm32(2u));
        const IR::U32 c = d.in_right.IAdd(d.in_right.LaneId(), d.in_right.Imm32(3u));
        IR::Inst* first = d.Phi(IR::Type::U32, a, b);
        // The first round builds (a, b) twice; the second builds (a, b) and (a, c), where one
        // differing input must be enough to keep the phis apart.
        IR::Inst* second = d.Phi(IR::Type::U32, a, same_inputs ? b : c);
        IR::Inst* first_user = d.Use(IR::Value{first});
        IR::Inst* second_user = d.Use(IR::Value{second});
        d.Run();
        // Comparing what the users read, rather than the phis, works whichever of the two survives
        // a merge.
        EXPECT_EQ(first_user->Arg(1) == second_user->Arg(1), same_inputs);
    }
}

} // namespace
} // namespace ZyrnTest
