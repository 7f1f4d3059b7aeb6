/*
 * Encodes the parts of an instruction whose length varies: image operands, literal strings and the
 * word count in the header. An ImageOperands is collected first and kept sorted by mask bit, so
 * that AppendTo can write it in one pass. An Instruction writes straight into its word buffer, and
 * Finish has to come last, once the length is known.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/sirit/operands.h"

namespace Sirit {

namespace {

// The longest instruction the 16-bit word count of a header can describe.
constexpr std::size_t MaxInstructionWords = 0xFFFF;

} // namespace

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand) {
    Insert(operand, 0, {}, {});
    return *this;
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand, Id value) {
    Insert(operand, 1, value, {});
    return *this;
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand, Id first, Id second) {
    Insert(operand, 2, first, second);
    return *this;
}

void ImageOperands::Insert(spv::ImageOperandsMask operand, u32 num_ids, Id first, Id second) {
    const u32 bit = static_cast<u32>(operand);
    ASSERT_MSG(std::has_single_bit(bit), "Image operand {:#x} is not one operand", bit);
    // Sorted insertion: bit 4 added after 2 and 8 moves the entry of 8 up and lands between them.
    // Refusing repeated bits also keeps `count` within the 32 entries.
    u32 position = 0;
    while (position < count && entries[position].bit < bit) {
        ++position;
    }
    ASSERT_MSG(position == count || entries[position].bit != bit,
               "Image operand {:#x} given twice", bit);
    for (u32 i = count; i > position; --i) {
        entries[i] = entries[i - 1];
    }
    entries[position] = {bit, num_ids, {first.value, second.value}};
    ++count;
}

void ImageOperands::AppendTo(WordBuffer& words) const {
    u32 mask = 0;
    for (u32 i = 0; i < count; ++i) {
        mask |= entries[i].bit;
    }
    words.push_back(mask);
    for (u32 i = 0; i < count; ++i) {
        for (u32 id = 0; id < entries[i].num_ids; ++id) {
            words.push_back(entries[i].ids[id]);
        }
    }
}

// Four bytes of text take 4 / 4 + 1 = 2 words, because the terminating zero needs room even when
// the text fills its words exactly.
void Instruction::Add(std::string_view text) {
    // The terminating zero and the padding are the zero bytes of the new words.
    const std::size_t count = text.size() / sizeof(u32) + 1;
    u32* const at = words.Extend(count);
    std::fill(at, at + count, 0u);
    std::memcpy(at, text.data(), text.size());
}

std::span<u32> Instruction::Finish() {
    const std::size_t count = words.size() - start;
    ASSERT_MSG(count <= MaxInstructionWords, "Instruction of {} words", count);
    // The constructor left the upper half of the header zero, so the count can be ORed in, once
    // per instruction.
    words[start] |= static_cast<u32>(count) << 16;
    return {words.data() + start, count};
}

} // namespace Sirit
