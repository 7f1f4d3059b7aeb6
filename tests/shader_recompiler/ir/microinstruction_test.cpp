/*
 * Checks how an instruction's arguments, opcode and flags change together with the chains of use
 * records kept by the values it refers to. The tests build instructions in blocks from the
 * fixture's pools, change them through calls such as SetArg, ReplaceUsesWith, AddPhiOperand and
 * Invalidate, and compare the chain that UsesOf copies out with an expected list, newest use
 * first. Two tests take uses away in shuffled order and keep a plain vector in step with the
 * chain, so a broken link shows at the step that caused it. The last test checks that broken
 * preconditions stop the program with the right message.
 */
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "support/assertion.h"

namespace Shader::IR {
namespace {

using InstTest = IrFixture;
using InstDeathTest = IrFixture;

// The records come out front to back, newest first, as copied pairs, so a list taken before a
// change can be compared with the chain after it.
std::vector<std::pair<Inst*, u32>> UsesOf(const Inst& inst) {
    std::vector<std::pair<Inst*, u32>> result;
    for (const Use& use : inst.Uses()) {
        result.emplace_back(use.user, use.operand);
    }
    return result;
}

// Two reads in `block` and an operandless U32 phi in front of them.
struct PhiOverReads {
    Inst& a;
    Inst& b;
    Inst& phi;
};
// `block` must be empty, since the reads are found from its beginning. `a` and `b` are bound
// before the phi goes in front, which relies on instructions keeping their address when others are
// inserted. A phi's result type travels in its flags word.
PhiOverReads PhiOverTwoReads(Block& block) {
    block.AppendNewInst(Opcode::GetM0, {});
    block.AppendNewInst(Opcode::GetVccLo, {});
    Inst& a = *block.begin();
    Inst& b = *std::next(block.begin());
    block.PrependNewInst(block.begin(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
    return {a, b, *block.begin()};
}

TEST_F(InstTest, ConstructionStartsEmpty) {
    const Inst add{Opcode::IAdd32, 7};
    EXPECT_EQ(add.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(add.Flags<u32>(), 7u);
    EXPECT_EQ(add.Flags2(), 0u);
    EXPECT_EQ(add.GetRegTag().kind, RegTagKind::None);
    EXPECT_EQ(add.SccNumber(), 0u);
    EXPECT_EQ(add.Definition(), 0u);
    EXPECT_EQ(add.UseCount(), 0u);
    EXPECT_EQ(add.NumArgs(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_TRUE(add.Arg(index).IsEmpty());
    }
    const Inst phi{Opcode::Phi, static_cast<u32>(Type::U32)};
    EXPECT_EQ(phi.NumArgs(), 0u);
    EXPECT_EQ(phi.Type(), Type::U32);
}

TEST_F(InstTest, SameResultInTwoSlotsHasTwoUseRecords) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::GetScc, {});
    Inst& x = At(*block, 0);
    block->AppendNewInst(Opcode::IAdd32, {Value{&x}, Value{&x}});
    Inst& user = At(*block, 1);
    // X is not U32 but the use lists do not care about types.
    EXPECT_EQ(x.UseCount(), 2u);
    // Slot 0 is linked first and slot 1 goes in front of it, hence the order 1, 0.
    EXPECT_EQ(UsesOf(x), (std::vector<std::pair<Inst*, u32>>{{&user, 1}, {&user, 0}}));
    user.SetArg(0, Value{3u});
    EXPECT_EQ(x.UseCount(), 1u);
    EXPECT_EQ(UsesOf(x), (std::vector<std::pair<Inst*, u32>>{{&user, 1}}));
    // Setting the value a slot already holds moves its record to the front.
    user.SetArg(0, Value{&x});
    // After the previous line the order is 0, 1. Slot 1 already holds X, so the order changes to
    // 1, 0 only if its record is taken out and put in again.
    user.SetArg(1, Value{&x});
    EXPECT_EQ(UsesOf(x), (std::vector<std::pair<Inst*, u32>>{{&user, 1}, {&user, 0}}));
}

TEST_F(InstTest, ReplaceUsesWithMovesEveryUseAndInvalidates) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::GetVccLo, {});
    block->AppendNewInst(Opcode::GetVccHi, {});
    Inst& old_value = At(*block, 0);
    Inst& replacement = At(*block, 1);
    block->AppendNewInst(Opcode::IAdd32, {Value{&old_value}, Value{1u}});
    block->AppendNewInst(Opcode::ISub32, {Value{2u}, Value{&old_value}});
    block->AppendNewInst(Opcode::IMul32, {Value{&old_value}, Value{&replacement}});
    Inst& add = At(*block, 2);
    Inst& sub = At(*block, 3);
    Inst& mul = At(*block, 4);

    old_value.ReplaceUsesWith(Value{&replacement});
    EXPECT_EQ(old_value.UseCount(), 0u);
    EXPECT_EQ(old_value.GetOpcode(), Opcode::Void);
    EXPECT_EQ(add.Arg(0), Value{&replacement});
    EXPECT_EQ(sub.Arg(1), Value{&replacement});
    EXPECT_EQ(mul.Arg(0), Value{&replacement});
    EXPECT_EQ(replacement.UseCount(), 4u);

    // Without uses it only invalidates.
    block->AppendNewInst(Opcode::GetM0, {});
    Inst& unused = At(*block, 5);
    unused.ReplaceUsesWith(Value{&replacement});
    EXPECT_EQ(unused.GetOpcode(), Opcode::Void);
    EXPECT_EQ(replacement.UseCount(), 4u);
}

// The moved uses join the replacement's chain, oldest first, ahead of its
// own; from inline, outer and phi slots alike, and every link back must
// hold, so any of them can leave the chain afterwards.
TEST_F(InstTest, ReplaceUsesWithKeepsChainsExact) {
    using Uses = std::vector<std::pair<Inst*, u32>>;
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::GetVccLo, {});
    block->AppendNewInst(Opcode::GetVccHi, {});
    block->AppendNewInst(Opcode::GetM0, {});
    Inst& old_value = At(*block, 0);
    Inst& replacement = At(*block, 1);
    Inst& other = At(*block, 2);
    block->AppendNewInst(Opcode::IAdd32, {Value{&replacement}, Value{1u}});
    block->AppendNewInst(Opcode::BitFieldInsert32,
                         {Value{&old_value}, Value{&replacement}, Value{2u}, Value{&old_value}});
    block->AppendNewInst(Opcode::IMul32, {Value{&replacement}, Value{&old_value}});
    block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
    Inst& phi = At(*block, 0);
    for (Inst* const operand : {&old_value, &other, &old_value}) {
        phi.AddPhiOperand(NewBlock(), Value{operand});
    }

