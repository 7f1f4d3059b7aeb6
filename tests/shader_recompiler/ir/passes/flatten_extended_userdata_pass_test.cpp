// The resource-table flattening pass over hand-built IR: slots, value
// numbering, address-add folding, the order of a pointer's reads and the
// reads that stay unflattened. The slot words come from running the walker
// over tables in guest memory.
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translate/gcn_program.h"
#include "shader_recompiler/ir/basic_block.h"
#include "srt_fixture.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using Shader::Optimization::OffsetKeyLess;
using Shader::Optimization::SrtGvnTable;

using SrtFlattenTest = SrtProgramTest;

// The flat buffer opens with the 16 user-data words, so the first dword copied from memory lands
// in slot 16. Slots are packed by the reads made, not by their distance in the table: dword
// offsets 0 and 4 take the neighbours 16 and 17, and the buffer ends at 18 dwords.
TEST_F(SrtFlattenTest, UserDataRootGetsSlotsFrom16) {
    const u64 table = memory.Table({10, 11, 12, 13, 14, 15});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    const IR::Value pointer = UserPointer(2);
    Inst* const first = Read(pointer, 0);
    Inst* const second = Read(pointer, 4);
    Flatten();
    EXPECT_EQ(Offset(first), 16);
    EXPECT_EQ(Offset(second), 17);
    EXPECT_EQ(info.srt_info.flat_size_dw, 18u);
    // Asserted rather than expected, because the checks after it index the buffer.
    ASSERT_EQ(info.flat_user_data.size(), 18u);
    EXPECT_EQ(Slot(first), 10u);
    EXPECT_EQ(Slot(second), 14u);
    // User-data words keep their own register number as slot, so s2 is found at index 2.
    EXPECT_EQ(info.flat_user_data[2], Lo(table));

    // A refresh reads guest memory again.
    memory.Write(table, {20, 21, 22, 23, 24});
    // Offsets stay as the pass assigned them; only the contents of the slots change. Dword 0 now
    // gives 20 and dword 4 gives 24.
    info.RefreshFlatBuf();
    EXPECT_EQ(Slot(first), 20u);
    EXPECT_EQ(Slot(second), 24u);
}

// Neither address is a pair of user-data registers: one takes its low word from the program
// counter, the other is constant. With no root to start from, no walker is made and the flat
// buffer is just the 16 user-data words.
TEST_F(SrtFlattenTest, ShaderWithoutUserDataPointersGetsNoWalker) {
    user_data[0] = 7;
    Inst* const from_pc = Read(Pointer(ir.GetPcLo(ir.Imm32(0u)), UserData(1)), 0);
    Inst* const immediate = ir.ReadConst(ir.CompositeConstruct(ir.Imm32(0x1000u), ir.Imm32(0u)),
                                         ir.Imm32(0u))
                                .GetInst();
    Flatten();
    EXPECT_EQ(info.srt_info.walker, nullptr);
    EXPECT_EQ(info.srt_info.flat_size_dw, 16u);
    EXPECT_EQ(info.flat_user_data, user_data);
    // Offset 0 can mark a read that was not flattened, since slots 0 to 15 belong to the user-data
    // words and a copied dword starts at 16 at the earliest.
    EXPECT_EQ(Offset(from_pc), 0);
    EXPECT_EQ(Offset(immediate), 0);
}

TEST_F(SrtFlattenTest, ReadsOfOneDwordShareOneSlot) {
    const u64 table = memory.Table({0, 1, 2, 3, 4});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    // Two address pairs over the same registers, as two scalar loads make.
    Inst* const first = Read(UserPointer(2), 3);
    // A second address instruction and a second read instruction, yet the same root and the same
    // dword 3. Value numbering makes them one entry, so the buffer grows by a single dword, 16 + 1
    // = 17.
    Inst* const second = Read(UserPointer(2), 3);
    Flatten();
    EXPECT_EQ(Offset(first), 16);
    EXPECT_EQ(Offset(second), 16);
    EXPECT_EQ(info.srt_info.flat_size_dw, 17u);
    EXPECT_EQ(Slot(first), 3u);
}

