// Compute dispatch: the command processor's dispatch entries post to the
// draw pipe or record at once; the record functions bind the pipeline's
// resources and record the dispatch. Three shader shapes that copy or clear
// whole surfaces through buffers are carried out on the cache's images
// instead, or mark a metadata surface cleared.
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/zyrn_stats.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_rasterizer_dispatch {

// Mixed into the shader hash to form the profiler key, so a dispatch is filed under a key that
// differs from the bare hash.
constexpr u64 ProfilerDispatchKey = 0xD15A;
// The meta shapes run 64 invocations per group.
constexpr u32 MetaGroupWidth = 64;
// Four bytes for each of the 64 invocations: a copy of 65536 bytes must be dispatched as 256
// groups.
constexpr u32 CopyBytesPerGroup = 256;
// Two elements for each of the 64 invocations.
constexpr u32 ClearElementsPerGroup = 128;
// Four 32-bit words, the size of the array that later becomes the Vulkan clear colour.
constexpr u32 ClearValueBytes = 16;
// vkCmdDispatchIndirect reads three words at a multiple of four.
constexpr u32 IndirectArgumentBytes = 12;

// Yields null for a graphics pipeline, which lets the three meta checks below accept any pipeline
// and simply answer false.
const Shader::Info* ComputeInfo(const Pipeline& pipeline) {
    if (!pipeline.is_compute) {
        return nullptr;
    }
    return pipeline.infos[static_cast<std::size_t>(Shader::SwStage::Compute)];
}

// The thread count sits in the low 16 bits of the register; whatever the upper half holds must not
// reach the comparison with MetaGroupWidth.
u32 GroupWidth(const AmdGpu::ComputeProgram& program) {
    return program.reg_array[Cs::NumThreadX] & 0xFFFF;
}

// A buffer resource's descriptor as binding resolves it: an unresolvable
// one reads as address 1, size 0.
struct ResolvedBuffer {
    u64 address;
    u64 size;
    AmdGpu::Buffer sharp;
};

// With a zero stride the record count is itself the byte size; otherwise it is multiplied by the
// stride. 100 records of stride 16 give 1600 bytes, 100 records of stride 0 give 100. Both factors
// are 64 bits wide, so a large buffer does not wrap.
ResolvedBuffer ResolveBuffer(const Shader::Info& info, const Shader::BufferResource& resource) {
    const AmdGpu::Buffer sharp = resource.GetSharp(info);
    const u64 records = static_cast<u32>(sharp.num_records);
    const u64 size = sharp.stride != 0 ? records * static_cast<u64>(sharp.stride) : records;
    return {sharp.base_address, size, sharp};
}

} // namespace vk_rasterizer_dispatch

// The counter is raised before the pipeline lookup, so a dispatch counts even when no pipeline is
// found and nothing is recorded. DispatchIndirect leaves this counter alone.
void VulkanRasterizer::DispatchDirect() {
    ZyrnStats::dispatches.fetch_add(1, std::memory_order_relaxed);
    if (UseDrawPipe() &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::DispatchPost)) {
        const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
        if (pipeline != nullptr &&
            !PostDraw(pipeline, nullptr, false, 0, &liverpool->CurrentComputeProgram(), nullptr)) {
            // Too large for one packet: PostDraw drained, record it here.
            DispatchRecord(pipeline);
        }
        // Posted, recorded above or without a pipeline, the dispatch is finished here; falling
        // through would record it a second time.
        return;
    }
    // Work already posted has to be drained before this thread records, or the dispatch could
    // overtake draws that came before it.
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "DispatchDirect");
    if (const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline()) {
        DispatchRecord(pipeline);
    }
}

