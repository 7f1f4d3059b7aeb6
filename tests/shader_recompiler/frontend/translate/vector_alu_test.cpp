// The vector ALU beyond the model's programs: the opcodes left to
// LogMissingOpcode, the IR that constant operands and the host profile
// choose, and the size of the M0-relative moves at the allocated-VGPR bound.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

constexpr u32 MovS12Seven = 0xBE8C0387; // s_mov_b32 s12, 7

// The IR opcodes that translating `insts` emits.
std::vector<Opcode> TranslateInsts(const std::vector<Shader::Gcn::GcnInst>& insts,
                                   TranslatorHarness& h) {
    h.MakeTranslator().Translate(h.block, 0, IR::Condition::True, insts);
    return OpcodesOf(*h.block);
}

// The same for `words`, as llvm-mc encodes them.
std::vector<Opcode> Translate(const std::vector<u32>& words, TranslatorHarness& h) {
    return TranslateInsts(Decode(words), h);
}

std::vector<Opcode> Translate(const std::vector<u32>& words) {
    TranslatorHarness h;
    return Translate(words, h);
}

std::size_t Count(const std::vector<Opcode>& opcodes, Opcode opcode) {
    return static_cast<std::size_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
}

TEST(GcnVectorAlu, OpcodesWithoutATranslationAreReportedAndTheRestTranslated) {
    struct Case {
        std::vector<u32> words;
        const char* name;
    };
    const std::vector<Case> cases = {
        {{0x14040701}, "V_MUL_HI_I32_I24"},
        {{0xD2DA6A01, 0x04120702}, "V_DIV_SCALE_F32"},
        {{0x7C820501}, "V_CMPS_LT_F32"},
        {{0x7CE20701}, "V_CMPSX_LT_F64"},
        {{0x7D140501}, "V_CMP_EQ_I16"},
        {{0x7D500701}, "V_CMP_CLASS_F64"},
        {{0x7D700701}, "V_CMPX_CLASS_F64"},
        {{0x7E022B02}, "V_CVT_U32_F64"},
        {{0x7E022F03}, "V_TRUNC_F64"},
        {{0xD2CC0001, 0x00020B03}, "V_MIN_F64"},
        {{0x58020702}, "V_CVT_PKACCUM_U8_F32"},
        {{0xD2A00001, 0x04120702}, "V_MULLIT_F32"},
    };
    for (const Case& c : cases) {
        std::vector<u32> words = c.words;
        words.push_back(MovS12Seven);
        const Translation t(words);
        EXPECT_EQ(t.error, "") << c.name;
        EXPECT_TRUE(t.info.translation_failed) << c.name;
        EXPECT_NE(t.log.find(fmt::format("Unknown opcode {} (", c.name)), std::string::npos)
            << t.log;
        EXPECT_NE(t.log.find("category = VectorALU)"), std::string::npos) << t.log;
    }
}

TEST(GcnVectorAlu, NopEmitsNothing) {
    StderrCapture capture;
    TranslatorHarness h;
    EXPECT_TRUE(Translate({0x7E000000}, h).empty()); // v_nop
    EXPECT_FALSE(h.info.translation_failed);
    EXPECT_EQ(capture.Text(), "");
}

TEST(GcnVectorAlu, OnlyTheNanAndInfinityMasksSkipTheClassTest) {
    // v_cmp_class_f32_e64 s[4:5], v1, 3 (NaN), 60 (0x3c) and s2
    const std::vector<Opcode> nan = Translate({0xD1100004, 0x00010701});
    EXPECT_EQ(Count(nan, Opcode::FPIsNan32), 1u);
    EXPECT_EQ(Count(nan, Opcode::FPCmpClass32), 0u);
    EXPECT_EQ(Count(Translate({0xD1100004, 0x00017901}), Opcode::FPCmpClass32), 1u);
    EXPECT_EQ(Count(Translate({0xD1100004, 0x00000501}), Opcode::FPCmpClass32), 1u);

    // No encoding gives a VOP3 compare a literal; one with the mask 0x204
    // made by hand takes the infinity test.
    std::vector<Shader::Gcn::GcnInst> insts = Decode({0xD1100004, 0x00010701});
    insts[0].sources[1].field = Shader::Gcn::OperandField::Literal;
    insts[0].sources[1].code = 0x204;
    TranslatorHarness h;
    const std::vector<Opcode> infinity = TranslateInsts(insts, h);
    EXPECT_EQ(Count(infinity, Opcode::FPIsInf32), 1u);
    EXPECT_EQ(Count(infinity, Opcode::FPCmpClass32), 0u);
}

