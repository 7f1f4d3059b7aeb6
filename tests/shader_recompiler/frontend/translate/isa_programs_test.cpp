// The ISA model's programs (tests/shader_recompiler/isa): each translated
// program must end with exactly the registers and events the model ends
// with. A new instruction family adds its fixture file here.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/isa/isa_fixtures.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

std::vector<IsaProgram> Programs(const std::string& kind) {
    return ReadIsaPrograms(std::string{ZYRN_ISA_FIXTURES_DIR} + "/" + kind +
                           "_program_fixtures.txt");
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
INSTANTIATE_TEST_SUITE_P(Buffer, GcnIsaPrograms, ::testing::ValuesIn(Programs("buffer")),
                         ProgramName);
INSTANTIATE_TEST_SUITE_P(Export, GcnIsaPrograms, ::testing::ValuesIn(Programs("export")),
                         ProgramName);

} // namespace
} // namespace ZyrnTest
