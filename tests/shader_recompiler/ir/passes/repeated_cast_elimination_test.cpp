// Repeated casts in one block: which merge into the first, and that casts
// in other blocks never do.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/passes/repeated_cast_elimination.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

IR::Inst* Emit(IR::Block* block, Opcode op, std::initializer_list<IR::Value> args) {
    return &*block->PrependNewInst(block->end(), op, args);
}

IR::Inst* UserData(IR::Block* block) {
    return Emit(block, Opcode::GetUserData, {IR::Value{IR::ScalarReg{0}}});
}

TEST(RepeatedCastElimination, LaterCastOfTheSameProducerAndOpcodeMergesIntoTheFirst) {
    HandGraph g;
    IR::Block* block = g.Add();
    IR::Inst* value = UserData(block);
    IR::Inst* first = Emit(block, Opcode::BitCastF32U32, {IR::Value{value}});
    IR::Inst* other_op = Emit(block, Opcode::BitCastU32F32, {IR::Value{first}});
    IR::Inst* repeat = Emit(block, Opcode::BitCastF32U32, {IR::Value{value}});
    IR::Inst* user = Emit(block, Opcode::FPAdd32, {IR::Value{repeat}, IR::Value{first}});
    IR::Inst* back = Emit(block, Opcode::BitCastU32F32, {IR::Value{repeat}});

    Shader::Optimization::RepeatedCastEliminator{}(*block);

    EXPECT_EQ(repeat->GetOpcode(), Opcode::Void);
    EXPECT_EQ(user->Arg(0), IR::Value{first});
    // The cast back of the merged cast now repeats the first cast back.
    EXPECT_EQ(back->GetOpcode(), Opcode::Void);
    EXPECT_EQ(other_op->GetOpcode(), Opcode::BitCastU32F32);
    for (const IR::Inst& inst : *block) {
        EXPECT_FALSE(inst.IsMarked());
    }
}

TEST(RepeatedCastElimination, CastInAnotherBlockIsNotMergedInto) {
    HandGraph g;
    IR::Block* first_block = g.Add();
    IR::Block* second_block = g.Add();
    IR::Inst* value = UserData(first_block);
    IR::Inst* cast = Emit(second_block, Opcode::BitCastF32U32, {IR::Value{value}});
    IR::Inst* repeat = Emit(second_block, Opcode::BitCastF32U32, {IR::Value{value}});
    IR::Inst* user = Emit(second_block, Opcode::FPNeg32, {IR::Value{repeat}});
    // Made last, so that it heads `value`'s uses; cast again at the top of
    // the second block, so that it is a producer there.
    IR::Inst* earlier = Emit(first_block, Opcode::BitCastF32U32, {IR::Value{value}});
    second_block->PrependNewInst(second_block->begin(), Opcode::BitCastU32F32,
                                 {IR::Value{earlier}});

    Shader::Optimization::RepeatedCastEliminator eliminate;
    eliminate(*first_block);
    eliminate(*second_block);

    EXPECT_EQ(cast->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(repeat->GetOpcode(), Opcode::Void);
    EXPECT_EQ(user->Arg(0), IR::Value{cast});
    EXPECT_EQ(earlier->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(second_block->begin()->Arg(0), IR::Value{earlier});
    EXPECT_FALSE(earlier->IsMarked());
    EXPECT_FALSE(value->IsMarked());
}

} // namespace
} // namespace ZyrnTest
