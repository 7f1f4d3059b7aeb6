// Undefined values: an OpUndef of the opcode's type, or the end of the
// process for the widths nothing produces.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "support/assertion.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Opcode;
using ZyrnTest::SpirvText;

// Builds one-block programs out of undef opcodes, emits them as SPIR-V, and checks either the
// disassembled definition of each result or that emission stops the process.
class EmitUndefined : public ZyrnTest::EmitSpirvTest {};

TEST_F(EmitUndefined, UndefIsOfTheOpcodesType) {
    const std::pair<Opcode, const char*> cases[] = {
        {Opcode::UndefU1, "bool_id"},       {Opcode::UndefU32, "u32_id"},
        {Opcode::UndefU32x2, "u32vec2_id"}, {Opcode::UndefU32x3, "u32vec3_id"},
        {Opcode::UndefU32x4, "u32vec4_id"}, {Opcode::UndefF32, "f32_id"},
        {Opcode::UndefU64, "u64_id"},
    };
    IR::Block* const block = NewBlock();
    std::vector<IR::Inst*> undefs;
    for (const auto& [op, type] : cases) {
        undefs.push_back(Append(block, op));
    }
    AddBlockNode(block);
    AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked())};
    for (std::size_t i = 0; i < undefs.size(); ++i) {
        SCOPED_TRACE(cases[i].second);
        // The whole line is compared, with both ids taken from this module, so an OpUndef of
        // another type, say u32_id for UndefF32, fails as surely as a different instruction would.
        EXPECT_EQ(text.Definition(undefs[i]->Definition()),
                  fmt::format("%{} = OpUndef %{}", undefs[i]->Definition(),
                              text.IdOf(cases[i].second)));
    }
}

TEST_F(EmitUndefined, NarrowUndefsEndTheProcess) {
    for (const Opcode op : {Opcode::UndefU8, Opcode::UndefU16}) {
        // The fixture's program outlives one pass of the loop. Without clearing it, the U16 pass
        // would still hold the block with UndefU8, which could stop the process in place of the
        // opcode meant to be tested.
        program.blocks.clear();
        program.syntax_list.clear();
        IR::Block* const block = NewBlock();
        Append(block, op);
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        Bindings bindings{};
        const Profile profile = ZyrnTest::LavapipeProfile();
        EXPECT_ASSERTION_STOP(EmitSPIRV(profile, runtime, program, bindings),
                              "Unreachable code!\nSPIR-V Instruction");
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV
