/*
 * Walks a block's instructions through the emitter and hands each to the handlers of its category,
 * then attaches the block's branch condition. The constructor derives the fragment input layout
 * and the first scratch register from the runtime info, before any block is translated. Scratch
 * registers and the failure mark belong to the translator and its program, not to a block, so they
 * carry over from one Translate call to the next.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include "common/enum_names.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/fragment_inputs.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Only the first seven barycentric inputs have an attribute to look up.
constexpr u32 InterpolatedInputBits = 7;

} // namespace

void RegisterOverflow() {
    TRANSLATION_UNREACHABLE_MSG("Overflow on register arithmetic");
}

IR::U1 IntegerCompare(IR::IREmitter& ir, ConditionOp cond, bool is_signed, const IR::U32U64& a,
                      const IR::U32U64& b) {
    switch (cond) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::LG:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    // U and O ask about NaN, which no integer can be, so they end here and fail the shader.
    default:
        TRANSLATION_UNREACHABLE();
    }
}

Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_}, profile{profile_}, next_scratch_vgpr{
                                                                       runtime_info_.vgpr_count} {
    if (runtime_info.hw_stage != HwStage::Fragment) {
        return;
    }
    // Enabled inputs are packed without gaps, so a clear bit takes no entry: were bits 0 and 2 set
    // with two registers each, bit 2 would fill entries 2 and 3.
    u32 vgpr = 0;
    for (u32 bit = 0; bit < InterpolatedInputBits; ++bit) {
        if ((runtime_info.fs_info.input_address >> bit & 1) == 0) {
            continue;
        }
        const BarycentricInput& input = BarycentricInputs[bit];
        for (u32 i = 0; i < input.vgpr_count; ++i) {
            input_vgpr_interp[vgpr++] = *input.attribute;
        }
    }
}

void Translator::Translate(IR::Block* block, u32 start_pc, IR::Condition cond,
                           std::span<const GcnInst> insts) {
    // A block of no instructions may still branch on EXEC.
    ir = IR::IREmitter{*block, block->begin()};
    pc = start_pc;
    for (const GcnInst& inst : insts) {
        // Advanced before the handler runs, which relies on the next instruction's offset: a
        // 4-byte instruction at 0x10 is translated with pc at 0x14.
        pc += inst.length;
        if (inst.opcode == Opcode::S_SWAPPC_B64) {
            TRANSLATION_ASSERT(info.hw_stage == HwStage::Vertex ||
                               info.hw_stage == HwStage::Export || info.hw_stage == HwStage::Local);
            EmitFetch(inst);
            continue;
        }
        TranslateInstruction(inst);
    }
    // Comes after the loop because the instructions may change the state the condition tests.
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        block->SetCond(ir.ConditionRef(ir.Condition(cond)));
    }
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
        return EmitScalarAlu(inst);
    case InstCategory::ScalarMemory:
        return EmitScalarMemory(inst);
    case InstCategory::FlowControl:
        return EmitFlowControl(inst);
    case InstCategory::VectorALU:
        return EmitVectorAlu(inst);
    case InstCategory::VectorMemory:
        return EmitVectorMemory(inst);
    case InstCategory::Export:
        return EmitExport(inst);
    case InstCategory::DataShare:
        return EmitDataShare(inst);
    case InstCategory::VectorInterpolation:
        return EmitVectorInterpolation(inst);
    case InstCategory::DebugProfile:
        return;
    default:
        TRANSLATION_UNREACHABLE();
    }
}

void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR(Render_Recompiler, "Unknown opcode {} ({}, category = {})",
              Common::EnumName(inst.opcode), static_cast<u32>(inst.opcode),
              Common::EnumName(inst.category));
    // Nothing is thrown, so later instructions are still translated and their missing opcodes
    // logged too.
    info.translation_failed = true;
}

// A key keeps its register across blocks, so a value stored under it can be read back later. With
// a vgpr_count of 12, the first key gets V12, the next new one V13, and the first again V12.
IR::VectorReg Translator::GetScratchVgpr(u32 key) {
    if (const auto found = scratch_vgprs.find(key); found != scratch_vgprs.end()) {
        return found->second;
    }
    // Only a new key can fail here; known ones returned above.
    TRANSLATION_ASSERT_MSG(next_scratch_vgpr < IR::NumVectorRegs, "Out of VGPRs");
    const auto reg = static_cast<IR::VectorReg>(next_scratch_vgpr++);
    scratch_vgprs.emplace(key, reg);
    return reg;
}

} // namespace Shader::Gcn