// Takes the same two roads as DispatchDirect, but the group counts stay in guest memory at address
// + offset. Here size is the byte length of the arguments, not a stride.
void VulkanRasterizer::DispatchIndirect(u64 address, u32 offset, u32 size) {
    if (UseDrawPipe() &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::IndirectPost)) {
        const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
        if (pipeline == nullptr) {
            return;
        }
        // Shares the packet type of indirect draws: argument address, no second address, the
        // argument size in the field where draws keep their stride, and a count of one.
        const IndirectDraw indirect{address + offset, 0, size, 1};
        if (!PostDraw(pipeline, nullptr, false, 0, &liverpool->CurrentComputeProgram(),
                      &indirect)) {
            DispatchIndirectRecord(pipeline, address + offset, size);
        }
        return;
    }
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "DispatchIndirect");
    if (const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline()) {
        DispatchIndirectRecord(pipeline, address + offset, size);
    }
}

// Offers the dispatch first to the shader HLE, then to BindResources, which returns false when a
// meta operation has replaced it. Only what passes both is recorded, in the order barriers, end of
// rendering, descriptors, dispatch.
void VulkanRasterizer::DispatchRecord(const ComputePipeline* pipeline) {
    using namespace vk_rasterizer_dispatch;
    FrameCapture::Poll();
    gbuffer_pass = false;
    scheduler.PopPendingOperations();
    const Shader::Info& info = *ComputeInfo(*pipeline);
    if (upscaler->IsActive()) {
        upscaler->OnDispatch(info.pgm_hash);
    }
    // Nothing is bound yet at this point, so this exit needs no ResetBindings, unlike the ones
    // after BindResources.
    if (ExecuteShaderHLE(info, DrawRegs(), BindingComputeProgram(), *this)) {
        return;
    }
    if (!BindResources(*pipeline)) {
        // A meta operation did the work, or the bindings were refused.
        ResetBindings(true);
        return;
    }
    // The barriers have to be recorded ahead of the dispatch that relies on them.
    if (buffer_access_pending) {
        runtime.FlushBarriers();
    }
    // Vulkan does not allow a dispatch inside a render pass instance, so an open one is closed
    // first.
    scheduler.EndRendering();

    // The same source the meta checks read, so the group counts recorded here are the ones they
    // compared against the buffer sizes.
    const AmdGpu::ComputeProgram& program = BindingComputeProgram();
    const u32 x = program.dim_x;
    const u32 y = program.dim_y;
    const u32 z = program.dim_z;
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        const u64 key = info.pgm_hash ^ ProfilerDispatchKey;
        // The label is formatted once per key. Its group counts are therefore those of the first
        // dispatch seen with this shader; a later one of another size keeps the old label.
        if (!profiler->names.contains(key)) {
            profiler->names.emplace(key, fmt::format("dispatch cs {:016x} ({}x{}x{} groups)",
                                                     info.pgm_hash, x, y, z));
        }
        profiler->WriteTimestamp(key);
    }
    pipeline->BindResources(set_writes, push_data);
    if (FrameCapture::state != 0) {
        FrameCapture::Dispatch(info.pgm_hash, x, y, z);
    }
    // Handle and counts are copied by value into the closure, which then does not depend on this
    // call's locals or on registers that change later.
    const vk::Pipeline handle = *pipeline->pipeline;
    scheduler.Record([handle, x, y, z](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatch(x, y, z);
    });
    ResetBindings(true);
    scheduler.KickRecording(false);
}

