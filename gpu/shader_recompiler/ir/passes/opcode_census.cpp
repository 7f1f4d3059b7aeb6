#include "shader_recompiler/ir/passes/opcode_census.h"

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

OpcodeCensus::OpcodeCensus(const IR::Program& program) {
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            present.set(static_cast<std::size_t>(op));
            if (op == IR::Opcode::GetAttributeU32) {
                const auto attribute = static_cast<std::size_t>(inst.Arg(0).GetAttribute());
                if (attribute < AttributeCount) {
                    read_u32.set(attribute);
                }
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
