// x86-64 instruction decoding and Intel-syntax formatting over Zydis, for the
// code the shader-resource-table walker generates and the faults it takes.
#pragma once

#include <string>

#include <Zydis/Zydis.h>

#include "common/types.h"

namespace Common {

class DecoderImpl {
public:
    DecoderImpl();
    ~DecoderImpl();

    // Decodes one instruction and all its operands from at most `length`
    // bytes at `code`. `operands` must hold ZYDIS_MAX_OPERAND_COUNT entries.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction,
                                 ZydisDecodedOperand* operands, void* code, u64 length);

    // The instruction with its visible operands, relative targets resolved
    // against `address`. Empty when formatting fails.
    std::string disassembleInst(ZydisDecodedInstruction& instruction,
                                ZydisDecodedOperand* operands, u64 address);

private:
    ZydisDecoder m_decoder;
    ZydisFormatter m_formatter;
};

} // namespace Common
