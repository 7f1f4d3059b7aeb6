// One SSA instruction: opcode, flag words, up to six arguments (or a phi's
// incoming block/value pairs) and the list of places its result is used.
// Instructions are made only by Block's factory, live in an object pool and
// sit in their block's intrusive list.
#pragma once

#include <array>
#include <bit>
#include <list>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list_hook.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

// Which source register a phi stands for. Kinds 0 and 104 are RegType's
// bases; the others follow the SSA slot numbering.
enum class RegTagKind : u32 {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    VirtualReg = 367,
    None = 368,
};

struct RegTag {
    RegTagKind kind = RegTagKind::None;
    u32 index = 0;
    u32 extra = 0;
};

// One use of an instruction's result: the user and its argument index.
struct Use {
    Inst* user;
    u32 operand;
};

using PhiOperand = std::pair<Block*, Value>;
using PhiOperands = boost::container::small_vector<PhiOperand, 2>;

class Inst : public boost::intrusive::list_base_hook<
                 boost::intrusive::link_mode<boost::intrusive::safe_link>> {
public:
    Inst(IR::Opcode op, u32 flags) noexcept;
    // Copies a non-phi; the copy becomes a new user of every argument.
    Inst(const Inst& base);
    Inst& operator=(const Inst&) = delete;
    // Frees the use records of this result; the uses this instruction holds
    // on others are not dropped (whole programs die together).
    ~Inst();

    void SetArg(std::size_t index, Value value);
    void ClearArgs();
    void Invalidate();
    void ReplaceUsesWith(Value replacement, bool = false);
    void ReplaceOpcode(IR::Opcode op);

    // Registers and drops this instruction's use of `used` at `index`.
    void Use(Inst* used, u32 index);
    void UndoUse(Inst* used, u32 index);

    void AddPhiOperand(Block* predecessor, Value value);
    Block* PhiBlock(std::size_t index) const;

    bool AreAllArgsImmediates() const;
    // A phi's flag word, a virtual-register read's register type, else the
    // opcode table's result type.
    IR::Type Type() const;
    bool MayHaveSideEffects() const noexcept;
    Block* GetParent() const;

    IR::Opcode GetOpcode() const noexcept {
        return op;
    }

    // The flag word, or both flag words for a 64-bit record.
    template <typename T>
    T Flags() const noexcept {
        static_assert(sizeof(T) == sizeof(u32) || sizeof(T) == sizeof(u64));
        if constexpr (sizeof(T) == sizeof(u32)) {
            return std::bit_cast<T>(flags);
        } else {
            return std::bit_cast<T>(static_cast<u64>(flags) | static_cast<u64>(flags2) << 32);
        }
    }
    template <typename T>
    void SetFlags(T value) noexcept {
        static_assert(sizeof(T) == sizeof(u32) || sizeof(T) == sizeof(u64));
        if constexpr (sizeof(T) == sizeof(u32)) {
            flags = std::bit_cast<u32>(value);
        } else {
            const auto raw = std::bit_cast<u64>(value);
            flags = static_cast<u32>(raw);
            flags2 = static_cast<u32>(raw >> 32);
        }
    }
    u32 Flags2() const noexcept {
        return flags2;
    }
    void SetFlags2(u32 value) noexcept {
        flags2 = value;
    }

    u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 value) noexcept {
        definition = value;
    }

    std::size_t NumArgs() const noexcept {
        return op == IR::Opcode::Phi ? phi_args.size() : ArgumentCountOf(op);
    }
    Value Arg(std::size_t index) const noexcept {
        return op == IR::Opcode::Phi ? phi_args[index].second : args[index];
    }

    u64 UseCount() const noexcept {
        return use_count;
    }
    bool HasUses() const noexcept {
        return use_count != 0;
    }
    // Newest first.
    const std::list<IR::Use>& Uses() const noexcept {
        return uses;
    }

    const RegTag& GetRegTag() const noexcept {
        return reg_tag;
    }
    void SetRegTag(RegTag tag) noexcept {
        reg_tag = tag;
    }

    u32 SccNumber() const noexcept {
        return scc_number;
    }
    void SetSccNumber(u32 value) noexcept {
        scc_number = value;
    }

    void SetParent(Block* block) noexcept {
        parent = block;
    }

private:
    void ReleasePhiStorage() noexcept;

    u32 scc_number = 0;
    IR::Opcode op;
    u32 definition = 0;
    u32 flags;
    u32 flags2 = 0;
    Block* parent = nullptr;
    RegTag reg_tag;
    union {
        std::array<Value, MaxArgs> args;
        PhiOperands phi_args;
    };
    u64 use_count = 0;
    std::list<IR::Use> uses;
};

} // namespace Shader::IR