    // The chain of old_value reads phi 2, phi 0, mul 1, insert 3, insert 0; reversed it becomes
    // insert 0, insert 3, mul 1, phi 0, phi 2. The three uses the replacement already had follow
    // in their own order, giving eight.
    Uses expected = UsesOf(old_value);
    std::reverse(expected.begin(), expected.end());
    const Uses own = UsesOf(replacement);
    expected.insert(expected.end(), own.begin(), own.end());
    old_value.ReplaceUsesWith(Value{&replacement});
    ASSERT_EQ(UsesOf(replacement), expected);
    for (const auto& [user, index] : expected) {
        EXPECT_EQ(user->Arg(index), Value{&replacement});
    }

    std::mt19937 random{3};
    std::shuffle(expected.begin(), expected.end(), random);
    Uses remaining = UsesOf(replacement);
    for (const auto& [user, index] : expected) {
        // Each step moves one record from the replacement's chain to that of `other`. The records
        // left behind must keep their order, wherever in the chain the removed one stood.
        user->SetArg(index, Value{&other});
        std::erase(remaining, std::pair{user, index});
        ASSERT_EQ(UsesOf(replacement), remaining);
    }

    // An immediate takes the slots out of every chain.
    const Uses users_of_other = UsesOf(other);
    other.ReplaceUsesWith(Value{7u});
    for (const auto& [user, index] : users_of_other) {
        EXPECT_EQ(user->Arg(index), Value{7u});
    }
    EXPECT_FALSE(other.HasUses());
    // The loop left the replacement without uses, so a new user must start a chain of exactly its
    // two records, with nothing stale behind them.
    block->AppendNewInst(Opcode::IAdd32, {Value{&replacement}, Value{&replacement}});
    EXPECT_EQ(UsesOf(replacement), (Uses{{&*std::prev(block->end()), 1},
                                         {&*std::prev(block->end()), 0}}));
}

TEST_F(InstTest, ReplaceOpcodeKeepsArgumentsAndUses) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::GetM0, {});
    Inst& x = At(*block, 0);
    block->AppendNewInst(Opcode::IAdd32, {Value{&x}, Value{&x}});
    Inst& op = At(*block, 1);
    op.ReplaceOpcode(Opcode::ISub32);
    EXPECT_EQ(op.GetOpcode(), Opcode::ISub32);
    EXPECT_EQ(op.Arg(0), Value{&x});
    EXPECT_EQ(op.Arg(1), Value{&x});
    EXPECT_EQ(x.UseCount(), 2u);
}

