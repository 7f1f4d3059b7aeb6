// Constant propagation: the fold table case by case, folding checked against
// the IR evaluator on random expression trees, and the inverse pairs decided
// by their round trips over every 16-bit input.
#include <bit>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// Reads a user data register, whose content is known only when the shader runs, so the pass finds
// no immediate here. Different register numbers let a test tell which operand survived.
IR::U32 Opaque(IR::IREmitter& ir, u32 reg = 0) {
    return ir.GetUserData(static_cast<IR::ScalarReg>(reg));
}

// Runs the pass over a list that holds just this block and changes the block in place, so
// arguments have to be read again afterwards.
void Fold(IR::Block* block) {
    IR::BlockList blocks{block};
    Shader::Optimization::ConstantPropagationPass(blocks);
}

// What a value became once the pass ran, with the graph that holds it.
struct Folded {
    // Shares ownership of the graph, because value may point at an instruction inside it. Without
    // this the graph built in FoldOne would be destroyed on return and value would dangle.
    std::shared_ptr<HandGraph> graph;
    IR::Value value;

    // Checks the type before the bits, so a U1 true does not pass for a U32 1, and GetU32 is not
    // called on an instruction.
    bool IsU32(u32 expected) const {
        return value.IsImmediate() && value.Type() == IR::Type::U32 && value.GetU32() == expected;
    }
    bool IsU1(bool expected) const {
        return value.IsImmediate() && value.Type() == IR::Type::U1 && value.GetU1() == expected;
    }
    // Gives Void for an immediate, which has no instruction to ask. A test that expects an
    // instruction then fails its comparison instead of following a pointer that is not there.
    Opcode Op() const {
        return value.IsImmediate() ? Opcode::Void : value.GetInst()->GetOpcode();
    }
    // Needs value to be an instruction. An ASSERT on Op beforehand ends the test before an
    // immediate gets this far.
    IR::Value Arg(std::size_t i) const {
        return value.GetInst()->Arg(i);
    }
    // Wraps an argument so that the same checks work one level down. The copied pointer lets the
    // result keep the graph alive by itself.
    Folded At(std::size_t i) const {
        return {graph, Arg(i)};
    }
};

// Builds one instruction in a block ending in a store to v0, folds, and
// returns what the store now reads.
Folded FoldOne(const std::function<IR::Value(IR::IREmitter&)>& build) {
    const auto g = std::make_shared<HandGraph>();
    IR::Block* block = g->Add();
    IR::IREmitter ir{*block};
    const IR::Value result = build(ir);
    // The reader is a phi, which takes results of the different types the tests build, from U1 to
    // vectors. Inserting before end() appends it, so the result is defined ahead of its use.
    IR::Inst* sink = &*block->PrependNewInst(block->end(), Opcode::Phi);
    // The operand records a use of the result. When the pass replaces the result, this use is
    // redirected, so the phi shows the outcome even if the original instruction is gone.
    sink->AddPhiOperand(block, result);
    Fold(block);
    // Has to be read after the pass: the local result still names what was built, not what it
    // became.
    return {g, sink->Arg(0)};
}

