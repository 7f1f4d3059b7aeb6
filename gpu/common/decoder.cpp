/*
 * Wraps one Zydis decoder and one formatter, set up together for 64-bit code, so that an
 * instruction decoded by the first can be printed by the second.
 */
#include "common/decoder.h"

#include <array>

namespace Common {

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&m_decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&m_formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

DecoderImpl::~DecoderImpl() = default;

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction,
                                          ZydisDecodedOperand* operands, void* code,
                                          u64 length) {
    return ZydisDecoderDecodeFull(&m_decoder, code, length, &instruction, operands);
}

std::string DecoderImpl::disassembleInst(ZydisDecodedInstruction& instruction,
                                         ZydisDecodedOperand* operands, u64 address) {
    // Zeroed, so the text ends in a null even if the formatter writes nothing. Only the visible
    // operands go in, though decoding also yields hidden ones.
    std::array<char, 256> buffer{};
    ZydisFormatterFormatInstruction(&m_formatter, &instruction, operands,
                                    instruction.operand_count_visible, buffer.data(),
                                    buffer.size(), address, nullptr);
    return std::string{buffer.data()};
}

} // namespace Common
