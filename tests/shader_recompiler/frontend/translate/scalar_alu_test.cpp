// Scalar ALU and flow control beyond the model's programs: the opcodes left
// to LogMissingOpcode and the flow-control forms that fail the shader.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

// Runs tiny hand-encoded scalar programs through the whole translation and checks how each one
// ends. An opcode with no translation is logged and marks the shader failed without throwing,
// refused flow control throws a TranslationError, and two instructions are dropped with only a
// warning. Each Translation appends the s_endpgm itself and keeps the error text, the captured
// stderr and the shader info, which the tests compare. The two encoders fix the registers, so the
// first table varies nothing but the opcode number.
u32 Sop2(u32 op) {
    return 0x80000000 | op << 23 | 10 << 16 | 1 << 8 | 0; // s10, s0, s1
}
// The opcode sits at bit 8 and the destination at bit 16, so Sop1(5) gives 0xBE8A0502.
u32 Sop1(u32 op) {
    return 0xBE800000 | 10 << 16 | op << 8 | 2; // s[10:11], s[2:3]
}

TEST(GcnScalarAlu, OpcodesWithoutATranslationAreReportedAndTheRestTranslated) {
    struct Case {
        u32 word;
        const char* name;
    };
    const std::vector<Case> cases = {
        {Sop2(22), "S_ORN2_B32"},          {Sop2(26), "S_NOR_B32"},
        {Sop2(28), "S_XNOR_B32"},          {Sop2(33), "S_LSHR_B64"},
        {Sop2(37), "S_BFM_B64"},           {Sop2(41), "S_BFE_U64"},
        {Sop2(42), "S_BFE_I64"},           {Sop1(5), "S_CMOV_B32"},
        {Sop1(6), "S_CMOV_B64"},           {Sop1(9), "S_WQM_B32"},
        {Sop1(12), "S_BREV_B64"},          {Sop1(13), "S_BCNT0_I32_B32"},
        {Sop1(14), "S_BCNT0_I32_B64"},     {Sop1(17), "S_FF0_I32_B32"},
        {Sop1(18), "S_FF0_I32_B64"},       {Sop1(23), "S_FLBIT_I32"},
        {Sop1(24), "S_FLBIT_I32_I64"},     {Sop1(25), "S_SEXT_I32_I8"},
        {Sop1(26), "S_SEXT_I32_I16"},      {Sop1(37), "S_OR_SAVEEXEC_B64"},
        {Sop1(38), "S_XOR_SAVEEXEC_B64"},  {Sop1(39), "S_ANDN2_SAVEEXEC_B64"},
        {Sop1(41), "S_NAND_SAVEEXEC_B64"}, {Sop1(42), "S_NOR_SAVEEXEC_B64"},
        {Sop1(43), "S_XNOR_SAVEEXEC_B64"}, {Sop1(44), "S_QUADMASK_B32"},
        {Sop1(45), "S_QUADMASK_B64"},      {Sop1(46), "S_MOVRELS_B32"},
        {Sop1(47), "S_MOVRELS_B64"},       {Sop1(48), "S_MOVRELD_B32"},
        {Sop1(49), "S_MOVRELD_B64"},
    };
    for (const Case& c : cases) {
        // s_mov_b32 s12, 7 after the opcode must still be translated.
        const Translation t({c.word, 0xBE8C0387});
        // An empty error together with translation_failed is what separates a reported opcode from
        // a thrown failure.
        EXPECT_EQ(t.error, "") << c.name;
        EXPECT_TRUE(t.info.translation_failed) << c.name;
        // The opening parenthesis ends the name, so S_FLBIT_I32 cannot be satisfied by a report
        // for S_FLBIT_I32_I64.
        EXPECT_NE(t.log.find(fmt::format("Unknown opcode {} (", c.name)), std::string::npos)
            << t.log;
        EXPECT_NE(t.log.find("category = ScalarALU)"), std::string::npos) << t.log;
    }
    // Two in one program: two reports, one failed program.
    const Translation two({Sop2(22), Sop2(26)});
    EXPECT_TRUE(two.info.translation_failed);
    EXPECT_NE(two.log.find("Unknown opcode S_ORN2_B32"), std::string::npos);
    EXPECT_NE(two.log.find("Unknown opcode S_NOR_B32"), std::string::npos);
}

TEST(GcnScalarFlow, UnsupportedFlowControlFailsTheShader) {
    struct Case {
        // A vector, because s_setreg_imm32_b32 carries its immediate in a second word.
        std::vector<u32> words;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{0xBF8E0001}, "s_sleep 1"},
        {{0xBF910000}, "s_sendmsghalt"},
        {{0xBF930000}, "s_icache_inv"},
        {{0xB90AF800}, "s_getreg_b32 s10, hwreg(0)"},
        {{0xB98AF800}, "s_setreg_b32 hwreg(0), s10"},
        {{0xBA80F800, 0x1234}, "s_setreg_imm32_b32 hwreg(0), 0x1234"},
        {{0xBF900032}, "s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT_CUT)"},
        {{0xBF900001}, "s_sendmsg sendmsg(MSG_INTERRUPT)"},
        {{0xBF90001F}, "s_sendmsg sendmsg(MSG_SYSMSG, SYSMSG_OP_ECC_ERR_INTERRUPT)"},
    };
    for (const Case& c : cases) {
        const Translation t(c.words);
        // The comparison is exact, so these failures must carry no message after the first line,
        // unlike the register overflow further down.
        EXPECT_EQ(t.error, "Unreachable code!") << c.what;
        EXPECT_NE(t.log.find("<Critical>"), std::string::npos) << c.what;
    }
}

// A compute program has no primitive stream to emit into.
TEST(GcnScalarFlow, GsEmitOrCutInAComputeShaderIsRefused) {
    // The low four bits select the message, 2 for MSG_GS, and the next two the operation: 0x22 is
    // an emit and 0x12 a cut.
    for (const u32 word : {0xBF900022u, 0xBF900012u}) {
        const Translation t({word});
        EXPECT_EQ(t.error, "Assertion Failed!\nGS emit or cut message in a compute shader")
            << std::hex << word;
    }
}

TEST(GcnScalarFlow, PriorityAndTrapAreDroppedWithAWarning) {
    for (const auto& [word, text] : {std::pair{0xBF8F0003u, "S_SETPRIO instruction!"},
                                     std::pair{0xBF920000u, "S_TRAP instruction!"}}) {
        const Translation t({word});
        EXPECT_EQ(t.error, "");
        // Dropping these must not count as a failed translation, which is the difference from the
        // missing opcodes above.
        EXPECT_FALSE(t.info.translation_failed);
        EXPECT_NE(t.log.find(fmt::format("GPU [Render.Vulkan] <Warning> scalar_flow.cpp")),
                  std::string::npos)
            << t.log;
        EXPECT_NE(t.log.find(text), std::string::npos) << t.log;
    }
}

TEST(GcnScalarFlow, ProgramCounterPairsPastS103FailTheShader) {
    // s_getpc_b64 vcc; s_getpc_b64 s[103:104] (built by hand: no assembler takes it)
    for (const u32 word : {0xBEEA1F00u, 0xBEE71F00u}) {
        const Translation t({word});
        EXPECT_EQ(t.error, "Unreachable code!\nOverflow on register arithmetic")
            << std::hex << word;
    }
}

} // namespace
} // namespace ZyrnTest
