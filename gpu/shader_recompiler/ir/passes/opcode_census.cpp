#include "shader_recompiler/ir/passes/opcode_census.h"

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

OpcodeCensus::OpcodeCensus(const IR::Program& program, bool (*listed)(IR::Opcode)) {
    std::bitset<IR::NumOpcodes> to_list;
    for (std::size_t index = 0; listed != nullptr && index < IR::NumOpcodes; ++index) {
        to_list[index] = listed(static_cast<IR::Opcode>(index));
    }
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            const auto index = static_cast<std::size_t>(op);
            present.set(index);
            if (op == IR::Opcode::GetAttributeU32) {
                const auto attribute = static_cast<std::size_t>(inst.Arg(0).GetAttribute());
                if (attribute < AttributeCount) {
                    read_u32.set(attribute);
                }
            }
            if (to_list[index]) {
                listed_insts.emplace_back(block, &inst);
            }
        }
    }
}

bool OpcodeCensus::ReadsU32(IR::Attribute attribute) const {
    const auto index = static_cast<std::size_t>(attribute);
    ASSERT(index < AttributeCount);
    return read_u32[index];
}

} // namespace Shader::Optimization
