// The guest's stages pass vertices through memory: export shaders write the
// ES-to-GS ring, geometry shaders read it and write the GS-to-VS ring that a
// copy shader exports from, and local shaders hand their outputs to the hull
// shader in LDS. The host has stage interfaces instead, so those accesses
// become attribute reads and writes.
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

using IR::Attribute;
using IR::Opcode;

// The highest Param slot a guest offset may name; Param refuses anything above it before doing
// arithmetic on the enum.
constexpr u32 LastParam = 31;
// Four dwords of four bytes: the size of one attribute slot in the export and LDS layouts, for
// parameters as well as the position.
constexpr u32 PositionBytes = 16;
// One attribute in the ES-to-GS ring as the geometry shader reads it: four components of
// GsInputComponentBytes each.
constexpr u32 GsInputSlotBytes = 1024;
constexpr u32 GsInputComponentBytes = 256;
constexpr u32 CopyShaderKeyScale = 16;

// The ring bits: the guest's globally and system coherent flags together.
bool IsRingAccess(const IR::Inst& inst) {
    // Both bits have to be set. A buffer access with just one of them is left as an ordinary
    // access.
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    return flags.slc != 0 && flags.glc != 0;
}

// Callers derive `index` from guest offsets by division, so it is checked here. Those that
// subtract one for the position slot handle offsets inside that slot first, which keeps the
// subtraction from wrapping.
Attribute Param(u32 index) {
    if (index > LastParam) {
        TRANSLATION_UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    return Attribute::Param0 + index;
}

u32 ImmediateOffset(const IR::Inst& inst) {
    return static_cast<u32>(inst.Flags<IR::BufferInstInfo>().offset);
}

// A component of a ring load's address composite; the ring's offsets are
// constants by the time this pass runs.
u32 AddressComponent(const IR::Inst& load, u32 component) {
    // The shape has to be established before GetInst and Arg are used on it. The component itself
    // depends on the guest's code, so a non-constant one fails the translation instead.
    const IR::Value address = load.Arg(1);
    ASSERT(!address.IsImmediate() &&
           address.GetInst()->GetOpcode() == Opcode::CompositeConstructU32x3);
    const IR::U32 value{address.GetInst()->Arg(component)};
    TRANSLATION_ASSERT_MSG(value.IsImmediate(), "Ring access with a non-constant offset");
    return value.GetU32();
}

// Only the immediate offset picks the target. The first 16 bytes are the position and each further
// 16 bytes one parameter: offset 36 gives 36 / 16 - 1 = Param1, component (36 / 4) % 4 = 1.
void RewriteExportStore(IR::Inst& store, const HwExportRuntimeInfo& es_info) {
    const u32 offset = ImmediateOffset(store);
    // vertex_data_size counts dwords, so it is scaled to bytes, in 64 bits so that the product
    // cannot wrap.
    TRANSLATION_ASSERT_MSG(u64{offset} < u64{es_info.vertex_data_size} * 4,
                           "Export store at byte {} past the {} dwords of a vertex", offset,
                           es_info.vertex_data_size);
    const Attribute attribute =
        offset < PositionBytes ? Attribute::Position0 : Param(offset / PositionBytes - 1);
    IR::IREmitter ir{store};
    // The stored value is read and the attribute write emitted before the store is invalidated.
    ir.SetAttribute(attribute, ir.BitCast<IR::F32>(IR::U32{store.Arg(2)}), (offset / 4) % 4);
    store.Invalidate();
}

// Unlike the export layout there is no position slot ahead of the parameters: byte 0 is already
// Param0.
void RewriteLocalWrite(IR::Inst& write) {
    const IR::Value address = write.Arg(0);
    TRANSLATION_ASSERT_MSG(address.IsImmediate(), "LDS write of a local shader at a computed "
                                                  "address");
    u32 offset = address.GetU32();
    IR::IREmitter ir{write};
    std::vector<IR::U32> dwords;
    if (write.GetOpcode() == Opcode::WriteSharedU64) {
        // Low half first, matching the order of the two dwords in memory.
        const IR::Value parts = ir.UnpackUint2x32(IR::U64{write.Arg(1)});
        dwords = {IR::U32{ir.CompositeExtract(parts, 0)}, IR::U32{ir.CompositeExtract(parts, 1)}};
    } else {
        dwords = {IR::U32{write.Arg(1)}};
    }
    for (const IR::U32& dword : dwords) {
        // Slot and component are worked out anew for each dword, because a 64-bit write may
        // straddle two slots: at address 12 its halves land in Param0 component 3 and Param1
        // component 0.
        ir.SetAttribute(Param(offset / PositionBytes), ir.BitCast<IR::F32>(dword),
                        (offset / 4) % 4);
        offset += 4;
    }
    write.Invalidate();
}

// Scalar offset 2816 lies in slot 2816 / 1024 = 2, hence Param1, and 2816 / 256 = 11 gives
// component 11 % 4 = 3. The vertex offset is in bytes, one dword per vertex, so 8 selects input
// vertex 2.
void RewriteGeometryLoad(IR::Inst& load) {
    const bool indexed = load.Flags<IR::BufferInstInfo>().idxen != 0;
    // With idxen set the composite starts with the index, and the vertex offset is taken from
    // there; otherwise it is the second component.
    const u32 vertex_offset = AddressComponent(load, indexed ? 0 : 1);
    const u32 scalar_offset = AddressComponent(load, 2);
    const Attribute attribute = scalar_offset < GsInputSlotBytes
                                    ? Attribute::Position0
                                    : Param(scalar_offset / GsInputSlotBytes - 1);
    IR::IREmitter ir{load};
    const IR::F32 value = ir.GetAttribute(
        attribute, (scalar_offset / GsInputComponentBytes) % 4, vertex_offset / 4);
    // Attributes are read as floats, while the users of the load expect the raw 32 bits, so the
    // value is cast back.
    load.ReplaceUsesWith(ir.BitCast<IR::U32>(value));
}

// An extra position component goes where its meaning says.
void ExportPosition(IR::IREmitter& ir, const HwGeometryRuntimeInfo& gs_info, Attribute attribute,
                    u32 component, const IR::F32& value) {
    // The caller passes only Position1 to Position3, so the row is 0 to 2 and the subtraction
    // cannot wrap.
    const auto row = static_cast<u32>(attribute) - static_cast<u32>(Attribute::Position1);
    const Output output = gs_info.outputs[row][component];
    const auto meaning = static_cast<u32>(output);
    switch (output) {
    case Output::None:
        LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                    "xyzw"[component], attribute);
        return;
    case Output::PointSize:
        ir.SetAttribute(Attribute::PointSize, value, 0);
        return;
    case Output::RenderTargetIndex:
        ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
        return;
    case Output::ViewportIndex:
        ir.SetAttribute(Attribute::ViewportIndex, value, 0);
        return;
    default:
        break;
    }
    // Relies on the eight cull and the eight clip outputs being consecutive in the enum; the
    // distance from the first is the array element, so ClipDist5 writes element 5.
    if (output >= Output::CullDist0 && output <= Output::CullDist7) {
        ir.SetAttribute(Attribute::CullDistance, value,
                        meaning - static_cast<u32>(Output::CullDist0));
    } else if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
        ir.SetAttribute(Attribute::ClipDistance, value,
                        meaning - static_cast<u32>(Output::ClipDist0));
    } else {
        TRANSLATION_UNREACHABLE_MSG("Unhandled output {} on attribute {}", meaning, attribute);
    }
}

