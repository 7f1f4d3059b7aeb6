// The IR of the benchmarks' programs, one pass of each mix, must stay as it
// was recorded: speed work on the emitter and the translator may change how
// the IR is made, never what it is. With ZYRN_WRITE_IR_FIXTURE=1 the test
// records the current IR instead (only after checking a change of it by
// other means).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/frontend/translate_programs.h"
#include "shader_recompiler/frontend/scalar_instruction_mix.h"
#include "support/tree_paths.h"

namespace bench_programs_ir_test {
namespace {

const std::string FixturePath =
    ZyrnTest::SourcePath("tests/shader_recompiler/frontend/translate/bench_programs_ir.txt");
// The address column of a dump line: "[%016x] ".
constexpr std::size_t AddressColumn = 19;

// The program's IR as text: the dump of every block without instruction
// addresses, each line followed by the instruction's flag words when set.
std::string IrText(const std::vector<u32>& words, const ZyrnBench::Stage& stage) {
    std::vector<Shader::Gcn::GcnInst> instructions;
    Shader::Gcn::DecodeProgram(words, instructions);
    Common::ObjectPool<Shader::Gcn::Block> graph_pool;
    const Shader::Gcn::CFG cfg(graph_pool, instructions);
    Shader::Pools pools;
    const std::vector<Shader::IR::Block*> blocks =
        ZyrnBench::TranslateBlocks(cfg, instructions, pools, stage);

    Shader::IR::BlockNumbers block_numbers;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        block_numbers.emplace(blocks[i], i);
    }
    Shader::IR::InstNumbers inst_numbers;
    std::size_t counter = 0;
    std::string text;
    for (const Shader::IR::Block* block : blocks) {
        std::istringstream lines{
            Shader::IR::DumpBlock(*block, block_numbers, inst_numbers, counter)};
        std::string line;
        std::getline(lines, line);
        text += line + '\n';
        for (const Shader::IR::Inst& inst : *block) {
            std::getline(lines, line);
            text += line.substr(AddressColumn);
            if (inst.Flags<u32>() != 0 || inst.Flags2() != 0) {
                text += fmt::format(" [flags {:#x} {:#x}]", inst.Flags<u32>(), inst.Flags2());
            }
            text += '\n';
        }
    }
    return text;
}

std::string AllProgramsText() {
    using namespace ZyrnBench;
    const auto once = [](const InstructionMix& mix) {
        return SyntheticProgram(mix, mix.size() + 1);
    };
    struct Program {
        const char* name;
        std::vector<u32> words;
        Stage stage;
    };
    const std::vector<Program> programs = {
        {"scalar", once(ScalarInstructionMix), ComputeStage()},
        {"vector", once(VectorMix), ComputeStage()},
        {"memory", once(MemoryMix), FragmentStage()},
        {"data share", once(DataShareMix), ComputeStage()},
        {"movrels over 256 vgprs", {MovRelsV1V0, EndProgram}, ComputeStage()},
    };
    std::string text;
    for (const Program& program : programs) {
        text += fmt::format("== {}\n", program.name);
        text += IrText(program.words, program.stage);
    }
    return text;
}

TEST(BenchProgramsIr, TranslationMatchesTheRecordedIr) {
    const std::string text = AllProgramsText();
    if (const char* write = std::getenv("ZYRN_WRITE_IR_FIXTURE"); write && write[0] == '1') {
        std::ofstream{FixturePath} << text;
        GTEST_SKIP() << "recorded " << FixturePath;
    }
    std::ifstream file{FixturePath};
    ASSERT_TRUE(file) << FixturePath;
    std::stringstream recorded;
    recorded << file.rdbuf();
    // Line by line, so a difference names its place.
    std::istringstream expected_lines{recorded.str()};
    std::istringstream actual_lines{text};
    std::string expected;
    std::string actual;
    std::string section;
    for (std::size_t line = 1;; ++line) {
        const bool has_expected = static_cast<bool>(std::getline(expected_lines, expected));
        const bool has_actual = static_cast<bool>(std::getline(actual_lines, actual));
        if (!has_expected && !has_actual) {
            break;
        }
        if (has_expected && expected.starts_with("== ")) {
            section = expected;
        }
        ASSERT_EQ(has_expected, has_actual) << "length differs at line " << line;
        ASSERT_EQ(expected, actual) << "line " << line << " of " << section;
    }
}

} // namespace
} // namespace bench_programs_ir_test
