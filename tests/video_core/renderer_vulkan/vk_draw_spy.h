// The bind, draw and (when asked) dispatch commands the driver receives,
// as text, forwarded to it. Graphics binds name the pipeline handle. A
// delay holds up the thread that records each draw and dispatch. With
// CaptureCopies, blits, barriers, push constants, rendering scopes and
// stencil state are captured as well.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace ZyrnTest {

// Replaces entries of the global Vulkan dispatch table with static hooks while an instance lives,
// and puts the old table back on destruction. A hooked call reaches the instance through the
// static spy pointer, stores what it saw, and then calls the driver through the saved table unless
// forwarding is off for that kind of command. Since spy is a single pointer, one instance may
// exist at a time, and it has to outlive any recording that goes through its hooks. Hooks may run
// on a different thread from the test, so the mutex guards both capture lists, which Take and
// TakeIndexBindings empty.
class DrawSpy {
public:
    // With `dispatches`, dispatches are captured too.
    explicit DrawSpy(bool dispatches = false, std::chrono::microseconds delay_ = {})
        : saved{VULKAN_HPP_DEFAULT_DISPATCHER}, delay{delay_} {
        // The instance is published before the table is patched, so a hook can dereference spy
        // from its first call. The copy in saved was already made by the initializer list and
        // therefore holds the unhooked entries.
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
        // Restoring the whole table also removes the hooks CaptureCopies may have added. It comes
        // before spy is cleared, because a hook entered with a null spy would crash.
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
        spy = nullptr;
    }
    DrawSpy(const DrawSpy&) = delete;
    DrawSpy& operator=(const DrawSpy&) = delete;

    // Can be called at any point after construction, since saved already holds the entries
    // replaced here. The table is written without the mutex, so call it while no other thread is
    // recording.
    void CaptureCopies() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBlitImage = BlitImage;
        d.vkCmdPipelineBarrier2 = PipelineBarrier2;
        d.vkCmdPushConstants = PushConstants;
        d.vkCmdBeginRendering = BeginRendering;
        d.vkCmdSetStencilWriteMask = SetStencilWriteMask;
        d.vkCmdSetStencilReference = SetStencilReference;
    }

    // Off: graphics binds and draws are only captured (for draws the
    // driver must not see).
    bool forward = true;

    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        // Moves the list out and leaves an empty one, so the next call returns just the commands
        // captured since this one.
        return std::exchange(commands, {});
    }
    // The index buffers bound so far, with their offsets.
    std::vector<std::pair<VkBuffer, u64>> TakeIndexBindings() {
        std::scoped_lock lock{mutex};
        // Empties the list as well: a second call without new index binds in between returns
        // nothing.
        return std::exchange(index_bindings, {});
    }

