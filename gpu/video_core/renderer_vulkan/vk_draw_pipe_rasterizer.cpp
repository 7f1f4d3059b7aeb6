// The rasterizer's side of the draw pipe: draining, in-order operations,
// posting draws and dispatches with their constant-ring copies, and the
// packet consumer on the draw thread.
#include <x86intrin.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <boost/container/static_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shim/zyrn_copy.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_execute.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_draw_pipe_rasterizer {

// Moves draws, dispatches and ordered function calls from the command-processor thread to the draw
// thread. PostDraw describes each shader stage, lets CollectRingBindings copy small read-only
// buffers into the constant ring, and passes the result to WriteDrawPacket; RunDrawPacket later
// replays the packet through a local target that forwards to the rasterizer's record functions.
// RunInOrder puts plain function calls into the same pipe, so they keep their place among the
// draws. Work that cannot be queued waits for the pipe to drain and then runs on the posting side,
// which preserves the order.
constexpr u64 MaxRingCopyBytes = 16384;
// Index into reg_array that GetDrawOffsets reads for the vertex offset.
constexpr u32 VgtIndxOffset = 0xA102;
// A buffer descriptor's fourth word above this is no buffer (type field set).
constexpr u32 MaxBufferWord3 = 0x3FFFFFFF;

using RingBindingList =
    boost::container::static_vector<DrawPacket::RingBinding, DrawPacket::MaxRingBindings>;
// The posting thread's lists, one per stage record, reused by every post.
thread_local std::array<RingBindingList, DrawPacket::MaxStages> ring_lists;
// Guest ranges the draw being posted writes; noted as pending once its
// packet is committed, so that they stay pending until it has executed.
thread_local boost::container::static_vector<std::pair<u64, u64>,
                                             DrawPacket::MaxStages * DrawPacket::MaxRingBindings>
    posted_writes;

} // namespace vk_draw_pipe_rasterizer

const DrawPipe* VulkanRasterizer::GetDrawPipe() const {
    return draw_pipe.get();
}

// Does nothing without a pipe or away from stage A, so RunInOrder can call it on its fallback path
// without testing for either case.
void VulkanRasterizer::DrainDrawPipe(u32 reason, u32 line, const char* tag) {
    if (draw_pipe != nullptr && OnStageA()) {
        draw_pipe->Drain(reason, line, tag);
    }
}

// Returns true when `func` was queued and false when it has already run here, so the caller never
// has to call it itself. A queued call gets a copy of the payload, a direct one gets `data`
// itself.
bool VulkanRasterizer::RunInOrder(InOrderFunc func, const void* data, u32 length, u64 mask) {
    const u64 disabled = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    // One shared bit is enough to bypass the queue: with mask 0b0110 and disabled 0b0100 the
    // result is non-zero and `func` runs directly.
    if (UseDrawPipe() && (mask & disabled) == 0 && OnStageA()) {
        // Must come before the packet is committed: from then on the draw thread may run `func`
        // while copies it relies on still sit in this thread's batch.
        ZyrnCopy::FlushBatch();
        if (WriteFunctionPacket(*draw_pipe, func, data, length)) {
            return true;
        }
    }
    // Not queued (no pipe, a disabled optimisation, or a payload too large
    // for one packet): after everything posted, on this thread.
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "RunInOrder");
    func(*this, static_cast<const u8*>(data));
    return false;
}

// Draw-thread side of the pipe; `context` must be the rasterizer itself. The order matters: the
// record runs first, then its ring use is noted, then the host copies it queued are flushed.
void VulkanRasterizer::RunDrawPacket(void* context, const u8* data, u32 size) {
    // The record's calls, made on this rasterizer.
    class Target final : public DrawRecordTarget {
    public:
        explicit Target(VulkanRasterizer& rasterizer_) : rasterizer{rasterizer_} {}

        void CallInOrder(DrawPacket::Function function, const u8* payload) override {
            function(rasterizer, payload);
        }
        void Draw(const Pipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                  u32 index_offset) override {
            // The downcast is unchecked: a draw record must have been posted with a graphics
            // pipeline, just as the dispatch calls below need a compute pipeline.
            rasterizer.DrawRecord(static_cast<const GraphicsPipeline*>(pipeline), prepared,
                                  indexed, index_offset);
        }
        void DrawIndirect(const Pipeline* pipeline, bool indexed,
                          const IndirectDraw& indirect) override {
            rasterizer.DrawIndirectRecord(static_cast<const GraphicsPipeline*>(pipeline), indexed,
                                          indirect);
        }
        void Dispatch(const Pipeline* pipeline) override {
            rasterizer.DispatchRecord(static_cast<const ComputePipeline*>(pipeline));
        }
        void DispatchIndirect(const Pipeline* pipeline, u64 address, u32 size) override {
            rasterizer.DispatchIndirectRecord(static_cast<const ComputePipeline*>(pipeline),
                                              address, size);
        }
        void PopPendingOperations() override {
            rasterizer.scheduler.PopPendingOperations();
        }
        void FilterDraw() override {
            // The filter's own work is the record's whole effect.
            static_cast<void>(rasterizer.FilterDraw());
        }

    private:
        VulkanRasterizer& rasterizer;
    };
    auto& rasterizer = *static_cast<VulkanRasterizer*>(context);
    Target target{rasterizer};
    // The qualified name selects the free function; unqualified, the lookup would stop at this
    // member function.
    const RecordRingUse ring_use =
        Vulkan::RunDrawPacket(*rasterizer.register_mirror, target, data, size);
    // The position was read in PostDraw after the draw's ring allocations, so noting it covers the
    // copies this record used. A packet may be posted without any ring, hence the null test.
    if (ring_use.carried && rasterizer.constant_ring != nullptr) {
        rasterizer.constant_ring->NoteUse(ring_use.position);
    }
    // The command processor may submit what this packet recorded once it is
    // consumed: the host copies queued for it leave this thread's batch now.
    ZyrnCopy::FlushBatch();
}

