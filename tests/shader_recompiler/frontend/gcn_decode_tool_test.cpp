// The developer tool prints one line per instruction and stops at the first
// it cannot decode.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_fixtures.h"

namespace {

struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

ToolRun RunTool(const std::vector<u32>& words) {
    char path[] = "/tmp/zyrn-gcn-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size() * sizeof(u32)));
    const std::string command = std::string{ZYRN_GCN_DECODE_TOOL} + " " + path + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ToolRun run{};
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
        std::string line{buffer};
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        run.lines.push_back(line);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::unlink(path);
    return run;
}

TEST(GcnDecodeTool, PrintsOffsetLengthNameAndEncoding) {
    const ToolRun run = RunTool(ZyrnTest::ProgramWords("cfg_if_else"));
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> expected = {
        "0x0000 4 V_CMP_GT_F32 VOPC ", "0x0004 4 S_CBRANCH_VCCZ SOPP",
        "0x0008 4 V_MOV_B32 VOP1 ",    "0x000c 4 S_BRANCH SOPP",
        "0x0010 4 V_MOV_B32 VOP1 ",    "0x0014 4 S_ENDPGM SOPP",
    };
    ASSERT_EQ(run.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(run.lines[i].starts_with(expected[i])) << run.lines[i];
    }
}

TEST(GcnDecodeTool, PrintsOperandFields) {
    const ToolRun run = RunTool(ZyrnTest::ProgramWords("copy_two_params"));
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "0x0000 8 S_MOV_B32 SOP1 dst0=VccHi(107):U32 src0=Literal(0x1234):U32");
}

TEST(GcnDecodeTool, StopsAtAnInstructionItCannotDecode) {
    const ToolRun run = RunTool(ZyrnTest::ProgramWords("copy_undecodable"));
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(),
              "0x0008 error: Assertion Failed! Instruction format table incomplete for opcode "
              "S_SETKILL (149, encoding = 0xbf800000)");
}

} // namespace
