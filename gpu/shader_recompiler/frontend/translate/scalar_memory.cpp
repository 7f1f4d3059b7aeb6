// Scalar memory loads (SMRD): dwords read through a 64-bit address or a
// buffer descriptor into consecutive SGPRs, one read per dword, and the GPU
// clock. Guest memory is not touched here: the reads name their address or
// descriptor by the IR values of its registers.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

// An OFFSET of 255 with IMM clear means a literal follows.
constexpr u32 LiteralOffset = 255;
constexpr u32 AddressRegisters = 2;
constexpr u32 DescriptorRegisters = 4;

} // namespace

void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return S_MEMTIME(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

IR::U32 Translator::SmrdDwordOffset(const GcnInst& inst) {
    const auto& smrd = inst.control.smrd;
    if (smrd.imm) {
        return ir.Imm32(static_cast<u32>(smrd.offset));
    }
    if (smrd.offset == LiteralOffset) {
        return ir.Imm32(inst.sources[1].code);
    }
    // A register offset counts bytes.
    const IR::U32 bytes = ir.GetScalarReg(ScalarRegister(static_cast<u32>(smrd.offset)));
    return IR::U32{ir.ShiftRightLogical(bytes, ir.Imm32(2u))};
}

void Translator::S_LOAD_DWORD(int dword_count, const GcnInst& inst) {
    const IR::U32 offset = SmrdDwordOffset(inst);
    // SBASE counts register pairs.
    const u32 base = inst.sources[0].code * AddressRegisters;
    const IR::U32 high = ir.GetScalarReg(ScalarRegister(base, 1));
    const IR::U32 low = ir.GetScalarReg(ScalarRegister(base));
    const IR::Value address = ir.CompositeConstruct(low, high);
    const u32 destination = inst.destinations[0].code;
    for (int i = 0; i < dword_count; ++i) {
        const IR::U32 index{ir.IAdd(offset, ir.Imm32(static_cast<u32>(i)))};
        ir.SetScalarReg(ScalarRegister(destination, i), ir.ReadConst(address, index));
    }
}

void Translator::S_BUFFER_LOAD_DWORD(int dword_count, const GcnInst& inst) {
    const IR::U32 offset = SmrdDwordOffset(inst);
    const u32 base = inst.sources[0].code * AddressRegisters;
    std::array<IR::Value, DescriptorRegisters> words;
    for (u32 i = DescriptorRegisters; i-- > 0;) {
        words[i] = ir.GetScalarReg(ScalarRegister(base, i));
    }
    const IR::Value resource = ir.CompositeConstruct(words);
    const IR::BufferInstInfo info{};
    const u32 destination = inst.destinations[0].code;
    for (int i = 0; i < dword_count; ++i) {
        const IR::U32 index{ir.IAdd(offset, ir.Imm32(static_cast<u32>(i)))};
        ir.SetScalarReg(ScalarRegister(destination, i), ir.ReadConstBuffer(resource, index, info));
    }
}

void Translator::S_MEMTIME(const GcnInst& inst) {
    SetDst64(inst.destinations[0], ir.Memtime());
}

} // namespace Shader::Gcn
