// IR operands. A Value is a one-flag type tag plus a 64-bit payload: an
// instruction result, a register, an attribute, a patch, an immediate or a
// string literal. TypedValue restricts a Value to a set of types at compile
// time; converting a plain Value to one is checked.
#pragma once

#include <bit>
#include <source_location>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

class Inst;
class IREmitter;

class Value {
public:
    Value() = default;
    explicit Value(IR::Inst* inst) : type{Type::Opaque}, inst{inst} {}
    // The narrow kinds fill the whole payload: an instruction copies it as
    // 64 bits, and such a load cannot take its bytes from a narrower store
    // still on its way to the cache; it waits for it.
    explicit Value(IR::ScalarReg reg) : type{Type::ScalarReg}, imm_u64{static_cast<u32>(reg)} {}
    explicit Value(IR::VectorReg reg) : type{Type::VectorReg}, imm_u64{static_cast<u32>(reg)} {}
    explicit Value(IR::VirtualReg reg) : type{Type::VirtualReg}, virt_reg{reg} {}
    explicit Value(IR::Attribute value) : type{Type::Attribute}, attribute{value} {}
    explicit Value(IR::Patch value) : type{Type::Patch}, patch{value} {}
    explicit Value(bool value) : type{Type::U1}, imm_u64{value} {}
    explicit Value(u8 value) : type{Type::U8}, imm_u64{value} {}
    explicit Value(u16 value) : type{Type::U16}, imm_u64{value} {}
    explicit Value(u32 value) : type{Type::U32}, imm_u64{value} {}
    explicit Value(f32 value) : type{Type::F32}, imm_u64{std::bit_cast<u32>(value)} {}
    explicit Value(u64 value) : type{Type::U64}, imm_u64{value} {}
    explicit Value(f64 value) : type{Type::F64}, imm_f64{value} {}
    explicit Value(const char* value) : type{Type::StringLiteral}, string_literal{value} {}

    bool IsEmpty() const noexcept {
        return type == Type::Void;
    }
    bool IsImmediate() const noexcept {
        return type != Type::Opaque;
    }
    // True when the value is the result of a Phi.
    inline bool IsPhi() const noexcept;
    // The tag, or the defining instruction's type for an instruction result.
    [[gnu::always_inline]] inline IR::Type Type() const noexcept;

    // The payload read as the tag's kind; the caller knows the tag.
    IR::Inst* GetInst() const noexcept {
        return inst;
    }
    IR::ScalarReg GetScalarReg() const noexcept {
        return sreg;
    }
    IR::VectorReg GetVectorReg() const noexcept {
        return vreg;
    }
    IR::VirtualReg GetVirtualReg() const noexcept {
        return virt_reg;
    }
    IR::Attribute GetAttribute() const noexcept {
        return attribute;
    }
    IR::Patch GetPatch() const noexcept {
        return patch;
    }
    bool GetU1() const noexcept {
        return imm_u1;
    }
    u8 GetU8() const noexcept {
        return imm_u8;
    }
    u16 GetU16() const noexcept {
        return imm_u16;
    }
    u32 GetU32() const noexcept {
        return imm_u32;
    }
    f32 GetF32() const noexcept {
        return imm_f32;
    }
    u64 GetU64() const noexcept {
        return imm_u64;
    }
    f64 GetF64() const noexcept {
        return imm_f64;
    }
    const char* GetStringLiteral() const noexcept {
        return string_literal;
    }

    // Hash and equality for value-keyed maps. An instruction result hashes
    // to its address; registers other than scalar and vector, patches,
    // string literals (hash only) and vectors are not valid keys.
    u64 Hash() const;
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const {
        return !operator==(other);
    }

private:
    friend class Inst;

    // An instruction keeps the tag and the payload of its arguments apart.
    Value(IR::Type type_, u64 payload) noexcept : type{type_}, imm_u64{payload} {}
    u64 Payload() const noexcept {
        return imm_u64;
    }

    IR::Type type{};
    union {
        IR::Inst* inst{};
        IR::ScalarReg sreg;
        IR::VectorReg vreg;
        IR::VirtualReg virt_reg;
        IR::Attribute attribute;
        IR::Patch patch;
        bool imm_u1;
        u8 imm_u8;
        u16 imm_u16;
        u32 imm_u32;
        f32 imm_f32;
        u64 imm_u64;
        f64 imm_f64;
        const char* string_literal;
    };
};
static_assert(std::is_trivially_copyable_v<Value>);
static_assert(sizeof(Value) == 16);

// A Value whose type is statically one of the flags in `type_`.
template <IR::Type type_>
class TypedValue : public Value {
public:
    TypedValue() = default;

    // Widening from a typed value whose set lies inside this one.
    template <IR::Type other>
        requires((other & ~type_) == IR::Type::Void)
    TypedValue(const TypedValue<other>& value) : Value(value) {}

    // Checked: the value's type must share a flag with the set. Builders
    // convert at every step, so the check is always inlined.
    [[gnu::always_inline]] TypedValue(const Value& value) : Value(value) {
        ASSERT_MSG((value.Type() & type_) != IR::Type::Void, "Incompatible types {} and {}",
                   type_, value.Type());
    }

    explicit TypedValue(IR::Inst* inst) : TypedValue(Value(inst)) {}

private:
    friend class IREmitter;

    // A builder's result: the opcode the builder picked has a type of the
    // set, so there is nothing to check.
    struct Unchecked {};
    TypedValue(const Value& value, Unchecked) : Value(value) {}
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using U64F64 = TypedValue<Type::U64 | Type::F64>;
using F16F32F64 = TypedValue<Type::F16 | Type::F32 | Type::F64>;
using UAny = TypedValue<Type::U8 | Type::U16 | Type::U32 | Type::U64>;

// The end of a builder's type dispatch for a type it has no opcode for:
// logs the type's number and the caller's function and line, then stops.
[[noreturn]] void ThrowInvalidType(IR::Type type,
                                   std::source_location loc = std::source_location::current());

} // namespace Shader::IR

// IsPhi and Type read the instruction a value refers to; they are defined
// with it, inline, since builders and passes ask for types all the time.
#include "shader_recompiler/ir/microinstruction.h"