TEST(ConstantPropagation, CommutativeArithmeticCombinesImmediatesAndDropsNeutralValues) {
    {
        // IAdd32(5, IAdd32(x, 3)) -> IAdd32(x, 8).
        const Folded f = FoldOne([](IR::IREmitter& ir) {
            // The outer immediate comes first and the inner one second, so x + 8 shows both the
            // swap and the merge, 5 + 3 = 8.
            return ir.IAdd(ir.Imm32(5u), ir.IAdd(Opaque(ir), ir.Imm32(3u)));
        });
        ASSERT_EQ(f.Op(), Opcode::IAdd32);
        EXPECT_EQ(f.Arg(0).GetInst()->GetOpcode(), Opcode::GetUserData);
        EXPECT_TRUE((f.At(1).IsU32(8)));
    }
    {
        // IAdd32(5, y) -> IAdd32(y, 5).
        const Folded f = FoldOne([](IR::IREmitter& ir) { return ir.IAdd(ir.Imm32(5u), Opaque(ir)); });
        // With a single immediate there is nothing to add up, so the sum remains and just its
        // operands change places.
        ASSERT_EQ(f.Op(), Opcode::IAdd32);
        EXPECT_EQ(f.Arg(0).GetInst()->GetOpcode(), Opcode::GetUserData);
        EXPECT_TRUE((f.At(1).IsU32(5)));
    }
    // Zero is neutral on either side: x + 0 and 0 + x must both leave the register read itself,
    // with no addition around it.
    for (const bool swapped : {false, true}) {
        const Folded f = FoldOne([swapped](IR::IREmitter& ir) {
            return swapped ? ir.IAdd(ir.Imm32(0u), Opaque(ir)) : ir.IAdd(Opaque(ir), ir.Imm32(0u));
        });
        EXPECT_EQ(f.Op(), Opcode::GetUserData) << "x + 0, swapped " << swapped;
    }
    // Zero decides the product whatever x holds, so the result is an immediate although one
    // operand is unknown.
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) { return ir.IMul(Opaque(ir), ir.Imm32(0u)); })
                    .IsU32(0));
    EXPECT_EQ(FoldOne([](IR::IREmitter& ir) { return ir.IMul(Opaque(ir), ir.Imm32(1u)); }).Op(),
              Opcode::GetUserData);
    {
        const Folded f = FoldOne([](IR::IREmitter& ir) {
            // The same shape as the nested sum: 4 * (x * 3) becomes x * 12, with the merged factor
            // in argument 1.
            return ir.IMul(ir.Imm32(4u), ir.IMul(Opaque(ir), ir.Imm32(3u)));
        });
        ASSERT_EQ(f.Op(), Opcode::IMul32);
        EXPECT_TRUE((f.At(1).IsU32(12)));
    }
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) {
                    // The full product is 2^32, whose low 32 bits are zero. The fold has to wrap
                    // as a 32-bit multiplication does.
                    return ir.IMul(ir.Imm32(0x10000u), ir.Imm32(0x10000u));
                }).IsU32(0));
    // t = 2 + 3 then u = t * 4 fold in one run: u is visited after t.
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) {
                    return ir.IMul(ir.IAdd(ir.Imm32(2u), ir.Imm32(3u)), ir.Imm32(4u));
                }).IsU32(20));
}

