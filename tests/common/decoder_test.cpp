/*
 * Checks that machine code is decoded to the right length and formatted as Intel syntax, and that
 * bad code is reported by status. Each case goes through decodeInstruction and then
 * disassembleInst, which takes the decoded instruction, its operands and the address it is said to
 * lie at.
 */
#include <vector>

#include <gtest/gtest.h>

#include "common/decoder.h"
#include "common/singleton.h"

namespace {

struct DecodeCase {
    std::vector<u8> bytes;
    // Relative targets count from the end of the instruction: the call at 0x1000 is 5 bytes long
    // with offset 0x100, which gives 0x1105. The jump at 0x2000 is 2 bytes long with offset -2 and
    // lands on itself.
    u64 address;
    // The bytes the instruction itself takes, which may be fewer than given: the last case has 6
    // bytes and a length of 4.
    u8 length;
    const char* text;
};

TEST(Decoder, DecodesAndFormatsIntelSyntax) {
    // Encodings cross-checked with objdump -M intel.
    const DecodeCase cases[] = {
        {{0x48, 0x89, 0xC8}, 0, 3, "mov rax, rcx"},
        {{0x48, 0x8B, 0x44, 0x24, 0x10}, 0, 5, "mov rax, [rsp+0x10]"},
        {{0xC4, 0xE2, 0x79, 0x18, 0x07}, 0, 5, "vbroadcastss xmm0, dword ptr [rdi]"},
        {{0xE8, 0x00, 0x01, 0x00, 0x00}, 0x1000, 5, "call 0x0000000000001105"},
        {{0xEB, 0xFE}, 0x2000, 2, "jmp 0x0000000000002000"},
        {{0x0F, 0x0B}, 0, 2, "ud2"},
        {{0x41, 0x8B, 0x0C, 0x24, 0xCC, 0xCC}, 0, 4, "mov ecx, [r12]"},
    };
    auto* decoder = Common::Singleton<Common::DecoderImpl>::Instance();
    for (const DecodeCase& c : cases) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        // The case is const; the copy provides a writable buffer.
        std::vector<u8> code = c.bytes;
        ASSERT_TRUE(ZYAN_SUCCESS(
            decoder->decodeInstruction(instruction, operands, code.data(), code.size())))
            << c.text;
        EXPECT_EQ(instruction.length, c.length) << c.text;
        EXPECT_EQ(decoder->disassembleInst(instruction, operands, c.address), c.text);
    }
}

TEST(Decoder, ReportsTruncatedAndInvalidCodeThroughStatus) {
    Common::DecoderImpl decoder;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    u8 truncated[] = {0x48, 0x8B, 0x44, 0x24, 0x10};
    // The instruction needs 5 bytes; with 3 the code ends before its last two.
    EXPECT_FALSE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, truncated, 3)));
    u8 invalid_in_long_mode[] = {0x06}; // push es
    EXPECT_FALSE(
        ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, invalid_in_long_mode, 1)));
}

} // namespace
