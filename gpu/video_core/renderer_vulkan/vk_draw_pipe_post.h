// Writing draw and dispatch packets into the draw pipe on the
// command-processor thread: the register blocks written since the previous
// packet, per-stage user data with the constant-ring copies of small
// buffers, the compute program, the indirect record and, every N-th packet
// under ZYRN_PIPE_VERIFY, the whole register file.
#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"

namespace Vulkan {

// The draw thread's copy of the register file, one packet behind the live
// one. Written by the draw thread, except the baseline the first post takes
// before any draw packet exists. Line-aligned, so that a register block the
// draw thread copies in fills two whole cache lines.
struct alignas(64) RegisterMirror {
    AmdGpu::Regs regs{};
    bool baseline_captured = false;
    // The constant-ring bindings of each stage of the record being executed
    // (draw thread); they point into that record.
    struct StageBindings {
        const Shader::Info* info = nullptr;
        const DrawPacket::RingBinding* bindings = nullptr;
        u32 count = 0;
    };
    std::array<StageBindings, DrawPacket::MaxStages> stage_bindings{};
    u32 num_stages = 0;

    // The mirror whose stage bindings the calling thread's executing record
    // installed; null outside the execution of a draw or dispatch record.
    // Initial-exec: set and cleared for every record.
    [[gnu::tls_model("initial-exec")]] static constinit thread_local const RegisterMirror*
        executing;
};

// One stage of a posted draw or dispatch.
struct PostedStage {
    const Shader::Info* info = nullptr;
    u64 program_base = 0;
    std::span<const u32> user_data;
    std::span<const u32> flat_user_data;
    std::span<const DrawPacket::RingBinding> ring_bindings;
};

struct DrawPost {
    const Pipeline* pipeline = nullptr;
    const PreparedDraw* prepared = nullptr;
    bool indexed = false;
    u32 index_offset = 0;
    std::span<const PostedStage> stages; // at most DrawPacket::MaxStages
    const AmdGpu::ComputeProgram* program = nullptr; // dispatches
    const DrawPacket::IndirectDraw* indirect = nullptr;
    u64 ring_position = 0;
};

// The kind of packet a post makes.
constexpr DrawPipe::PacketKind DrawPacketKind(bool pipeline, bool compute, bool indirect) {
    if (compute) {
        return indirect ? DrawPipe::KindDispatchIndirect : DrawPipe::KindDispatch;
    }
    if (indirect) {
        return DrawPipe::KindDrawIndirect;
    }
    return pipeline ? DrawPipe::KindDraw : DrawPipe::KindFixedPass;
}

// Body bytes of a draw packet with `blocks` register blocks and these
// stages, extras and verify copy.
u64 DrawPacketBodySize(u32 blocks, std::span<const PostedStage> stages, bool program,
                       bool indirect, bool verify);

// Stage A. The first post of a process takes the mirror's baseline (the whole
// live file, dirty record cleared). Writes the packet for `post`, clears the
// dirty record and commits. Returns false, with nothing posted and the dirty
// record kept, when the packet would exceed DrawPipe::MaxPacketBytes: the
// caller drains and executes the work itself.
bool WriteDrawPacket(DrawPipe& pipe, const AmdGpu::Regs& live, AmdGpu::RegDirty& dirty,
                     RegisterMirror& mirror, const DrawPost& post);

// Stage A. A function packet calling function(context, copy of the payload)
// on the draw thread. False, with nothing posted, when it would exceed
// DrawPipe::MaxPacketBytes.
bool WriteFunctionPacket(DrawPipe& pipe, DrawPacket::Function function, const void* data,
                         u32 len);

} // namespace Vulkan
