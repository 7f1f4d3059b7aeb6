/*
 * Hashes and compares IR values, so that they can serve as keys of hash maps. Both functions
 * switch on the type and read only the member that type uses, so a change to one has to be matched
 * in the other to keep equal values hashing alike.
 */
#include "shader_recompiler/ir/value.h"

#include <bit>
#include <cstring>


namespace Shader::IR {
namespace {

constexpr u64 GoldenRatio = 0x9e3779b9;

constexpr u64 Mix(u64 seed, u64 value) {
    return value ^ (seed + (value << 12) + (value >> 4) + GoldenRatio);
}

} // namespace

u64 Value::Hash() const {
    const auto tag = static_cast<u64>(type);
    // The type seeds the hash, so that equal bits of different types tend to hash apart.
    const u64 seed = Mix(0, tag);
    switch (type) {
    case IR::Type::Void:
        return seed;
    case IR::Type::Opaque:
        // Instruction results are identified by address, not by what the instruction computes.
        return reinterpret_cast<u64>(inst);
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return Mix(seed, imm_u32);
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return Mix(seed, imm_u64);
    case IR::Type::U16:
    case IR::Type::F16:
        return Mix(seed, imm_u16);
    case IR::Type::U1:
    case IR::Type::U8:
        return Mix(seed, imm_u8);
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

bool Value::operator==(const Value& other) const {
    // A U32 of 0 therefore differs from an F32 of 0.0.
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case IR::Type::Void:
        return true;
    case IR::Type::Opaque:
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        // Floats compare by bits: 0.0 differs from -0.0, and a NaN equals one with the same bits.
        return imm_u64 == other.imm_u64;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return imm_u32 == other.imm_u32;
    case IR::Type::U16:
    case IR::Type::F16:
        return imm_u16 == other.imm_u16;
    case IR::Type::U1:
    case IR::Type::U8:
        return imm_u8 == other.imm_u8;
    case IR::Type::StringLiteral:
        return std::strcmp(string_literal, other.string_literal) == 0;
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

} // namespace Shader::IR
