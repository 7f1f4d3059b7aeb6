// Vertex and index buffers of a draw, and the settling of the per-draw
// binding lists after every draw and dispatch.
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <xxhash.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vertex_ranges.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace {

static_assert(VulkanRasterizer::MaxVertexBuffers == MaxVertexFormats,
              "the pipeline fills the rasterizer's vertex lists");

// Room a whole vertex emission takes in a chunk: 32 bytes per list entry
// and the commands themselves, beside the scheduler's own margin.
constexpr u64 VertexEntryRecordBytes = 32;
constexpr u64 VertexCommandsRecordBytes = 128;

// A host buffer found for one merged guest range.
struct HostRange {
    // Start and end guest addresses, the end being exclusive.
    VertexRange guest;
    VideoCore::Buffer* buffer;
    // Where the start of the guest range lies within the host buffer.
    u64 offset;
};

namespace vk_rasterizer_vertex_index {
// Copies `items` into the chunk being recorded; the copy lives until the
// chunk is replayed.
template <typename T>
const T* CopyIntoChunk(Scheduler& scheduler, const T* items, u32 count) {
    // Widened before the multiplication, so a large count cannot overflow 32 bits. No destructor
    // is run on the copy, so T has to be plain data.
    const u64 bytes = u64{count} * sizeof(T);
    auto* const copy = static_cast<T*>(scheduler.ReserveRecordData(bytes));
    std::copy_n(items, count, copy);
    return copy;
}
} // namespace vk_rasterizer_vertex_index

} // namespace