// Does without the HLE, profiler and capture steps of DispatchRecord, since the group counts are
// not known on the host. The arguments are fetched after the resources are bound, so one barrier
// flush covers both.
void VulkanRasterizer::DispatchIndirectRecord(const ComputePipeline* pipeline, u64 address,
                                              u32 size) {
    using namespace vk_rasterizer_dispatch;
    scheduler.PopPendingOperations();
    if (!BindResources(*pipeline)) {
        ResetBindings(true);
        return;
    }
    // Fewer than 12 bytes cannot hold three group counts. The empty result then takes the same
    // drop path below as a failed lookup: size 8 ends there without asking the cache.
    const auto [buffer, buffer_offset] = size >= IndirectArgumentBytes
                                      ? buffer_cache.ObtainBuffer(address, size, false, false)
                                      : VideoCore::BufferCache::Obtained{};
    const u64 offset = buffer_offset;
    if (buffer == nullptr || offset % 4 != 0) {
        LOG_WARNING(Render_Vulkan,
                    "Indirect dispatch with arguments at {:#x} ({} bytes) dropped: the range "
                    "cannot be read as dispatch arguments",
                    address, size);
        // The resources were bound before the arguments proved unusable, so they are released here
        // too.
        ResetBindings(true);
        return;
    }
    // The GPU reads the arguments itself, so a clash on their range needs a barrier just as one on
    // a bound resource does. The flag is combined, not overwritten, to keep what binding has
    // already found.
    buffer_access_pending |= runtime.IsBufferAccessed(buffer, offset, size, false);
    if (buffer_access_pending) {
        runtime.FlushBarriers();
    }
    scheduler.EndRendering();
    pipeline->BindResources(set_writes, push_data);
    const vk::Pipeline handle = *pipeline->pipeline;
    const vk::Buffer arguments = buffer->Handle();
    scheduler.Record([handle, arguments, offset](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatchIndirect(arguments, offset);
    });
    ResetBindings(true);
    scheduler.KickRecording(false);
}

// Carries out the copy as well as recognising it: true is returned only after the image copy has
// been issued, so the shader must not run as well. On false nothing has been copied and the
// dispatch goes ahead normally.
bool VulkanRasterizer::IsComputeImageCopy(const Pipeline& pipeline) {
    using namespace vk_rasterizer_dispatch;
    const Shader::Info* info = ComputeInfo(pipeline);
    if (info == nullptr) {
        return false;
    }
    const AmdGpu::ComputeProgram& program = BindingComputeProgram();
    if (GroupWidth(program) != MetaGroupWidth || info->buffers.size() != 2 ||
        info->images.size() != 0) {
        return false;
    }
    const Shader::BufferResource& first = info->buffers[0];
    const Shader::BufferResource& second = info->buffers[1];
    // Equal flags mean two sources or two destinations; past this test exactly one buffer is
    // written.
    if (!first.formatted || !second.formatted || first.written == second.written) {
        return false;
    }
    const ResolvedBuffer a = ResolveBuffer(*info, first);
    const ResolvedBuffer b = ResolveBuffer(*info, second);
    const u64 size = a.size;
    // The division drops a remainder, so 65600 / 256 still matches 256 groups. The later
    // comparison with the image's guest size is what makes the length exact.
    if (b.size != size || size / CopyBytesPerGroup != program.dim_x) {
        return false;
    }
    const Common::SlotId a_id = texture_cache.FindImageFromRange(a.address, size, true);
    const Common::SlotId b_id = texture_cache.FindImageFromRange(b.address, size, false);
    if (!a_id || !b_id) {
        return false;
    }
    VideoCore::Image& a_image = texture_cache.GetImage(a_id);
    VideoCore::Image& b_image = texture_cache.GetImage(b_id);
    texture_cache.TouchImage(a_image);
    texture_cache.TouchImage(b_image);
    // A whole-image copy equals the shader's byte copy only if both images share size, pitch and
    // block width and the buffers span them entirely. A copy of part of a surface fails here and
    // is left to the shader.
    if (a_image.info.guest_size != b_image.info.guest_size ||
        a_image.info.pitch != b_image.info.pitch ||
        a_image.info.bits_per_block != b_image.info.bits_per_block ||
        size != a_image.info.guest_size) {
        return false;
    }
    // The source comes first in the call, so the unwritten buffer's image is passed first in
    // either case.
    if (first.written) {
        runtime.CopyColorAndDepth(&b_image, &a_image);
    } else {
        runtime.CopyColorAndDepth(&a_image, &b_image);
    }
    return true;
}