TEST(GcnVectorAlu, ConstantOperandsAreResolvedAtTranslation) {
    // v_bfe_u32 v1, v2, 40, 8: the offset masked to 8, no IR for the field.
    const std::vector<Opcode> bfe = Translate({0xD2900001, 0x02215102});
    EXPECT_EQ(Count(bfe, Opcode::BitFieldUExtract), 1u);
    EXPECT_EQ(Count(bfe, Opcode::BitwiseAnd32) + Count(bfe, Opcode::UMin32), 0u);
    // v_bfe_u32 v1, v2, v3, 8: a register offset is masked and the width cut
    // at bit 31 per lane.
    const std::vector<Opcode> bfe_register = Translate({0xD2900001, 0x02220702});
    EXPECT_EQ(Count(bfe_register, Opcode::BitwiseAnd32), 1u);
    EXPECT_EQ(Count(bfe_register, Opcode::UMin32), 1u);
    // v_sad_u32 v1, 0, v3, v4: only the add.
    const std::vector<Opcode> sad = Translate({0xD2BA0001, 0x04120680});
    EXPECT_EQ(Count(sad, Opcode::IAdd32), 1u);
    EXPECT_EQ(Count(sad, Opcode::ISub32), 0u);
    // v_cvt_off_f32_i4 v1, 31 is a constant; with v2 a per-lane conversion.
    EXPECT_EQ(Count(Translate({0x7E021C9F}), Opcode::ConvertF32S32), 0u);
    EXPECT_EQ(Count(Translate({0x7E021D02}), Opcode::ConvertF32S32), 1u);
}

TEST(GcnVectorAlu, TheHostProfileChoosesCubeFacesAndHalfConversions) {
    const std::vector<u32> cube_id = {0xD2880001, 0x04120702}; // v_cubeid_f32 v1, v2, v3, v4
    const std::vector<u32> to_half = {0x7E021502};             // v_cvt_f16_f32 v1, v2
    const std::vector<u32> from_half = {0x7E021702};           // v_cvt_f32_f16 v1, v2
    TranslatorHarness plain;
    EXPECT_EQ(Count(Translate(cube_id, plain), Opcode::CubeFaceIndex), 0u);
    TranslatorHarness amd;
    amd.profile.supports_amd_gcn_shader = true;
    const std::vector<Opcode> amd_cube = Translate(cube_id, amd);
    EXPECT_EQ(Count(amd_cube, Opcode::CubeFaceIndex), 1u);
    EXPECT_EQ(Count(amd_cube, Opcode::SelectF32), 0u);

    TranslatorHarness packed_to;
    TranslatorHarness packed_from;
    EXPECT_EQ(Count(Translate(to_half, packed_to), Opcode::PackHalf2x16), 1u);
    EXPECT_EQ(Count(Translate(from_half, packed_from), Opcode::UnpackHalf2x16), 1u);
    TranslatorHarness half_to;
    TranslatorHarness half_from;
    half_to.profile.support_float16 = true;
    half_from.profile.support_float16 = true;
    const std::vector<Opcode> direct_to = Translate(to_half, half_to);
    const std::vector<Opcode> direct_from = Translate(from_half, half_from);
    EXPECT_EQ(Count(direct_to, Opcode::ConvertF16F32), 1u);
    EXPECT_EQ(Count(direct_to, Opcode::PackHalf2x16), 0u);
    EXPECT_EQ(Count(direct_from, Opcode::ConvertF32F16), 1u);
    EXPECT_EQ(Count(direct_from, Opcode::UnpackHalf2x16), 0u);
}

TEST(GcnVectorAlu, RelativeMovesUnrollOverTheAllocatedVgprsOnly) {
    struct Case {
        u32 word;
        u32 vgprs;
        std::size_t selects;
        std::size_t reads;
        std::size_t writes;
    };
    const std::vector<Case> cases = {
        {0x7E028700, 256, 256, 257, 1}, // v_movrels_b32 v1, v0
        {0x7E028700, 8, 8, 9, 1},
        {0x7E0287C8, 256, 56, 57, 1}, // v_movrels_b32 v1, v200
        {0x7E0287C8, 8, 0, 1, 1},     // past the last VGPR: v0 alone
        {0x7E008501, 256, 256, 257, 256}, // v_movreld_b32 v0, v1
        {0x7E008501, 8, 8, 9, 8},
        {0x7E008901, 8, 15, 16, 8},   // v_movrelsd_b32 v0, v1
    };
    for (const Case& c : cases) {
        TranslatorHarness h;
        h.runtime_info.vgpr_count = c.vgprs;
        const std::vector<Opcode> opcodes = Translate({c.word}, h);
        const std::string what = fmt::format("{:#x} with {} VGPRs", c.word, c.vgprs);
        EXPECT_EQ(Count(opcodes, Opcode::SelectU32), c.selects) << what;
        EXPECT_EQ(Count(opcodes, Opcode::GetVectorRegister), c.reads) << what;
        EXPECT_EQ(Count(opcodes, Opcode::SetVectorRegister), c.writes) << what;
        EXPECT_EQ(Count(opcodes, Opcode::GetM0), 1u) << what;
    }
}

// Only a VGPR has a value per lane to read; an SGPR or constant in source 0
// fails the shader, not the process.
TEST(GcnVectorAlu, ReadLaneRefusesASourceThatIsNotAVgpr) {
    struct Case {
        std::vector<u32> words;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{0x020A0401}, "v_readlane_b32 s5, s1, s2"},
        {{0x020A0480}, "v_readlane_b32 s5, 0, s2"},
        {{0xD2020005, 0x00000480}, "v_readlane_b32 s5, 0, s2 (VOP3)"},
    };
    for (const Case& c : cases) {
        const Translation t(c.words);
        EXPECT_EQ(t.error, "Assertion Failed!") << c.what;
        EXPECT_NE(t.log.find("Assertion Failed!"), std::string::npos) << c.what << t.log;
    }
    const Translation vgpr({0x020A0501}); // v_readlane_b32 s5, v1, s2
    EXPECT_EQ(vgpr.error, "");
}

} // namespace
} // namespace ZyrnTest