void RewriteGeometryStore(IR::Inst& store, const HwGeometryRuntimeInfo& gs_info,
                          const CopyShaderLayout& layout, u32 item_size) {
    // These divide the offset; the game's registers and copy shader set them.
    TRANSLATION_ASSERT_MSG(layout.offset_step != 0 && item_size != 0 &&
                               gs_info.max_vertices_out != 0,
                           "Geometry ring without a size: component stride {}, item size {}, "
                           "{} vertices",
                           layout.offset_step, item_size, gs_info.max_vertices_out);
    const u32 offset = ImmediateOffset(store);
    // The products are formed in 64 bits, as the sizes come from guest registers and the copy
    // shader.
    const u64 component_bytes = u64{layout.offset_step} * 4;
    const u64 ring_bytes = u64{item_size} * 4 * gs_info.max_vertices_out;
    // Rounds down to the start of the component's block, wraps at the ring size, then scales to
    // the layout's keys. With a step of 4, 8 dwords per item and 4 vertices, a block is 16 bytes
    // and the ring 128: offset 40 becomes 32, then key 512. Offset 168 wraps to the same key.
    const u64 key = (offset - offset % component_bytes) % ring_bytes * CopyShaderKeyScale;
    const auto found = layout.outputs_by_offset.find(static_cast<u32>(key));
    TRANSLATION_ASSERT_MSG(found != layout.outputs_by_offset.end(),
                           "Geometry output at byte {} is not read by the copy shader", offset);
    const auto attribute = static_cast<Attribute>(found->second.first);
    const u32 component = found->second.second;
    IR::IREmitter ir{store};
    const IR::F32 value = ir.BitCast<IR::F32>(IR::U32{store.Arg(2)});
    // These carry values whose meaning depends on the register state in gs_info, so they cannot be
    // written out under their own attribute.
    if (attribute >= Attribute::Position1 && attribute <= Attribute::Position3) {
        ExportPosition(ir, gs_info, attribute, component, value);
    } else {
        ir.SetAttribute(attribute, value, component);
    }
    store.Invalidate();
}