// Two passes over the buffers: the first refuses any shader that reads metadata, the second marks
// a written metadata surface as cleared. Refusal has to be settled first, because marking changes
// the cache's state and the shader is then skipped.
bool VulkanRasterizer::IsComputeMetaClear(const Pipeline& pipeline) {
    using namespace vk_rasterizer_dispatch;
    const Shader::Info* info = ComputeInfo(pipeline);
    if (info == nullptr || info->buffers.size() == 0) {
        return false;
    }
    for (const Shader::BufferResource& resource : info->buffers) {
        if (resource.kind == Shader::BufferKind::Guest && !resource.written &&
            texture_cache.FindSurfaceMeta(ResolveBuffer(*info, resource).address)) {
            return false; // the shader reads metadata
        }
    }
    if (info->uses_xor32) {
        return false;
    }
    for (const Shader::BufferResource& resource : info->buffers) {
        if (resource.kind != Shader::BufferKind::Guest || !resource.written) {
            continue;
        }
        // The surface is matched by start address alone; the buffer's size plays no part. The
        // first match ends the search.
        const u64 address = ResolveBuffer(*info, resource).address;
        if (texture_cache.FindSurfaceMeta(address)) {
            texture_cache.MarkSurfaceMetaCleared(address);
            LOG_TRACE(Render_Vulkan, "Metadata update skipped");
            return true;
        }
    }
    return false;
}

// Recognises a 16-byte value buffer followed by a formatted destination and clears the
// destination's image instead. As with the copy, true means the clear has been issued, and each
// false comes before anything is cleared.
bool VulkanRasterizer::IsComputeImageClear(const Pipeline& pipeline) {
    using namespace vk_rasterizer_dispatch;
    const Shader::Info* info = ComputeInfo(pipeline);
    if (info == nullptr) {
        return false;
    }
    const AmdGpu::ComputeProgram& program = BindingComputeProgram();
    if (GroupWidth(program) != MetaGroupWidth || info->buffers.size() != 2 ||
        info->images.size() != 0) {
        return false;
    }
    const Shader::BufferResource& value_resource = info->buffers[0];
    const Shader::BufferResource& dest_resource = info->buffers[1];
    // The order matters: buffer 0 must be the plain, read-only value and buffer 1 the formatted,
    // written destination.
    if (value_resource.formatted || value_resource.written || !dest_resource.formatted ||
        !dest_resource.written) {
        return false;
    }
    const ResolvedBuffer value = ResolveBuffer(*info, value_resource);
    if (value.size != ClearValueBytes) {
        return false;
    }
    const ResolvedBuffer dest = ResolveBuffer(*info, dest_resource);
    u32 format = static_cast<u32>(dest.sharp.data_format);
    // The replaced number serves only to look up the block width used in the size and image
    // comparisons; the descriptor itself stays as it was.
    if (format == 8) {
        format = 9;
    } else if (format == 7) {
        format = 6;
    }
    const u32 bits = AmdGpu::NumBitsPerBlock(static_cast<AmdGpu::DataFormat>(format));
    // For 32-bit elements and 100 groups this is 4 * 100 * 128 = 51200 bytes, which both the
    // buffer and, further down, the image must match exactly.
    const u64 dest_size = u64{bits / 8} * program.dim_x * ClearElementsPerGroup;
    if (dest.size != dest_size) {
        return false;
    }
    const Common::SlotId id = texture_cache.FindImageFromRange(dest.address, dest_size, false);
    if (!id) {
        return false;
    }
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    // Depth images are left to the shader because the clear below carries a colour value.
    if (image.info.guest_size != dest_size || image.info.bits_per_block != bits ||
        image.info.properties.depth) {
        return false;
    }
    // The clear value is read from guest memory itself, and only where it is
    // mapped; otherwise the shader runs and reads it as it would.
    if (memory->ClampRangeSize(value.address, ClearValueBytes) != ClearValueBytes) {
        return false;
    }
    std::array<u32, 4> words{};
    memory->CopySparseMemory(value.address, reinterpret_cast<u8*>(words.data()),
                             ClearValueBytes);
    const vk::ClearValue clear{vk::ClearColorValue{words}};
    // Every level and layer is cleared, which fits because the destination was found to span the
    // image's entire guest size.
    runtime.ClearImage(&image, {{0, 0}, {image.info.levels, image.info.layers}}, clear);
    return true;
}

} // namespace Vulkan