// Finds the host buffers and fills the vertex lists that EmitVertexBuffers reads, without
// recording the bind commands. Returns false only when the draw has to be skipped; a pipeline
// without vertex bindings is a success with no buffers.
bool VulkanRasterizer::ResolveVertexBuffers(const GraphicsPipeline& pipeline,
                                            const PreparedDraw* prepared) {
    vertex_attributes.clear();
    vertex_bindings.clear();
    // Cleared before the first return, so that an emission after an early success does not bind
    // the buffers of the previous draw.
    num_vertex_buffers = 0;

    const auto& fetch = pipeline.GetFetchShader();
    const PreparedVertexInput* block = prepared != nullptr ? &prepared->vertex_input : nullptr;
    // The prepared block stands in for the pipeline's own lists only if the device takes vertex
    // input as dynamic state and the block has as many attributes as this fetch shader. The order
    // matters: the block and the fetch shader are tested for presence before they are read.
    const bool use_block =
        block != nullptr && block->valid && dynamic_caps.vertex_input && fetch.has_value() &&
        block->num_attributes == fetch->attributes.size() && FrameCapture::state == 0 &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::PreparedVertexInput);

    VertexInputList<AmdGpu::Buffer> guest_buffers;
    boost::container::static_vector<VertexRange, MaxVertexBuffers> merged;
    boost::container::static_vector<u8, MaxVertexBuffers> range_index;
    std::span<const VertexRange> ranges;
    std::span<const u8> indices;
    if (use_block) {
        // Checked before the copies below, because the lists have a fixed capacity.
        if (block->num_attributes > MaxVertexBuffers || block->num_ranges > MaxVertexBuffers) {
            LOG_ERROR(Render_Vulkan, "Draw with {} vertex buffers in {} ranges skipped",
                      block->num_attributes, block->num_ranges);
            return false;
        }
        vertex_attributes.assign(block->attributes, block->attributes + block->num_attributes);
        vertex_bindings.assign(block->bindings, block->bindings + block->num_attributes);
        guest_buffers.assign(block->sharps, block->sharps + block->num_attributes);
        // These spans point into the prepared draw, which must therefore stay alive and unchanged
        // during this call.
        ranges = {block->ranges, block->num_ranges};
    } else {
        VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        const auto& r = DrawRegs().reg_array;
        pipeline.GetVertexInputs(vertex_attributes, vertex_bindings, divisors, guest_buffers,
                                 r[Reg::VgtInstanceStepRate0], r[Reg::VgtInstanceStepRate1]);
    }
    // The lists are empty here, but EmitVertexBuffers still has to run, to replace the vertex
    // input state of an earlier draw.
    if (vertex_bindings.empty()) {
        return true;
    }
    if (object_motion_draw && !guest_buffers.empty()) {
        // The draw's identity for object motion; 0 would mean no buffers.
        const u64 hash =
            use_block
                ? block->hash
                : XXH3_64bits(guest_buffers.data(), guest_buffers.size() * sizeof(AmdGpu::Buffer));
        // A hash that happens to be 0 becomes 1.
        vertex_buffers_hash = std::max<u64>(hash, 1);
    }
    if (use_block) {
        // The index list has entries only for buffers with memory, so its length is counted here:
        // four buffers, one of them without memory, give three indices.
        u32 with_memory = 0;
        for (const AmdGpu::Buffer& sharp : guest_buffers) {
            with_memory += HasVertexMemory(sharp) ? 1 : 0;
        }
        indices = {block->range_index, with_memory};
    } else {
        boost::container::static_vector<VertexRange, MaxVertexBuffers> scratch;
        // Buffers whose guest memory can be covered together share one range, so the cache is
        // asked once per range and not once per buffer.
        MergeVertexRanges(
            std::span<const AmdGpu::Buffer>{guest_buffers.data(), guest_buffers.size()}, scratch,
            merged, range_index);
        ranges = {merged.data(), merged.size()};
        indices = {range_index.data(), range_index.size()};
    }

    std::array<HostRange, MaxVertexBuffers> hosts;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [start, end] = ranges[i];
        const u64 size = memory->ClampRangeSize(start, end - start);
        // ObtainBuffer takes a 32-bit size, so a larger range is refused here instead of being cut
        // short by the cast.
        if (size == 0 || size > std::numeric_limits<u32>::max()) {
            LOG_ERROR(Render_Vulkan, "Vertex range {:#x}..{:#x} is not mapped memory; draw skipped",
                      start, end);
            return false;
        }
        const auto [buffer, offset] =
            buffer_cache.ObtainBuffer(start, static_cast<u32>(size), false, false);
        if (buffer == nullptr) {
            LOG_ERROR(Render_Vulkan, "No buffer for vertex range {:#x}..{:#x}; draw skipped", start,
                      end);
            return false;
        }
        // Only notes that an earlier access has to be synchronized before this draw. The flag
        // stays raised until ResetBindings.
        if (runtime.IsBufferAccessed(buffer, offset, size, false)) {
            buffer_access_pending = true;
        }
        hosts[i] = {ranges[i], buffer, offset};
    }

    std::size_t next_range = 0;
    for (std::size_t i = 0; i < guest_buffers.size(); ++i) {
        const AmdGpu::Buffer& sharp = guest_buffers[i];
        vk::Buffer handle{};
        u64 offset = 0;
        // A buffer without memory keeps its place with a null handle, so that binding numbers
        // still match. Vulkan demands offset 0 for a null vertex buffer, and the nullDescriptor
        // feature to bind one at all.
        if (HasVertexMemory(sharp)) {
            ASSERT(next_range < indices.size() && indices[next_range] < ranges.size());
            const HostRange& host = hosts[indices[next_range++]];
            handle = host.buffer->Handle();
            // Moves the buffer's guest address into the host buffer. With base 0x1080, a range
            // starting at 0x1000 and a host offset of 0x400, the result is 0x480.
            offset = sharp.base_address + host.offset - host.guest[0];
        }
        vertex_buffer_handles[i] = handle;
        vertex_buffer_offsets[i] = offset;
        vertex_buffer_sizes[i] = VertexBufferBytes(sharp);
        vertex_buffer_strides[i] = sharp.stride;
    }
    num_vertex_buffers = static_cast<u32>(guest_buffers.size());
    return true;
}

