// Register operands of the IR: GCN scalar and vector registers, and the
// virtual registers that replace phis when they are lowered.
#pragma once

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// Register numbers; the SSA bookkeeping tracks scalar registers 0 to 103
// and vector registers 0 to 255.
enum class ScalarReg : u32 {};
enum class VectorReg : u32 {};

inline constexpr u32 NumScalarRegs = 104;
inline constexpr u32 NumVectorRegs = 256;

// Bases of the register-slot numbering shared by the blocks' SSA tables and
// the instructions' register tags: scalar register n is slot n, vector
// register n is slot 104 + n.
enum class RegType : u32 {
    ScalarReg = 0,
    VectorReg = NumScalarRegs,
};

// A virtual register: an index and the type of the value it holds.
struct VirtualReg {
    u32 index;
    Type type;

    VirtualReg() = default;
    // The type must be a concrete value type, never Opaque.
    VirtualReg(u32 index, Type type);

    bool operator==(const VirtualReg&) const = default;
};

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::ScalarReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(Shader::IR::ScalarReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", static_cast<u32>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(Shader::IR::VectorReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", static_cast<u32>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VirtualReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(const Shader::IR::VirtualReg& reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, reg.type);
    }
};
