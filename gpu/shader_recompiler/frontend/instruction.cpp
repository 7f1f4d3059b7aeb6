#include "shader_recompiler/frontend/instruction.h"

#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

u32 GcnInst::BranchTarget(u32 pc) const {
    const s32 simm16 = static_cast<s16>(control.raw & 0xFFFF);
    return pc + 4 + static_cast<u32>(simm16 * 4);
}

bool GcnInst::IsUnconditionalBranch() const {
    return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
}

bool GcnInst::IsConditionalBranch() const {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
        return true;
    case Opcode::S_CBRANCH_CDBGSYS:
    case Opcode::S_CBRANCH_CDBGUSER:
    case Opcode::S_CBRANCH_CDBGSYS_OR_USER:
    case Opcode::S_CBRANCH_CDBGSYS_AND_USER:
        ThrowTranslationError("Assertion Failed!", "Unimplemented code!", __FILE__, __LINE__, __func__);
    default:
        return false;
    }
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsTerminateInstruction() const {
    return IsUnconditionalBranch() || IsConditionalBranch() || IsFork() ||
           opcode == Opcode::S_ENDPGM;
}

bool GcnInst::IsCmpx() const {
    const u32 value = static_cast<u32>(opcode);
    const u32 first = FirstOpcodeValue(InstEncoding::VOPC);
    if (value < first || value > first + 247) {
        return false;
    }
    // The EXEC-writing compares sit in these ranges of the VOPC numbering.
    const u32 n = value - first;
    return (n >= 16 && n <= 31) || (n >= 48 && n <= 63) || (n >= 80 && n <= 95) ||
           (n >= 112 && n <= 127) || (n >= 144 && n <= 152) || (n >= 176 && n <= 184) ||
           (n >= 208 && n <= 215) || (n >= 240 && n <= 247);
}

} // namespace Shader::Gcn
