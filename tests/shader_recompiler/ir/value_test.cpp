/*
 * Checks how IR types, operands and values are named, compared, hashed and converted. The naming
 * tests pin exact text, since dumps and assertion messages are made of it. The hash tests compare
 * Value against ExpectedHash, a second computation of the same mix, so a change to the mix has to
 * be made in both places. Input that must be refused is tested in the DeathTest suites, which
 * match the message of the assertion that stops the process. The tests share no state and can run
 * in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/ir/value.h"
#include "support/assertion.h"

namespace Shader::IR {
namespace {

// The bit order decides the text, not the order of the operands: U64 | U32 and U32 | U64 both read
// "U32|U64".
TEST(IrType, NamesJoinSetBitsInAscendingOrder) {
    EXPECT_EQ(NameOf(Type::Void), "Void");
    EXPECT_EQ(NameOf(Type::U32), "U32");
    EXPECT_EQ(NameOf(Type::StringLiteral), "StringLiteral");
    EXPECT_EQ(NameOf(Type::U64 | Type::U32), "U32|U64");
    EXPECT_EQ(NameOf(Type::F64 | Type::F16 | Type::F32), "F16|F32|F64");
    EXPECT_EQ(NameOf(Type::Opaque | Type::F64x4), "Opaque|F64x4");
    // Bits above the last flag are ignored.
    EXPECT_EQ(NameOf(static_cast<Type>((1u << 27) | (1u << 9))), "U32");
    EXPECT_EQ(fmt::format("{}", Type::F32x3), "F32x3");
}

// Opaque matches on either side, but a set of flags is not a wildcard: U32 against U32 | U64 fails
// although they share a bit. The typed values further down are more lenient and accept a shared
// flag.
TEST(IrType, CompatibilityIsEqualityOrOpaque) {
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::Opaque, Type::F64));
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::U32));
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::U64));
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::U32 | Type::U64));
}

TEST(IrOperands, AttributeNames) {
    struct Case {
        u64 value;
        const char* name;
    };
    // The values sit on the edges of each named range, where an off-by-one would show: 7 is the
    // last render target and 8 is Depth, 63 is the last Param and 64 is ClipDistance. Gaps print
    // their number in decimal.
    const Case cases[] = {
        {0, "RenderTarget0"},       {7, "RenderTarget7"},
        {8, "Depth"},               {9, "Null"},
        {10, "<reserved attribute 10>"},
        {11, "<reserved attribute 11>"},
        {12, "Position0"},          {15, "Position3"},
        {16, "<reserved attribute 16>"},
        {31, "<reserved attribute 31>"},
        {32, "Param0"},             {33, "Param1"},
        {63, "Param31"},            {64, "ClipDistance"},
        {78, "FragCoord"},          {90, "PackedHullInvocationInfo"},
        {100, "IsHelperInvocation"}, {101, "<reserved attribute 101>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameOf(static_cast<Attribute>(c.value)), c.name) << c.value;
    }
    // Adding to an attribute moves along the numbering: 32 + 5 = 37, which is Param5.
    EXPECT_EQ(fmt::format("{}", Attribute::Param0 + 5), "Param5");
}

TEST(IrOperands, PatchNames) {
    EXPECT_EQ(NameOf(Patch::TessellationLodLeft), "TessellationLodLeft");
    EXPECT_EQ(NameOf(static_cast<Patch>(5)), "TessellationLodInteriorV");
    // Components start at 6, so component n has the value 6 + n, and 9 is Component3.
    EXPECT_EQ(NameOf(static_cast<Patch>(6)), "Component0");
    EXPECT_EQ(NameOf(static_cast<Patch>(9)), "Component3");
}

TEST(IrOperands, RegisterTexts) {
    EXPECT_EQ(fmt::format("{}", static_cast<ScalarReg>(103)), "SGPR103");
    EXPECT_EQ(fmt::format("{}", static_cast<VectorReg>(7)), "VGPR7");
    EXPECT_EQ(fmt::format("{}", VirtualReg{3, Type::U32}), "REG3_U32");
}

TEST(IrOperandsDeathTest, OpaqueVirtualRegisterStops) {
    // The expected text is a regular expression, so the line number in reg.cpp may change freely.
    EXPECT_ASSERTION_STOP(VirtualReg(1, Type::Opaque),
                          "<Critical> reg.cpp:[0-9]+ VirtualReg: Assertion Failed!\n");
}

// The hash of a non-instruction value, computed independently.
u64 ExpectedHash(u64 tag, u64 payload) {
    const u64 g = 0x9e3779b9;
    // The tag is mixed first, and the payload is then mixed into the result. For tag 64 this gives
    // 64 ^ (0x40000 + 4 + g) = 0x9e3b79fd. With payload 1 the return value is 1 ^ (0x9e3b79fd +
    // 0x1000 + g) = 0x13c7303b7, which no longer fits in 32 bits, so the arithmetic has to stay
    // 64-bit.
    const u64 h = tag ^ ((tag << 12) + (tag >> 4) + g);
    return payload ^ (h + (payload << 12) + (payload >> 4) + g);
}

TEST(IrValue, ConstructorsSetTheMatchingTag) {
    EXPECT_EQ(Value{}.Type(), Type::Void);
    EXPECT_TRUE(Value{}.IsEmpty());
    EXPECT_EQ(Value{true}.Type(), Type::U1);
    EXPECT_EQ(Value{u8{1}}.Type(), Type::U8);
    EXPECT_EQ(Value{u16{1}}.Type(), Type::U16);
    EXPECT_EQ(Value{1u}.Type(), Type::U32);
    EXPECT_EQ(Value{1.0f}.Type(), Type::F32);
    EXPECT_EQ(Value{u64{1}}.Type(), Type::U64);
    EXPECT_EQ(Value{1.0}.Type(), Type::F64);
    EXPECT_EQ(Value{"text"}.Type(), Type::StringLiteral);
    EXPECT_EQ(Value{static_cast<ScalarReg>(1)}.Type(), Type::ScalarReg);
    EXPECT_EQ(Value{static_cast<VectorReg>(1)}.Type(), Type::VectorReg);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ((Value{VirtualReg{1, Type::F32}}.Type()), Type::VirtualReg);
    EXPECT_EQ(Value{Attribute::Depth}.Type(), Type::Attribute);
    EXPECT_EQ(Value{Patch::Component0}.Type(), Type::Patch);
    EXPECT_TRUE(Value{1u}.IsImmediate());
    // A register name counts as an immediate too: it is stored in the value itself and refers to
    // no instruction.
    EXPECT_TRUE(Value{static_cast<ScalarReg>(1)}.IsImmediate());
    EXPECT_EQ(sizeof(Value), 16u);
}

TEST(IrValue, HashMixesTagAndPayloadAtTheKindsWidth) {
    EXPECT_EQ(Value{true}.Hash(), ExpectedHash(64, 1));
    // The tag-only mix for Void: 0 XOR (0 + 0 + g).
    EXPECT_EQ(Value{}.Hash(), 0x9e3779b9u);
    // U1 true: 1 XOR (h + 4096 + g) with h from the tag 64.
    const u64 h = 64 ^ ((64u << 12) + (64u >> 4) + 0x9e3779b9u);
    // Spelled out without ExpectedHash, so that an error in the helper cannot hide one in Hash.
    EXPECT_EQ(Value{true}.Hash(), 1 ^ (h + 4096 + 0x9e3779b9u));
    EXPECT_EQ(Value{0xdeadbeefu}.Hash(), ExpectedHash(512, 0xdeadbeef));
    // Floats are hashed by their bit pattern: -1.5f is 0xbfc00000, widened with zeros.
    EXPECT_EQ(Value{-1.5f}.Hash(), ExpectedHash(4096, 0xbfc00000));
    EXPECT_EQ(Value{u64{0x123456789abcdef0}}.Hash(), ExpectedHash(1024, 0x123456789abcdef0));
    EXPECT_EQ(Value{2.0}.Hash(), ExpectedHash(8192, 0x4000000000000000));
    EXPECT_EQ(Value{u16{0xffff}}.Hash(), ExpectedHash(256, 0xffff));
    // The top bit is set to catch sign extension, which would change the payload.
    EXPECT_EQ(Value{u8{0x80}}.Hash(), ExpectedHash(128, 0x80));
    EXPECT_EQ(Value{static_cast<VectorReg>(200)}.Hash(), ExpectedHash(4, 200));
    EXPECT_EQ(Value{Attribute::FragCoord}.Hash(), ExpectedHash(16, 78));
}

TEST(IrValue, EqualityComparesTagThenPayload) {
    EXPECT_EQ(Value{}, Value{});
    // Payloads compare as bits, unlike C++ floats: 0.0f and -0.0f differ in the sign bit, while a
    // NaN equals itself.
    EXPECT_NE(Value{0.0f}, Value{-0.0f});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Value{nan}, Value{nan});
    EXPECT_NE(Value{5u}, Value{u64{5}});
    EXPECT_EQ(Value{5u}, Value{5u});
    EXPECT_NE(Value{5u}, Value{6u});
    EXPECT_EQ(Value{true}, Value{true});
    EXPECT_NE(Value{true}, Value{false});
    EXPECT_EQ(Value{static_cast<ScalarReg>(4)}, Value{static_cast<ScalarReg>(4)});
    // Both payloads are 4, so only the tag tells them apart.
    EXPECT_NE(Value{static_cast<ScalarReg>(4)}, Value{static_cast<VectorReg>(4)});
    // String literals compare by contents, not address.
    const std::string first = "fmt {}";
    // Two string objects have separate buffers, whereas equal literals could be merged into one
    // address.
    const std::string second = "fmt {}";
    EXPECT_EQ(Value{first.c_str()}, Value{second.c_str()});
    EXPECT_NE(Value{first.c_str()}, Value{"fmt {} "});
    EXPECT_EQ(Value{""}, Value{std::string{}.c_str()});
}

// Comparing an object with itself shows that the kind is rejected even when both operands are
// identical. Being a function, it also keeps the comma in the braces out of the macro argument.
bool CompareVirtualRegisters() {
    const Value reg{VirtualReg{1, Type::U32}};
    return reg == reg;
}

TEST(IrValueDeathTest, HashAndEqualityRejectUnkeyableKinds) {
    // String literals can be compared but not hashed, so they cannot serve as hash keys.
    EXPECT_ASSERTION_STOP(Value{"x"}.Hash(),
                          "value.cpp:[0-9]+ Hash: Unreachable code!\nInvalid type StringLiteral\n");
    EXPECT_ASSERTION_STOP(Value{Patch::Component0}.Hash(),
                          "Hash: Unreachable code!\nInvalid type Patch\n");
    EXPECT_ASSERTION_STOP(
        CompareVirtualRegisters(),
        "operator==: Unreachable code!\nInvalid type VirtualReg\n");
}

TEST(IrTypedValue, CheckedConversionAcceptsAnyFlagOfTheSet) {
    const U32U64 wide{Value{u64{7}}};
    EXPECT_EQ(wide.Type(), Type::U64);
    const U32 narrow{Value{7u}};
    // Widening keeps the tag of the value held, so the result still equals a plain U32 value.
    const U32U64 widened = narrow;
    EXPECT_EQ(widened, Value{7u});
    const F32F64 floating{Value{1.0}};
    EXPECT_EQ(floating.Type(), Type::F64);
}

TEST(IrTypedValueDeathTest, CheckedConversionRejectsOtherTypes) {
    EXPECT_ASSERTION_STOP(U32{Value{u64{7}}},
                          "TypedValue: Assertion Failed!\nIncompatible types U32 and U64\n");
    // An empty value has type Void, which shares no flag with any typed value here. The bar is
    // escaped because the message is matched as a regular expression.
    EXPECT_ASSERTION_STOP(F32F64{Value{}},
                          "Assertion Failed!\nIncompatible types F32\\|F64 and Void\n");
}

} // namespace
} // namespace Shader::IR
