// Vertex shaders of pipelines with user clip planes write the clip distances
// themselves: the dot product of the final position with each enabled plane,
// read from a buffer of six planes.
#include <algorithm>
#include <array>
#include <optional>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

// Adds the plane buffer to a vertex shader's resources, then looks for the last write of each
// position component in block order. Behind the last of those writes it emits, for each enabled
// plane, a load of four floats, a dot product and a write of the clip distance. No distances are
// written when the shader exports its own or when some position component is never written.
constexpr u32 MaxClipPlanes = 6;
constexpr u32 PlaneElements = 4;

bool ExportsClipDistances(const HwVertexRuntimeInfo& vs_info) {
    // The count is capped so that the loop stays within the rows of the output map.
    const u32 rows = std::min<u32>(vs_info.num_outputs, MaxOutputMaps);
    for (u32 row = 0; row < rows; ++row) {
        for (const Output output : vs_info.outputs[row]) {
            // The range test relies on the eight clip distance outputs being consecutive in the
            // enum.
            if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = *program.info;
    if (info.hw_stage != HwStage::Vertex) {
        return;
    }
    // Taken before the push, when the size of the list is the index the new buffer will get.
    const auto binding = static_cast<u32>(info.buffers.size());
    if (!info.buffers.push_back(BufferResource{.type_mask = IR::Type::F32,
                                               .kind = BufferKind::ClipPlanes})) {
        TRANSLATION_UNREACHABLE_MSG("Too many buffers: no room for the clip planes");
    }
    const HwVertexRuntimeInfo& vs_info = runtime_info.vs_info;
    if (vs_info.clip_plane_enable == 0) {
        return;
    }
    if (ExportsClipDistances(vs_info)) {
        LOG_WARNING(Render_Vulkan,
                    "Skipping user clip plane lowering: shader {:#x} exports its own clip distances",
                    info.pgm_hash);
        return;
    }
    // An empty entry marks a component for which no write was found.
    std::array<std::optional<IR::F32>, 4> position;
    IR::Block* block = nullptr;
    IR::Block::iterator insertion_point;
    for (IR::Block* const candidate : program.blocks) {
        for (auto it = candidate->begin(); it != candidate->end(); ++it) {
            if (it->GetOpcode() != IR::Opcode::SetAttribute ||
                it->Arg(0).GetAttribute() != IR::Attribute::Position0) {
                continue;
            }
            const u32 component = it->Arg(2).GetU32();
            if (component < position.size()) {
                // A later write replaces an earlier one, so the planes are tested against the last
                // value met in the walk.
                position[component] = IR::F32{it->Arg(1)};
            }
            block = candidate;
            insertion_point = std::next(it);
        }
    }
    if (std::ranges::any_of(position, [](const auto& component) { return !component; })) {
        return;
    }
    // Emitting directly behind the last position write puts the code after the values it uses in
    // that block.
    IR::IREmitter ir{*block, insertion_point};
    const IR::U32 handle = ir.Imm32(binding);
    for (u32 plane_index = 0; plane_index < MaxClipPlanes; ++plane_index) {
        if ((vs_info.clip_plane_enable >> plane_index & 1) == 0) {
            continue;
        }
        // The planes lie back to back and the index counts floats: plane 2 starts at element 8.
        const IR::Value plane =
            ir.LoadBufferF32(PlaneElements, handle, ir.Imm32(PlaneElements * plane_index), {});
        const auto element = [&](u32 index) { return IR::F32{ir.CompositeExtract(plane, index)}; };
        // One multiplication starts the sum and three fused multiply-adds finish it: x*a + y*b +
        // z*c + w*d.
        IR::F32 distance = IR::F32{ir.FPMul(*position[0], element(0))};
        for (u32 index = 1; index < PlaneElements; ++index) {
            distance = IR::F32{ir.FPFma(*position[index], element(index), distance)};
        }
        // The distance keeps the plane's own number, with no closing of gaps: an enable mask of
        // 0b101 writes distances 0 and 2.
        ir.SetAttribute(IR::Attribute::ClipDistance, distance, plane_index);
    }
}

} // namespace Shader::Optimization
