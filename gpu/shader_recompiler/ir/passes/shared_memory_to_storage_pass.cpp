// Shared memory the host cannot declare moves to a storage buffer: each
// workgroup owns the slice of its index, and every shared access becomes the
// buffer access of the same width there.
#include <bit>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/passes/shared_memory_access.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

// Each access width is one bit of the type, so a single set bit means a single declaration would
// serve: U32 alone passes, U16 together with U32 does not.
bool HasSingleWidth(IR::Type types) {
    return std::has_single_bit(static_cast<u32>(types));
}

} // namespace

void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    Info& info = *program.info;
    if (info.hw_stage != HwStage::Compute) {
        return;
    }
    const u32 size = runtime_info.cs_info.shared_memory_size;
    const IR::Type types = CalculateSharedMemoryTypes(program);
    // Shared memory stays native when the host's limit covers the size and either explicit layouts
    // are supported or one width is in use. With 32768 bytes needed and allowed, U32 alone returns
    // here; U16 plus U32 without explicit layouts goes on to the buffer.
    if (types == IR::Type::Void ||
        (profile.max_shared_memory_size >= size &&
         (profile.supports_workgroup_explicit_memory_layout || HasSingleWidth(types)))) {
        return;
    }
    // Read before push_back, so it is the position the new entry takes.
    const auto index = static_cast<u32>(info.buffers.size());
    TRANSLATION_ASSERT_MSG(info.buffers.push_back(BufferResource{.type_mask = types,
                                                                 .kind = BufferKind::SharedMemory,
                                                                 .written = true}),
                           "More than {} buffers in one shader: no room for shared memory",
                           MaxBuffers);
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (SharedAccessType(inst.GetOpcode()) == IR::Type::Void) {
                continue;
            }
            // The address arithmetic goes directly in front of each access, so it is defined
            // before its use whichever block holds the access.
            IR::IREmitter ir{inst};
            // With 32768 bytes per workgroup, workgroup 3 starts at 98304, and its shared address
            // 16 becomes buffer address 98320.
            const IR::U32 base{
                ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex, 0), ir.Imm32(size))};
            const IR::U32 address{ir.IAdd(IR::U32{inst.Arg(0)}, base)};
            static_cast<void>(ReplaceSharedWithBufferAccess(inst, index, address, true));
        }
    }
}

} // namespace Shader::Optimization
