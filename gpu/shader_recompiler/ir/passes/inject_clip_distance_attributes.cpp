// Fragment shaders of pipelines whose clip distances are emulated: the stage
// before hands the four distances over in one extra parameter, and a fragment
// with any distance below zero is dropped.
#include <algorithm>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

constexpr u32 ClipDistanceComponents = 4;

} // namespace

void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    if (!runtime_info.fs_info.clip_distance_emulation ||
        program.info->sw_stage != SwStage::Fragment) {
        return;
    }
    const u32 param = runtime_info.fs_info.num_interp;
    TRANSLATION_ASSERT_MSG(param < MaxParams,
                           "No parameter left for the clip distances: {} inputs in use", param);
    ASSERT(!program.blocks.empty());
    IR::Block& block = *program.blocks.front();
    const auto prologue = std::ranges::find_if(
        block, [](const IR::Inst& inst) { return inst.GetOpcode() == IR::Opcode::Prologue; });
    ASSERT(prologue != block.end() && std::next(prologue) != block.end());
    IR::IREmitter ir{block, std::next(prologue, 2)};
    const IR::Attribute attribute = IR::Attribute::Param0 + param;
    for (u32 component = 0; component < ClipDistanceComponents; ++component) {
        ir.Discard(ir.FPLessThan(ir.GetAttribute(attribute, component, 0), ir.Imm32(0.0f)));
    }
    runtime_info.fs_info.num_interp = param + 1;
}

} // namespace Shader
