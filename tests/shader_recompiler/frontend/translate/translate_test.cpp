// The translator's core: the block walk and its condition, the category
// dispatch, missing opcodes, scratch registers, and random programs that must
// never end the process.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "translator_fixture.h"

namespace ZyrnTest {
namespace translate_test {

using Shader::Gcn::GcnInst;
using Shader::Gcn::InstCategory;
using Shader::Gcn::Opcode;
using Shader::IR::Condition;
namespace IR = Shader::IR;

// Checks what translating a block leaves behind: the emitted IR, the block's condition, the flags
// in the shader info and the log. Most tests decode a few words, or alter a decoded instruction,
// and hand them to a translator from a fresh TranslatorHarness, which bypasses the control-flow
// graph. The last one instead builds complete GcnProgram objects from random words. Where log text
// matters, the StderrCapture is created before the call that writes it.
constexpr u32 TraceData = 0xBF960000; // s_ttracedata, a debug-profile instruction
constexpr u32 EndProgram = 0xBF810000;

// The trace instruction emits no IR, so both expected opcodes come from the condition alone.
TEST(GcnTranslator, ABranchingBlockEndsWithItsConditionPinned) {
    const std::vector<GcnInst> insts = Decode({TraceData});
    TranslatorHarness h;
    h.MakeTranslator().Translate(h.block, 0, Condition::Scc1, insts);
    EXPECT_EQ(OpcodesOf(*h.block), (std::vector{IR::Opcode::GetScc, IR::Opcode::ConditionRef}));
    ASSERT_FALSE(h.block->Cond().IsImmediate());
    // The condition must refer to the ConditionRef itself, the last instruction of the block, and
    // not to the GetScc before it.
    EXPECT_EQ(h.block->Cond().GetInst(), &h.block->Instructions().back());

    // A constant condition needs no register read, so the block stays empty and its condition is
    // never set.
    for (const Condition cond : {Condition::True, Condition::False}) {
        TranslatorHarness plain;
        plain.MakeTranslator().Translate(plain.block, 0, cond, insts);
        EXPECT_TRUE(OpcodesOf(*plain.block).empty());
        EXPECT_TRUE(plain.block->Cond().IsEmpty());
    }
    // A block without instructions, as a guard ahead of vector work the graph
    // makes, still branches on its condition.
    TranslatorHarness empty;
    empty.MakeTranslator().Translate(empty.block, 0, Condition::Execnz, {});
    EXPECT_EQ(OpcodesOf(*empty.block),
              (std::vector{IR::Opcode::GetExec, IR::Opcode::ConditionRef}));
}

TEST(GcnTranslator, DebugProfileInstructionsVanishSilently) {
    const std::vector<GcnInst> insts = Decode({TraceData, 0xBF940000, 0xBF950000});
    // Guards the premise: if the decoder filed this word under another category, the silence below
    // would prove nothing.
    ASSERT_EQ(insts[1].category, InstCategory::DebugProfile);
    TranslatorHarness h;
    StderrCapture capture;
    h.MakeTranslator().Translate(h.block, 0, Condition::True, insts);
    EXPECT_TRUE(OpcodesOf(*h.block).empty());
    EXPECT_FALSE(h.info.translation_failed);
    EXPECT_EQ(capture.Text(), "");
}

TEST(GcnTranslator, UndefinedCategoriesFailTheShader) {
    for (const u32 category : {0u, 10u, 0xFFFFFFFFu}) {
        // Starting from a valid instruction and replacing just its category means that the
        // dispatch is the only thing that can reject it.
        GcnInst inst = Decode({TraceData})[0];
        inst.category = static_cast<InstCategory>(category);
        TranslatorHarness h;
        StderrCapture capture;
        EXPECT_EQ(TRANSLATION_ERROR_TEXT(h.MakeTranslator().TranslateInstruction(inst)),
                  "Unreachable code!");
        EXPECT_NE(capture.Text().find("<Critical>"), std::string::npos);
    }
}

TEST(GcnTranslator, SwapPcIsOnlyForVertexSideStages) {
    const std::vector<GcnInst> insts = Decode({0xBE802102}); // s_swappc_b64 s[0:1], s[2:3]
    ASSERT_EQ(insts[0].opcode, Opcode::S_SWAPPC_B64);
    using Shader::HwStage;
    // The vertex-side stages reach the fetch inlining, which fails here
    // because the user data names no fetch shader.
    for (const auto& [stage, reaches_fetch] : std::vector<std::pair<HwStage, bool>>{
             {HwStage::Fragment, false},
             {HwStage::Geometry, false},
             {HwStage::Hull, false},
             {HwStage::Compute, false},
             {HwStage::Vertex, true},
             {HwStage::Export, true},
             {HwStage::Local, true},
         }) {
        // A new harness for each stage keeps a uses_fetch_shader flag set by one case from showing
        // up in the next.
        TranslatorHarness h;
        h.info.hw_stage = stage;
        StderrCapture capture;
        // Every stage fails with the same text, so the error alone cannot tell a refused stage
        // from a failed fetch; the flag checked next does.
        EXPECT_EQ(TRANSLATION_ERROR_TEXT(
                      h.MakeTranslator().Translate(h.block, 0, Condition::True, insts)),
                  "Assertion Failed!")
            << static_cast<u32>(stage);
        EXPECT_EQ(h.info.uses_fetch_shader, reaches_fetch) << static_cast<u32>(stage);
    }
}

TEST(GcnTranslator, MissingOpcodesAreReportedAndTranslationGoesOn) {
    // v_mul_hi_i32_i24 v2, v1, v3; buffer_atomic_sub v5, v1, s[4:7], 0 offen; s_ttracedata
    const std::vector<GcnInst> insts = Decode({0x14040701, 0xE0CC1000, 0x80010501, TraceData});
    TranslatorHarness h;
    StderrCapture capture;
    h.MakeTranslator().Translate(h.block, 0, Condition::Scc0, insts);
    EXPECT_TRUE(h.info.translation_failed);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("<Error> translate.cpp"), std::string::npos) << log;
    // The number is the value of the Opcode enumerator, not the opcode field of the encoded word,
    // so renumbering the enum changes this text.
    EXPECT_NE(log.find("Unknown opcode V_MUL_HI_I32_I24 (423, category = VectorALU)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Unknown opcode BUFFER_ATOMIC_SUB (1925, category = VectorMemory)"),
              std::string::npos)
        << log;
    // The block still gets its condition: translation went on to the end.
    EXPECT_FALSE(h.block->Cond().IsEmpty());
}

TEST(GcnTranslator, MissingOpcodeNamesOutsideTheTablesPrintEmpty) {
    GcnInst inst = Decode({TraceData})[0];
    // With no name to print, two spaces are left between "opcode" and the parenthesis; 0xFFFF
    // appears as 65535.
    inst.opcode = static_cast<Opcode>(0xFFFF);
    inst.category = InstCategory::VectorALU;
    TranslatorHarness h;
    StderrCapture capture;
    h.MakeTranslator().LogMissingOpcode(inst);
    EXPECT_NE(capture.Text().find("Unknown opcode  (65535, category = VectorALU)"),
              std::string::npos)
        << capture.Text();
    EXPECT_TRUE(h.info.translation_failed);
}

TEST(GcnTranslator, ScratchRegistersFollowTheAllocatedOnes) {
    TranslatorHarness h;
    // Leaves room for exactly four scratch registers, 252 to 255.
    h.runtime_info.vgpr_count = 252;
    Shader::Gcn::Translator& t = h.MakeTranslator();
    // The keys are deliberately unsorted: registers are handed out in order of first request, so
    // 0x40 gets 252 although it is not the smallest key.
    const std::vector<u32> keys = {0x40, 0x10, 0x80, 0x0};
    for (u32 i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(static_cast<u32>(t.GetScratchVgpr(keys[i])), 252 + i);
    }
    // A key seen before gets its earlier register back and uses up no new one.
    EXPECT_EQ(static_cast<u32>(t.GetScratchVgpr(0x10)), 253u);
    StderrCapture capture;
    // A fifth distinct key would need register 256, past the last VGPR, so it fails the shader.
    EXPECT_EQ(TRANSLATION_ERROR_TEXT(t.GetScratchVgpr(0x44)), "Assertion Failed!\nOut of VGPRs");
}

// Random scalar, scalar-memory and branch words (with random operand codes,
// registers past the ranges and literals) and fully random words: decoding,
// the graph and translation either succeed or fail the shader, and never
// end the process.
TEST(GcnTranslator, RandomProgramsNeverEndTheProcess) {
    // The constant seed makes the generator produce the same sequence on each run, so a failure
    // can be repeated.
    std::mt19937 random(88102026);
    // The count must stay below 32, or the shift would be undefined; the largest used here is 16.
    const auto bits = [&](u32 count) { return static_cast<u32>(random()) & ((1u << count) - 1); };
    const auto instruction = [&]() -> u32 {
        // Six of the eight equally likely cases build a word of a known format, one ends the
        // program early and one is wholly random.
        switch (random() % 8) {
        case 0:
            // The remainder keeps the opcode within 0 to 44, so it cannot spill into the encodings
            // of the other scalar formats; the cases below limit theirs in the same way.
            return 0x80000000 | bits(6) % 45 << 23 | bits(7) << 16 | bits(8) << 8 | bits(8);
        case 1:
            return 0xBE800000 | bits(7) << 16 | bits(6) % 54 << 8 | bits(8);
        case 2:
            return 0xB0000000 | bits(5) % 22 << 23 | bits(7) << 16 | bits(16);
        case 3:
            return 0xBF000000 | bits(5) % 17 << 16 | bits(8) << 8 | bits(8);
        case 4: {
            const u32 op = bits(5) % 27;
            // Gives a signed offset from -4 to 4 cut to 16 bits: a remainder of 0 becomes -4,
            // stored as 0xFFFC.
            const u32 offset = static_cast<u32>(static_cast<s32>(random() % 9) - 4) & 0xFFFF;
            // Opcodes 2 to 9 get the short offset, so that branches often land inside or just
            // beside such a short program; the others take any 16 bits.
            return 0xBF800000 | op << 16 | (op >= 2 && op <= 9 ? offset : bits(16));
        }
        case 5:
            return 0xC0000000 | bits(5) << 22 | bits(7) << 15 | bits(6) << 9 | bits(9);
        case 6:
            return EndProgram;
        default:
            return static_cast<u32>(random());
        }
    };
    StderrCapture capture;
    u32 translated = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<u32> words;
        const u32 length = 1 + random() % 24;
        for (u32 i = 0; i < length; ++i) {
            words.push_back(instruction());
            // The extra word may be consumed as a literal or decoded as an instruction of its own,
            // depending on what precedes it.
            if (random() % 4 == 0) {
                words.push_back(static_cast<u32>(random()));
            }
        }
        words.push_back(EndProgram);
        Shader::Info info = ComputeInfo();
        const Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(random() % 17);
        // Only TranslationError is an accepted failure; any other exception leaves the loop and
        // fails the test.
        try {
            const GcnProgram program(words, info, runtime_info, Shader::Profile{});
            // Reached only if the constructor returns, so this also counts programs whose missing
            // opcodes were merely reported.
            ++translated;
        } catch (const Shader::TranslationError&) {
        }
    }
    // Enough programs translate without an error to exercise the handlers.
    EXPECT_GT(translated, 50u);
}

} // namespace translate_test
} // namespace ZyrnTest
