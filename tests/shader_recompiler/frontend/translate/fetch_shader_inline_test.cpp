/*
 * Translates a single s_swappc_b64 and checks that the fetch shader it calls is inlined as vertex
 * attribute reads. The fixture maps two guest pages, one for the fetch shader's code and one for
 * its descriptor table, and passes both addresses in user data. A test places code and descriptor,
 * translates the call, then runs the block on chosen attribute values and compares the VGPRs.
 * Other tests expect particular translation errors, or start a child process and compare the fetch
 * shader dump it leaves on disk. Placing must follow SetUp, which maps the memory, and precede the
 * translation, which reads it.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "guest_memory.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translator_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fetch_shader_inline_test {

namespace fs = std::filesystem;
using namespace Shader::Gcn;
using Shader::IR::Attribute;

constexpr u64 Page = 4096;
constexpr u64 CodeAddress = StandinEngine::GuestBase + 0x200'0000;
// The table sits in the page right after the code, so one mapping of two pages covers both.
constexpr u64 TableAddress = CodeAddress + Page;
constexpr u32 SSwappcB64 = 0xBE842106; // s_swappc_b64 s[4:5], s[6:7]
// Closes every fetch shader placed by the tests.
constexpr u32 SSetpcB64 = 0xBE802000;
// llvm-mc: s_load_dwordx4 s[8:11], s[2:3], 0x0 and
// buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen.
constexpr std::array<u32, 4> LoadXyzwToV4{0xC0840300, 0xE00C2000, 0x80020400, SSetpcB64};
// buffer_load_format_x v4, v0, s[8:11], 0 idxen; its second word's byte 1 is VDATA.
constexpr std::array<u32, 2> LoadXToV4{0xE0002000, 0x80020400};

// Component selectors, x first.
constexpr u32 Selectors(u32 x, u32 y, u32 z, u32 w) {
    // Three bits per component, x lowest. Identity below is 4 | 5 << 3 | 6 << 6 | 7 << 9 = 0xFAC.
    // Selectors 4 to 7 pick x to w, while 0 and 1 give the constants 0.0 and 1.0.
    return x | y << 3 | z << 6 | w << 9;
}
constexpr u32 Identity = Selectors(4, 5, 6, 7);

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// Holds the guest memory, user data and translator harness for one translation. Tests with a table
// of cases call SetUp again for each case.
class FetchInlining : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops the mapping of a previous case, because SetUp can run several times before one
        // TearDown.
        StandinEngine::UnmapAllGuest();
        ASSERT_TRUE(StandinEngine::MapGuest(CodeAddress, 2 * Page, true));
        // A new harness brings an empty block and fresh info, so no instruction or flag carries
        // over between cases.
        harness = std::make_unique<ZyrnTest::TranslatorHarness>();
        harness->info.hw_stage = Shader::HwStage::Vertex;
        // s[2:3]: the descriptor table; s[6:7]: the fetch shader.
        user_data[2] = static_cast<u32>(TableAddress);
        // An address takes two registers, low half in the even one and high half in the odd one.
        user_data[3] = static_cast<u32>(TableAddress >> 32);
        user_data[6] = static_cast<u32>(CodeAddress);
        user_data[7] = static_cast<u32>(CodeAddress >> 32);
        harness->info.user_data = user_data;
        // This hash ends up in the name of the dump file that FetchShaderDump opens.
        harness->info.pgm_hash = 0x1234;
    }

    void TearDown() override {
        StandinEngine::UnmapAllGuest();
    }

    void PlaceCode(std::span<const u32> words) {
        // Guest addresses are used directly as host pointers, so the page must already be mapped.
        // Code longer than a page would run into the descriptor table; the longest here is 67
        // words.
        std::memcpy(reinterpret_cast<void*>(CodeAddress), words.data(), words.size_bytes());
    }

    // Descriptor `dword` / 4 of the table.
    void PlaceDescriptor(u32 dword, u32 selectors, u32 nfmt, u32 dfmt) {
        // The last word holds the selectors in bits 0 to 11, the number format from bit 12 and the
        // data format from bit 15. Identity with formats 7 and 14 gives 0x77FAC.
        const std::array<u32, 4> words{0x1000, 16 << 16, 64, selectors | nfmt << 12 | dfmt << 15};
        std::memcpy(reinterpret_cast<void*>(TableAddress + dword * 4), words.data(), 16);
    }

    // Translates the call; the text of its translation error, empty when none.
    std::string TranslateCall() {
        // Only the call itself is decoded here; the fetch shader's words are reached through
        // s[6:7].
        const std::array<u32, 1> word{SSwappcB64};
        GcnCodeSlice slice(word);
        GcnDecodeContext decoder;
        const GcnInst inst = decoder.decodeInstruction(slice);
        Translator& translator = harness->MakeTranslator();
        return TRANSLATION_ERROR_TEXT(translator.Translate(harness->block, 0,
                                                           Shader::IR::Condition::True,
                                                           std::span{&inst, 1}));
    }

    // Param0's components, each lane the same.
    static ZyrnTest::WaveInput Inputs(const std::array<u32, 4>& components,
                                      Attribute attribute = Attribute::Param0) {
        // Filling every lane with one value lets the tests look at lane 0 alone.
        ZyrnTest::WaveInput input;
        for (u32 i = 0; i < 4; ++i) {
            ZyrnTest::LaneWords lanes;
            lanes.fill(components[i]);
            input.system_values[{attribute, i}] = lanes;
        }
        return input;
    }

    std::array<u32, 16> user_data{};
    std::unique_ptr<ZyrnTest::TranslatorHarness> harness;
};

// Runs one xyzw load per descriptor and compares raw register words, so float results have to
// match bit for bit.
TEST_F(FetchInlining, ConvertsAndSwizzlesAsTheDescriptorAsks) {
    const u32 one = Bits(1.0f);
    const u32 zero = Bits(0.0f);
    struct Case {
        const char* name;
        u32 nfmt;
        u32 dfmt;
        u32 selectors;
        std::array<u32, 4> input;
        std::array<u32, 4> expected; // V4..V7
    };
    // Signed normalised values without zero follow (2 * v + 1) / (2^bits - 1): for 16 bits, 5
    // gives 11 / 65535 and -3 gives -5 / 65535. With 8 bits, -128 gives -255 / 255 = -1. In
    // one-channel formats selector 7 reads x, which is why the unorm32 case expects 0.75 twice.
    const Case cases[] = {
        {"float passes through", 7, 14, Identity, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"unorm 8-bit needs no conversion, selectors swap", 0, 10, Selectors(6, 5, 4, 7),
         {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"unorm32 divides the unsigned bits, w reads x for one channel", 0, 4,
         Selectors(4, 7, 0, 1), {0xC000'0000, 9, 9, 9},
         {Bits(0.75f), Bits(0.75f), zero, one}},
        {"snorm16 without zero", 6, 5, Selectors(4, 5, 0, 1), {5, static_cast<u32>(-3), 0, 0},
         {Bits(11.0f / 65535.0f), Bits(-5.0f / 65535.0f), zero, one}},
        {"snorm8 without zero", 6, 10, Identity, {5, 0, static_cast<u32>(-128), 127},
         {Bits(11.0f / 255.0f), Bits(1.0f / 255.0f), Bits(-1.0f), Bits(1.0f)}},
        {"uscaled", 2, 10, Identity, {7, 0, 255, 1}, {Bits(7.0f), zero, Bits(255.0f), one}},
        {"sscaled", 3, 12, Identity, {static_cast<u32>(-2), 3, 0, 1},
         {Bits(-2.0f), Bits(3.0f), zero, one}},
        {"10_10_10_2 reverses", 1, 8, Identity, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"11_11_10 exchanges x and z", 7, 7, Identity, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"single 16-bit channel", 4, 2, Selectors(4, 7, 0, 1), {8, 9, 9, 9}, {8, 8, zero, one}},
        {"selectors 2 and 3 read zero", 7, 14, Selectors(2, 3, 4, 5), {1, 2, 3, 4},
         {zero, zero, 1, 2}},
    };
    for (const Case& c : cases) {
        SetUp();
        PlaceCode(LoadXyzwToV4);
        PlaceDescriptor(0, c.selectors, c.nfmt, c.dfmt);
        ASSERT_EQ(TranslateCall(), "") << c.name;
        const auto wave = harness->Run(Inputs(c.input));
        const auto& lane = wave.Lanes()[0];
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(lane.vgpr[4 + i], c.expected[i]) << c.name << " component " << i;
        }
        EXPECT_TRUE(harness->info.uses_fetch_shader);
        // The register pair named by the call's source operand starts at s6.
        EXPECT_EQ(harness->info.fetch_shader_sgpr, 6u);
    }
}

// The first load names two components but still fills V8 to V11, so V10 and V11 are written twice.
// They must keep 5 and 6 from the second load; in the opposite order they would end as 3 and 4.
TEST_F(FetchInlining, LaterAttributesOverwriteOverlappingRegisters) {
    // buffer_load_format_xy v[8:9] and buffer_load_format_xyzw v[10:13],
    // both from the descriptor at table dword 0.
    const std::array<u32, 6> code{0xC0840300, 0xE0042000, 0x80020800,
                                  0xE00C2000, 0x80020A00, SSetpcB64};
    PlaceCode(code);
    PlaceDescriptor(0, Identity, 7, 14);
    ASSERT_EQ(TranslateCall(), "");
    auto input = Inputs({1, 2, 3, 4});
    const auto second = Inputs({5, 6, 7, 8}, Attribute::Param1);
    // Keys include the attribute, so the Param1 entries cannot collide with those of Param0.
    input.system_values.insert(second.system_values.begin(), second.system_values.end());
    const auto wave = harness->Run(input);
    const auto& lane = wave.Lanes()[0];
    const std::array<u32, 6> expected{1, 2, 5, 6, 7, 8}; // V8..V13
    for (u32 i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lane.vgpr[8 + i], expected[i]) << "V" << 8 + i;
    }
}

// Checks where inlining must fail and, with register 252, the last start that still fits. A load
// reserves four registers even when it names only x: 252 + 3 = 255 fits, 253 + 3 = 256 does not.
TEST_F(FetchInlining, GuestFaultsFailTheShader) {
    struct Case {
        const char* name;
        std::vector<u32> code;
        u32 nfmt;
        u32 dfmt;
        const char* error; // empty: translates
    };
    // All 33 loads target V4, so the error expected from this case cannot come from the VGPR
    // range.
    std::vector<u32> many_loads;
    for (u32 i = 0; i < 33; ++i) {
        many_loads.insert(many_loads.end(), LoadXToV4.begin(), LoadXToV4.end());
    }
    many_loads.push_back(SSetpcB64);
    const auto load_to = [](u32 vgpr) {
        // Replaces byte 1 of the second word: for 252 (0xFC), 0x80020400 becomes 0x8002FC00.
        return std::vector<u32>{LoadXToV4[0], (LoadXToV4[1] & ~0xFF00u) | vgpr << 8, SSetpcB64};
    };
    const Case cases[] = {
        {"snorm without zero of 32-bit channels", {LoadXyzwToV4.begin(), LoadXyzwToV4.end()}, 6,
         4, "data_fmt = 4"},
        {"33 attributes", many_loads, 7, 14, "Overflow on register arithmetic"},
        {"first register 252 writes V252 to V255", load_to(252), 7, 14, ""},
        {"first register 253 reaches past V255", load_to(253), 7, 14,
         "Overflow on register arithmetic"},
        {"refused fetch shader", {0x4A020205, SSetpcB64}, 7, 14, "Assertion Failed!"},
    };
    for (const Case& c : cases) {
        SetUp();
        PlaceCode(c.code);
        PlaceDescriptor(0, Identity, c.nfmt, c.dfmt);
        ZyrnTest::StderrCapture capture;
        const std::string error = TranslateCall();
        // An empty expectation needs a branch of its own, since searching for an empty string
        // succeeds in any error text.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

// Translates one call with a program hash of 0x1234; the parent reads the dump.
TEST(FetchShaderDumpChild, Run) {
    ZYRN_CHILD_ONLY();
    // Deriving from the fixture gives access to its protected helpers. TestBody is pure virtual in
    // the base and must be defined before an object can be made; SetUp and TearDown are called by
    // hand because the framework does not run this object.
    struct Dump : FetchInlining {
        void TestBody() override {}
        void Go() {
            SetUp();
            PlaceCode(LoadXyzwToV4);
            PlaceDescriptor(0, Identity, 7, 14);
            ASSERT_EQ(TranslateCall(), "");
            TearDown();
        }
    } dump;
    dump.Go();
}

// The child gets the dump switch and a temporary user directory through its environment. The file
// name carries the hash as 16 hex digits.
TEST(FetchShaderDump, WritesTheCodeBytesUnderTheProgramHash) {
    const ZyrnTest::TempDir user;
    const auto result = ZyrnTest::RunTestInChild(
        "FetchShaderDumpChild.Run",
        {{"ZYRN_DUMP_SHADERS", "1"}, {"ZYRN_GPU_USER_DIR", user.Path().string()}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::ifstream file(user.Path() / "shader" / "dumps" / "vs_0x0000000000001234.fetch.bin",
                       std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    // Exactly the 16 bytes of the four code words, the closing s_setpc_b64 included, and nothing
    // of the page after them.
    ASSERT_EQ(bytes.size(), sizeof(LoadXyzwToV4));
    EXPECT_EQ(std::memcmp(bytes.data(), LoadXyzwToV4.data(), bytes.size()), 0);
}

} // namespace fetch_shader_inline_test
