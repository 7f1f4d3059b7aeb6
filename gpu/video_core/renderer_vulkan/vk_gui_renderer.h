// Vulkan::GuiRenderer: records the GUI's draw lists (Dear ImGui's ImDrawData)
// onto a colour view: one dynamic-rendering scope, a pipeline per colour
// format, the clip rectangles as scissors, textures bound by push descriptor.
// Textures are GuiTexture records that the renderer uploads, by copies
// recorded into the same command buffer ahead of the rendering scope, and
// destroys when asked. It submits nothing: a vertex buffer, staging buffer or
// texture is reused or freed only once the scheduler's timeline has passed
// the tick of its last use.
//
// Threads: no lock; callers serialise every call (the overlay's mutex).
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_common.h"

struct ImDrawData;

namespace Vulkan {

class Instance;
class Scheduler;
struct Allocation;

// A picture the GUI draws; ImGui's texture id points at it. Its owner fills
// the size and pixels and registers it with status Create; the renderer
// uploads it and sets Ready. The owner sets Destroy to release it, and may
// free the record once the renderer has set Destroyed and it is unregistered.
struct GuiTexture {
    enum class Status : u8 { Create, Ready, Destroy, Destroyed };

    Status status = Status::Create;
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels; // RGBA8, rows top to bottom, width * 4 bytes a row

    // The renderer's, while the texture is uploaded.
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    u64 last_use_tick = 0; // of the scheduler the texture was last recorded for
};

class GuiRenderer {
public:
    // The renderer with its pipeline for `format`; null when a device object
    // cannot be made or the format cannot be blended into.
    static std::unique_ptr<GuiRenderer> Create(const Instance& instance, vk::Format format);
    // Expects the device to be done with everything recorded. Registered
    // textures lose their device objects: Ready ones go back to Create (a new
    // renderer uploads them again), those asked to be destroyed are Destroyed.
    ~GuiRenderer();
    GuiRenderer(const GuiRenderer&) = delete;
    GuiRenderer& operator=(const GuiRenderer&) = delete;

    void Register(GuiTexture* texture);
    void Unregister(GuiTexture* texture);

    struct Target {
        vk::ImageView view; // in COLOR_ATTACHMENT_OPTIMAL, left so
        vk::Extent2D extent;
        vk::Format format;
    };
    // Records `data` onto the target into `cmd`, the command buffer that
    // `scheduler` submits at its current tick; first the due texture uploads
    // and releases. Draw commands whose texture is not a registered, uploaded
    // one are skipped. A format whose pipeline cannot be made draws nothing.
    void Record(vk::CommandBuffer cmd, Scheduler& scheduler, const ImDrawData& data,
                const Target& target);

private:
    // Host-visible vertices and indices of one frame.
    struct FrameBuffer {
        VideoCore::UniqueBuffer buffer;
        u8* mapped;
        u64 size;
        u64 tick;
    };
    struct Staging {
        VideoCore::UniqueBuffer buffer;
        u64 tick;
    };

    GuiRenderer(const Instance& instance);
    bool CreateLayouts();
    // The pipeline for `format`, made on first use; null when it cannot be made.
    vk::Pipeline PipelineFor(vk::Format format);
    void ReleasePassed(Scheduler& scheduler);
    void Upload(vk::CommandBuffer cmd, GuiTexture& texture, u64 tick);
    void ReleaseTexture(GuiTexture& texture);
    // A buffer of at least `size` bytes that the GPU no longer reads; null
    // when none can be made.
    FrameBuffer* TakeFrameBuffer(Scheduler& scheduler, u64 size);
    bool IsRegistered(const GuiTexture* texture) const;

    const Instance& instance;
    vk::Device device;
    vk::UniqueShaderModule vertex_shader;
    vk::UniqueShaderModule fragment_shader;
    vk::UniqueSampler sampler;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::unordered_map<vk::Format, vk::UniquePipeline> pipelines; // null: cannot be made
    std::vector<GuiTexture*> textures;
    std::vector<std::unique_ptr<FrameBuffer>> frame_buffers;
    std::vector<Staging> staging;
};

} // namespace Vulkan
