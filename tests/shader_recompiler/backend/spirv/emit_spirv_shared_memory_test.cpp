// Shared-memory loads and stores: the element of the width's view at the byte
// address, with one index more when several widths alias one another.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Opcode;
using IR::Value;
using ZyrnTest::SpirvText;

class EmitSharedMemory : public ZyrnTest::EmitSpirvTest {
protected:
    // The access chain's operands (after the result type) behind a load's
    // or store's pointer, and the shift applied to the address.
    struct Access {
        // The shared variable comes first and the element index last.
        std::vector<std::string> chain;
        u64 shift;
    };
    // Reads the last index of the chain as a shift, whose words are the type, the byte address and
    // the amount. It therefore suits only widths whose address is shifted by a constant.
    static Access AccessOf(const SpirvText& text, u32 chain_id) {
        std::vector<std::string> chain = text.Operands(chain_id);
        chain.erase(chain.begin());
        const u32 index = static_cast<u32>(std::stoul(chain.back().substr(1)));
        const std::vector<std::string> shift = text.Operands(index);
        return {chain, text.ConstantValue(static_cast<u32>(std::stoul(shift.at(2).substr(1))))};
    }
};

TEST_F(EmitSharedMemory, OneWidthIndexesItsArray) {
    runtime.cs_info.shared_memory_size = 64;
    info.shared_types = static_cast<u32>(IR::Type::U32);
    IR::Block* const block = NewBlock();
    // The address comes from an instruction, not an immediate, so the shift stays visible in the
    // module.
    IR::Inst* const address = Append(block, Opcode::GetPcLo, {Value{u32{8}}});
    Append(block, Opcode::WriteSharedU32, {Value{address}, Value{u32{5}}});
    IR::Inst* const load = Append(block, Opcode::LoadSharedU32, {Value{address}});
    AddBlockNode(block);
    AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked(ZyrnTest::MinimalProfile()))};
    const std::vector<std::string> loaded = text.Operands(load->Definition());
    // Word 1 of a load, after its type, is the pointer, here the access chain.
    const Access access = AccessOf(text, static_cast<u32>(std::stoul(loaded.at(1).substr(1))));
    ASSERT_EQ(access.chain.size(), 2u);
    EXPECT_EQ(access.chain[0], fmt::format("%{}", text.IdOf("shared_mem_u32")));
    // Four-byte elements divide the address by 4, so byte 8 would be element 2.
    EXPECT_EQ(access.shift, 2u);
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "OpStore"), 1u);
}

TEST_F(EmitSharedMemory, SeveralWidthsIndexTheBlockFirst) {
    runtime.cs_info.shared_memory_size = 64;
    // The widths are bits of one mask, and having more than one set brings in the extra index.
    info.shared_types = static_cast<u32>(IR::Type::U16 | IR::Type::U32 | IR::Type::U64);
    IR::Block* const block = NewBlock();
    IR::Inst* const address = Append(block, Opcode::GetPcLo, {Value{u32{6}}});
    IR::Inst* const u16 = Append(block, Opcode::LoadSharedU16, {Value{address}});
    // The second width makes the module use aliased views; only the 16-bit load's chain is
    // inspected.
    Append(block, Opcode::WriteSharedU64, {Value{address}, Value{u64{1}}});
    AddBlockNode(block);
    AddNode(IR::AbstractSyntaxNode::Type::Return);
    const SpirvText text{ZyrnTest::Disassemble(EmitChecked(ZyrnTest::EveryFeatureProfile()))};
    const std::vector<std::string> loaded = text.Operands(u16->Definition());
    const Access access = AccessOf(text, static_cast<u32>(std::stoul(loaded.at(1).substr(1))));
    // The chain is the variable, member 0 of its block, then the element.
    ASSERT_EQ(access.chain.size(), 3u);
    EXPECT_EQ(access.chain[0], fmt::format("%{}", text.IdOf("shared_mem_u16")));
    EXPECT_EQ(text.ConstantValue(static_cast<u32>(std::stoul(access.chain[1].substr(1)))), 0u);
    // Two-byte elements halve the address, so byte 6 would be element 3.
    EXPECT_EQ(access.shift, 1u);
}

} // namespace
} // namespace Shader::Backend::SPIRV