TEST(ConstantPropagation, LogicSelectAndDiscardFold) {
    // A comparison with an unknown operand gives a U1 that cannot fold, and its opcode IEqual32
    // makes it easy to recognise afterwards.
    const auto p = [](IR::IREmitter& ir) { return ir.IEqual(Opaque(ir), ir.Imm32(7u)); };
    // True is neutral for an and, so p itself remains.
    EXPECT_EQ(FoldOne([&](IR::IREmitter& ir) { return ir.LogicalAnd(ir.Imm1(true), p(ir)); }).Op(),
              Opcode::IEqual32);
    // True settles an or whatever p is, as false settles the and that follows, so both give
    // immediates.
    EXPECT_TRUE(FoldOne([&](IR::IREmitter& ir) { return ir.LogicalOr(p(ir), ir.Imm1(true)); })
                    .IsU1(true));
    EXPECT_TRUE(FoldOne([&](IR::IREmitter& ir) { return ir.LogicalAnd(p(ir), ir.Imm1(false)); })
                    .IsU1(false));
    EXPECT_EQ(FoldOne([&](IR::IREmitter& ir) { return ir.LogicalNot(ir.LogicalNot(p(ir))); }).Op(),
              Opcode::IEqual32);
    {
        const Folded f = FoldOne([](IR::IREmitter& ir) {
            // The arms read different registers, since equal ones would not show which arm was
            // taken. Register 1 is the true arm.
            return ir.Select(ir.Imm1(true), Opaque(ir, 1), Opaque(ir, 2));
        });
        ASSERT_EQ(f.Op(), Opcode::GetUserData);
        EXPECT_EQ(f.Arg(0).GetScalarReg(), static_cast<IR::ScalarReg>(1));
    }
    EXPECT_EQ(FoldOne([&](IR::IREmitter& ir) {
                  // Choosing true where p holds and false elsewhere is p itself, so the select
                  // goes away.
                  return ir.Select(p(ir), ir.Imm1(true), ir.Imm1(false));
              }).Op(),
              Opcode::IEqual32);
    EXPECT_EQ(FoldOne([&](IR::IREmitter& ir) {
                  // With the arms reversed the select amounts to not p, but the pass is expected
                  // to leave it in place.
                  return ir.Select(p(ir), ir.Imm1(false), ir.Imm1(true));
              }).Op(),
              Opcode::SelectU1);

    // A discard that never happens leaves the list, unless it is the
    // block's last instruction.
    HandGraph g;
    // Discards have no result for a reader to show, so this returns the opcodes of the whole block
    // instead. Each call adds a fresh block to the shared graph and folds that block alone.
    const auto folded_ops = [&](const std::function<void(IR::IREmitter&)>& emit) {
        IR::Block* block = g.Add();
        IR::IREmitter ir{*block};
        emit(ir);
        Fold(block);
        std::vector<Opcode> ops;
        for (const IR::Inst& inst : *block) {
            ops.push_back(inst.GetOpcode());
        }
        return ops;
    };
    EXPECT_EQ(folded_ops([&](IR::IREmitter& ir) {
                  // The first discard becomes unconditional, the second disappears and the third
                  // keeps its condition. Of the four opcodes left, two compute p.
                  ir.Discard(ir.Imm1(true));
                  ir.Discard(ir.Imm1(false));
                  ir.Discard(p(ir));
              }),
              (std::vector{Opcode::Discard, Opcode::GetUserData, Opcode::IEqual32,
                           Opcode::DiscardCond}));
    EXPECT_EQ(folded_ops([](IR::IREmitter& ir) {
                  // Here the discard that never happens comes last, so a Void remains in its place
                  // and the list has two entries, not one.
                  ir.Discard(ir.Imm1(true));
                  ir.Discard(ir.Imm1(false));
              }),
              (std::vector{Opcode::Discard, Opcode::Void}));
}

// Rule K on immediates: each case's result, or none where it is undefined
// and must stay unfolded (never computed on the host).
struct ImmediateCase {
    const char* name;
    std::function<IR::Value(IR::IREmitter&)> build;
    // Wide enough for a U64 result. Narrower results are compared zero-extended.
    std::optional<u64> expected; // bits; none: stays unfolded
};

