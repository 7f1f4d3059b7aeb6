// Scalar memory beyond the model's programs: the register ranges an SMRD
// load may not leave, and the shape of a wide buffer load.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;

TEST(GcnScalarMemory, RegistersPastS103FailTheShader) {
    struct Case {
        u32 word;
        const char* what;
    };
    for (const Case& c : std::vector<Case>{
             {0xC7B50000, "s_memtime vcc"},
             {0xC000667C, "s_load_dword s0, s[102:103], m0"},
             {0xC1300100, "s_load_dwordx16 s[96:111], s[0:1], 0x0"},
             {0xC2806700, "s_buffer_load_dwordx4 s[0:3], s[102:105], 0x0"},
             {0xC13E0100, "s_load_dwordx16 s[124:139], s[0:1], 0x0"},
         }) {
        const Translation t({c.word});
        EXPECT_EQ(t.error, "Unreachable code!\nOverflow on register arithmetic") << c.what;
    }
    // The last pair and the last registers are still in range.
    EXPECT_EQ(Translation({0xC12C0100}).error, ""); // s_load_dwordx16 s[88:103], s[0:1], 0x0
    EXPECT_EQ(Translation({0xC2806500}).error, ""); // s_buffer_load_dwordx4 s[0:3], s[100:103]
}

TEST(GcnScalarMemory, EachDwordIsItsOwnReadWithZeroBufferFlags) {
    // s_buffer_load_dwordx16 s[16:31], s[4:7], 0x8
    const std::vector<u32> words = {0xC3080508, 0xBF810000};
    Shader::Info info = ComputeInfo();
    const GcnProgram program(words, info, ComputeRuntimeInfo(8), {});
    std::vector<u32> indices;
    for (const IR::Inst& inst : *program.Entry()) {
        if (inst.GetOpcode() != IR::Opcode::ReadConstBuffer) {
            continue;
        }
        EXPECT_EQ(inst.Flags<u64>(), 0u);
        const IR::Inst* index = inst.Arg(1).GetInst();
        ASSERT_EQ(index->GetOpcode(), IR::Opcode::IAdd32);
        indices.push_back(index->Arg(0).GetU32() + index->Arg(1).GetU32());
    }
    std::vector<u32> expected;
    for (u32 i = 0; i < 16; ++i) {
        expected.push_back(8 + i);
    }
    EXPECT_EQ(indices, expected);
}

} // namespace
} // namespace ZyrnTest