// Records what ResolveVertexBuffers left in the member lists, so it must follow a successful
// resolve with no other resolve in between.
void VulkanRasterizer::EmitVertexBuffers() {
    const bool dynamic_input = dynamic_caps.vertex_input;
    const u32 num_bindings = static_cast<u32>(vertex_bindings.size());
    const u32 num_attributes = static_cast<u32>(vertex_attributes.size());
    const u32 count = num_vertex_buffers;
    const auto* bindings = vertex_bindings.data();
    const auto* attributes = vertex_attributes.data();
    const vk::Buffer* handles = vertex_buffer_handles.data();
    const vk::DeviceSize* offsets = vertex_buffer_offsets.data();
    const vk::DeviceSize* sizes = vertex_buffer_sizes.data();
    const vk::DeviceSize* strides = vertex_buffer_strides.data();
    const bool deferred =
        !scheduler.IsRecordingDirect() &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::DeferredRecording);
    // The estimate of 32 bytes per entry covers one binding or attribute description, or the
    // handle, offset, size and stride of one buffer at 8 bytes each. Three bindings, three
    // attributes and three buffers reserve 9 * 32 + 128 = 416 bytes.
    if (deferred) {
        // The arrays travel in the chunk, with their commands, so the recorder
        // reads nothing of ours; all of it lands in one chunk.
        scheduler.ReserveRecordRoom(u64{num_bindings + num_attributes + count} *
                                        VertexEntryRecordBytes +
                                    VertexCommandsRecordBytes);
        // Only arrays that a command below will read are copied. Sizes and strides are needed only
        // without dynamic vertex input.
        if (dynamic_input) {
            bindings = vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, bindings, num_bindings);
            attributes =
                vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, attributes, num_attributes);
        }
        if (count != 0) {
            handles = vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, handles, count);
            offsets = vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, offsets, count);
            if (!dynamic_input) {
                sizes = vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, sizes, count);
                strides = vk_rasterizer_vertex_index::CopyIntoChunk(scheduler, strides, count);
            }
        }
    }
    // Recorded even with no buffers, because dynamic state set by an earlier draw would otherwise
    // stay in force.
    if (dynamic_input) {
        scheduler.Record(
            [num_bindings, bindings, num_attributes, attributes](vk::CommandBuffer cmdbuf) {
                cmdbuf.setVertexInputEXT(num_bindings, bindings, num_attributes, attributes);
            });
    }
    if (count == 0) {
        return;
    }
    // With dynamic vertex input the strides are part of the binding descriptions just set. Without
    // it they have to come with the buffers, which takes bindVertexBuffers2.
    if (dynamic_input) {
        scheduler.Record([count, handles, offsets](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindVertexBuffers(0, count, handles, offsets);
        });
    } else {
        scheduler.Record([count, handles, offsets, sizes, strides](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindVertexBuffers2(0, count, handles, offsets, sizes, strides);
        });
    }
}

bool VulkanRasterizer::BindVertexBuffers(const GraphicsPipeline& pipeline,
                                         const PreparedDraw* prepared) {
    if (!ResolveVertexBuffers(pipeline, prepared)) {
        return false;
    }
    EmitVertexBuffers();
    return true;
}

// Works out the guest range of the draw's indices and stores the host buffer in index_buffer for
// EmitIndexBuffer. False means that nothing should be drawn, either because the count is zero or
// because no buffer could be had.
bool VulkanRasterizer::ResolveIndexBuffer(u32 first_index) {
    const auto& r = DrawRegs().reg_array;
    const bool wide = Bits(r[Reg::VgtDmaIndexType], 0, 2) != 0;
    const u64 index_size = wide ? 4 : 2;
    // The high bits come from a second register and the lowest bit of the base is cleared. A high
    // part of 0x12, a base of 0x34560001 and first_index 10 with 16-bit indices give 0x1234560000
    // + 20 = 0x1234560014.
    const u64 address = (u64{Bits(r[Reg::VgtDmaBaseHi], 0, 8)} << 32 | (r[Reg::VgtDmaBase] & ~1u)) +
                        u64{first_index} * index_size;
    // index_size is 64 bits wide, so the product cannot overflow for a 32-bit count.
    const u64 wanted = index_size * r[Reg::VgtNumIndices];
    if (wanted == 0) {
        return false; // no index to draw
    }
    const u64 size = memory->ClampRangeSize(address, wanted);
    if (size == 0 || size > std::numeric_limits<u32>::max()) {
        LOG_ERROR(Render_Vulkan, "Index buffer at {:#x} is not mapped memory; draw skipped",
                  address);
        return false;
    }
    const auto [buffer, offset] =
        buffer_cache.ObtainBuffer(address, static_cast<u32>(size), false, false);
    if (buffer == nullptr) {
        LOG_ERROR(Render_Vulkan, "No buffer for the index buffer at {:#x}; draw skipped", address);
        return false;
    }
    if (runtime.IsBufferAccessed(buffer, offset, size, false)) {
        buffer_access_pending = true;
    }
    index_buffer = {buffer->Handle(), offset,
                    wide ? vk::IndexType::eUint32 : vk::IndexType::eUint16};
    return true;
}