TEST(ConstantPropagation, AllImmediateOperationsFoldToTheirValueOrStayWhereUndefined) {
    const auto u = [](u32 v) { return IR::U32{IR::Value{v}}; };
    const auto bfe = [u](bool is_signed, u32 base, u32 offset, u32 count) {
        // Captures by copy, because the returned function is called in the loop below, when the
        // parameters of bfe are gone.
        return [=](IR::IREmitter& ir) {
            return ir.BitFieldExtract(u(base), u(offset), u(count), is_signed);
        };
    };
    const auto bfi = [u](u32 base, u32 insert, u32 offset, u32 count) {
        return [=](IR::IREmitter& ir) {
            return ir.BitFieldInsert(u(base), u(insert), u(offset), u(count));
        };
    };
    // A shift count of 33 acts as 33 mod 32 = 1, so 1 becomes 2. The bits 0xFFFFFFFF are the
    // largest unsigned value but -1 when signed, so ult against 0 is false and slt is true. Four
    // bits at offset 4 of 0xABC are 0xB. An extract stays once offset + count passes 32, as 16 +
    // 17 = 33 does; 0xFFFFFFFF + 2 passes it too, though that sum wraps to 1 in 32 bits. Zero bits
    // extract to 0 when unsigned, but the signed form stays.
    const std::vector<ImmediateCase> cases{
        {"shl by 33", [u](auto& ir) { return ir.ShiftLeftLogical(u(1), u(33)); }, 2},
        {"sar", [u](auto& ir) { return ir.ShiftRightArithmetic(u(0x80000000), u(31)); },
         0xFFFFFFFF},
        {"ult", [u](auto& ir) { return ir.ILessThan(u(0xFFFFFFFF), u(0), false); }, 0},
        {"slt", [u](auto& ir) { return ir.ILessThan(u(0xFFFFFFFF), u(0), true); }, 1},
        {"slt64",
         [](auto& ir) { return ir.ILessThan(ir.Imm64(~u64{0}), ir.Imm64(u64{0}), true); }, 1},
        {"uge64",
         [](auto& ir) {
             // As unsigned numbers 2^40 is far below 2^64 - 1, so the answer is 0. A signed
             // comparison would see -1 on the right and answer 1.
             return ir.IGreaterThanEqual(ir.Imm64(u64{1} << 40), ir.Imm64(~u64{0}), false);
         },
         0},
        {"ubfe", bfe(false, 0xABC, 4, 4), 0xB},
        {"ubfe whole", bfe(false, 0x12345678, 0, 32), 0x12345678},
        {"ubfe count 0", bfe(false, 0x12345678, 32, 0), 0},
        {"sbfe", bfe(true, 0x80, 0, 8), 0xFFFFFF80},
        {"sbfe top", bfe(true, 0x80000000, 31, 1), 0xFFFFFFFF},
        {"bfi all ones", bfi(0xFFFFFFFF, 0xFFFF, 4, 4), 0xFFFFFFFF},
        {"bfi", bfi(0, 0xFF, 4, 4), 0xF0},
        {"bfi64",
         [](auto& ir) {
             // Asks for bits 60 to 67 of a value that ends at bit 63. The case still folds, with
             // just the top four bits written.
             return ir.BitFieldInsert(ir.Imm64(u64{0}), ir.Imm64(~u64{0}), IR::U32{IR::Value{60u}},
                                      IR::U32{IR::Value{8u}});
         },
         0xF000000000000000},
        {"bitreverse", [u](auto& ir) { return ir.BitReverse(u(1)); }, 0x80000000},
        {"bitcount64", [](auto& ir) { return ir.BitCount(ir.Imm64(~u64{0})); }, 64},
        {"fneg 0", [](auto& ir) { return ir.FPNeg(ir.Imm32(0.0f)); }, 0x80000000},
        {"fneg nan", [](auto& ir) { return ir.FPNeg(ir.Imm32(std::bit_cast<f32>(0xFFC00001u))); },
         0x7FC00001},
        {"u32 to f32 rounds to even",
         [u](auto& ir) { return ir.ConvertUToF(32, 32, u(0xFFFFFF7F)); },
         std::bit_cast<u32>(static_cast<f32>(0xFFFFFF7Fu))},
        {"umin", [u](auto& ir) { return ir.UMin(u(3), u(0xFFFFFFFF)); }, 3},
        {"or64", [](auto& ir) { return ir.BitwiseOr(ir.Imm64(u64{1} << 63), ir.Imm64(u64{1})); },
         0x8000000000000001},
        {"div", [u](auto& ir) { return ir.IDiv(u(7), u(2)); }, 3},
        {"div by 0", [u](auto& ir) { return ir.IDiv(u(7), u(0)); }, std::nullopt},
        {"mod by 0", [u](auto& ir) { return ir.IMod(u(7), u(0)); }, std::nullopt},
        {"ubfe past 32", bfe(false, 1, 16, 17), std::nullopt},
        {"ubfe offset wraps", bfe(false, 1, 0xFFFFFFFF, 2), std::nullopt},
        {"sbfe count 0", bfe(true, 1, 0, 0), std::nullopt},
        {"sbfe past 32", bfe(true, 1, 1, 32), std::nullopt},
        {"bfi offset 32", bfi(0, 1, 32, 1), std::nullopt},
        {"bfi count 32", bfi(0, 1, 0, 32), std::nullopt},
        {"bfi64 offset 64",
         [](auto& ir) {
             // Offset 64 lies just past the last bit, so unlike offset 60 above it must not fold,
             // even with a count of 1.
             return ir.BitFieldInsert(ir.Imm64(u64{0}), ir.Imm64(u64{1}), IR::U32{IR::Value{64u}},
                                      IR::U32{IR::Value{1u}});
         },
         std::nullopt},
    };
    for (const ImmediateCase& c : cases) {
        const Folded f = FoldOne(c.build);
        // Here an immediate is a failure whatever its value, because the instruction has to
        // survive the pass.
        if (!c.expected) {
            EXPECT_FALSE(f.value.IsImmediate()) << c.name;
            continue;
        }
        ASSERT_TRUE(f.value.IsImmediate()) << c.name;
        u64 bits = 0;
        // The folded type picks the getter. The bits then go into one u64, so that a single
        // comparison serves the whole table.
        switch (f.value.Type()) {
        case IR::Type::U1:
            bits = f.value.GetU1();
            break;
        case IR::Type::U32:
            bits = f.value.GetU32();
            break;
        case IR::Type::F32:
            // Takes the bit pattern, not the number: -0.0f compares equal to 0.0f and a NaN is
            // unequal to itself, so the fneg cases could not be judged as floats.
            bits = std::bit_cast<u32>(f.value.GetF32());
            break;
        case IR::Type::U64:
            bits = f.value.GetU64();
            break;
        default:
            // FAIL leaves the test at once, so the cases after this one are not tried.
            FAIL() << c.name << ": type " << static_cast<int>(f.value.Type());
        }
        EXPECT_EQ(bits, *c.expected) << c.name;
    }
}

