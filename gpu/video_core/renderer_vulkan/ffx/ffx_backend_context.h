// One effect's GPU objects on the back end: its compute pipelines, its own
// images, and per dispatch the image views and descriptor sets of the
// caller's resources. Lives in the back end's scratch memory from the
// effect's creation to its destruction; used by one thread at a time.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "video_core/renderer_vulkan/ffx/ffx_device_functions.h"

namespace Vulkan::Ffx {

enum class DescriptorKind : u32 {
    Texture, // read with texel fetches through a nearest sampler
    StorageImage,
};

// A descriptor of one dispatch, at the binding of its position.
struct Descriptor {
    DescriptorKind kind;
    VkImageView view;
};

struct ComputePipeline {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    u32 push_bytes = 0;
    u32 binding_count = 0;
};

// An image of the effect's own, with its memory and a view of level 0.
struct OwnImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDeviceSize bytes = 0;
};

// A shared image of one level and layer, used as storage, whose contents
// the first use may discard.
SharedResourceDescription SharedImage(SurfaceFormat format, u32 width, u32 height,
                                      const char* name);
// The dilated depth, dilated motion and reconstructed previous depth at
// `width` x `height`.
DilationSharedResources DescribeDilationResources(u32 width, u32 height);

class BackendContext {
public:
    BackendContext(const Device& device, const DeviceFunctions& functions, Effect effect);
    ~BackendContext();
    BackendContext(const BackendContext&) = delete;
    BackendContext& operator=(const BackendContext&) = delete;

    const DeviceFunctions& Functions() const {
        return vk;
    }

    // A pipeline over `code` whose bindings 0.. are of `kinds`, with a
    // push-constant block of `push_bytes` bytes and `constants` as its
    // specialisation constants 0...
    Status CreatePipeline(std::span<const u32> code, std::span<const DescriptorKind> kinds,
                          u32 push_bytes, std::span<const u32> constants,
                          const ComputePipeline*& pipeline);
    // A 2D image of one level and layer, in memory the device's values allow.
    Status CreateImage(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage,
                       const OwnImage*& image);
    // Bytes of memory the own images hold.
    u64 OwnImageBytes() const;

    // Starts a dispatch's views and descriptor sets. Those of the dispatch
    // begun DispatchSlotCount dispatches ago are released here: callers keep
    // fewer frames than that in flight.
    Status BeginDispatch();
    // A view of level 0, layer 0 of `resource` that lives as long as this
    // dispatch's slot.
    Status View(const Resource& resource, VkImageView& view);
    // Binds `pipeline` with `descriptors` (one per binding) and `push`.
    Status Bind(VkCommandBuffer cmd, const ComputePipeline& pipeline,
                std::span<const Descriptor> descriptors, const void* push);

    // One pipeline barrier: every memory access of `src_stages` before it
    // is made visible to `dst_stages`, and the images in `discarded` move
    // from whatever they held to the general layout.
    void Barrier(VkCommandBuffer cmd, VkPipelineStageFlags src_stages,
                 VkPipelineStageFlags dst_stages, std::span<const VkImage> discarded = {}) const;

    static constexpr u32 DispatchSlotCount = 8;

private:
    struct DispatchSlot {
        VkDescriptorPool pool = VK_NULL_HANDLE;
        std::vector<VkImageView> views;
    };
    static constexpr u32 MaxPipelines = 4;
    static constexpr u32 MaxOwnImages = 2;
    static constexpr u32 MaxBindings = 8;
    static constexpr u32 MaxConstants = 1;

    void ReleaseSlot(DispatchSlot& slot);

    VkDevice device;
    DeviceFunctions vk;
    u32 sets_per_dispatch; // of the effect's pipelines
    bool any_memory_type;
    VkPhysicalDeviceMemoryProperties memory_properties;
    VkSampler nearest_sampler = VK_NULL_HANDLE;
    std::array<ComputePipeline, MaxPipelines> pipelines{};
    u32 pipeline_count = 0;
    std::array<OwnImage, MaxOwnImages> own_images{};
    u32 own_image_count = 0;
    std::array<DispatchSlot, DispatchSlotCount> slots{};
    u32 current_slot = DispatchSlotCount - 1;
};

} // namespace Vulkan::Ffx
