// The opcode census: what the program's blocks hold, across blocks, the
// attributes read as 32-bit integers and the instructions it lists.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/ir_fixture.h"
#include "shader_recompiler/ir/passes/opcode_census.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::IR {
namespace {

using Optimization::OpcodeCensus;

// Builds a two-block program by hand and checks what the census answers about it: opcodes present
// or absent, attributes read as 32-bit integers, opcodes matched by a predicate, and the
// instructions listed. The second block uses a value made in the first, and the expected answers
// draw on both.
class OpcodeCensusTest : public IrFixture {};

TEST_F(OpcodeCensusTest, SeesEveryBlockAndOnlyWhatIsThere) {
    Block* const first = NewBlock();
    Block* const second = NewBlock();
    IREmitter a{*first};
    const U32 ancillary = a.GetAttributeU32(Attribute::PackedAncillary, 0);
    IREmitter b{*second};
    const U32 lane = b.ReadLane(b.IAdd(ancillary, b.Imm32(1u)), b.Imm32(2u));
    b.SetVectorReg(VectorReg{0}, lane);
    Program program;
    program.blocks = {first, second};

    const OpcodeCensus census{program};
    EXPECT_TRUE(census.Has(Opcode::GetAttributeU32));
    EXPECT_TRUE(census.Has(Opcode::ReadLane));
    EXPECT_TRUE(census.Has(Opcode::IAdd32));
    EXPECT_FALSE(census.Has(Opcode::LoadBufferFormatF32));
    EXPECT_FALSE(census.Has(Opcode::MaskedBitCount32));
    EXPECT_TRUE(census.ReadsU32(Attribute::PackedAncillary));
    EXPECT_FALSE(census.ReadsU32(Attribute::LocalInvocationId));
    EXPECT_TRUE(census.HasAny([](Opcode op) { return op == Opcode::SetVectorRegister; }));
    EXPECT_FALSE(census.HasAny([](Opcode op) { return op == Opcode::WriteSharedU32; }));
    // Listing is opt-in: a census built without a predicate lists nothing, though its other
    // queries find these same opcodes.
    EXPECT_TRUE(census.Listed().empty());

    const OpcodeCensus listing{program, [](Opcode op) {
                                   return op == Opcode::GetAttributeU32 || op == Opcode::ReadLane;
                               }};
    ASSERT_EQ(listing.Listed().size(), 2u);
    // Each entry pairs a block with its instruction, in program order: the attribute read of the
    // first block, then the lane read of the second. The IAdd32 between them fails the predicate
    // and is left out.
    EXPECT_EQ(listing.Listed()[0], std::pair(first, ancillary.GetInst()));
    EXPECT_EQ(listing.Listed()[1], std::pair(second, lane.GetInst()));
}

} // namespace
} // namespace Shader::IR
