// Trivial phi removal: which phis merge one value, what their uses get, and
// that the phis using a removed one are checked again.
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/passes/trivial_phi_removal.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

constexpr u32 SelfOnly = 99;

IR::Inst* AddPhi(IR::Block* block) {
    return &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                   static_cast<u32>(IR::Type::U32));
}

IR::Value UserData(IR::Block* block, u32 reg) {
    return IR::Value{&*block->PrependNewInst(block->end(), Opcode::GetUserData,
                                             {IR::Value{static_cast<IR::ScalarReg>(reg)}})};
}

// Operands: 'a' and 'b' are two results, 's' the phi itself, '1' and '2'
// immediates.
struct Case {
    const char* operands;
    char merged; // what the store reads afterwards; 'p' for the phi kept
};

TEST(TrivialPhiRemoval, ReplacesPhisMergingOneValue) {
    const Case cases[] = {
        {"ab", 'p'},  {"aa", 'a'},  {"sa", 'a'},  {"as", 'a'},   {"ss", 'S'},
        {"s", 'S'},   {"a", 'a'},   {"aab", 'p'}, {"aba", 'p'},  {"asa", 'a'},
        {"ssb", 'b'}, {"11", '1'},  {"12", 'p'},  {"1a", 'p'},   {"aaaaab", 'p'},
    };
    for (const Case& c : cases) {
        HandGraph g;
        IR::Block* block = g.Add();
        const IR::Value a = UserData(block, 0);
        const IR::Value b = UserData(block, 1);
        IR::Inst* phi = AddPhi(block);
        for (const char* op = c.operands; *op != '\0'; ++op) {
            const IR::Value operand = *op == 'a'   ? a
                                      : *op == 'b' ? b
                                      : *op == 's' ? IR::Value{phi}
                                                   : IR::Value{static_cast<u32>(*op - '0')};
            phi->AddPhiOperand(block, operand);
        }
        IR::Inst* store = &*block->PrependNewInst(
            block->end(), Opcode::StoreBufferU32, {IR::Value{0u}, IR::Value{0u}, IR::Value{phi}});
        std::vector<IR::Inst*> work{phi};
        Shader::Optimization::RemoveTrivialPhis(
            work, [](IR::Inst&) { return IR::Value{SelfOnly}; });
        const IR::Value read = store->Arg(2);
        const IR::Value expected = c.merged == 'p'   ? IR::Value{phi}
                                   : c.merged == 'a' ? a
                                   : c.merged == 'b' ? b
                                   : c.merged == 'S' ? IR::Value{SelfOnly}
                                                     : IR::Value{static_cast<u32>(c.merged - '0')};
        EXPECT_EQ(read, expected) << c.operands;
        EXPECT_EQ(phi->GetOpcode() == Opcode::Phi, c.merged == 'p') << c.operands;
    }
}

TEST(TrivialPhiRemoval, ChecksAgainThePhisThatUsedARemovedOne) {
    // inner merges a and itself; outer merges a and inner, so it merges only
    // a once inner is gone.
    HandGraph g;
    IR::Block* block = g.Add();
    const IR::Value a = UserData(block, 0);
    IR::Inst* inner = AddPhi(block);
    IR::Inst* outer = AddPhi(block);
    inner->AddPhiOperand(block, a);
    inner->AddPhiOperand(block, IR::Value{inner});
    outer->AddPhiOperand(block, a);
    outer->AddPhiOperand(block, IR::Value{inner});
    IR::Inst* store = &*block->PrependNewInst(
        block->end(), Opcode::StoreBufferU32, {IR::Value{0u}, IR::Value{0u}, IR::Value{outer}});
    std::vector<IR::Inst*> work{outer, inner};
    Shader::Optimization::RemoveTrivialPhis(work, [](IR::Inst&) { return IR::Value{SelfOnly}; });
    EXPECT_EQ(store->Arg(2), a);
    EXPECT_FALSE(a.GetInst()->Uses().empty());
    for (const IR::Inst& inst : *block) {
        EXPECT_NE(inst.GetOpcode(), Opcode::Phi);
    }
}

} // namespace
} // namespace ZyrnTest
