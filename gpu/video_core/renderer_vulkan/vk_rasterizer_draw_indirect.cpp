// Indirect draws: the GPU reads the draw arguments, and optionally the draw
// count, from guest memory through buffer-cache copies; the host never does.
#include <algorithm>
#include <limits>
#include <vector>

#include "common/logging/log.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_entry.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_rasterizer_draw_indirect {

// Vulkan reads the draw count as a single 32-bit word.
constexpr u64 CountWordBytes = 4;
constexpr u32 StrideAlignment = 4;

// Strides already reported, so that each is logged once; the recording
// thread's.
std::vector<u32> logged_strides;

} // namespace vk_rasterizer_draw_indirect

// With Vulkan's 20-byte indexed record, two records at stride 16 are refused and at stride 24
// accepted, while a single record without a count passes even at stride 0.
bool IndirectStrideAccepted(u32 stride, u32 max_count, bool has_count, bool indexed) {
    // One record read by a plain indirect draw takes any stride; a count
    // draw or several records need Vulkan's stride rule.
    if (max_count <= 1 && !has_count) {
        return true;
    }
    const u32 record = indexed ? IndexedDrawArgumentBytes : DrawArgumentBytes;
    return stride % vk_rasterizer_draw_indirect::StrideAlignment == 0 && stride >= record;
}

// Requires max_count of at least 1, since max_count - 1 would wrap at zero; DrawIndirectRecord
// returns before that. With 20-byte records, three at stride 24 give max(72, 68) = 72, and one at
// stride 0 gives max(0, 20) = 20.
u64 IndirectArgumentBytes(u32 stride, u32 max_count, bool indexed) {
    const u64 record = indexed ? IndexedDrawArgumentBytes : DrawArgumentBytes;
    const u64 spanned = u64{stride} * max_count;
    // The last record is read whole even when a single record's stride is short.
    return std::max(spanned, u64{stride} * (max_count - 1) + record);
}

// All checks on stride, size and memory come before the first binding, so those exits have nothing
// to reset. Later failures reset the bindings, as in DrawRecord.
void VulkanRasterizer::DrawIndirectRecord(const GraphicsPipeline* pipeline, bool indexed,
                                          const IndirectDraw& indirect) {
    using namespace vk_rasterizer_draw_indirect;
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const u32 stride = indirect.size;
    const u32 max_count = indirect.count;
    const u64 count_address = indirect.second_address;
    if (max_count == 0) {
        return;
    }
    if (!IndirectStrideAccepted(stride, max_count, count_address != 0, indexed)) {
        // The stride alone is the key: once reported for an indexed draw, it is not reported again
        // for a non-indexed one, though the draw is still dropped.
        if (std::ranges::find(logged_strides, stride) == logged_strides.end()) {
            logged_strides.push_back(stride);
            LOG_ERROR(Render_Vulkan,
                      "Indirect draw with stride {} over {} records dropped: the "
                      "stride is not a "
                      "multiple of 4 of at least the record size",
                      stride, max_count);
        }
        return;
    }
    const u64 argument_bytes = IndirectArgumentBytes(stride, max_count, indexed);
    // Keeps the later cast to u32 lossless: 65536 records at stride 65536 span 4 GiB, one byte
    // more than fits.
    if (argument_bytes > std::numeric_limits<u32>::max()) {
        LOG_ERROR(Render_Vulkan,
                  "Indirect draw dropped: {} records of stride {} span {} bytes, "
                  "more than a "
                  "buffer range holds",
                  max_count, stride, argument_bytes);
        return;
    }
    // A clamped size shorter than the request means that part of the range is not mapped. The
    // count word is checked only when a count address is given.
    if (memory->ClampRangeSize(indirect.address, argument_bytes) != argument_bytes ||
        (count_address != 0 &&
         memory->ClampRangeSize(count_address, CountWordBytes) != CountWordBytes)) {
        LOG_ERROR(Render_Vulkan,
                  "Indirect draw dropped: arguments at {:#x} ({} bytes) or count "
                  "at {:#x} are "
                  "not guest memory",
                  indirect.address, argument_bytes, count_address);
        return;
    }

    // Selecting a motion index takes the vertex offset and first instance, which here lie in the
    // argument record that the host does not read.
    object_motion_draw = false;
    vertex_buffers_hash = 0;
    if (!PrepareRenderState(*pipeline)) {
        ResetBindings(false);
        return;
    }
    NoteUpscalerDraw(*pipeline);
    if (!BindResources(*pipeline)) {
        ResetBindings(false);
        return;
    }
    const RenderState state = BeginRendering(pipeline);
    if (PassRefused()) {
        ResetBindings(false);
        return;
    }
    // The index buffer is bound from its start, because an indexed argument record carries its own
    // first index.
    if (!BindVertexBuffers(*pipeline, nullptr) || (indexed && !BindIndexBuffer(0))) {
        ResetBindings(false);
        return;
    }
    const auto [argument_buffer, argument_offset] =
        buffer_cache.ObtainBuffer(indirect.address, static_cast<u32>(argument_bytes), false, false);
    const auto [count_word_buffer, count_word_offset] =
        count_address != 0 ? buffer_cache.ObtainBuffer(
                                 count_address, static_cast<u32>(CountWordBytes), false, false)
                           : VideoCore::BufferCache::Obtained{};
    // A null count buffer is normal without a count address and a failure only with one.
    if (argument_buffer == nullptr || (count_address != 0 && count_word_buffer == nullptr)) {
        LOG_ERROR(Render_Vulkan, "Indirect draw dropped: no buffer for its arguments at {:#x}",
                  indirect.address);
        ResetBindings(false);
        return;
    }
    // The GPU reads arguments and count while executing the draw, so earlier accesses to either
    // range must raise the flag before the flush below.
    if (runtime.IsBufferAccessed(argument_buffer, argument_offset, argument_bytes, false)) {
        buffer_access_pending = true;
    }
    // Stays a null handle with offset zero when the draw has no count.
    vk::Buffer count_buffer{};
    u64 count_offset = 0;
    if (count_address != 0) {
        if (runtime.IsBufferAccessed(count_word_buffer, count_word_offset, CountWordBytes, false)) {
            buffer_access_pending = true;
        }
        count_buffer = count_word_buffer->Handle();
        count_offset = count_word_offset;
    }
    // Has to come before scheduler.BeginRendering, and after both ranges above have been checked.
    if (buffer_access_pending) {
        runtime.FlushBarriers();
    }
    ScalePushViewport();
    pipeline->BindResources(set_writes, push_data);
    // The draw's size is not known here: no small-draw exception.
    SetViewportJitter(false);
    UpdateDynamicState(*pipeline, indexed);
    MarkPass(pipeline, state);
    scheduler.BeginRendering(state);

    // With a count buffer, max_count is the upper limit on the number of records drawn, whatever
    // the count word says.
    scheduler.Record(DrawIndirectCommand{
        .pipeline = *pipeline->pipeline,
        .second_pass = SquarePass(*pipeline),
        .indexed = static_cast<u8>(indexed ? 1 : 0),
        .count_buffer = count_buffer,
        .argument_buffer = argument_buffer->Handle(),
        .argument_offset = argument_offset,
        .count_offset = count_offset,
        .max_count = max_count,
        .stride = stride,
    });
    ResetBindings(false);
    scheduler.KickRecording(false);
}

} // namespace Vulkan
