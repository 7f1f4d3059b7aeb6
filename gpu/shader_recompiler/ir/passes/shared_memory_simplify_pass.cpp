// On hosts that declare shared memory in one type only, the narrow and wide
// accesses are rewritten as 32-bit ones so that one declaration serves.
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_access.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr u32 WordAlignMask = 0xFFFFFFFC;
constexpr u32 HalfWordMask = 0xFFFF;

// The bit offset of the 16-bit half at `address` in its word.
IR::U32 HalfShift(IR::IREmitter& ir, const IR::U32& address) {
    return IR::U32{ir.IMul(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(8u))};
}

IR::U32 AlignedWord(IR::IREmitter& ir, const IR::U32& address) {
    return IR::U32{ir.BitwiseAnd(address, ir.Imm32(WordAlignMask))};
}

void LowerLoad16(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 word{ir.LoadShared(32, false, AlignedWord(ir, address))};
    const IR::U32 half = ir.BitFieldExtract(word, HalfShift(ir, address), ir.Imm32(16u), false);
    inst.ReplaceUsesWith(ir.UConvert(16, half));
}

// Two invocations may write the two halves of one word at once: each half is
// cleared and set with atomics so that neither write is lost.
void LowerWrite16(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 value{ir.UConvert(32, IR::U16{inst.Arg(1)})};
    const IR::U32 shift = HalfShift(ir, address);
    const IR::U32 aligned = AlignedWord(ir, address);
    const IR::U32 keep{ir.BitwiseNot(ir.ShiftLeftLogical(ir.Imm32(HalfWordMask), shift))};
    static_cast<void>(ir.SharedAtomicAnd(aligned, keep));
    static_cast<void>(ir.SharedAtomicOr(aligned, ir.ShiftLeftLogical(value, shift)));
    inst.Invalidate();
}

void LowerLoad64(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::Value low = ir.LoadShared(32, false, address);
    const IR::Value high = ir.LoadShared(32, false, IR::U32{ir.IAdd(address, ir.Imm32(4u))});
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

void LowerWrite64(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::Value parts = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    ir.WriteShared(32, ir.CompositeExtract(parts, 0), address);
    ir.WriteShared(32, ir.CompositeExtract(parts, 1), IR::U32{ir.IAdd(address, ir.Imm32(4u))});
    inst.Invalidate();
}

} // namespace

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info->hw_stage != HwStage::Compute ||
        profile.supports_workgroup_explicit_memory_layout) {
        return;
    }
    // One walk finds the accesses to lower and whether a 64-bit atomic keeps
    // the 64-bit ones; they are lowered afterwards, in program order.
    std::vector<IR::Inst*> accesses;
    bool keep_64 = false;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::LoadSharedU16 || op == Opcode::WriteSharedU16 ||
                op == Opcode::LoadSharedU64 || op == Opcode::WriteSharedU64) {
                accesses.push_back(&inst);
            } else if (IsSharedAtomic(op) && SharedAccessType(op) == IR::Type::U64) {
                keep_64 = true;
            }
        }
    }
    for (IR::Inst* const inst : accesses) {
        switch (inst->GetOpcode()) {
        case Opcode::LoadSharedU16:
            LowerLoad16(*inst);
            break;
        case Opcode::WriteSharedU16:
            LowerWrite16(*inst);
            break;
        case Opcode::LoadSharedU64:
            if (!keep_64) {
                LowerLoad64(*inst);
            }
            break;
        case Opcode::WriteSharedU64:
            if (!keep_64) {
                LowerWrite64(*inst);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Shader::Optimization
