// Data-share instructions beyond the model's programs: shared words in
// scratch VGPRs of a fragment shader, the append and consume counter index,
// the IR the swizzle patterns choose, the GDS flag, and the forms that fail
// the shader. Encodings come from llvm-mc-14 (bonaire) unless marked.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

struct DsHarness {
    explicit DsHarness(bool fragment = false) {
        if (fragment) {
            h.info = FragmentInfo();
            h.runtime_info = FragmentRuntimeInfo(0);
        }
    }

    // The translation error's text, empty when there is none.
    std::string Translate(const std::vector<u32>& words) {
        StderrCapture capture;
        const std::string error = TRANSLATION_ERROR_TEXT(
            h.MakeTranslator().Translate(h.block, 0, IR::Condition::True, Decode(words)));
        log = capture.Text();
        return error;
    }

    std::size_t Count(Opcode opcode) const {
        const std::vector<Opcode> opcodes = OpcodesOf(*h.block);
        return static_cast<std::size_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
    }

    TranslatorHarness h;
    std::string log;
};

// A fragment shader's shared word at one offset is one scratch VGPR, the
// first the stage does not allocate; ADDR takes no part.
TEST(GcnDataShare, FragmentKeepsASharedWordInAScratchVgpr) {
    DsHarness t(true);
    t.h.runtime_info.vgpr_count = 8;
    ASSERT_EQ(t.Translate({
                  0xD8340100, 0x00000201, // ds_write_b32 v1, v2 offset:256
                  0xD8D80100, 0x05000001, // ds_read_b32 v5, v1 offset:256
              }),
              "");
    EXPECT_EQ(t.Count(Opcode::WriteSharedU32) + t.Count(Opcode::LoadSharedU32), 0u);
    WaveInput input;
    input.vgprs[2] = LaneSequence(0x500, 3);
    const WaveEvaluator wave = t.h.Run(input);
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        EXPECT_EQ(wave.Lanes()[lane].vgpr[8], 0x500 + 3 * lane) << lane;
        EXPECT_EQ(wave.Lanes()[lane].vgpr[5], 0x500 + 3 * lane) << lane;
    }
}

TEST(GcnDataShare, FragmentRefusesEveryOtherAccessForm) {
    struct Case {
        std::vector<u32> words;
        const char* what;
        u32 offset;
    };
    const std::vector<Case> cases = {
        {{0xD8340004, 0x00000201}, "ds_write_b32 v1, v2 offset:4", 4},
        {{0xD8DC0100, 0x05000001}, "ds_read2_b32 v[5:6], v1 offset1:1", 256},
        {{0xD9340100, 0x00000201}, "ds_write_b64 v1, v[2:3] offset:256", 256},
        {{0xD87C0200, 0x00000201}, "ds_write_b16 v1, v2 offset:512", 512},
    };
    for (const Case& c : cases) {
        DsHarness t(true);
        EXPECT_EQ(t.Translate(c.words),
                  fmt::format("Assertion Failed!\nUnexpected shared memory offset alignment: {}",
                              c.offset))
            << c.what;
    }
}

// The counter's dword index is (M0[31:16] + offset) / 4; the counter moves
// by the lanes that run the instruction.
TEST(GcnDataShare, AppendAndConsumeAddressTheCounterFromM0) {
    DsHarness t;
    ASSERT_EQ(t.Translate({
                  0xBEFE04C1,             // s_mov_b64 exec, -1
                  0xBEFC03FF, 0x00100000, // s_mov_b32 m0, 0x100000
                  0xD8F80000, 0x05000000, // ds_append v5
                  0xD8F40008, 0x06000000, // ds_consume v6 offset:8
              }),
              "");
    WaveInput input;
    input.counters[6] = 100;
    const WaveEvaluator wave = t.h.Run(input);
    EXPECT_EQ(wave.Counters(), (std::map<u32, u32>{{4, 64}, {6, 36}}));
    EXPECT_EQ(wave.Lanes()[9].vgpr[5], 0u);
    EXPECT_EQ(wave.Lanes()[9].vgpr[6], 100u);
}

TEST(GcnDataShare, SwizzlePatternsChooseTheirLaneOperation) {
    struct Case {
        u32 word;
        const char* what;
        Opcode opcode;
    };
    const std::vector<Case> cases = {
        {0xD8D480AA, "quad broadcast of lane 2", Opcode::QuadBroadcast},
        {0xD8D4801B, "quad permute 3, 2, 1, 0", Opcode::Shuffle},
        {0xD8D4041F, "xor 1 under a full mask", Opcode::ShuffleXor},
        {0xD8D4083C, "and 0x1c, or 1, xor 2", Opcode::Shuffle},
    };
    for (const Case& c : cases) {
        DsHarness t;
        ASSERT_EQ(t.Translate({c.word, 0x05000001}), "") << c.what;
        EXPECT_EQ(t.Count(c.opcode), 1u) << c.what;
        for (const Opcode other : {Opcode::QuadBroadcast, Opcode::Shuffle, Opcode::ShuffleXor}) {
            if (other != c.opcode) {
                EXPECT_EQ(t.Count(other), 0u) << c.what;
            }
        }
    }
}

TEST(GcnDataShare, GdsFlagReachesTheSharedAccess) {
    for (const bool gds : {false, true}) {
        DsHarness t;
        // ds_write_b32 v1, v2 [gds]
        ASSERT_EQ(t.Translate({gds ? 0xD8360000u : 0xD8340000u, 0x00000201}), "");
        for (const IR::Inst& inst : *t.h.block) {
            if (inst.GetOpcode() == Opcode::WriteSharedU32) {
                EXPECT_EQ(inst.Flags<u32>(), gds ? 1u : 0u);
            }
        }
        EXPECT_EQ(t.Count(Opcode::WriteSharedU32), 1u);
    }
}

TEST(GcnDataShare, UnhandledOpcodesAreReportedAndRangesPastV255Refused) {
    for (const u32 word : {0xD8080000u, 0xD88C0000u, 0xD8E80000u}) {
        // ds_rsub_u32 v1, v2; ds_inc_rtn_u32 v5, v1, v2; ds_read_u8 v5, v1
        DsHarness t;
        EXPECT_EQ(t.Translate({word, 0x05000201}), "");
        EXPECT_TRUE(t.h.info.translation_failed) << std::hex << word;
        EXPECT_NE(t.log.find("Unknown opcode DS_"), std::string::npos) << t.log;
    }
    const std::vector<std::vector<u32>> overflowing = {
        {0xD9DC0000, 0xFD000001}, // ds_read2_b64 v[253:256], v1 (hand-made)
        {0xD9340000, 0x0000FF01}, // ds_write_b64 v1, v[255:256] (hand-made)
    };
    for (const auto& words : overflowing) {
        DsHarness t;
        EXPECT_EQ(t.Translate(words), "Unreachable code!\nOverflow on register arithmetic");
    }
    DsHarness last;
    EXPECT_EQ(last.Translate({0xD9DC0000, 0xFC000001}), ""); // ds_read2_b64 v[252:255], v1
}

} // namespace
} // namespace ZyrnTest