TEST(ConstantPropagation, BallotsCastsAndCompositesAreLookedThrough) {
    // An empty mask is false for whichever invocation asks, as the full mask in the next check is
    // true.
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) { return ir.InverseBallot(ir.Imm64(u64{0})); })
                    .IsU1(false));
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) { return ir.InverseBallot(ir.Imm64(~u64{0})); })
                    .IsU1(true));
    // With just bit 0 set the answer differs between invocations, so an instruction has to remain.
    EXPECT_EQ(FoldOne([](IR::IREmitter& ir) { return ir.InverseBallot(ir.Imm64(u64{1})); }).Op(),
              Opcode::InverseBallot);
    EXPECT_EQ(FoldOne([](IR::IREmitter& ir) {
                  // The ballot gathers p over the invocations and the inverse reads back the
                  // caller's own bit, which is p again.
                  return ir.InverseBallot(ir.Ballot(ir.IEqual(Opaque(ir), ir.Imm32(1u))));
              }).Op(),
              Opcode::IEqual32);
    EXPECT_EQ(FoldOne([](IR::IREmitter& ir) {
                  return ir.BitCast<IR::U32>(ir.BitCast<IR::F32>(Opaque(ir)));
              }).Op(),
              Opcode::GetUserData);
    // -2.0f has its sign bit set, an exponent field of 128 and a zero mantissa: 0x80000000 + (128
    // << 23) = 0xC0000000.
    EXPECT_TRUE(FoldOne([](IR::IREmitter& ir) { return ir.BitCast<IR::U32>(ir.Imm32(-2.0f)); })
                    .IsU32(0xC0000000));

    {
        // Written out instead of going through FoldOne, because the test also needs the block to
        // see where the new instruction stands.
        HandGraph g;
        IR::Block* block = g.Add();
        IR::IREmitter ir{*block};
        // The input is constant but the result is a vector, so it folds to a construct of two
        // immediates, low word first.
        const IR::Value unpacked = ir.UnpackUint2x32(ir.Imm64(u64{0x1111111122222222}));
        IR::Inst* sink = &*block->PrependNewInst(block->end(), Opcode::Phi);
        sink->AddPhiOperand(block, unpacked);
        Fold(block);
        const IR::Inst& built = *sink->Arg(0).GetInst();
        ASSERT_EQ(built.GetOpcode(), Opcode::CompositeConstructU32x2);
        EXPECT_EQ(built.Arg(0).GetU32(), 0x22222222u);
        EXPECT_EQ(built.Arg(1).GetU32(), 0x11111111u);
        // In front of the unpack, which then leaves the list.
        EXPECT_EQ(&*block->begin(), &built);
        EXPECT_EQ(&*std::next(block->begin()), sink);
    }
    EXPECT_EQ(FoldOne([](IR::IREmitter& ir) {
                  return ir.UnpackUint2x32(
                      ir.PackUint2x32(ir.CompositeConstruct(Opaque(ir, 1), Opaque(ir, 2))));
              }).Op(),
              Opcode::CompositeConstructU32x2);

    const auto extract = [](u32 index, bool variable_insert) {
        // Registers 0 to 3 fill the vector, and register 4 is inserted over element 1, or over
        // element 0 where the index is then made variable. The register number found at the end
        // tells which element the search reached.
        return FoldOne([=](IR::IREmitter& ir) {
            const IR::Value v = ir.CompositeConstruct(Opaque(ir, 0), Opaque(ir, 1), Opaque(ir, 2),
                                                      Opaque(ir, 3));
            const IR::Value inserted =
                variable_insert ? ir.CompositeInsert(v, Opaque(ir, 4), 0)
                                : ir.CompositeInsert(v, Opaque(ir, 4), 1);
            if (variable_insert) {
                // An insert whose index is not an immediate stops the search.
                inserted.GetInst()->SetArg(2, Opaque(ir, 5));
            }
            return ir.CompositeExtract(inserted, index);
        });
    };
    // The insert at 1 leaves element 2 alone, so the search passes it and finds register 2 in the
    // construct.
    EXPECT_EQ(extract(2, false).Arg(0).GetScalarReg(), static_cast<IR::ScalarReg>(2));
    // Element 1 is the one overwritten, so the search ends at the insert, with register 4.
    EXPECT_EQ(extract(1, false).Arg(0).GetScalarReg(), static_cast<IR::ScalarReg>(4));
    // An index known only at run time might be 2 as well, so this extract has to stay.
    EXPECT_EQ(extract(2, true).Op(), Opcode::CompositeExtractU32x4);

    // Sources the extracts cannot see through: inserts at a variable index.
    const auto rebuild = [](u32 first, u32 second, bool same_source) {
        return FoldOne([=](IR::IREmitter& ir) {
            // Builds a vector of two, then swaps the insert's immediate index for a register read.
            // With the immediate left in, the extracts would fold to their elements and no common
            // source would be left to find.
            const auto opaque_vector = [&ir](u32 reg) {
                const IR::Value v = ir.CompositeInsert(
                    ir.CompositeConstruct(Opaque(ir, reg), Opaque(ir, reg)), Opaque(ir, reg), 0);
                v.GetInst()->SetArg(2, Opaque(ir, 5));
                return v;
            };
            const IR::Value v = opaque_vector(0);
            // Sharing the source means both extracts read one and the same instruction, not two
            // that look alike.
            const IR::Value w = same_source ? v : opaque_vector(1);
            return ir.CompositeConstruct(ir.CompositeExtract(v, first),
                                         ir.CompositeExtract(w, second));
        });
    };
    EXPECT_EQ(rebuild(0, 1, true).Op(), Opcode::CompositeInsertU32x2) << "the source itself";
    // The first tuple takes both elements of one vector in the wrong order, the second takes the
    // right order from two vectors. Neither equals an existing vector, so construct and extracts
    // stay.
    for (const auto& [first, second, same] : {std::tuple{1u, 0u, true}, {0u, 1u, false}}) {
        const Folded f = rebuild(first, second, same);
        ASSERT_EQ(f.Op(), Opcode::CompositeConstructU32x2);
        EXPECT_EQ(f.Arg(0).GetInst()->GetOpcode(), Opcode::CompositeExtractU32x2);
    }
}

