// The typed commands a recorded draw leaves in a record chunk (or runs at
// once when the scheduler records directly): bind the pipeline and draw,
// then the same with the second-pass pipeline when there is one.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// The argument records the GPU reads for an indirect draw.
inline constexpr u32 DrawArgumentBytes = 16; // count, instances, first vertex, first instance
inline constexpr u32 IndexedDrawArgumentBytes = 20; // ..., first index, vertex offset, ...
static_assert(sizeof(VkDrawIndirectCommand) == DrawArgumentBytes &&
              offsetof(VkDrawIndirectCommand, vertexCount) == 0 &&
              offsetof(VkDrawIndirectCommand, instanceCount) == 4 &&
              offsetof(VkDrawIndirectCommand, firstVertex) == 8 &&
              offsetof(VkDrawIndirectCommand, firstInstance) == 12);
static_assert(sizeof(VkDrawIndexedIndirectCommand) == IndexedDrawArgumentBytes &&
              offsetof(VkDrawIndexedIndirectCommand, indexCount) == 0 &&
              offsetof(VkDrawIndexedIndirectCommand, instanceCount) == 4 &&
              offsetof(VkDrawIndexedIndirectCommand, firstIndex) == 8 &&
              offsetof(VkDrawIndexedIndirectCommand, vertexOffset) == 12 &&
              offsetof(VkDrawIndexedIndirectCommand, firstInstance) == 16);

// Whether an indirect draw's stride is one Vulkan takes: any for a plain
// draw of one record, else a multiple of 4 of at least the record size.
bool IndirectStrideAccepted(u32 stride, u32 max_count, bool has_count, bool indexed);
// The guest bytes an indirect draw's argument records span (max_count >= 1),
// in 64 bits: stride × max_count, and at least what the last record reads.
u64 IndirectArgumentBytes(u32 stride, u32 max_count, bool indexed);

struct DrawCommand {
    u8 indexed;
    u32 count;          // vertices, or indices when indexed
    u32 instance_count; // at least 1
    u32 vertex_offset;  // first vertex, or added to each index
    u32 first_instance;
    vk::Pipeline pipeline;
    vk::Pipeline second_pass; // null for none

    void operator()(vk::CommandBuffer cmdbuf) const {
        for (const vk::Pipeline bound : {pipeline, second_pass}) {
            if (!bound) {
                continue;
            }
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, bound);
            if (indexed != 0) {
                cmdbuf.drawIndexed(count, instance_count, 0, static_cast<s32>(vertex_offset),
                                   first_instance);
            } else {
                cmdbuf.draw(count, instance_count, vertex_offset, first_instance);
            }
        }
    }
};

struct DrawIndirectCommand {
    vk::Pipeline pipeline;
    vk::Pipeline second_pass; // null for none
    u8 indexed;
    vk::Buffer count_buffer; // null without a count word
    vk::Buffer argument_buffer;
    u64 argument_offset;
    u64 count_offset;
    u32 max_count;
    u32 stride;

    void operator()(vk::CommandBuffer cmdbuf) const {
        for (const vk::Pipeline bound : {pipeline, second_pass}) {
            if (!bound) {
                continue;
            }
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, bound);
            if (count_buffer && indexed != 0) {
                cmdbuf.drawIndexedIndirectCount(argument_buffer, argument_offset, count_buffer,
                                                count_offset, max_count, stride);
            } else if (count_buffer) {
                cmdbuf.drawIndirectCount(argument_buffer, argument_offset, count_buffer,
                                         count_offset, max_count, stride);
            } else if (indexed != 0) {
                cmdbuf.drawIndexedIndirect(argument_buffer, argument_offset, max_count, stride);
            } else {
                cmdbuf.drawIndirect(argument_buffer, argument_offset, max_count, stride);
            }
        }
    }
};

} // namespace Vulkan
