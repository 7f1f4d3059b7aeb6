// The IR's type flags. Each concrete type is one bit; a set of several bits
// stands for "any one of these" in typed operands and in the opcode table.
#pragma once

#include <string>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader::IR {

enum class Type : u32 {
    Void = 0,
    Opaque = 1 << 0,
    ScalarReg = 1 << 1,
    VectorReg = 1 << 2,
    VirtualReg = 1 << 3,
    Attribute = 1 << 4,
    Patch = 1 << 5,
    U1 = 1 << 6,
    U8 = 1 << 7,
    U16 = 1 << 8,
    U32 = 1 << 9,
    U64 = 1 << 10,
    F16 = 1 << 11,
    F32 = 1 << 12,
    F64 = 1 << 13,
    U32x2 = 1 << 14,
    U32x3 = 1 << 15,
    U32x4 = 1 << 16,
    F16x2 = 1 << 17,
    F16x3 = 1 << 18,
    F16x4 = 1 << 19,
    F32x2 = 1 << 20,
    F32x3 = 1 << 21,
    F32x4 = 1 << 22,
    F64x2 = 1 << 23,
    F64x3 = 1 << 24,
    F64x4 = 1 << 25,
    StringLiteral = 1 << 26,
};

constexpr Type operator|(Type lhs, Type rhs) {
    return static_cast<Type>(static_cast<u32>(lhs) | static_cast<u32>(rhs));
}

constexpr Type operator&(Type lhs, Type rhs) {
    return static_cast<Type>(static_cast<u32>(lhs) & static_cast<u32>(rhs));
}

constexpr Type operator~(Type type) {
    return static_cast<Type>(~static_cast<u32>(type));
}

// "Void" for the empty set, else the names of the set bits joined by "|"
// in ascending bit order (U32|U64). Bits above StringLiteral are ignored.
std::string NameOf(Type type);

// True when the types are equal or either is Opaque; sets are not
// intersected, so U32 is not compatible with U32|U64.
bool AreTypesCompatible(Type lhs, Type rhs);

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Type> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Type type, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(NameOf(type), ctx);
    }
};
