// Interpolated fragment inputs that the shader turns into integers can land
// just below the integer the vertices held. They are nudged by one part in
// 2^16 the way their rounding needs before the conversion.
#include <atomic>
#include <bit>
#include <cstdio>
#include <optional>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

constexpr u32 NudgeUpBits = 0x3F800080;   // 1 + 2^-16
constexpr u32 NudgeDownBits = 0x3F7FFF00; // 1 - 2^-16
// Below this magnitude the nudged product of an exact integer still rounds
// to less than the next integer (from about 65408 on it would not).
constexpr f32 NudgeLimit = 32768.0f;
constexpr u32 NoticedPrograms = 32;

// Programs changed so far, shared by every compiling thread.
std::atomic<u32> changed_programs{0};

bool IsInterpolatedParam(const IR::Value& value) {
    if (value.IsImmediate() || value.GetInst()->GetOpcode() != Opcode::GetAttribute) {
        return false;
    }
    const IR::Attribute attribute = value.GetInst()->Arg(0).GetAttribute();
    return attribute >= IR::Attribute::Param0 && attribute <= IR::Attribute::Param31;
}

// Where a conversion reads an interpolated parameter: its own argument, or
// the value the translator saturates in front of GCN's float-to-integer
// conversions (a clamp of "NaN ? 0 : value"). Null when it reads none.
struct ParamRead {
    IR::Inst* inst;
    std::size_t arg;
};

std::optional<ParamRead> InterpolatedParamRead(IR::Inst& conversion) {
    const IR::Value arg = conversion.Arg(0);
    if (IsInterpolatedParam(arg)) {
        return ParamRead{&conversion, 0};
    }
    const auto inst_of = [](const IR::Value& value, Opcode op) -> IR::Inst* {
        return !value.IsImmediate() && value.GetInst()->GetOpcode() == op ? value.GetInst()
                                                                          : nullptr;
    };
    IR::Inst* const clamp = inst_of(arg, Opcode::FPClamp32);
    IR::Inst* const select = clamp != nullptr ? inst_of(clamp->Arg(0), Opcode::SelectF32) : nullptr;
    if (select == nullptr) {
        return std::nullopt;
    }
    const IR::Value value = select->Arg(2);
    const IR::Inst* const is_nan = inst_of(select->Arg(0), Opcode::FPIsNan32);
    if (!IsInterpolatedParam(value) || is_nan == nullptr || is_nan->Arg(0) != value) {
        return std::nullopt;
    }
    return ParamRead{select, 2};
}

// `value` moved away from zero, or toward +infinity when `floor`, so an
// interpolated value just short of an integer reaches it and an exact
// integer keeps its result.
IR::F32 Nudge(IR::IREmitter& ir, const IR::F32& value, bool floor) {
    const IR::F32 up = ir.Imm32(std::bit_cast<f32>(NudgeUpBits));
    IR::F32 factor = up;
    if (floor) {
        const IR::U1 negative = ir.FPLessThan(value, ir.Imm32(0.0f));
        factor = IR::F32{ir.Select(negative, ir.Imm32(std::bit_cast<f32>(NudgeDownBits)), up)};
    }
    const IR::U1 small = ir.FPLessThan(ir.FPAbs(value), ir.Imm32(NudgeLimit));
    factor = IR::F32{ir.Select(small, factor, ir.Imm32(1.0f))};
    return IR::F32{ir.FPMul(value, factor)};
}

} // namespace

void InterpolatedIntegerPass(IR::Program& program) {
    u32 changed = 0;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::ConvertS32F32 && op != Opcode::ConvertU32F32 &&
                op != Opcode::FPFloor32 && op != Opcode::FPTrunc32) {
                continue;
            }
            const std::optional<ParamRead> read = InterpolatedParamRead(inst);
            if (!read) {
                continue;
            }
            IR::IREmitter ir{*read->inst};
            const IR::F32 value{read->inst->Arg(read->arg)};
            read->inst->SetArg(read->arg, Nudge(ir, value, op == Opcode::FPFloor32));
            ++changed;
        }
    }
    if (changed == 0) {
        return;
    }
    if (changed_programs.fetch_add(1, std::memory_order_relaxed) < NoticedPrograms) {
        std::printf("Shader: interpolated integer fix, %u truncations in %016llx\n", changed,
                    static_cast<unsigned long long>(program.info->pgm_hash));
    }
}

} // namespace Shader::Optimization
