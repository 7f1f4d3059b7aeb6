/*
 * Gathers facts about a program in its constructor, which visits the instructions in block order
 * and looks each opcode up in a small table of extra work filled in beforehand. Queries afterwards
 * only read the stored results.
 */
#include "shader_recompiler/ir/passes/opcode_census.h"

#include <array>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

OpcodeCensus::OpcodeCensus(const IR::Program& program, bool (*listed)(IR::Opcode)) {
    // What an instruction needs beyond its opcode's presence, by opcode: most
    // need nothing, found with one test.
    std::array<u8, IR::NumOpcodes> extra{};
    // Without a `listed` function the loop body never runs, so no opcode gets the List flag and
    // the list stays empty.
    for (std::size_t index = 0; listed != nullptr && index < IR::NumOpcodes; ++index) {
        extra[index] = listed(static_cast<IR::Opcode>(index)) ? List : 0;
    }
    extra[static_cast<std::size_t>(IR::Opcode::GetAttributeU32)] |= ReadAttribute;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const auto index = static_cast<std::size_t>(inst.GetOpcode());
            present[index] = true;
            if (extra[index] == 0) {
                continue;
            }
            if ((extra[index] & ReadAttribute) != 0) {
                const auto attribute = static_cast<std::size_t>(inst.Arg(0).GetAttribute());
                // Attributes beyond the bitset are not recorded, which is why ReadsU32 asserts the
                // same bound instead of answering false.
                if (attribute < AttributeCount) {
                    read_u32.set(attribute);
                }
            }
            if ((extra[index] & List) != 0) {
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