void VulkanRasterizer::EmitIndexBuffer() {
    // The binding is captured by value, so a later draw may overwrite index_buffer before this
    // command is replayed.
    scheduler.Record([binding = index_buffer](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindIndexBuffer(binding.handle, binding.offset, binding.type);
    });
}

bool VulkanRasterizer::BindIndexBuffer(u32 first_index) {
    if (!ResolveIndexBuffer(first_index)) {
        return false;
    }
    EmitIndexBuffer();
    return true;
}

// Stores a request to resolve the buffers of a draw ahead of time. It keeps plain pointers, so the
// pipeline and the prepared draw must outlive the request. The empty result marks it as not yet
// run.
void VulkanRasterizer::RequestEarlyResolve(const GraphicsPipeline& pipeline,
                                           const PreparedDraw* prepared, bool indexed,
                                           u32 index_offset) {
    early_resolve = {&pipeline, prepared, indexed, index_offset, std::nullopt};
}

// Hands over the result and clears the whole request in one step, so a result cannot be used for a
// second draw. An empty value means the resolve did not run; false means it ran and failed.
std::optional<bool> VulkanRasterizer::TakeEarlyResolve() {
    return std::exchange(early_resolve, {}).result;
}

// The list keeps a fixed capacity, and a full list is reported to the caller instead of growing.
// The same image may be added more than once; ResetBindings then clears it twice, which does no
// harm.
bool VulkanRasterizer::AppendBoundImage(Common::SlotId image_id) {
    if (bound_images.size() == bound_images.capacity()) {
        LOG_ERROR(Render_Vulkan, "More than {} images bound to one draw or dispatch; skipped",
                  MaxBoundImages);
        return false;
    }
    bound_images.push_back(image_id);
    return true;
}

std::pair<vk::PipelineStageFlags2, vk::AccessFlags2>
VulkanRasterizer::BoundBufferAccess(bool compute, bool written) {
    // Graphics accesses name all graphics stages, since the bound buffer does not record which
    // shader stage uses it.
    const vk::PipelineStageFlags2 stage = compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                  : vk::PipelineStageFlagBits2::eAllGraphics;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eShaderRead;
    if (written) {
        access |= vk::AccessFlagBits2::eShaderWrite;
    }
    return {stage, access};
}

// Settles the lists after a draw or dispatch. Binding flags left on an image would make the next
// draw treat it as still bound or as a target. compute must match the work just recorded, as it
// decides the stage noted for each buffer.
void VulkanRasterizer::ResetBindings(bool compute) {
    for (const Common::SlotId image_id : bound_images) {
        VideoCore::Image& image = texture_cache.GetImage(image_id);
        texture_cache.TouchImage(image);
        // The whole word, padding included, so that it reads as 0.
        std::memset(static_cast<void*>(&image.binding), 0, sizeof(image.binding));
    }
    for (const BoundBuffer& bound : bound_buffers) {
        const auto [stage, access] = BoundBufferAccess(compute, bound.written != 0);
        // Tells the runtime about the access, so that a later check for conflicting use can find
        // it.
        runtime.AccessBuffer(bound.buffer, bound.offset, bound.size, stage, access);
    }
    bound_images.clear();
    bound_buffers.clear();
    buffer_access_pending = false;
}

} // namespace Vulkan
