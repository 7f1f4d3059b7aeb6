/*
 * Compares the text dumps of blocks and syntax nodes with exact expected strings. Block numbers
 * are given to DumpBlock ready-made, while instruction numbers are handed out as it goes, through
 * a map and a counter that the caller keeps. Blocks of one program must therefore be dumped in
 * order with the same map and counter, or references between them would get different numbers.
 * Each instruction line starts with the instruction's address, so the expected strings are put
 * together at run time.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "support/assertion.h"

namespace Shader::IR {
namespace {

using DumpTest = IrFixture;
using DumpDeathTest = IrFixture;

// Builds the prefix of an instruction line: the address as sixteen zero-padded hex digits in
// brackets. Instructions must stay where they are between dump and comparison.
std::string Addr(const Inst& inst) {
    return fmt::format("[{:016x}] ", reinterpret_cast<uptr>(&inst));
}

// Numbers blocks in list order the way a program dump does.
struct Numbering {
    explicit Numbering(const BlockList& blocks) {
        for (const Block* block : blocks) {
            // The counter isn't reset between blocks and instructions. Three blocks take 0 to 2
            // and leave it at 3; DumpBlock raises it before use, so the first instruction is %4.
            block_numbers.try_emplace(block, counter);
            ++counter;
        }
    }
    BlockNumbers block_numbers;
    InstNumbers inst_numbers;
    std::size_t counter = 0;
};

TEST_F(DumpTest, BlocksNumberInstructionsAtFirstMention) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    Block* c = NewBlock();
    a->AddBranch(c);
    b->AddBranch(c);
    IREmitter ea{*a};
    // Used twice, by SetVectorReg here and by the phi in the other block, which is where "uses: 2"
    // comes from.
    const U32 sum = ea.IAdd(ea.GetScalarReg(static_cast<ScalarReg>(3)), ea.Imm32(7u));
    ea.SetVectorReg(static_cast<VectorReg>(5), sum);
    // A phi in C whose first operand is defined later, in C itself.
    const auto phi_it = c->PrependNewInst(c->end(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
    IREmitter ec{*c};
    // Appended after the phi, which therefore refers to an instruction further down its own block.
    const U32 later = ec.GetM0();
    phi_it->AddPhiOperand(a, later);
    phi_it->AddPhiOperand(b, sum);
    phi_it->SetRegTag({RegTagKind::ScalarReg, 9, 0});
    phi_it->SetSccNumber(2);

    Numbering n{BlockList{a, b, c}};
    // The three calls share the map and counter, so the order matters: the sum gets %5 here, and
    // the dump of c finds that number again.
    const std::string text_a = DumpBlock(*a, n.block_numbers, n.inst_numbers, n.counter);
    const std::string text_b = DumpBlock(*b, n.block_numbers, n.inst_numbers, n.counter);
    const std::string text_c = DumpBlock(*c, n.block_numbers, n.inst_numbers, n.counter);

    const Inst& get = *a->begin();
    const Inst& add = *std::next(a->begin());
    const Inst& set = *std::next(a->begin(), 2);
    // SetVectorRegister yields no value, so it gets no number and the column is left blank to keep
    // the opcodes aligned.
    EXPECT_EQ(text_a, "Block $0 predecessors []\n" +
                          Addr(get) + "%4     = GetScalarRegister SGPR3 (uses: 1)\n" +
                          Addr(add) + "%5     = IAdd32 %4, #7 (uses: 2)\n" +
                          Addr(set) + "         SetVectorRegister VGPR5, %5\n");
    EXPECT_EQ(text_b, "Block $1 predecessors []\n");
    const Inst& m0 = *std::next(c->begin());
    // The phi takes %6, then its operand takes %7 at first mention, before the line that defines
    // it; GetM0 then prints the number it already has.
    EXPECT_EQ(text_c, "Block $2 predecessors [$0, $1]\n" +
                          Addr(*phi_it) +
                          "%6     = Phi [ %7, {Block $0} ], [ %5, {Block $1} ] (uses: 0) "
                          "(tag: SGPR9) (scc2)\n" +
                          Addr(m0) + "%7     = GetM0 (uses: 1)\n");
}

TEST_F(DumpTest, OperandTextsFlagsTagsAndTypeErrors) {
    Block* block = NewBlock();
    // Left out of the block map on purpose, so the phi operand coming from it prints as an unknown
    // block with its address.
    Block* elsewhere = NewBlock();
    IREmitter ir{*block};
    // Building checks the number of arguments, not their types. The dump adds the mismatch after
    // the operand, so malformed IR can still be printed.
    block->AppendNewInst(Opcode::IAdd32, {Value{u64{5}}, Value{1.5f}});
    // Covers an empty value, printed as <null> with type Void, and a double, which has a type name
    // but no immediate text.
    block->AppendNewInst(Opcode::SetAttribute, {Value{Attribute::Param2}, Value{}, Value{2.0}});
    block->AppendNewInst(Opcode::SetPatch, {Value{Patch::Component0 }, Value{false}});
    block->AppendNewInst(Opcode::SetVirtualRegister,
                         {Value{VirtualReg{3, Type::U32}}, Value{u16{4}}});
    // One argument is given, and the dump shows three Void instructions emitted ahead to fill the
    // other places. They print without numbers on their own lines, and get %3 to %5 only when
    // DebugPrint mentions them. The format string has no immediate text either.
    ir.DebugPrint("fmt", {ir.Imm8(9)});
    BufferInstInfo info{};
    info.sharp_source = 1;
    info.flatbuf_off_dw = 0x2a;
    const U32 rcb = ir.ReadConstBuffer(ir.Imm32(0u), ir.Imm32(1u), {});
    // Flags are set after emission to have known contents. For this opcode the dump names the
    // fields, whereas ReadConst below shows its flags as one raw hex number.
    rcb.GetInst()->SetFlags(info);
    (void)ir.ReadConst(ir.Imm32(0u), ir.Imm32(1u));
    // back() is the ReadConst just emitted, so this has to come before the phi is added.
    block->Instructions().back().SetFlags(0x1fu);
    const auto phi = block->PrependNewInst(block->end(), Opcode::Phi);
    phi->AddPhiOperand(elsewhere, Value{true});
    phi->SetRegTag({RegTagKind::VirtualReg, 3, static_cast<u32>(Type::F32)});

    const BlockNumbers blocks{{block, 0}};
    InstNumbers insts;
    // Number 0 belongs to the block, so the counter stands at 1 and IAdd32 becomes %2.
    std::size_t counter = 1;
    const std::string text = DumpBlock(*block, blocks, insts, counter);
    // Collects the addresses in block order, fillers included: entries 4 to 6 are the Void
    // instructions, 7 is DebugPrint and 10 the phi.
    std::vector<const Inst*> list;
    for (const Inst& inst : *block) {
        list.push_back(&inst);
    }
    const std::string expected =
        "Block $0 predecessors []\n" + Addr(*list[0]) +
        "%2     = IAdd32 #5<type error: U64 != U32>, #1.5<type error: F32 != U32> (uses: 0)\n" +
        Addr(*list[1]) +
        "         SetAttribute Param2, <null><type error: Void != F32>, <unknown immediate "
        "type><type error: F64 != U32>\n" +
        Addr(*list[2]) + "         SetPatch Component0, #false<type error: U1 != F32>\n" +
        Addr(*list[3]) + "         SetVirtualRegister REG3_U32, #4\n" + Addr(*list[4]) +
        "         Void\n" + Addr(*list[5]) + "         Void\n" + Addr(*list[6]) +
        "         Void\n" + Addr(*list[7]) +
        "         DebugPrint <unknown immediate type>, #9, %3, %4, %5\n" + Addr(*list[8]) +
        "%6     = ReadConstBuffer (sharp_source=true, flatbuf_off_dw=0x2a)  #0, #1 (uses: 0)\n" +
        Addr(*list[9]) + "%7     = ReadConst (flags=0x1f)  #0<type error: U32 != U32x2>, #1 "
                         "(uses: 0)\n" +
        Addr(*list[10]) +
        fmt::format("%8     = Phi [ #true, $<unknown block {:016x}> ] (uses: 0) (tag: REG3_F32) "
                    "(scc0)\n",
                    reinterpret_cast<uptr>(elsewhere));
    EXPECT_EQ(text, expected);
}

TEST_F(DumpTest, RegisterTagTexts) {
    // Only the kinds that name one of many registers or variables print their index, such as
    // VGPR12 and GOTO4; for the rest it is left at 0 and doesn't appear.
    const std::pair<RegTag, const char*> cases[] = {
        {{RegTagKind::VectorReg, 12, 0}, "VGPR12"}, {{RegTagKind::Scc, 0, 0}, "SCC"},
        {{RegTagKind::Exec, 0, 0}, "EXEC"},         {{RegTagKind::VccLo, 0, 0}, "VCC_LO"},
        {{RegTagKind::VccHi, 0, 0}, "VCC_HI"},      {{RegTagKind::M0, 0, 0}, "M0"},
        {{RegTagKind::GotoVariable, 4, 0}, "GOTO4"},
    };
    for (const auto& [tag, name] : cases) {
        Block* block = NewBlock();
        block->PrependNewInst(block->end(), Opcode::Phi, {}, static_cast<u32>(Type::U32))
            ->SetRegTag(tag);
        InstNumbers insts;
        std::size_t counter = 0;
        // An empty block map is accepted as the block has no predecessors; the header then simply
        // lacks a number.
        const std::string text = DumpBlock(*block, {}, insts, counter);
        EXPECT_NE(text.find(fmt::format("(tag: {}) (scc0)\n", name)), std::string::npos) << text;
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(text.rfind("Block predecessors []\n", 0), 0u) << "unnumbered block";
    }
}

TEST_F(DumpTest, SyntaxListNodes) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    Block* c = NewBlock();
    a->AppendNewInst(Opcode::GetScc, {});
    const U1 cond{Value{&*a->begin()}};
    const BlockNumbers blocks{{a, 0}, {b, 1}, {c, 2}};
    // The condition's number is supplied up front, as DumpASLNode takes finished numbering and
    // hands out none; 9 is arbitrary and shows up as %9.
    const InstNumbers insts{{&*a->begin(), 9}};
    AbstractSyntaxNode node{};
    // Captures node by reference, so each case must fill the payload that belongs to its type
    // before calling; the type alone decides which payload is read.
    const auto dump = [&](AbstractSyntaxNode::Type type) {
        node.type = type;
        return DumpASLNode(node, blocks, insts);
    };
    node.data.block = b;
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Block), "Block: $1");
    node.data.if_node = {cond, b, c};
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::If), "If: cond = %9, body = $1, merge = $2");
    node.data.end_if = {c};
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::EndIf), "EndIf: merge = $2");
    node.data.loop = {a, b, c};
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Loop), "Loop: body = $0, continue = $1, merge = $2");
    node.data.repeat = {cond, a, c};
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Repeat), "Repeat: cond = %9, header = $0, merge = $2");
    // The initializer order is condition, merge, skip, so c is the merge block and b the skip
    // block.
    node.data.break_node = {cond, c, b};
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Break), "Break: cond = %9, merge = $2, skip = $1");
    // Neither this type nor the next has a payload, so what the Break case left behind must not
    // show in the text.
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Return), "Return");
    EXPECT_EQ(dump(AbstractSyntaxNode::Type::Unreachable), "Unreachable");
    // Holds only while the payloads share storage. Of the 40 bytes on a 64-bit target, the If
    // payload's two block pointers take 16.
    EXPECT_EQ(sizeof(AbstractSyntaxNode), 5 * sizeof(u64));
}

TEST_F(DumpDeathTest, BrokenInvariantsStop) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    a->AddBranch(b);
    InstNumbers insts;
    std::size_t counter = 0;
    // The map has b but not its predecessor a, and a predecessor without a number is an assertion
    // failure, unlike an unnumbered block being dumped.
    EXPECT_ASSERTION_STOP((void)DumpBlock(*b, {{b, 1}}, insts, counter),
                          "basic_block.cpp:[0-9]+ DumpBlock: Assertion Failed!\n");
    // Block a has no predecessors, so its header passes with an empty map and the dump gets as far
    // as the tag, whose kind isn't a known one.
    a->PrependNewInst(a->end(), Opcode::Phi, {}, static_cast<u32>(Type::U32))
        ->SetRegTag({static_cast<RegTagKind>(365), 0, 0});
    EXPECT_ASSERTION_STOP((void)DumpBlock(*a, {}, insts, counter),
                          "RegTagInfo: Unreachable code!\n");
    AbstractSyntaxNode node{};
    // A value outside the node types the dump handles, so it falls through to the unreachable
    // branch instead of printing something misleading.
    node.type = static_cast<AbstractSyntaxNode::Type>(8);
    EXPECT_ASSERTION_STOP((void)DumpASLNode(node, {}, {}),
                          "abstract_syntax_list.cpp:[0-9]+ DumpASLNode: Unreachable code!\n");
}

} // namespace
} // namespace Shader::IR