TEST_F(InstTest, PhiOperandsTrackUsesAndBlocks) {
    Block* block = NewBlock();
    Block* pred1 = NewBlock();
    Block* pred2 = NewBlock();
    Block* pred3 = NewBlock();
    auto [a, b, phi] = PhiOverTwoReads(*block);
    phi.AddPhiOperand(pred1, Value{&a});
    phi.AddPhiOperand(pred2, Value{&b});
    phi.AddPhiOperand(pred3, Value{&a}); // outgrows the inline room
    EXPECT_EQ(phi.NumArgs(), 3u);
    EXPECT_EQ(UsesOf(a), (std::vector<std::pair<Inst*, u32>>{{&phi, 2}, {&phi, 0}}));
    EXPECT_EQ(phi.PhiBlock(2), pred3);

    // SetArg on a phi changes the value and leaves the predecessor block of that slot alone. The
    // use moves from `b` to `a`, which then has slots 0, 1 and 2.
    phi.SetArg(1, Value{&a});
    EXPECT_EQ(phi.PhiBlock(1), pred2);
    EXPECT_EQ(phi.Arg(1), Value{&a});
    EXPECT_EQ(b.UseCount(), 0u);
    EXPECT_EQ(a.UseCount(), 3u);

    phi.Invalidate();
    EXPECT_EQ(a.UseCount(), 0u);
    EXPECT_EQ(phi.GetOpcode(), Opcode::Void);
    EXPECT_EQ(phi.NumArgs(), 0u);
    // With no arguments left the answer is true. The call is allowed here because the opcode is
    // now Void; on a phi it stops, as the last test shows.
    EXPECT_TRUE(phi.AreAllArgsImmediates());
}

// A cleared phi keeps its old payloads and links, and its third slot is
// where its blocks and tag were: only the Void tags say the slots are free.
TEST_F(InstTest, PhiTurnedIntoAnotherOpcodeStartsWithEmptyArguments) {
    Block* block = NewBlock();
    auto [a, b, phi] = PhiOverTwoReads(*block);
    phi.AddPhiOperand(NewBlock(), Value{&a});
    phi.AddPhiOperand(NewBlock(), Value{&b});
    phi.SetRegTag({RegTagKind::VectorReg, 5, 0});
    block->AppendNewInst(Opcode::IAdd32, {Value{&a}, Value{&b}});
    Inst& add = *std::prev(block->end());

    phi.ClearArgs();
    phi.ReplaceOpcode(Opcode::SelectU32);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_TRUE(phi.Arg(index).IsEmpty()) << index;
    }
    EXPECT_EQ(UsesOf(a), (std::vector<std::pair<Inst*, u32>>{{&add, 0}}));
    EXPECT_EQ(UsesOf(b), (std::vector<std::pair<Inst*, u32>>{{&add, 1}}));

    // The reused slots must link in front of the add's records, with no trace of the phi's earlier
    // uses in slots 0 and 1.
    phi.SetArg(1, Value{&b});
    phi.SetArg(2, Value{&a});
    EXPECT_EQ(UsesOf(a), (std::vector<std::pair<Inst*, u32>>{{&phi, 2}, {&add, 0}}));
    EXPECT_EQ(UsesOf(b), (std::vector<std::pair<Inst*, u32>>{{&phi, 1}, {&add, 1}}));
    phi.Invalidate();
    add.Invalidate();
    EXPECT_FALSE(a.HasUses());
    EXPECT_FALSE(b.HasUses());
}

