// Program dumps run in child processes: the switch and the user directory are
// fixed once per process.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "support/child_process.h"

namespace Shader::IR {
namespace {

namespace fs = std::filesystem;

// The file names below hold this value as 16 zero-padded hex digits, so changing it means changing
// both names as well.
constexpr u64 Hash = 0x1234;
const char* const IrFile = "vs_0x0000000000001234.pre-lower-phi.irprogram.txt";
const char* const AslFile = "vs_0x0000000000001234.pre-lower-phi.asl.txt";

// The dump puts each instruction's address before its text, as 16 hex digits. Addresses hold only
// within the process that made the instructions, so the expected text has to be built where the
// dump is written.
std::string Addr(const Inst& inst) {
    return fmt::format("[{:016x}] ", reinterpret_cast<uptr>(&inst));
}

// A file that cannot be opened gives an empty string, not an error, so a comparison with the
// expected text then fails.
std::string ReadFile(const fs::path& path) {
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ProgramDumpTest : public IrFixture {
protected:
    // A fresh user directory for one child.
    fs::path NewUserDir(const std::string& name) {
        // The process id keeps test runs going on at the same time apart, and the name does so for
        // the tests within one run.
        const fs::path dir = fs::temp_directory_path() /
                             fmt::format("zyrn_ir_dump_{}_{}", ::getpid(), name);
        // A directory left under the same name would let old dumps satisfy the existence checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }

    // Writes the dump of a two-block program with an if, and returns the
    // texts its files must hold.
    std::pair<std::string, std::string> DumpSmallProgram() {
        Block* entry = NewBlock();
        Block* merge = NewBlock();
        entry->AddBranch(merge);
        IREmitter ir{*entry};
        // The condition is used by the syntax node alone, which is not counted as a use: the dump
        // shows "uses: 0" for it, but "uses: 1" for the GetScc it reads.
        const U1 cond = ir.ConditionRef(ir.GetScc());
        IREmitter im{*merge};
        im.Epilogue();

        Program program;
        // The order here gives the blocks their numbers in both texts: entry is $0 and merge is
        // $1.
        program.blocks = {entry, merge};
        AbstractSyntaxNode block_node{};
        block_node.type = AbstractSyntaxNode::Type::Block;
        block_node.data.block = entry;
        AbstractSyntaxNode if_node{};
        if_node.type = AbstractSyntaxNode::Type::If;
        // Body and merge are the same block, hence "body = $1, merge = $1" in the expected tree.
        if_node.data.if_node = {cond, merge, merge};
        AbstractSyntaxNode ret{};
        ret.type = AbstractSyntaxNode::Type::Return;
        program.syntax_list = {block_node, if_node, ret};
        Info info;
        info.hw_stage = HwStage::Vertex;
        info.pgm_hash = Hash;
        // The last argument goes into the file names as it stands, between the hash and the
        // suffix, so it must bring its own trailing dot.
        DumpProgram(program, info, "pre-lower-phi.");

        // Instructions are stored in the order they were emitted: GetScc first, then ConditionRef.
        const Inst& scc = *entry->begin();
        const Inst& ref = *std::next(entry->begin());
        const Inst& epilogue = *merge->begin();
        const std::string ir_text = "Block $0 predecessors []\n" + Addr(scc) +
                                    "%3     = GetScc (uses: 1)\n" + Addr(ref) +
                                    "%4     = ConditionRef %3 (uses: 0)\n\n"
                                    "Block $1 predecessors [$0]\n" +
                                    Addr(epilogue) + "         Epilogue\n\n";
        const std::string asl_text =
            "Block: $0\nIf: cond = %4, body = $1, merge = $1\nReturn\n";
        return {ir_text, asl_text};
    }
};

// The body each child runs.
class ProgramDumpChild : public ProgramDumpTest {};

TEST_F(ProgramDumpChild, Dump) {
    ZYRN_CHILD_ONLY();
    // The dump runs whatever the switch says. The child checks the contents of files that exist,
    // and the parent checks whether they should exist, so neither test is enough alone.
    const auto [ir_text, asl_text] = DumpSmallProgram();
    const fs::path dir = fs::path{std::getenv("ZYRN_GPU_USER_DIR")} / "shader" / "dumps";
    // In the blocked case a directory has this name, and there is no text in it to compare.
    if (fs::exists(dir / IrFile) && fs::is_regular_file(dir / IrFile)) {
        EXPECT_EQ(ReadFile(dir / IrFile), ir_text);
    }
    if (fs::exists(dir / AslFile)) {
        EXPECT_EQ(ReadFile(dir / AslFile), asl_text);
    }
}

TEST_F(ProgramDumpTest, SwitchDecidesByTheFirstCharacter) {
    // A lower-case y or t, or a 1, at the start turns dumps on. "Yes" stays off because case
    // counts, and an empty value has no first character to match.
    const std::pair<const char*, bool> cases[] = {
        {"yes", true}, {"1", true}, {"true", true}, {"Yes", false},
        {"0", false},  {"false", false}, {"", false},
    };
    for (const auto& [value, on] : cases) {
        const fs::path user = NewUserDir("switch");
        const auto result = ZyrnTest::RunTestInChild(
            "ProgramDumpChild.Dump",
            {{"ZYRN_DUMP_SHADERS", value}, {"ZYRN_GPU_USER_DIR", user.string()}});
        EXPECT_EQ(result.exit_code, 0) << value << "\n" << result.output;
        const fs::path dir = user / "shader" / "dumps";
        EXPECT_EQ(fs::exists(dir / IrFile), on) << "'" << value << "'";
        EXPECT_EQ(fs::exists(dir / AslFile), on) << "'" << value << "'";
        fs::remove_all(user);
    }
    const fs::path user = NewUserDir("unset");
    const auto result = ZyrnTest::RunTestInChild(
        "ProgramDumpChild.Dump",
        {{"ZYRN_DUMP_SHADERS", std::nullopt}, {"ZYRN_GPU_USER_DIR", user.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // With the variable unset, not even the directory may be made, which is stricter than the
    // checks on the two files above.
    EXPECT_FALSE(fs::exists(user / "shader" / "dumps"));
    fs::remove_all(user);
}

TEST_F(ProgramDumpTest, UnopenableFileIsLoggedAndTheOtherStillWritten) {
    const fs::path user = NewUserDir("blocked");
    const fs::path dir = user / "shader" / "dumps";
    // This also creates the parent directories, so the dump finds its target directory already
    // there and only the one file is blocked.
    fs::create_directories(dir / IrFile); // a directory where the file should go
    const auto result = ZyrnTest::RunTestInChild(
        "ProgramDumpChild.Dump",
        {{"ZYRN_DUMP_SHADERS", "y"}, {"ZYRN_GPU_USER_DIR", user.string()}});
    // Failing to open a dump file must not end the process or fail the child's own checks.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("GPU [Common.Filesystem] <Error> program.cpp:"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Failed to open the file at path=" + (dir / IrFile).string() +
                                 ", error_message="),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::is_regular_file(dir / AslFile));
    fs::remove_all(user);
}

} // namespace
} // namespace Shader::IR