// Builds one PostedStage per non-null shader info and writes them as a single packet. On false
// nothing was posted and the pipe has been drained, so the caller must record the draw itself.
bool VulkanRasterizer::PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared,
                                bool indexed, u32 index_offset,
                                const AmdGpu::ComputeProgram* program,
                                const IndirectDraw* indirect) {
    using namespace vk_draw_pipe_rasterizer;
    ASSERT(draw_pipe != nullptr && liverpool != nullptr);
    // Host copies this thread queued for work it recorded itself sit in its
    // own batch, which only it sends to the copy pool: once the draw thread
    // may submit, they must be where its wait for host copies finds them.
    ZyrnCopy::FlushBatch();
    // These entries hold only spans into the shader infos and the thread-local ring lists, so both
    // must stay unchanged until WriteDrawPacket returns.
    std::array<PostedStage, DrawPacket::MaxStages> stages{};
    u32 num_stages = 0;
    // The list is thread-local and still holds the ranges of the previous post. It is cleared once
    // per draw rather than per stage, so that the writes of all stages add up.
    posted_writes.clear();
    const bool ring_copies =
        constant_ring != nullptr &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::ConstantRingCopies);
    if (pipeline != nullptr) {
        for (const Shader::Info* info : pipeline->infos) {
            // Null entries are skipped, which keeps the stage records dense: infos of {A, null, B}
            // become stages 0 and 1, with ring lists 0 and 1.
            if (info == nullptr) {
                continue;
            }
            RingBindingList& list = ring_lists[num_stages];
            list.clear();
            if (ring_copies) {
                CollectRingBindings(*info, prepared, list);
            }
            stages[num_stages++] = PostedStage{
                .info = info,
                .program_base = info->pgm_base,
                .user_data = info->user_data,
                .flat_user_data = info->flat_user_data,
                .ring_bindings = {list.data(), list.size()},
            };
        }
    }
    // Built after the stage loop so that WritePosition() already lies behind every ring allocation
    // made for this draw.
    const DrawPost post{
        .pipeline = pipeline,
        .prepared = prepared,
        .indexed = indexed,
        .index_offset = index_offset,
        .stages = {stages.data(), num_stages},
        .program = program,
        .indirect = indirect,
        .ring_position = constant_ring != nullptr ? constant_ring->WritePosition() : 0,
    };
    const bool posted = WriteDrawPacket(*draw_pipe, liverpool->RegisterFile(),
                                        liverpool->RegisterDirty(), *register_mirror, post);
    for (const auto& [address, size] : posted_writes) {
        NotePendingGpuWrite(address, size);
    }
    if (posted && FrameStatsEnabled()) {
        const u64 now = static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        if (const std::optional<std::string> text = draw_pipe->StatsReport(now, __rdtsc())) {
            std::fputs(text->c_str(), stdout);
            std::fflush(stdout);
        }
    }
    if (!posted) {
        // Larger than one packet holds: the caller records it here, after
        // everything posted before it.
        DrainDrawPipe(DrainReasonRasterizer, __LINE__, "PostDraw");
    }
    return posted;
}

