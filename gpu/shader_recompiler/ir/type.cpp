/*
 * Turns type sets into readable names and decides whether two types may stand for each other. The
 * name table is indexed by bit number, so its order must follow the flags of Type.
 */
#include "shader_recompiler/ir/type.h"

#include <array>
#include <string_view>

namespace Shader::IR {
namespace {

constexpr std::array<std::string_view, 27> FlagNames{
    "Opaque", "ScalarReg", "VectorReg", "VirtualReg", "Attribute", "Patch", "U1",
    "U8",     "U16",       "U32",       "U64",        "F16",       "F32",   "F64",
    "U32x2",  "U32x3",     "U32x4",     "F16x2",      "F16x3",     "F16x4", "F32x2",
    "F32x3",  "F32x4",     "F64x2",     "F64x3",      "F64x4",     "StringLiteral",
};
// Ties the table's length to the highest flag; it does not check the order of the names.
static_assert(1u << (FlagNames.size() - 1) == static_cast<u32>(Type::StringLiteral));

} // namespace

std::string NameOf(Type type) {
    const auto bits = static_cast<u32>(type);
    if (bits == 0) {
        return "Void";
    }
    std::string result;
    for (std::size_t bit = 0; bit < FlagNames.size(); ++bit) {
        // For 0x600, bits 9 and 10 pass this test and add "U32" and "U64".
        if ((bits & (1u << bit)) == 0) {
            continue;
        }
        if (!result.empty()) {
            result += '|';
        }
        result += FlagNames[bit];
    }
    return result;
}

bool AreTypesCompatible(Type lhs, Type rhs) {
    return lhs == rhs || lhs == Type::Opaque || rhs == Type::Opaque;
}

} // namespace Shader::IR
