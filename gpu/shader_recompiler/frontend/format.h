// The per-encoding format tables: for every opcode number of an encoding its
// category, source count and default operand types. A row whose types are
// Unset is incomplete and the decoder refuses the instruction. The tables are
// immutable and shared by all threads.
#pragma once

#include <string_view>

#include "shader_recompiler/frontend/opcodes.h"

namespace Shader::Gcn {

struct FormatRow {
    InstCategory category = InstCategory::Undefined;
    u32 src_count = 0;
    OperandType src_type = OperandType::Unset;
    OperandType dst_type = OperandType::Unset;

    constexpr bool IsComplete() const {
        return src_type != OperandType::Unset && dst_type != OperandType::Unset;
    }
    constexpr bool operator==(const FormatRow&) const = default;
};

// Row `row` of the encoding's table, or null when `row` is at or beyond the
// table's row count. An encoding without a table (Illegal) is a broken invariant.
const FormatRow* InstructionFormat(InstEncoding encoding, u32 row);

// Opcode of a 10-bit VOP3 opcode number: the VOPC, VOP2 and VOP1 forms share
// their 32-bit form's value, everything else is a VOP3-only opcode.
constexpr Opcode Vop3NumberToOpcode(u32 n) {
    if (n <= 247) {
        return static_cast<Opcode>(165 + n);
    }
    if (n >= 256 && n <= 315) {
        return static_cast<Opcode>(n + 157);
    }
    if (n >= 384 && n <= 469) {
        return static_cast<Opcode>(n + 89);
    }
    return static_cast<Opcode>(559 + n);
}

// The inverse of Vop3NumberToOpcode.
constexpr u32 OpcodeToVop3Number(Opcode opcode) {
    const u32 value = static_cast<u32>(opcode);
    if (value >= 165 && value <= 412) {
        return value - 165;
    }
    if (value >= 413 && value <= 472) {
        return value - 157;
    }
    if (value >= 473 && value <= 558) {
        return value - 89;
    }
    return value - 559;
}

// The opcode's name, empty for a value without one.
std::string_view OpcodeName(Opcode opcode);

} // namespace Shader::Gcn