TEST_F(SrtFlattenTest, ImmediateAddressAddFoldsIntoTheOffset) {
    std::vector<u32> words(32);
    for (u32 i = 0; i < words.size(); ++i) {
        // Each word encodes its own index, so the slot's value tells which dword was read.
        words[i] = 0x100 + i;
    }
    const u64 table = memory.Table(words);
    user_data[0] = Lo(table);
    user_data[1] = Hi(table);
    // s_add_u32 s0, s0, 64 / s_addc_u32 s1, s1, 0 / s_load_dword with offset 3.
    const U32 lo = UserData(0);
    const U32 hi = UserData(1);
    const U32 sum{ir.IAdd(lo, ir.Imm32(64u))};
    // An unsigned sum is smaller than one of its addends exactly when the addition wrapped, which
    // is the carry that s_addc_u32 adds to the high word.
    const IR::U1 carry = ir.ILessThan(sum, lo, false);
    const U32 high{ir.IAdd(hi, ir.Select(carry, ir.Imm32(1u), ir.Imm32(0u)))};
    Inst* const read = Read(Pointer(sum, high), 3);
    Flatten();
    // The folded read must point at the two registers again, without the add in between. The
    // address is then the same root as a plain read through s0 and s1.
    const IR::Inst* const address = read->Arg(0).GetInst();
    EXPECT_EQ(address->Arg(0).GetInst(), lo.GetInst());
    EXPECT_EQ(address->Arg(1).GetInst(), hi.GetInst());
    ASSERT_TRUE(read->Arg(1).IsImmediate());
    // The address add counts bytes and the read's offset counts dwords: 64 / 4 = 16, plus the
    // read's own 3 gives 19. The slot then holds 0x100 + 19 = 0x113.
    EXPECT_EQ(read->Arg(1).GetU32(), 19u);
    EXPECT_EQ(Offset(read), 16);
    EXPECT_EQ(Slot(read), 0x113u);
}

TEST_F(SrtFlattenTest, RegisterAddressAddBecomesAComputedOffset) {
    std::vector<u32> words(64);
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = 0x200 + i;
    }
    const u64 table = memory.Table(words);
    user_data[0] = Lo(table);
    user_data[1] = Hi(table);
    // The amount is known only at run time, so the pass can't turn it into an immediate. It has to
    // leave an expression that the walker computes from the register's value.
    user_data[4] = 40; // bytes
    const U32 lo = UserData(0);
    const U32 sum{ir.IAdd(lo, UserData(4))};
    const IR::U1 carry = ir.ILessThan(sum, lo, false);
    const U32 high{ir.IAdd(UserData(1), ir.Select(carry, ir.Imm32(1u), ir.Imm32(0u)))};
    Inst* const read = Read(Pointer(sum, high), 2);
    Flatten();
    ASSERT_FALSE(read->Arg(1).IsImmediate());
    // The new offset is an add whose second operand is the register shifted right, the step from
    // bytes to dwords.
    const IR::Inst* const offset = read->Arg(1).GetInst();
    EXPECT_EQ(offset->GetOpcode(), IR::Opcode::IAdd32);
    EXPECT_EQ(offset->Arg(1).GetInst()->GetOpcode(), IR::Opcode::ShiftRightLogical32);
    // 40 bytes are 10 dwords, and the read's own offset adds 2, so the walker copies word 12.
    EXPECT_EQ(Slot(read), 0x200u + 10 + 2);
}