// The chains are doubly linked through the slots, and a growing phi moves
// its outer slots: after every move and every removal, in any order, each
// chain must still hold exactly the live uses, newest first.
TEST_F(InstTest, UseChainsStayExactThroughSlotMovesAndRemovals) {
    using Uses = std::vector<std::pair<Inst*, u32>>;
    Block* block = NewBlock();
    auto [a, b, phi] = PhiOverTwoReads(*block);
    Uses expected_a;
    Uses expected_b;
    std::vector<Inst*> adds;
    // Eleven operands move the outer slots twice (to 4, 8 and 16 slots),
    // with uses by other instructions between them in the same chains.
    for (u32 i = 0; i < 11; ++i) {
        // Operands 1, 4, 7 and 10 use `b` and the other seven use `a`, so slot moves touch both
        // chains.
        Inst& used = i % 3 == 1 ? b : a;
        Uses& expected = i % 3 == 1 ? expected_b : expected_a;
        phi.AddPhiOperand(NewBlock(), Value{&used});
        // New uses go in front, so the expected lists grow at their beginning: the phi's record
        // first, then those of the add made in the same round.
        expected.insert(expected.begin(), {&phi, i});
        block->AppendNewInst(Opcode::IAdd32, {Value{&a}, Value{&b}});
        adds.push_back(&*std::prev(block->end()));
        expected_a.insert(expected_a.begin(), {adds.back(), 0});
        expected_b.insert(expected_b.begin(), {adds.back(), 1});
    }
    ASSERT_EQ(UsesOf(a), expected_a);
    ASSERT_EQ(UsesOf(b), expected_b);

    std::vector<std::pair<Inst*, u32>> removals;
    for (u32 i = 0; i < 11; ++i) {
        removals.emplace_back(&phi, i);
        removals.emplace_back(adds[i], 0);
        removals.emplace_back(adds[i], 1);
    }
    std::mt19937 random{7};
    std::shuffle(removals.begin(), removals.end(), random);
    for (const auto& [user, index] : removals) {
        // An immediate has no use chain, so this removes the record and adds none. The pair is in
        // one of the two expected lists; erasing it from the other does nothing.
        user->SetArg(index, Value{0u});
        std::erase(expected_a, std::pair{user, index});
        std::erase(expected_b, std::pair{user, index});
        ASSERT_EQ(UsesOf(a), expected_a);
        ASSERT_EQ(UsesOf(b), expected_b);
    }
    EXPECT_FALSE(a.HasUses());
    EXPECT_FALSE(b.HasUses());
}

TEST_F(InstTest, CopyBecomesANewUserWithoutParent) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::GetM0, {});
    Inst& x = At(*block, 0);
    block->AppendNewInst(Opcode::IAdd32, {Value{&x}, Value{5u}});
    Inst& add = At(*block, 1);
    add.SetFlags2(9);
    add.SetSccNumber(4);
    // The copy takes over opcode, flags and arguments and enters itself as a second user of X. It
    // has no uses of its own, and its SccNumber starts at 0 although the source has 4.
    const Inst copy{add};
    EXPECT_EQ(x.UseCount(), 2u);
    EXPECT_EQ(copy.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(copy.Flags2(), 9u);
    EXPECT_EQ(copy.Arg(0), Value{&x});
    EXPECT_EQ(copy.Arg(1), Value{5u});
    EXPECT_EQ(copy.UseCount(), 0u);
    EXPECT_EQ(copy.SccNumber(), 0u);
}

