// The opcode table against a separately made transcription of it
// (opcodes_reference.txt: value, name, result, side effects, argument types).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"
#include "support/tree_paths.h"

namespace Shader::IR {
namespace {

// Fields follow the column order of the file; `args` is empty where the file has a dash.
struct ReferenceRow {
    std::size_t value;
    std::string name;
    std::string result;
    bool side_effects;
    std::vector<std::string> args;
};

std::vector<ReferenceRow> ReadReference() {
    const std::string path =
        ZyrnTest::SourcePath("tests/shader_recompiler/ir/opcodes_reference.txt");
    std::ifstream file{path};
    // A failure here does not stop the function; a missing file gives no rows, and the count check
    // in the caller ends the test.
    EXPECT_TRUE(file.is_open()) << path;
    std::vector<ReferenceRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields{line};
        ReferenceRow row;
        std::string side;
        fields >> row.value >> row.name >> row.result >> side;
        row.side_effects = side == "yes";
        for (std::string arg; fields >> arg;) {
            if (arg != "-") {
                row.args.push_back(arg);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(IrOpcodeTable, MatchesTheReferenceTranscription) {
    const std::vector<ReferenceRow> rows = ReadReference();
    ASSERT_EQ(rows.size(), NumOpcodes);
    // Values run from 0 to 414, which agrees with the value of Memtime in the numbering test.
    ASSERT_EQ(NumOpcodes, 415u);
    std::size_t side_effect_count = 0;
    for (std::size_t value = 0; value < rows.size(); ++value) {
        const ReferenceRow& row = rows[value];
        const auto op = static_cast<Opcode>(value);
        // The row's place must equal its value, since the place is what gets cast to an opcode; a
        // skipped or swapped line ends the test here.
        ASSERT_EQ(row.value, value);
        EXPECT_EQ(NameOf(op), row.name) << value;
        EXPECT_EQ(NameOf(ResultTypeOf(op)), row.result) << row.name;
        ASSERT_EQ(ArgumentCountOf(op), row.args.size()) << row.name;
        // Runs over all MaxArgs columns, so an argument type past the opcode's count shows up as
        // something other than Void.
        for (std::size_t index = 0; index < MaxArgs; ++index) {
            const std::string expected = index < row.args.size() ? row.args[index] : "Void";
            EXPECT_EQ(NameOf(ArgumentTypeOf(op, index)), expected) << row.name << " " << index;
        }
        // Phi is left out of the side-effect check, so a Void instruction is built in its row and
        // not examined.
        const Inst inst{op == Opcode::Phi ? Opcode::Void : op, 0};
        if (op != Opcode::Phi) {
            EXPECT_EQ(inst.MayHaveSideEffects(), row.side_effects) << row.name;
        }
        side_effect_count += row.side_effects ? 1 : 0;
    }
    // Counted from the file's rows, not from the table, so this also holds the reference itself to
    // a fixed total.
    EXPECT_EQ(side_effect_count, 89u);
}

TEST(IrOpcodeTable, ArgumentCountsAreTheLeadingNonVoidColumns) {
    for (std::size_t value = 0; value < NumOpcodes; ++value) {
        const auto op = static_cast<Opcode>(value);
        const std::size_t count = ArgumentCountOf(op);
        for (std::size_t index = 0; index < MaxArgs; ++index) {
            // Both directions are checked: no Void before the count and nothing but Void from it
            // on, so no gap can hide in the middle.
            EXPECT_EQ(ArgumentTypeOf(op, index) != Type::Void, index < count) << NameOf(op);
        }
    }
    EXPECT_EQ(ArgumentCountOf(Opcode::CompositeShuffleU32x4), 6u);
    EXPECT_EQ(ArgumentCountOf(Opcode::CompositeShuffleF32x4), 6u);
    EXPECT_EQ(ArgumentCountOf(Opcode::ImageSampleRaw), 6u);
    EXPECT_EQ(ArgumentCountOf(Opcode::ImageGradient), 6u);
    EXPECT_EQ(ArgumentCountOf(Opcode::DebugPrint), 5u);
    EXPECT_EQ(ArgumentCountOf(Opcode::Phi), 0u);
}

TEST(IrOpcodeTable, FixedPointsOfTheNumbering) {
    EXPECT_EQ(static_cast<u32>(Opcode::Memtime), 414u);
    EXPECT_EQ(NameOf(static_cast<Opcode>(62)), "ReadTcsGenericOuputAttribute");
    // For Phi and GetVirtualRegister the table gives no concrete type; Inst::Type takes it from
    // the flags of the one and the operand of the other.
    EXPECT_EQ(ResultTypeOf(Opcode::Phi), Type::Opaque);
    EXPECT_EQ(ResultTypeOf(Opcode::GetVirtualRegister), Type::Opaque);
    EXPECT_EQ(ResultTypeOf(Opcode::ImageHandle), Type::Opaque);
    EXPECT_EQ(fmt::format("{}", Opcode::FPMedTri32), "FPMedTri32");
}

} // namespace
} // namespace Shader::IR