TEST_F(SrtFlattenTest, PointerReadsWalkImmediatesByValueThenComputedOffsets) {
    const u64 table = memory.Table({100, 101, 102, 103, 104, 105, 106, 107, 108});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    user_data[6] = 1;
    const IR::Value pointer = UserPointer(2);
    // The reads are emitted in the order 7, 2, computed, 5, so slots handed out in program order
    // would fail the checks below. Immediates come by ascending value, 2, 5, 7, and the computed
    // offset follows them.
    Inst* const seven = Read(pointer, 7);
    Inst* const two = Read(pointer, 2);
    Inst* const computed = Read(pointer, U32{ir.IAdd(UserData(6), ir.Imm32(7u))});
    Inst* const five = Read(pointer, 5);
    Flatten();
    EXPECT_EQ(Offset(two), 16);
    EXPECT_EQ(Offset(five), 17);
    EXPECT_EQ(Offset(seven), 18);
    EXPECT_EQ(Offset(computed), 19);
    // The walker evaluates 1 + 7 = 8 for the computed offset, which selects the table's last word.
    EXPECT_EQ(Slot(computed), 108u);
}

TEST(SrtOffsetKeyLess, OrdersImmediatesThenInstructionsByPlace) {
    Shader::Pools pools;
    IR::Block* const first = pools.block_pool.Create(pools.inst_pool);
    IR::IREmitter ir{*first};
    const IR::Value a = ir.GetUserData(IR::ScalarReg{0});
    const IR::Value b = ir.GetUserData(IR::ScalarReg{1});
    const OffsetKeyLess less;
    // As a signed number this would be -1 and sort before 3, so the pair tells an unsigned
    // comparison from a signed one.
    const IR::Value big{0xFFFFFFFFu};
    const IR::Value small{3u};
    EXPECT_TRUE(less(small, big)); // unsigned payloads
    EXPECT_FALSE(less(big, small));
    // Even the largest immediate sorts before an instruction, whatever that instruction would
    // evaluate to.
    EXPECT_TRUE(less(big, a));
    EXPECT_FALSE(less(a, big));
    // Both are instructions of one block, and a was emitted first.
    EXPECT_TRUE(less(a, b));
    EXPECT_FALSE(less(b, a));
    // A strict ordering must not place a key before itself; an ordered container would otherwise
    // fail to recognise equal keys.
    EXPECT_FALSE(less(a, a));
}

TEST(SrtGvnTable, NumbersEqualExpressionsAlike) {
    Shader::Pools pools;
    IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
    IR::IREmitter ir{*block};
    const IR::U32 a = ir.GetUserData(IR::ScalarReg{0});
    const IR::U32 b = ir.GetUserData(IR::ScalarReg{1});
    // A separate instruction for the same register, so ab and ab_again have no first operand in
    // common. Their numbers can match only if operands are compared by value number and not by
    // identity.
    const IR::U32 a_again = ir.GetUserData(IR::ScalarReg{0});
    const IR::Value ab{ir.IAdd(a, b)};
    const IR::Value ab_again{ir.IAdd(a_again, b)};
    const IR::Value ba{ir.IAdd(b, a)};
    const IR::Value sub{ir.ISub(a, b)};
    const IR::Value lane_a = ir.ReadFirstLane(a);
    const IR::Value lane_a_again = ir.ReadFirstLane(a);
    SrtGvnTable table;
    EXPECT_EQ(table.LookupValueNumber(ab), table.LookupValueNumber(ab_again));
    // The table does not normalise commutative operations: a + b and b + a get different numbers
    // although their results are equal.
    EXPECT_NE(table.LookupValueNumber(ab), table.LookupValueNumber(ba));
    EXPECT_NE(table.LookupValueNumber(ab), table.LookupValueNumber(sub));
    // Opcodes outside the table's set are numbered one by one.
    EXPECT_NE(table.LookupValueNumber(lane_a), table.LookupValueNumber(lane_a_again));
    // Immediates are numbered by their value, so two separately built fives agree.
    EXPECT_EQ(table.LookupValueNumber(IR::Value{5u}), table.LookupValueNumber(IR::Value{5u}));
}