private:
    // Decimal text of the handle, so binds of the same pipeline compare equal as strings. A null
    // handle gives "0".
    static std::string Pipeline(VkPipeline pipeline) {
        return std::to_string(reinterpret_cast<u64>(pipeline));
    }
    // Shared by the hooks that capture text; index buffer binds bypass it and go to their own
    // list.
    static void Add(std::string text) {
        // Decided before text is moved into the list, as it may be empty afterwards. The test is
        // on the "bind" prefix, so the delay also applies to the blits, barriers, push constants,
        // rendering scopes and stencil commands that CaptureCopies adds.
        const bool held = spy->delay.count() != 0 && !text.starts_with("bind");
        {
            std::scoped_lock lock{spy->mutex};
            spy->commands.push_back(std::move(text));
        }
        // The sleep happens outside the lock, so a test can call Take while the recording thread
        // is held up. The text is already in the list by then, but the driver has not yet received
        // the command.
        if (held) {
            std::this_thread::sleep_for(spy->delay);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer cmdbuf,
                                                   VkPipelineBindPoint point, VkPipeline pipeline) {
        // Compute binds (image uploads, clears) are not the draw's.
        if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) {
            // The graphics bind point has the value 0, so the line reads "bind 0 <handle>".
            Add("bind " + std::to_string(point) + " " + Pipeline(pipeline));
        }
        // Binds for other points go to the driver even with forward off, because the dispatches
        // that depend on them are forwarded too.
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
        // The forward flag is not consulted here, so index buffer binds reach the driver even when
        // draws are held back.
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
        // The vertex offset is signed: six indices, one instance and an offset of -4 give "indexed
        // 6 1 0 -4 0".
        Add(fmt::format("indexed {} {} {} {} {}", count, instances, first_index, vertex_offset,
                        first_instance));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndexed(cmdbuf, count, instances, first_index, vertex_offset,
                                        first_instance);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL DrawIndirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                   VkDeviceSize offset, u32 count, u32 stride) {
        // The number here is how many draws the buffer holds, not a vertex count. The vertex
        // counts lie in buffer memory and are not read, and the buffer and its offset are left out
        // of the text.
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
        // This is the upper limit passed by the caller; the GPU takes the real draw count from
        // count_buffer, so fewer draws may run than the text suggests.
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
        // Starts with the same words as the plain indexed and indexed indirect lines, so a prefix
        // search for "indexed" finds all three kinds.
        Add(fmt::format("indexed indirect count {} {}", max_count, stride));
        if (spy->forward) {
            spy->saved.vkCmdDrawIndexedIndirectCount(cmdbuf, buffer, offset, count_buffer,
                                                     count_offset, max_count, stride);
        }
    }

    // Forwarded whatever forward says; that flag covers graphics binds and draws.
    static VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 z) {
        Add(fmt::format("dispatch {} {} {}", x, y, z));
        spy->saved.vkCmdDispatch(cmdbuf, x, y, z);
    }
    static VKAPI_ATTR void VKAPI_CALL DispatchIndirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                                       VkDeviceSize offset) {
        Add("dispatch indirect");
        spy->saved.vkCmdDispatchIndirect(cmdbuf, buffer, offset);
    }

    // "blit <aspect> <level> (x0,y0)-(x1,y1) -> <level> (x0,y0)-(x1,y1) <filter>", one line
    // per region.
    static VKAPI_ATTR void VKAPI_CALL BlitImage(VkCommandBuffer cmdbuf, VkImage src,
                                                VkImageLayout src_layout, VkImage dst,
                                                VkImageLayout dst_layout, u32 count,
                                                const VkImageBlit* regions, VkFilter filter) {
        // Array layers, z offsets and the destination aspect are not in the text. A call with no
        // regions adds no line but is still forwarded, and a configured delay is served once per
        // region.
        for (u32 i = 0; i < count; ++i) {
            const VkImageBlit& r = regions[i];
            Add(fmt::format("blit {} {} ({},{})-({},{}) -> {} ({},{})-({},{}) {}",
                            vk::to_string(vk::ImageAspectFlags{r.srcSubresource.aspectMask}),
                            r.srcSubresource.mipLevel, r.srcOffsets[0].x, r.srcOffsets[0].y,
                            r.srcOffsets[1].x, r.srcOffsets[1].y, r.dstSubresource.mipLevel,
                            r.dstOffsets[0].x, r.dstOffsets[0].y, r.dstOffsets[1].x,
                            r.dstOffsets[1].y, vk::to_string(vk::Filter{filter})));
        }
        spy->saved.vkCmdBlitImage(cmdbuf, src, src_layout, dst, dst_layout, count, regions,
                                  filter);
    }
    // "barrier" and the old and new layout of each image barrier.
    static VKAPI_ATTR void VKAPI_CALL PipelineBarrier2(VkCommandBuffer cmdbuf,
                                                       const VkDependencyInfo* info) {
        // A barrier with just memory or buffer barriers gives the bare word "barrier". Several
        // image barriers in one call share a line, in array order.
        std::string text = "barrier";
        for (u32 i = 0; i < info->imageMemoryBarrierCount; ++i) {
            const VkImageMemoryBarrier2& b = info->pImageMemoryBarriers[i];
            text += fmt::format(" {}->{}", vk::to_string(vk::ImageLayout{b.oldLayout}),
                                vk::to_string(vk::ImageLayout{b.newLayout}));
        }
        Add(std::move(text));
        spy->saved.vkCmdPipelineBarrier2(cmdbuf, info);
    }
    // "push <offset> <first word>".
    static VKAPI_ATTR void VKAPI_CALL PushConstants(VkCommandBuffer cmdbuf,
                                                    VkPipelineLayout layout,
                                                    VkShaderStageFlags stages, u32 offset,
                                                    u32 size, const void* values) {
        // Starts at zero and copies at most four bytes, so a shorter push never reads past its
        // data. The word is printed as an integer: a float 1.0 pushed at offset 0 reads "push 0
        // 1065353216".
        u32 first = 0;
        std::memcpy(&first, values, std::min<u32>(size, sizeof(first)));
        Add(fmt::format("push {} {}", offset, first));
        spy->saved.vkCmdPushConstants(cmdbuf, layout, stages, offset, size, values);
    }
    // "rendering <w>x<h> depth <load op> stencil <load op, or none>".
    static VKAPI_ATTR void VKAPI_CALL BeginRendering(VkCommandBuffer cmdbuf,
                                                     const VkRenderingInfo* info) {
        // Vulkan allows either attachment pointer to be null. Just the pointer is tested, so an
        // attachment structure with a null image view still reports its load op.
        const auto load = [](const VkRenderingAttachmentInfo* attachment) {
            return attachment == nullptr
                       ? std::string{"none"}
                       : vk::to_string(vk::AttachmentLoadOp{attachment->loadOp});
        };
        Add(fmt::format("rendering {}x{} depth {} stencil {}", info->renderArea.extent.width,
                        info->renderArea.extent.height, load(info->pDepthAttachment),
                        load(info->pStencilAttachment)));
        spy->saved.vkCmdBeginRendering(cmdbuf, info);
    }
    static VKAPI_ATTR void VKAPI_CALL SetStencilWriteMask(VkCommandBuffer cmdbuf,
                                                          VkStencilFaceFlags faces, u32 mask) {
        // The face flags are not in the text, so separate front and back calls with one mask give
        // two identical lines.
        Add(fmt::format("stencil write mask {}", mask));
        spy->saved.vkCmdSetStencilWriteMask(cmdbuf, faces, mask);
    }
    static VKAPI_ATTR void VKAPI_CALL SetStencilReference(VkCommandBuffer cmdbuf,
                                                          VkStencilFaceFlags faces, u32 reference) {
        Add(fmt::format("stencil reference {}", reference));
        spy->saved.vkCmdSetStencilReference(cmdbuf, faces, reference);
    }

    // Vulkan commands carry no user pointer, so this is the hooks' sole way to the instance.
    static inline DrawSpy* spy = nullptr;
    // Used both to forward and to restore. A hook has to call through this copy, since the global
    // table would lead it back into itself.
    vk::DispatchLoaderDynamic saved;
    std::chrono::microseconds delay;
    // Guards commands and index_bindings. The delay and forward members are read without it, so
    // change forward while nothing is recording.
    std::mutex mutex;
    std::vector<std::string> commands;
    std::vector<std::pair<VkBuffer, u64>> index_bindings;
};

} // namespace ZyrnTest
