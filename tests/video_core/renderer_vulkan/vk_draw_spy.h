// The bind, draw and (when asked) dispatch commands the driver receives,
// as text, forwarded to it. Graphics binds name the pipeline handle. A
// delay holds up the thread that records each draw and dispatch.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace ZyrnTest {

class DrawSpy {
public:
    // With `dispatches`, dispatches are captured too.
    explicit DrawSpy(bool dispatches = false, std::chrono::microseconds delay_ = {})
        : saved{VULKAN_HPP_DEFAULT_DISPATCHER}, delay{delay_} {
        spy = this;
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBindPipeline = BindPipeline;
        d.vkCmdDraw = Draw;
        d.vkCmdDrawIndexed = DrawIndexed;
        d.vkCmdDrawIndirect = DrawIndirect;
        d.vkCmdDrawIndexedIndirect = DrawIndexedIndirect;
        d.vkCmdDrawIndirectCount = DrawIndirectCount;
        d.vkCmdDrawIndexedIndirectCount = DrawIndexedIndirectCount;
        d.vkCmdBindIndexBuffer = BindIndexBuffer;
        if (dispatches) {
            d.vkCmdDispatch = Dispatch;
            d.vkCmdDispatchIndirect = DispatchIndirect;
        }
    }
    ~DrawSpy() {
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
        spy = nullptr;
    }
    DrawSpy(const DrawSpy&) = delete;
    DrawSpy& operator=(const DrawSpy&) = delete;

    // Off: graphics binds and draws are only captured (for draws the
    // driver must not see).
    bool forward = true;

    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(commands, {});
    }
    // The index buffers bound so far, with their offsets.
    std::vector<std::pair<VkBuffer, u64>> TakeIndexBindings() {
        std::scoped_lock lock{mutex};
        return std::exchange(index_bindings, {});
    }

private:
    static std::string Pipeline(VkPipeline pipeline) {
        return std::to_string(reinterpret_cast<u64>(pipeline));
    }
    static void Add(std::string text) {
        const bool held = spy->delay.count() != 0 && !text.starts_with("bind");
        {
            std::scoped_lock lock{spy->mutex};
            spy->commands.push_back(std::move(text));
        }
        if (held) {
            std::this_thread::sleep_for(spy->delay);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer cmdbuf,
                                                   VkPipelineBindPoint point, VkPipeline pipeline) {
        // Compute binds (image uploads, clears) are not the draw's.
        if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) {
            Add("bind " + std::to_string(point) + " " + Pipeline(pipeline));
        }
        if (spy->forward || point != VK_PIPELINE_BIND_POINT_GRAPHICS) {
            spy->saved.vkCmdBindPipeline(cmdbuf, point, pipeline);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                      VkDeviceSize offset, VkIndexType type) {
        {
            std::scoped_lock lock{spy->mutex};
            spy->index_bindings.emplace_back(buffer, offset);
        }
        spy->saved.vkCmdBindIndexBuffer(cmdbuf, buffer, offset, type);
    }
    static VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer cmdbuf, u32 count, u32 instances,
                                           u32 first, u32 first_instance) {
        Add(fmt::format("draw {} {} {} {}", count, instances, first, first_instance));
        if (spy->forward) {
            spy->saved.vkCmdDraw(cmdbuf, count, instances, first, first_instance);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer cmdbuf, u32 count, u32 instances,
                                                  u32 first_index, s32 vertex_offset,
                                                  u32 first_instance) {
        Add(fmt::format("indexed {} {} {} {} {}", count, instances, first_index, vertex_offset,
                        first_instance));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndexed(cmdbuf, count, instances, first_index, vertex_offset,
                                        first_instance);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                   VkDeviceSize offset, u32 count, u32 stride) {
        Add(fmt::format("indirect {} {}", count, stride));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndirect(cmdbuf, buffer, offset, count, stride);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                          VkDeviceSize offset, u32 count,
                                                          u32 stride) {
        Add(fmt::format("indexed indirect {} {}", count, stride));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndexedIndirect(cmdbuf, buffer, offset, count, stride);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndirectCount(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                        VkDeviceSize offset, VkBuffer count_buffer,
                                                        VkDeviceSize count_offset, u32 max_count,
                                                        u32 stride) {
        Add(fmt::format("indirect count {} {}", max_count, stride));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndirectCount(cmdbuf, buffer, offset, count_buffer, count_offset,
                                              max_count, stride);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirectCount(VkCommandBuffer cmdbuf,
                                                               VkBuffer buffer, VkDeviceSize offset,
                                                               VkBuffer count_buffer,
                                                               VkDeviceSize count_offset,
                                                               u32 max_count, u32 stride) {
        Add(fmt::format("indexed indirect count {} {}", max_count, stride));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndexedIndirectCount(cmdbuf, buffer, offset, count_buffer,
                                                     count_offset, max_count, stride);
        }
    }

    static VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 z) {
        Add(fmt::format("dispatch {} {} {}", x, y, z));
        spy->saved.vkCmdDispatch(cmdbuf, x, y, z);
    }
    static VKAPI_ATTR void VKAPI_CALL DispatchIndirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                       VkDeviceSize offset) {
        Add("dispatch indirect");
        spy->saved.vkCmdDispatchIndirect(cmdbuf, buffer, offset);
    }

    static inline DrawSpy* spy = nullptr;
    vk::DispatchLoaderDynamic saved;
    std::chrono::microseconds delay;
    std::mutex mutex;
    std::vector<std::string> commands;
    std::vector<std::pair<VkBuffer, u64>> index_bindings;
};

} // namespace ZyrnTest