void RewriteGeometryShader(IR::Program& program, const HwGeometryRuntimeInfo& gs_info) {
    Info& info = *program.info;
    // Has to come before the walk, since each store is looked up in this layout. It is kept in
    // `info`, and `layout` below refers to that copy.
    info.copy_shader_layout = ParseCopyShader(gs_info.copy_shader_code);
    const CopyShaderLayout& layout = info.copy_shader_layout;
    u32 item_size = gs_info.output_vertex_size;
    // Too small an item size would make later outputs wrap onto earlier ones. With a step of 4, 4
    // vertices and a size of 8, offset 128 wraps to 0; raised to 12, the ring is 192 bytes and 128
    // keeps its own key.
    if (item_size < layout.dword_count) {
        LOG_WARNING(Render_Vulkan,
                    "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    item_size, layout.dword_count);
        item_size = layout.dword_count;
    }
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // This looks at flag bits alone, whatever the instruction is; the opcode tests below
            // decide whether they mean a ring access.
            if (!IsRingAccess(inst)) {
                continue;
            }
            if (inst.GetOpcode() == Opcode::LoadBufferU32) {
                RewriteGeometryLoad(inst);
            } else if (inst.GetOpcode() == Opcode::StoreBufferU32) {
                RewriteGeometryStore(inst, gs_info, layout, item_size);
            }
        }
    }
}

} // namespace

// The rewrites insert instructions into the block being walked. They must not erase `inst`,
// because the range-for advances from it.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info) {
    switch (program.info->hw_stage) {
    case HwStage::Export:
        for (IR::Block* const block : program.blocks) {
            for (IR::Inst& inst : *block) {
                if (inst.GetOpcode() == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                    RewriteExportStore(inst, runtime_info.es_info);
                }
            }
        }
        break;
    case HwStage::Local:
        for (IR::Block* const block : program.blocks) {
            for (IR::Inst& inst : *block) {
                // LDS writes carry no ring bits, so the opcode alone selects them; 16-bit writes
                // are left as they are.
                if (inst.GetOpcode() == Opcode::WriteSharedU32 ||
                    inst.GetOpcode() == Opcode::WriteSharedU64) {
                    RewriteLocalWrite(inst);
                }
            }
        }
        break;
    case HwStage::Geometry:
        RewriteGeometryShader(program, runtime_info.gs_info);
        break;
    default:
        break;
    }
}

} // namespace Shader::Optimization
