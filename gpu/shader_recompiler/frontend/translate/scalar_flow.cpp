// Flow-control instructions. Branches emit nothing: the control-flow graph
// already carries them.
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// S_SENDMSG's immediate: the message in bits 0-3, the GS operation in 4-5.
constexpr u32 MessageMask = 0xF;
constexpr u32 GsOperationShift = 4;
constexpr u32 GsOperationMask = 0x3;

enum class Message : u32 {
    Gs = 2,
    GsDone = 3,
};

enum class GsOperation : u32 {
    Nop = 0,
    Cut = 1,
    Emit = 2,
    EmitCut = 3,
};

} // namespace

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_SETPC_B64:
    case Opcode::S_WAITCNT:
        return;
    case Opcode::S_BARRIER:
        return S_BARRIER();
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    case Opcode::S_SETPRIO:
        LOG_WARNING(Render_Vulkan, "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING(Render_Vulkan, "S_TRAP instruction!");
        return;
    default:
        TRANSLATION_UNREACHABLE();
    }
}

void Translator::S_BARRIER() {
    ir.Barrier();
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    // The program counter is the offset of the next instruction within the
    // program; the high word is always 0.
    const u32 reg = inst.destinations[0].code;
    ir.SetScalarReg(ScalarRegister(reg), ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(ScalarRegister(reg, 1), ir.Imm32(0u));
}

void Translator::S_SENDMSG(const GcnInst& inst) {
    const auto simm16 = static_cast<u32>(inst.control.sopp.simm16);
    const auto message = static_cast<Message>(simm16 & MessageMask);
    const auto operation = static_cast<GsOperation>(simm16 >> GsOperationShift & GsOperationMask);
    if (message == Message::GsDone) {
        return;
    }
    if (message != Message::Gs) {
        TRANSLATION_UNREACHABLE();
    }
    // A compute program has no primitive stream: its module would not
    // validate.
    const auto refuse_in_compute = [this] {
        TRANSLATION_ASSERT_MSG(info.hw_stage != HwStage::Compute,
                               "GS emit or cut message in a compute shader");
    };
    switch (operation) {
    case GsOperation::Nop:
        return;
    case GsOperation::Cut:
        refuse_in_compute();
        return ir.EmitPrimitive();
    case GsOperation::Emit:
        refuse_in_compute();
        return ir.EmitVertex();
    case GsOperation::EmitCut:
        TRANSLATION_UNREACHABLE();
    }
}

} // namespace Shader::Gcn
