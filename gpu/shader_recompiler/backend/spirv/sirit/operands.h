// The operand vocabulary of the SPIR-V module builder: result ids, image
// operands, and the writer that encodes one instruction's operands as words.
#pragma once

#include <array>
#include <concepts>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/sirit/word_buffer.h"

namespace Sirit {

// A SPIR-V result id. The value 0 is no id.
struct Id {
    u32 value{};

    constexpr explicit operator bool() const {
        return value != 0;
    }
    friend constexpr bool operator==(Id, Id) = default;
};

// The first word of an instruction.
constexpr u32 Header(spv::Op op, u32 word_count) {
    return (word_count << 16) | static_cast<u32>(op);
}

// An operand that Instruction::Add writes as one word: an id, an enumerant
// or a literal integer of at most 32 bits.
template <typename T>
concept OneWordOperand = std::is_same_v<T, Id> || std::is_enum_v<T> ||
                         (std::integral<T> && sizeof(T) <= sizeof(u32));

constexpr u32 OperandWord(Id id) {
    return id.value;
}
template <typename T>
    requires OneWordOperand<T>
constexpr u32 OperandWord(T value) {
    return static_cast<u32>(value);
}

// The optional image operands of an image instruction. SPIR-V wants them
// after one mask word, ordered by ascending mask bit; they may be added here
// in any order.
class ImageOperands {
public:
    // Adds an operand that takes no id (such as NonPrivateTexel).
    ImageOperands& Add(spv::ImageOperandsMask operand);
    // Adds an operand with one id (Bias, Lod, Offset, Sample, ...).
    ImageOperands& Add(spv::ImageOperandsMask operand, Id value);
    // Adds an operand with two ids (Grad: dx, dy).
    ImageOperands& Add(spv::ImageOperandsMask operand, Id first, Id second);

    bool Empty() const {
        return count == 0;
    }
    // The mask word, then the ids of each operand by ascending bit.
    void AppendTo(WordBuffer& words) const;

private:
    struct Entry {
        u32 bit;
        u32 num_ids;
        std::array<u32, 2> ids;
    };
    static constexpr std::size_t MaxOperands = 32; // one per mask bit

    void Insert(spv::ImageOperandsMask operand, u32 num_ids, Id first, Id second);

    // Only the first `count` are written: an image instruction makes one of
    // these, and zeroing all would cost more than using it.
    std::array<Entry, MaxOperands> entries;
    u32 count = 0;
};

// Writes one instruction at the end of a word buffer: its header, then
// whatever operands are added, each in its SPIR-V encoding.
class Instruction {
public:
    // Starts the instruction `op` after the words already in `words`.
    Instruction(WordBuffer& words, spv::Op op) : words{words}, start{words.size()} {
        words.push_back(static_cast<u32>(op));
    }

    void Add(Id id) {
        words.push_back(id.value);
    }
    // A slot for the result id, filled in when the instruction is placed.
    void AddResult() {
        words.push_back(0);
    }
    void Add(std::span<const Id> ids) {
        u32* out = words.Extend(ids.size());
        for (const Id id : ids) {
            *out++ = id.value;
        }
    }
    void Add(const std::vector<Id>& ids) {
        Add(std::span<const Id>{ids});
    }
    template <std::size_t N>
    void Add(const std::array<Id, N>& ids) {
        Add(std::span<const Id>{ids});
    }
    // A literal string: UTF-8 bytes, a terminating zero, padded to whole words.
    void Add(std::string_view text);
    void Add(const char* text) {
        Add(std::string_view{text});
    }
    void Add(const ImageOperands& operands) {
        if (!operands.Empty()) {
            operands.AppendTo(words);
        }
    }
    // Enumerants and masks of the grammar (decorations, built-ins, memory
    // access masks, ...) and literal integers of at most 32 bits.
    template <typename T>
        requires std::is_enum_v<T> || (std::integral<T> && sizeof(T) <= sizeof(u32))
    void Add(T value) {
        words.push_back(static_cast<u32>(value));
    }

    // Writes the word count into the header; the words are the instruction,
    // valid until the buffer grows again.
    std::span<u32> Finish();

private:
    WordBuffer& words;
    std::size_t start;
};

} // namespace Sirit
