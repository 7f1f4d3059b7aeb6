// The developer tool prints one line per instruction and stops at the first
// it cannot decode; its translate mode prints the structured program or one
// failure line.
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_fixtures.h"
#include "shader_recompiler/frontend/structured_control_flow_fixture.h"
#include "support/tree_paths.h"

namespace {

struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

// The exit status, or -1 when the tool did not exit (a signal).
ToolRun RunTool(const std::vector<u32>& words, const std::string& options = {}) {
    // mkstemp replaces the six X characters in place, so this has to be a writable array, and
    // afterwards it holds the real file name for the write, the command and the unlink.
    char path[] = "/tmp/zyrn-gcn-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool starts. Words go out in the host's byte order.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size() * sizeof(u32)));
    // The file name comes last, after the options. An option string that ends in a flag wanting a
    // value, such as "--translate --stage", therefore hands the temporary path to that flag, and
    // one that already names a file makes two names.
    const std::string command =
        fmt::format("{} {} {} 2>/dev/null", ZyrnTest::BuildPath(ZYRN_GCN_DECODE_TOOL),
                    options, path);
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
    // pclose waits for the command to finish and yields a wait status, not an exit code, so the
    // macros have to take it apart. The file is removed only after this, since the tool could
    // still be reading it.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::unlink(path);
    return run;
}

TEST(GcnDecodeTool, PrintsOffsetLengthNameAndEncoding) {
    // Offsets are in bytes: six instructions of 4 bytes run from 0x0000 to 0x0014. Lines are
    // compared by their beginning, so operand fields after the encoding are left to
    // PrintsOperandFields.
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
    // The length 8 is the instruction word plus the 4-byte literal 0x1234 that follows it.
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

// s_cmp_eq_u32 s0, 0; s_cbranch_scc1 2; s_buffer_load_dword s1, s[4:7], 0x4;
// s_add_u32 s2, s1, 1; s_endpgm (llvm-mc-14): an if around the load and the
// add.
const std::vector<u32> IfProgram = {0xBF068000, 0xBF850002, 0xC2008504, 0x80028101,
                                    0xBF810000};

// The number of the instruction a dump line defines ("%N = ...").
std::string DefinedNumber(const std::string& line) {
    std::smatch match;
    // The number must follow a closing bracket and a space and may be padded before the equals
    // sign, so "[x] %7   = ConditionRef" gives "7". A line without that shape gives an empty
    // string, which the caller tests for.
    return std::regex_search(line, match, std::regex{R"(\] %(\d+) +=)"}) ? match[1].str() : "";
}

TEST(GcnDecodeTool, TranslatePrintsTheStructuredProgram) {
    // The branch sits at word 1 and skips 2 words past the next one's start, so it lands on word
    // 4, s_endpgm. The body is thus block $1, entered when the branch is not taken, and $2 is the
    // merge.
    const ToolRun run = RunTool(IfProgram, "--translate --stage cs --user-sgprs 8");
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> headers;
    std::string cond_number;
    std::string load_number;
    std::string option_line;
    // Instruction numbers are picked out of the dump instead of being fixed here, so the test does
    // not depend on how many instructions are emitted before these two.
    for (const std::string& line : run.lines) {
        if (line.starts_with("Block $")) {
            headers.push_back(line);
        } else if (line.find("= ConditionRef") != std::string::npos) {
            cond_number = DefinedNumber(line);
        } else if (line.find("= ReadConstBuffer") != std::string::npos) {
            load_number = DefinedNumber(line);
        } else if (line.starts_with("option word")) {
            option_line = line;
        }
    }
    EXPECT_EQ(headers, (std::vector<std::string>{
                           "Block $0 predecessors []", "Block $1 predecessors [$0]",
                           "Block $2 predecessors [$1, $0]", "Block $3 predecessors [$2]"}));
    ASSERT_FALSE(load_number.empty());
    EXPECT_EQ(option_line, fmt::format("option word of %{} (ReadConstBuffer): 0x0", load_number));
    ASSERT_FALSE(cond_number.empty());
    const std::vector<std::string> list = {
        "Abstract syntax list:",
        "Block: $0",
        fmt::format("If: cond = %{}, body = $1, merge = $2", cond_number),
        "Block: $1",
        "EndIf: merge = $2",
        "Block: $2",
        "Block: $3",
        "Return",
    };
    ASSERT_GE(run.lines.size(), list.size());
    EXPECT_EQ(std::vector<std::string>(run.lines.end() - static_cast<long>(list.size()),
                                       run.lines.end()),
              list);
}

TEST(GcnDecodeTool, TranslateFailsWithOneLine) {
    const std::pair<std::vector<u32>, const char*> cases[] = {
        {ZyrnTest::ProgramWords("copy_undecodable"),
         "translation failed: Assertion Failed! Instruction format table incomplete for opcode "
         "S_SETKILL (149, encoding = 0xbf800000)"},
        {ZyrnTest::ProgramWords("cfg_branch_past_end"),
         "translation failed: Assertion Failed! branch target 0x2c lies beyond the end of the "
         "program (0x8)"},
        {{0x7D500500, 0xBF810000}, // v_cmp_class_f64 vcc, v[0:1], v2; s_endpgm
         "translation failed: an instruction has no translation"},
    };
    for (const auto& [words, line] : cases) {
        const ToolRun run = RunTool(words, "--translate --stage vs");
        EXPECT_EQ(run.status, 1);
        // Comparing the whole vector also proves that no part of a program was printed before the
        // failure.
        EXPECT_EQ(run.lines, std::vector<std::string>{line});
    }
}

TEST(GcnDecodeTool, TranslateRefusesBadArguments) {
    // Exit status 2 sets a refused command line apart from status 1, a failed translation. The
    // counts 17 and 257 lie just above 16 and 256, the largest values that
    // TranslateEndsCleanlyOnRandomCode passes for these flags.
    const char* const cases[] = {
        "--translate",
        "--translate --stage xs",
        "--translate --stage",
        "--translate --stage cs --user-sgprs 17",
        "--translate --stage cs --vgprs 257",
        "--translate --stage cs --vgprs 1x",
        "--translate --stage cs --vgprs -1",
        "--translate --stage cs --flat",
        "--translate --stage cs /tmp",
        "--translate --stage cs /nonexistent/zyrn-gcn-code",
    };
    for (const char* options : cases) {
        const ToolRun run = RunTool(IfProgram, options);
        EXPECT_EQ(run.status, 2) << options;
        EXPECT_TRUE(run.lines.empty()) << options;
    }
    EXPECT_EQ(RunTool(IfProgram, "--stage cs --translate").status, 2);
}

// Whatever the file holds, the translate mode ends with status 0 or 1.
TEST(GcnDecodeTool, TranslateEndsCleanlyOnRandomCode) {
    constexpr u32 Files = 100;
    constexpr u32 MaxInstructions = 30;
    const char* const stages[] = {"cs", "vs", "fs", "gs", "hs", "ds", "ls", "es"};
    u32 translated = 0;
    for (u32 seed = 0; seed < Files; ++seed) {
        // Seeding with the file's index makes a failure reproducible from the seed in its message
        // alone.
        std::mt19937 random{seed};
        const std::vector<u32> code = ZyrnTest::RandomGuestCode(random, MaxInstructions);
        const std::string options =
            fmt::format("--translate --stage {} --user-sgprs {} --vgprs {}", stages[seed % 8],
                        random() % 17, 4 * (1 + random() % 64));
        const ToolRun run = RunTool(code, options);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "seed " << seed << ": " << run.status;
        if (run.status == 1) {
            ASSERT_EQ(run.lines.size(), 1u) << "seed " << seed;
            EXPECT_TRUE(run.lines[0].starts_with("translation failed: ")) << run.lines[0];
        } else {
            ++translated;
            EXPECT_TRUE(run.lines.back() == "Return" || run.lines.back() == "Unreachable")
                << "seed " << seed << ": " << run.lines.back();
        }
    }
    // More than 10 of the 100 files must translate; otherwise the test could pass with a tool that
    // rejects everything.
    EXPECT_GT(translated, Files / 10);
}

} // namespace