// Goes through the stage's buffers and lists those whose contents were copied into the ring. A
// buffer that does not qualify, or for which the ring has no room, is just left out of `list`.
// Guest buffers the shader writes go to posted_writes instead. The capacity of 40 has to equal
// DrawPacket::MaxRingBindings, since PostDraw passes its list by reference.
void VulkanRasterizer::CollectRingBindings(
    const Shader::Info& info, const PreparedDraw* prepared,
    boost::container::static_vector<RingBinding, 40>& list) {
    using namespace vk_draw_pipe_rasterizer;
    const PreparedStage* stage = nullptr;
    if (prepared != nullptr &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::PreparedStageData)) {
        for (u32 i = 0; i < prepared->num_stages && i < prepared->stages.size(); ++i) {
            const PreparedStage& candidate = prepared->stages[i];
            // The same info and the same buffer count are required so that stage->buffers[i]
            // describes info.buffers[i]. Without a match the descriptors are read through
            // GetSharp.
            if (candidate.info == &info && candidate.num_buffers == info.buffers.size()) {
                stage = &candidate;
                break;
            }
        }
    }
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.kind == Shader::BufferKind::Flatbuf) {
            if (info.flat_user_data.empty()) {
                continue;
            }
            const u64 bytes = info.flat_user_data.size() * sizeof(u32);
            const std::optional<u64> offset = constant_ring->Allocate(bytes);
            if (!offset) {
                continue;
            }
            // The data is written and flushed before the binding is listed, and therefore before a
            // packet that refers to it can be committed. Six words, for instance, take 24 bytes.
            std::memcpy(constant_ring->Mapped() + *offset, info.flat_user_data.data(), bytes);
            constant_ring->GetBuffer().Flush(*offset, bytes);
            // Flat user data has no guest range behind it, so the address field is 0.
            list.push_back({i, static_cast<u32>(bytes), *offset, 0});
            continue;
        }
        if (resource.kind != Shader::BufferKind::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = stage != nullptr ? stage->buffers[i] : resource.GetSharp(info);
        u32 words[4];
        std::memcpy(words, &sharp, sizeof(words));
        // Compares the top two bits in effect: 0x3FFFFFFF passes, 0x40000000 is skipped.
        if (words[3] > MaxBufferWord3) {
            continue;
        }
        const u64 address = sharp.base_address;
        const u64 records = static_cast<u32>(sharp.num_records);
        // With a stride of 0 the record count is itself the size in bytes: 64 records of stride 16
        // give 1024 bytes, 256 records of stride 0 give 256. The 64-bit product cannot overflow
        // for a 32-bit count and a descriptor stride.
        const u64 size = sharp.stride != 0 ? records * static_cast<u64>(sharp.stride) : records;
        if (address == 0 || size == 0) {
            continue;
        }
        const u64 clamped = memory->ClampRangeSize(address, size);
        // A written buffer is never served from the ring, because the shader's output would land
        // in the copy and not in the guest's buffer. Its range is remembered so that later draws
        // do not copy it too early.
        if (resource.written) {
            if (clamped != 0 && posted_writes.size() < posted_writes.capacity()) {
                posted_writes.emplace_back(address, clamped);
            }
            continue;
        }
        // The copy below is made by the CPU at posting time, so guest memory must already hold the
        // final contents. That fails if the GPU has modified the range or a posted draw has yet to
        // write it. Exactly 16384 bytes are still copied, 16385 are not.
        if (clamped == 0 || clamped > MaxRingCopyBytes ||
            buffer_cache.IsRegionGpuModified(address, clamped) ||
            PendingWriteOverlaps(address, clamped)) {
            continue;
        }
        // Allocated only after every test has passed, so a rejected buffer uses no ring space.
        const std::optional<u64> offset = constant_ring->Allocate(clamped);
        if (!offset) {
            continue;
        }
        memory->CopySparseMemory(address, constant_ring->Mapped() + *offset, clamped);
        constant_ring->GetBuffer().Flush(*offset, clamped);
        // The first field is the index in info.buffers, not the position in `list`; the two differ
        // as soon as one buffer has been skipped.
        list.push_back({i, static_cast<u32>(clamped), *offset, address});
    }
}

// Returns {vertex offset, instance offset}. A non-zero register wins for the vertex offset;
// otherwise the user data word named by the fetch shader is used. With the register at 0,
// vertex_base_sgpr 2 and user data {7, 8, 100}, the vertex offset is 100.
std::pair<u32, u32> VulkanRasterizer::GetDrawOffsets(const AmdGpu::Regs& regs,
                                                     const Shader::Info& info,
                                                     const Shader::Gcn::FetchShaderData* fetch) {
    using namespace vk_draw_pipe_rasterizer;
    u32 vertex_offset = regs.reg_array[VgtIndxOffset];
    u32 instance_offset = 0;
    if (fetch == nullptr) {
        return {vertex_offset, instance_offset};
    }
    const std::span<const u32> user_data = info.UserDataWords();
    // A negative slot or one past the user data yields no value, which the callers below turn into
    // an offset of 0.
    const auto word = [&user_data](s8 slot) -> std::optional<u32> {
        if (slot < 0 || static_cast<u32>(slot) >= user_data.size()) {
            return std::nullopt;
        }
        return user_data[static_cast<u32>(slot)];
    };
    if (vertex_offset == 0) {
        vertex_offset = word(fetch->vertex_base_sgpr).value_or(0);
    }
    instance_offset = word(fetch->instance_base_sgpr).value_or(0);
    return {vertex_offset, instance_offset};
}

} // namespace Vulkan