TEST_F(InstTest, TypesOfPhiAndVirtualRegisterRead) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::Phi, {});
    // No flags were given, so the phi's type reads as Void.
    EXPECT_EQ(At(*block, 0).Type(), Type::Void);
    block->PrependNewInst(block->end(), Opcode::Phi, {}, static_cast<u32>(Type::F64));
    // The type of this read comes from its VirtualReg operand, here F32, and not from the opcode.
    block->AppendNewInst(Opcode::GetVirtualRegister, {Value{VirtualReg{2, Type::F32}}});
    block->AppendNewInst(Opcode::IAdd64, {Value{u64{1}}, Value{u64{2}}});
    EXPECT_EQ(At(*block, 1).Type(), Type::F64);
    EXPECT_EQ(At(*block, 2).Type(), Type::F32);
    EXPECT_EQ(Value{&At(*block, 2)}.Type(), Type::F32);
    EXPECT_EQ(Value{&At(*block, 3)}.Type(), Type::U64);
    EXPECT_TRUE(Value{&At(*block, 1)}.IsPhi());
    EXPECT_FALSE(Value{&At(*block, 3)}.IsPhi());
    EXPECT_EQ(Value{&At(*block, 3)}.Hash(), reinterpret_cast<u64>(&At(*block, 3)));
}

TEST_F(InstTest, AllArgsImmediatesCountsRegistersAsImmediate) {
    Block* block = NewBlock();
    // A register name is not the result of an instruction, so it counts as immediate; an operand
    // that refers to another instruction does not.
    block->AppendNewInst(Opcode::SetScalarRegister, {Value{static_cast<ScalarReg>(1)}, Value{2u}});
    EXPECT_TRUE(At(*block, 0).AreAllArgsImmediates());
    block->AppendNewInst(Opcode::IAdd32, {Value{&At(*block, 0)}, Value{2u}});
    EXPECT_FALSE(At(*block, 1).AreAllArgsImmediates());
}

TEST_F(InstTest, SixtyFourBitInfoSpansBothFlagWords) {
    // The 64-bit info is laid over two words: sharp_source starts at bit 24 of the first, and
    // flatbuf_off_dw at bit 16 of the second, so 0x1234 is stored as 0x12340000.
    Inst inst{Opcode::ReadConstBuffer, 0};
    BufferInstInfo info{};
    info.sharp_source = 1;
    info.flatbuf_off_dw = 0x1234;
    inst.SetFlags(info);
    EXPECT_EQ(inst.Flags<u32>(), 1u << 24);
    EXPECT_EQ(inst.Flags2(), 0x1234u << 16);
    EXPECT_EQ(inst.Flags<BufferInstInfo>().flatbuf_off_dw, 0x1234u);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, which the second alias of
// the fixture makes possible. The patterns match the source line as digits, so moving code within
// microinstruction.cpp does not break them.
TEST_F(InstDeathTest, BrokenInvariantsStop) {
    Block* block = NewBlock();
    block->AppendNewInst(Opcode::IAdd32, {Value{1u}, Value{2u}});
    Inst& add = At(*block, 0);
    EXPECT_ASSERTION_STOP(add.SetArg(2, Value{1u}),
                          "microinstruction.cpp:[0-9]+ SetArg: Unreachable code!\n"
                          "Out of bounds argument index 2 in opcode IAdd32\n");
    EXPECT_ASSERTION_STOP(add.ReplaceOpcode(Opcode::Phi),
                          "ReplaceOpcode: Unreachable code!\nCannot transition into Phi\n");
    EXPECT_ASSERTION_STOP((void)add.PhiBlock(0),
                          "PhiBlock: Unreachable code!\nIAdd32 is not a Phi instruction\n");
    block->AppendNewInst(Opcode::Phi, {});
    Inst& phi = At(*block, 1);
    EXPECT_ASSERTION_STOP((void)phi.PhiBlock(0),
                          "PhiBlock: Unreachable code!\nOut of bounds argument index 0 in phi "
                          "instruction\n");
    EXPECT_ASSERTION_STOP((void)phi.AreAllArgsImmediates(),
                          "Unreachable code!\nTesting for all arguments are immediates on phi "
                          "instruction\n");
    EXPECT_ASSERTION_STOP(Inst{phi}, "microinstruction.cpp:[0-9]+ Inst: Assertion Failed!\n"
                                     "Copying phi node\n");
    // Built outside a block, so it has no parent to return.
    const Inst loose{Opcode::Void, 0};
    EXPECT_ASSERTION_STOP((void)loose.GetParent(), "GetParent: Assertion Failed!\n");
}

} // namespace
} // namespace Shader::IR
