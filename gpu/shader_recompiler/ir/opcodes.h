// IR opcodes and their constant meta table: name, result type and up to six
// argument types per opcode. The numbering is fixed; passes test ranges.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class Opcode : u32 {
#define OPCODE(name, ...) name,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

inline constexpr std::size_t MaxArgs = 6;

namespace Detail {

struct OpcodeMeta {
    std::string_view name;
    Type result;
    std::array<Type, MaxArgs> args;
};

using enum Type;

inline constexpr std::array Meta{
#define OPCODE(name, result, ...) OpcodeMeta{#name, result, {__VA_ARGS__}},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

// Argument counts, kept apart so reading one needs no scan.
inline constexpr auto ArgCounts = [] {
    std::array<u8, Meta.size()> counts{};
    for (std::size_t op = 0; op < Meta.size(); ++op) {
        for (const Type arg : Meta[op].args) {
            counts[op] += arg != Type::Void ? 1 : 0;
        }
    }
    return counts;
}();

// Result types, kept apart so that asking an instruction for its type
// reads one dense table.
inline constexpr auto ResultTypes = [] {
    std::array<Type, Meta.size()> types{};
    for (std::size_t op = 0; op < Meta.size(); ++op) {
        types[op] = Meta[op].result;
    }
    return types;
}();

} // namespace Detail

inline constexpr std::size_t NumOpcodes = Detail::Meta.size();

// Table reads; the opcode must be valid and the index below MaxArgs.
constexpr std::string_view NameOf(Opcode op) {
    return Detail::Meta[static_cast<std::size_t>(op)].name;
}

constexpr Type ResultTypeOf(Opcode op) {
    return Detail::ResultTypes[static_cast<std::size_t>(op)];
}

constexpr std::size_t ArgumentCountOf(Opcode op) {
    return Detail::ArgCounts[static_cast<std::size_t>(op)];
}

constexpr Type ArgumentTypeOf(Opcode op, std::size_t index) {
    return Detail::Meta[static_cast<std::size_t>(op)].args[index];
}

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Opcode op, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(NameOf(op), ctx);
    }
};
