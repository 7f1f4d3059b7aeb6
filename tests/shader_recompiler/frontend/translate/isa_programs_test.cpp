// The ISA model's programs (tests/shader_recompiler/isa): each translated
// program must end with exactly the registers, exports, memory and events the model ends
// with. A new instruction family adds its fixture file here.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/isa/isa_fixtures.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"

namespace ZyrnTest {
namespace {

std::vector<IsaProgram> Programs(const std::string& kind) {
    return ReadIsaPrograms(ZyrnTest::SourcePath("tests/shader_recompiler/isa/" + kind +
                                                "_program_fixtures.txt"));
}

class GcnIsaPrograms : public ::testing::TestWithParam<IsaProgram> {};

TEST_P(GcnIsaPrograms, MatchTheIsaModel) {
    StderrCapture capture; // warnings of the instructions the host ignores
    EXPECT_EQ(DifferencesFromModel(GetParam()), std::vector<std::string>{});
}

const auto ProgramName = [](const auto& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(Scalar, GcnIsaPrograms, ::testing::ValuesIn(Programs("scalar")),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(ScalarMemory, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("scalar_memory")), ProgramName);
INSTANTIATE_TEST_SUITE_P(VectorCompare, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("vector_compare")), ProgramName);
INSTANTIATE_TEST_SUITE_P(VectorInteger, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("vector_integer")), ProgramName);
INSTANTIATE_TEST_SUITE_P(VectorFloat, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("vector_float")), ProgramName);
INSTANTIATE_TEST_SUITE_P(VectorConversion, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("vector_conversion")), ProgramName);
INSTANTIATE_TEST_SUITE_P(Lane, GcnIsaPrograms, ::testing::ValuesIn(Programs("lane")),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(Vector16Bit, GcnIsaPrograms,
                         ::testing::ValuesIn(Programs("vector_16bit")), ProgramName);
INSTANTIATE_TEST_SUITE_P(DataShare, GcnIsaPrograms, ::testing::ValuesIn(Programs("ds")),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(Buffer, GcnIsaPrograms, ::testing::ValuesIn(Programs("buffer")),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(Export, GcnIsaPrograms, ::testing::ValuesIn(Programs("export")),
                         ProgramName);

// The forms that depend on the host: V_CUBEID_F32 through the AMD extension
// and the half conversions through 16-bit float arithmetic must still end
// as the model does.
TEST(GcnIsaHostVariants, MatchTheIsaModel) {
    Shader::Profile profile{};
    profile.supports_amd_gcn_shader = true;
    profile.support_float16 = true;
    for (const char* kind : {"vector_float", "vector_conversion"}) {
        for (const IsaProgram& program : Programs(kind)) {
            EXPECT_EQ(DifferencesFromModel(program, profile), std::vector<std::string>{})
                << program.name;
        }
    }
}

} // namespace
} // namespace ZyrnTest