// The rules that look through their first argument's producer, for every
// opcode they serve, and immediates first in the commutative rules: each
// case folds to the value it names.
TEST(ConstantPropagation, EachOpcodeOfARuleFoldsItsPattern) {
    struct Case {
        std::string name;
        // Fills expected while it emits, since the values exist only once there is a block to hold
        // them.
        std::function<IR::Value(IR::IREmitter&, IR::Value& expected)> build;
    };
    std::vector<Case> cases;
    for (const bool is_float : {false, true}) {
        for (u32 size = 2; size <= 4; ++size) {
            const std::string kind = (is_float ? "F32x" : "U32x") + std::to_string(size);
            const auto elements = [=](IR::IREmitter& ir) {
                std::vector<IR::Value> values;
                for (u32 i = 0; i < size; ++i) {
                    // A different register for each element, so that picking the wrong one shows.
                    const IR::U32 reg = Opaque(ir, i);
                    // The conversion turns the register into an F32 that is just as unknown to the
                    // pass.
                    values.push_back(is_float ? IR::Value{ir.ConvertUToF(32, 32, reg)}
                                              : IR::Value{reg});
                }
                return values;
            };
            cases.push_back({"extract of construct " + kind,
                             [=](IR::IREmitter& ir, IR::Value& expected) {
                                 const std::vector<IR::Value> e = elements(ir);
                                 expected = e[size - 1];
                                 return ir.CompositeExtract(ir.CompositeConstruct(e), size - 1);
                             }});
            cases.push_back({"extract through insert " + kind,
                             [=](IR::IREmitter& ir, IR::Value& expected) {
                                 const std::vector<IR::Value> e = elements(ir);
                                 // The insert writes element 1, so element 0 is still the first
                                 // value given to the construct beneath it.
                                 expected = e[0];
                                 return ir.CompositeExtract(
                                     ir.CompositeInsert(ir.CompositeConstruct(e), e[1], 1), 0);
                             }});
            // Float vectors take the two extract cases and skip the rebuild from extracts.
            if (is_float) {
                continue;
            }
            cases.push_back({"construct of extracts " + kind,
                             [=](IR::IREmitter& ir, IR::Value& expected) {
                                 const std::vector<IR::Value> e = elements(ir);
                                 // An insert at a variable index: a vector no extract sees into.
                                 const IR::Value v =
                                     ir.CompositeInsert(ir.CompositeConstruct(e), e[0], 0);
                                 v.GetInst()->SetArg(2, Opaque(ir, 5));
                                 expected = v;
                                 std::vector<IR::Value> parts;
                                 // Takes the elements from 0 to size - 1, in order and from one
                                 // vector, which is what lets the construct give way to v.
                                 for (u32 i = 0; i < size; ++i) {
                                     parts.push_back(ir.CompositeExtract(v, i));
                                 }
                                 return ir.CompositeConstruct(parts);
                             }});
        }
    }
    cases.push_back({"float bit cast of integer bit cast",
                     [](IR::IREmitter& ir, IR::Value& expected) {
                         const IR::F32 f{ir.ConvertUToF(32, 32, Opaque(ir))};
                         expected = f;
                         return ir.BitCast<IR::F32>(ir.BitCast<IR::U32>(f));
                     }});
    cases.push_back({"unpack of double pack", [](IR::IREmitter& ir, IR::Value& expected) {
                         const IR::Value v = ir.CompositeConstruct(Opaque(ir, 0), Opaque(ir, 1));
                         expected = v;
                         return ir.UnpackDouble2x32(ir.PackDouble2x32(v));
                     }});
    cases.push_back({"one times x", [](IR::IREmitter& ir, IR::Value& expected) {
                         const IR::U32 x = Opaque(ir);
                         expected = x;
                         return ir.IMul(ir.Imm32(1u), x);
                     }});
    cases.push_back({"false or p", [](IR::IREmitter& ir, IR::Value& expected) {
                         const IR::U1 p = ir.IEqual(Opaque(ir), ir.Imm32(7u));
                         expected = p;
                         return ir.LogicalOr(ir.Imm1(false), p);
                     }});
    for (const Case& c : cases) {
        // Set inside FoldOne, where build runs before the pass. The comparison therefore asks for
        // the very value that was built, not for a new one that looks the same.
        IR::Value expected;
        const Folded f =
            FoldOne([&](IR::IREmitter& ir) { return c.build(ir, expected); });
        EXPECT_EQ(f.value, expected) << c.name;
    }
}

} // namespace
} // namespace ZyrnTest