TEST_F(SrtFlattenTest, OperandOrderOfOffsetsDecidesSharing) {
    const u64 table = memory.Table({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    user_data[4] = 2;
    user_data[5] = 3;
    const IR::Value pointer = UserPointer(2);
    // Register 4 holds 2 and register 5 holds 3, so all three offsets evaluate to 5. The pass
    // compares their form, not their result: the two written as s4 + s5 share a slot and s5 + s4
    // gets its own, which makes 16 + 2 = 18 dwords. The missed sharing costs a slot but no
    // correctness, as both slots hold word 5.
    Inst* const ab = Read(pointer, U32{ir.IAdd(UserData(4), UserData(5))});
    Inst* const ba = Read(pointer, U32{ir.IAdd(UserData(5), UserData(4))});
    Inst* const ab_again = Read(pointer, U32{ir.IAdd(UserData(4), UserData(5))});
    Flatten();
    EXPECT_NE(Offset(ab), Offset(ba));
    EXPECT_EQ(Offset(ab), Offset(ab_again));
    EXPECT_EQ(info.srt_info.flat_size_dw, 18u);
    EXPECT_EQ(Slot(ab), 5u);
    EXPECT_EQ(Slot(ba), 5u);
}

TEST_F(SrtFlattenTest, ChildPointerIsReadAgainFromGuestMemory) {
    const u64 child = memory.Table({50, 51, 52, 53});
    // Dwords 2 and 3 of the root hold the address of the child table, so the leaf's address is
    // itself made of two reads.
    const u64 root = memory.Table({1, 2, Lo(child), Hi(child)});
    user_data[2] = Lo(root);
    user_data[3] = Hi(root);
    const IR::Value pointer = UserPointer(2);
    const U32 child_lo{Read(pointer, 2)};
    const U32 child_hi{Read(pointer, 3)};
    Inst* const leaf = Read(Pointer(child_lo, child_hi), 3);
    Flatten();
    // The two halves of the child pointer are flattened like other reads of the root and take
    // slots 16 and 17. The child's dword comes after them, because the walker needs the pointer
    // before it can follow it.
    EXPECT_EQ(Offset(child_lo.GetInst()), 16);
    EXPECT_EQ(Offset(child_hi.GetInst()), 17);
    EXPECT_EQ(Offset(leaf), 18);
    EXPECT_EQ(Slot(leaf), 53u);
}

TEST_F(SrtFlattenTest, RootsAreWalkedByAscendingRegister) {
    const u64 six = memory.Table({60});
    const u64 two = memory.Table({20});
    user_data = {0, 0, Lo(two), Hi(two), 0, 0, Lo(six), Hi(six), 0, 0, 0, 0, 0, 0, 0, 0};
    // The read through s6 is emitted first, yet the root at s2 gets the first slot: roots are
    // ordered by register number, not by their place in the program.
    Inst* const from_six = Read(UserPointer(6), 0);
    Inst* const from_two = Read(UserPointer(2), 0);
    Flatten();
    EXPECT_EQ(Offset(from_two), 16);
    EXPECT_EQ(Offset(from_six), 17);
    EXPECT_EQ(Slot(from_two), 20u);
    EXPECT_EQ(Slot(from_six), 60u);
}

TEST_F(SrtFlattenTest, BufferReadsFeedingOffsetsAreFlattened) {
    const u64 data = memory.Table({0x70, 0x71, 0x72, 0x73, 0x74, 0x75});
    const u64 root = memory.Table({4, 1, Lo(data), Hi(data)});
    user_data[2] = Lo(root);
    user_data[3] = Hi(root);
    // A descriptor's words read from the table, then read through.
    const U32 base_lo{Read(UserPointer(2), 2)};
    const U32 base_hi{Read(UserPointer(2), 3)};
    // This read and the next go through the same base in s2 and s3 and differ in use. The result
    // of this one is the offset of another read, so the walker must have it; the next one has no
    // such user and keeps offset 0.
    Inst* const feeds_offset = ReadBuffer(UserData(2), UserData(3), ir.Imm32(0u), false);
    Inst* const feeds_nothing = ReadBuffer(UserData(2), UserData(3), ir.Imm32(1u), false);
    Inst* const read = Read(Pointer(base_lo, base_hi), U32{feeds_offset});
    // No read takes its offset from this one either, but it is built with the last argument true,
    // and it gets a slot.
    Inst* const sharp = ReadBuffer(base_lo, base_hi, ir.Imm32(5u), true);
    Flatten();
    EXPECT_NE(Offset(feeds_offset), 0);
    EXPECT_EQ(Offset(feeds_nothing), 0);
    EXPECT_EQ(Slot(feeds_offset), 4u);
    // The buffer read gives the root's word 0, which is 4, and that selects 0x74 in the data
    // table.
    EXPECT_EQ(Slot(read), 0x74u);
    EXPECT_EQ(Slot(sharp), 0x75u);
}

TEST_F(SrtFlattenTest, UnflattenableAddressesKeepOffsetZero) {
    const u64 table = memory.Table({1, 2, 3});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    // The low word passes through another instruction on its way from the register, so the address
    // no longer counts as a user-data pair.
    Inst* const lane = Read(Pointer(ir.ReadFirstLane(UserData(2)), UserData(3)), 1);
    // The condition is constant and would pick register 2, but the pass does not look through the
    // select.
    const U32 selected{ir.Select(ir.Imm1(true), UserData(2), UserData(4))};
    Inst* const from_select = Read(Pointer(selected, UserData(3)), 1);
    Inst* const plain = Read(UserPointer(2), 2);
    Flatten();
    EXPECT_EQ(Offset(lane), 0);
    EXPECT_EQ(Offset(from_select), 0);
    // The first copied dword still lands in slot 16, so the two rejected reads used up no slots.
    EXPECT_EQ(Offset(plain), 16);
    EXPECT_EQ(Slot(plain), 3u);
}

TEST_F(SrtFlattenTest, OffsetsTheWalkerCannotComputeLeaveTheirReadUnflattened) {
    const u64 child = memory.Table({30, 31, 32, 33});
    const u64 root = memory.Table({2, Lo(child), Hi(child), 0});
    user_data[2] = Lo(root);
    user_data[3] = Hi(root);
    const IR::Value pointer = UserPointer(2);
    // The child's dword 0 is copied only after the root's reads.
    const U32 child_lo{Read(pointer, 1)};
    const U32 child_hi{Read(pointer, 2)};
    const IR::Value child_pointer = Pointer(child_lo, child_hi);
    const U32 late{Read(child_pointer, 0)};
    // This read goes through the root, but its offset comes from the child. A pointer's own reads
    // are copied before its children are followed, so the walker has no value for the offset at
    // that point.
    Inst* const uses_late = Read(pointer, late);
    Inst* const unexpected = Read(pointer, U32{ir.BitCount(UserData(5))});
    // The capture has to start before the pass runs, as the pass writes its messages while it
    // builds the walker.
    StderrCapture capture;
    Flatten();
    const std::string log = capture.Text();
    EXPECT_EQ(Offset(uses_late), 0);
    EXPECT_EQ(Offset(unexpected), 0);
    // A failed offset affects only the read that uses it: the child's dword, which supplies the
    // offset, still gets its slot.
    EXPECT_EQ(Slot(late.GetInst()), 30u);
    EXPECT_NE(log.find("Unexpected instruction for offset computation, BitCount32"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to compute offset for SRT walker"), std::string::npos);
}

// Bit-field extracts by the rule the shader has: count 32 is a count of 0,
// and an extract constant propagation left unfolded is computed too.
TEST_F(SrtFlattenTest, BitFieldExtractOffsets) {
    std::vector<u32> words(0x200);
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = 0x9000 + i;
    }
    const u64 table = memory.Table(words);
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    user_data[5] = 0x1234;
    const IR::Value pointer = UserPointer(2);
    // Only the low five bits of a count matter, so 32 acts as 0 and the extract gives 0, which
    // selects word 0. A plain 32-bit mask would give 0x12 instead.
    Inst* const count32 =
        Read(pointer, ir.BitFieldExtract(UserData(5), ir.Imm32(8u), ir.Imm32(32u), false));
    // Offset 4 plus count 30 runs past bit 31, so the extract returns just the bits that are left:
    // 0x1234 >> 4 = 0x123. The table has 0x200 words to keep this index inside it.
    Inst* const constant =
        Read(pointer, ir.BitFieldExtract(ir.Imm32(0x1234u), ir.Imm32(4u), ir.Imm32(30u), false));
    Inst* const computed = Read(pointer, ir.BitFieldExtract(UserData(5), UserData(6), UserData(7),
                                                            false));
    // The IR names registers and not their contents, so these may be filled in after the reads are
    // built, provided it happens before Flatten. The last extract becomes (0x1234 >> 4) & 0x1F =
    // 3.
    user_data[6] = 4;
    user_data[7] = 5;
    Flatten();
    EXPECT_EQ(Slot(count32), 0x9000u);
    EXPECT_EQ(Slot(constant), 0x9000u + 0x123);
    EXPECT_EQ(Slot(computed), 0x9000u + 3);
}

// Translated scalar loads over a pointer tree in guest memory: after the
// pass and a refresh, every flattened read's slot holds what the IR
// evaluator reads for that instruction by chasing the same memory, and the
// program still computes what it did before.
TEST(SrtTranslatedChains, SlotsMatchTheEvaluator) {
    const std::vector<u32> code{
        0xC0420302, // s_load_dwordx2 s[4:5], s[2:3], 0x2     child pointer
        0xC0030300, // s_load_dword s6, s[2:3], 0x0
        0xC0038304, // s_load_dword s7, s[2:3], 0x4
        0xC0040501, // s_load_dword s8, s[4:5], 0x1
        0xC0048305, // s_load_dword s9, s[2:3], 0x5           a byte offset
        0xC0050409, // s_load_dword s10, s[4:5], s9
        0x800CC002, // s_add_u32 s12, s2, 64
        0x820D8003, // s_addc_u32 s13, s3, 0
        0xC0058D03, // s_load_dword s11, s[12:13], 0x3
        0xC0880308, // s_load_dwordx4 s[16:19], s[2:3], 0x8   a buffer descriptor
        0xC20A1102, // s_buffer_load_dword s20, s[16:19], 0x2
        0xC20A9006, // s_buffer_load_dword s21, s[16:19], s6
        0xC00B0300, // s_load_dword s22, s[2:3], 0x0          the same dword as s6
        0xBF810000, // s_endpgm
    };
    SrtMemory memory;
    const u64 buffer = memory.Table({0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
    const u64 child = memory.Table({0xC0, 0xC1, 0xC2, 0xC3, 0xC4});
    std::vector<u32> root(24);
    for (u32 i = 0; i < root.size(); ++i) {
        // The root's words follow a pattern, so a wrong index shows in the value; the words the
        // program uses as pointers, offsets or descriptor are replaced below.
        root[i] = 0xA0 + i;
    }
    root[0] = 12; // s6: bytes, selects buffer dword 3
    root[2] = Lo(child);
    root[3] = Hi(child);
    root[5] = 8; // s9: bytes, selects child dword 2
    root[8] = Lo(buffer);
    root[9] = Hi(buffer);
    root[10] = 64; // bytes in the buffer, stride 0
    root[11] = 0;
    const u64 root_address = memory.Table(root);
    std::vector<u32> user_data(16);
    user_data[2] = Lo(root_address);
    user_data[3] = Hi(root_address);

    Shader::Info info = ComputeInfo();
    info.user_data = user_data;
    GcnProgram gcn(code, info, ComputeRuntimeInfo(16), {});
    Shader::IR::Program program;
    program.blocks = {gcn.blocks.begin(), gcn.blocks.end()};
    program.post_order_blocks = Shader::IR::PostOrder(gcn.Entry());
    program.info = &info;
    // The flattening follows operands back to user data, so register accesses have to be rewritten
    // to SSA values first. Constant propagation then folds what it can of the offsets and address
    // sums.
    Shader::Optimization::SsaRewritePass(program);
    Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
    for (Shader::IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::ReadConstBuffer) {
                auto flags = inst.Flags<IR::BufferInstInfo>();
                // Neither buffer load in the program supplies another read's offset. The flag gets
                // them flattened all the same, as the loop over all reads below demands.
                flags.sharp_source = 1;
                inst.SetFlags(flags);
            }
        }
    }
    WaveInput input;
    input.user_data = user_data;
    input.memory = memory.Mirror();
    for (u32 axis = 0; axis < 3; ++axis) {
        input.system_values[{IR::Attribute::LocalInvocationId, axis}] = {};
    }
    // The reference run has to come before the pass, which changes the program in place.
    WaveEvaluator before(input);
    before.Run(gcn.Entry());

    Shader::Optimization::FlattenExtendedUserdataPass(program);
    WaveEvaluator after(input);
    after.Run(gcn.Entry());
    for (u32 reg = 4; reg <= 22; ++reg) {
        EXPECT_EQ(after.Lanes()[0].sgpr[reg], before.Lanes()[0].sgpr[reg]) << "s" << reg;
    }
    // s9 holds 8 bytes, which is dword 2 of the child.
    EXPECT_EQ(after.Lanes()[0].sgpr[10], 0xC2u);
    // The address add of 64 bytes is 16 dwords, and with offset 3 the load reaches root word 19.
    EXPECT_EQ(after.Lanes()[0].sgpr[11], 0xA0u + 19);
    // s6 holds 12 bytes, which is dword 3 of the buffer.
    EXPECT_EQ(after.Lanes()[0].sgpr[21], 0xB3u);

    u32 flattened = 0;
    for (Shader::IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            if (op != IR::Opcode::ReadConst && op != IR::Opcode::ReadConstBuffer) {
                continue;
            }
            const u16 offset = Shader::Optimization::GetFlatbufOffset(&inst);
            ASSERT_NE(offset, 0) << "every read here hangs off the user-data pointer";
            ASSERT_LT(offset, info.flat_user_data.size());
            EXPECT_EQ(std::optional<u32>{info.flat_user_data[offset]}, after.ResultOf(inst))
                << "flat offset " << offset;
            ++flattened;
        }
    }
    // s_load_dwordx2 and x4 make one read per dword, each load one read more.
    EXPECT_EQ(flattened, 2u + 1 + 1 + 1 + 1 + 1 + 1 + 4 + 1 + 1 + 1);

    // The walker follows the memory as it is at the refresh.
    memory.Write(child + 8, {0xD2});
    memory.Write(buffer + 12, {0xE3});
    info.RefreshFlatBuf();
    // The evaluator's memory is taken again after the writes; with the earlier one it would still
    // see the old words and disagree with the refreshed slots.
    input.memory = memory.Mirror();
    WaveEvaluator changed(input);
    changed.Run(gcn.Entry());
    for (Shader::IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            if (op == IR::Opcode::ReadConst || op == IR::Opcode::ReadConstBuffer) {
                EXPECT_EQ(std::optional<u32>{
                              info.flat_user_data[Shader::Optimization::GetFlatbufOffset(&inst)]},
                          changed.ResultOf(inst));
            }
        }
    }
    EXPECT_EQ(changed.Lanes()[0].sgpr[10], 0xD2u);
    EXPECT_EQ(changed.Lanes()[0].sgpr[21], 0xE3u);
}

} // namespace
} // namespace ZyrnTest
