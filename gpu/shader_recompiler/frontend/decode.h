// The GCN decoder: turns little-endian instruction words into GcnInst
// records, one instruction per call. The decoder keeps no state between
// instructions and never reads at or past the end of the code it is given;
// an instruction it cannot decode fails the shader with a TranslationError.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// A window over the caller's code words; decoding advances `cursor`.
struct GcnCodeSlice {
    const u32* cursor;
    const u32* end;

    explicit GcnCodeSlice(std::span<const u32> code)
        : cursor(code.data()), end(code.data() + code.size()) {}

    bool atEnd() const {
        return cursor >= end;
    }
    std::size_t remaining() const {
        return atEnd() ? 0 : static_cast<std::size_t>(end - cursor);
    }
};

// The encoding of an instruction's first word, Illegal when none matches.
InstEncoding GetInstructionEncoding(u32 word);

// True where a 32-bit instruction always carries a literal word as an extra
// source: S_SETREG_IMM32_B32, V_MADMK_F32 and V_MADAK_F32.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);

// The opcodes whose VOP3 form writes a scalar carry or condition (VOP3b).
bool IsVop3BEncoding(Opcode opcode);

// One decoding thread's context; it holds only the record under construction
// and that record's format-table row.
class GcnDecodeContext {
public:
    // Decodes the instruction at the slice's cursor and moves the cursor past
    // its words (literal, SDWA or DPP word included). Throws TranslationError
    // after logging the critical line when the instruction cannot be decoded.
    GcnInst decodeInstruction(GcnCodeSlice& code);

    // Base length in bytes: 4 or 8, 0 for Illegal.
    static u32 getEncodingLength(InstEncoding encoding);
    static OperandField getOperandField(u32 code);
    // First Opcode value of the encoding, 0 for an unknown one.
    static u32 getOpMapOffset(InstEncoding encoding);
    // Format-table row of an Opcode within its encoding's table.
    static u32 mapEncodingOp(InstEncoding encoding, Opcode opcode);
    // MimgModifier bits of a sample or gather opcode, 0 for every other one.
    static u32 getMimgModifier(Opcode opcode);

private:
    friend void DecodeProgram(std::span<const u32> code, std::vector<GcnInst>& instructions);

    // As decodeInstruction, into `fresh`, which must be a default-constructed record.
    void decodeInto(GcnCodeSlice& code, GcnInst& fresh);

    void updateInstructionMeta(InstEncoding encoding);
    void decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code);
    void decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code);
    void decodeDataParallelPrimitive(InstEncoding encoding, GcnCodeSlice& code);
    void repairOperandType();

    void decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code);
    void decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code);

    void decodeInstructionSOP2(u32 word);
    void decodeInstructionSOPK(u32 word);
    void decodeInstructionSOP1(u32 word);
    void decodeInstructionSOPC(u32 word);
    void decodeInstructionSOPP(u32 word);
    void decodeInstructionSMRD(u32 word);
    void decodeInstructionVOP2(u32 word);
    void decodeInstructionVOPC(u32 word);
    void decodeInstructionVOP1(u32 word);
    void decodeInstructionVINTRP(u32 word);

    void decodeInstructionVOP3(u64 value);
    void decodeInstructionVOP3P(u64 value);
    void decodeInstructionDS(u64 value);
    void decodeInstructionMUBUF(u64 value);
    void decodeInstructionMTBUF(u64 value);
    void decodeInstructionMIMG(u64 value);
    void decodeInstructionEXP(u64 value);
    // The record's opcode from its encoding's opcode number, which is also
    // its format-table row.
    void setOpcode(InstEncoding encoding, u32 number);

    GcnInst* current = nullptr; // the record under construction, the caller's
    u32 row = 0;                // set with the record's opcode
};

// Decodes a whole program as one context's calls of decodeInstruction would,
// building each record in place in `instructions` (emptied first, reserved to the
// word count). On failure the TranslationError propagates and `instructions` holds
// the records before the failing instruction.
void DecodeProgram(std::span<const u32> code, std::vector<GcnInst>& instructions);

} // namespace Shader::Gcn
