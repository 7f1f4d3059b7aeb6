// Which opcodes a program's instructions have and which attributes it reads
// as 32-bit integers, found in one walk, so that the driver skips the passes
// with nothing to act on instead of each walking the whole program to find
// that out; it can list the instructions of some opcodes on the way, for a
// pass that would otherwise walk the program for them. Instructions made
// after the census are not in it: ask it only about what no pass in between
// creates.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/opcodes.h"

namespace Shader::IR {
class Block;
class Inst;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

class OpcodeCensus {
public:
    using ListedInst = std::pair<IR::Block*, IR::Inst*>;

    // Lists the instructions whose opcode `listed` takes, when it is given.
    explicit OpcodeCensus(const IR::Program& program, bool (*listed)(IR::Opcode) = nullptr);

    bool Has(IR::Opcode op) const {
        return present[static_cast<std::size_t>(op)];
    }

    // Whether some opcode the program has satisfies `wanted`.
    template <std::predicate<IR::Opcode> Wanted>
    bool HasAny(Wanted wanted) const {
        for (std::size_t index = 0; index < IR::NumOpcodes; ++index) {
            if (present[index] && wanted(static_cast<IR::Opcode>(index))) {
                return true;
            }
        }
        return false;
    }

    // For the named attributes only (below AttributeCount).
    bool ReadsU32(IR::Attribute attribute) const;

    // The listed instructions with their blocks, in block and instruction
    // order.
    std::span<const ListedInst> Listed() const {
        return listed_insts;
    }

private:
    static constexpr std::size_t AttributeCount = 128;
    static constexpr u8 List = 1;
    static constexpr u8 ReadAttribute = 2;

    std::array<bool, IR::NumOpcodes> present{};
    std::bitset<AttributeCount> read_u32;
    std::vector<ListedInst> listed_insts;
};

} // namespace Shader::Optimization
