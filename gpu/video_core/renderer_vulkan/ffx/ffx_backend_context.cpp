/*
 * Owns the Vulkan objects of one effect context and records what its compute dispatches need.
 * Pipelines and images are made through CreatePipeline and CreateImage and live until the
 * destructor. Per-dispatch objects live in a ring of slots: BeginDispatch moves to the next slot
 * and recycles its views and descriptor sets, after which View and Bind fill that slot.
 * BeginDispatch therefore comes before the View and Bind calls of a dispatch, and the GPU must
 * have finished with a slot's earlier work when the ring returns to it, because nothing here
 * waits.
 */
#include "video_core/renderer_vulkan/ffx/ffx_backend_context.h"

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"

namespace Vulkan::Ffx {
namespace {

constexpr VkImageAspectFlags AspectOf(VkFormat format) {
    // A depth format added to the layer's format list needs a case here too, or View would ask for
    // its color aspect.
    switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
        // A sampled view takes one aspect: the depth.
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    default:
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

// Descriptor sets one dispatch of the effect binds: one per pipeline.
constexpr u32 SetsPerDispatch(Effect effect) {
    // Sizes the descriptor pool in BeginDispatch, so an effect that gains a pipeline per dispatch
    // needs a higher number here. Zero means no pool is made, and Bind cannot be used for that
    // effect.
    switch (effect) {
    case Effect::Upscaler:
        return 3;
    case Effect::FrameInterpolation:
        return 1;
    case Effect::OpticalFlow:
        return 0;
    }
    return 0;
}

// Used for both the set layout and the descriptor writes, which must agree on the type of each
// binding.
constexpr VkDescriptorType DescriptorTypeOf(DescriptorKind kind) {
    return kind == DescriptorKind::Texture ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                           : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

} // namespace

SharedResourceDescription SharedImage(SurfaceFormat format, u32 width, u32 height,
                                      const char* name) {
    // One mip level and one layer, usable as a storage image. The contents start undefined, so a
    // pass has to write the image before anything reads it.
    return SharedResourceDescription{
        .description = {format, width, height, 1, 1, ResourceUsageStorage, ResourceFlagNone},
        .initial_state = ContentsUndefined,
        .name = name,
    };
}

// All three images take the size passed in; only their formats and names differ.
DilationSharedResources DescribeDilationResources(u32 width, u32 height) {
    return DilationSharedResources{
        .dilated_depth = SharedImage(SurfaceFormat::R32Float, width, height, "dilated depth"),
        .dilated_motion_vectors =
            SharedImage(SurfaceFormat::Rg16Float, width, height, "dilated motion vectors"),
        .reconstructed_previous_depth =
            SharedImage(SurfaceFormat::R32Uint, width, height, "reconstructed previous depth"),
    };
}

// Copies the device handle, function table and memory properties. Only a device value of exactly 1
// sets any_memory_type, which CreateImage passes on as permission to use protected memory types.
BackendContext::BackendContext(const Device& device_, const DeviceFunctions& functions,
                               Effect effect_)
    : device{device_.device}, vk{functions}, sets_per_dispatch{SetsPerDispatch(effect_)},
      any_memory_type{device_.values[AnyMemoryTypeValue] == 1}, memory_properties{
                                                                    device_.memory_properties} {}

// Requires that the GPU has finished all work that uses this context. Image and pipeline entries
// may be only partly made after a failed creation; handles that were never reached are null, which
// Vulkan's destroy calls ignore.
BackendContext::~BackendContext() {
    for (DispatchSlot& slot : slots) {
        ReleaseSlot(slot);
        // A slot has no pool if its turn never came or the effect uses no descriptor sets.
        // Destroying a pool also frees the sets allocated from it.
        if (slot.pool != VK_NULL_HANDLE) {
            vk.vkDestroyDescriptorPool(device, slot.pool, nullptr);
        }
    }
    for (u32 i = 0; i < own_image_count; ++i) {
        const OwnImage& image = own_images[i];
        // The view goes before its image, and the image before the memory it is bound to.
        vk.vkDestroyImageView(device, image.view, nullptr);
        vk.vkDestroyImage(device, image.image, nullptr);
        vk.vkFreeMemory(device, image.memory, nullptr);
    }
    for (u32 i = 0; i < pipeline_count; ++i) {
        const ComputePipeline& made = pipelines[i];
        vk.vkDestroyPipeline(device, made.pipeline, nullptr);
        vk.vkDestroyPipelineLayout(device, made.layout, nullptr);
        vk.vkDestroyDescriptorSetLayout(device, made.set_layout, nullptr);
    }
    // Destroyed after the set layouts, which hold it as an immutable sampler.
    if (nearest_sampler != VK_NULL_HANDLE) {
        vk.vkDestroySampler(device, nearest_sampler, nullptr);
    }
}

// Builds the set layout, pipeline layout, shader module and pipeline in turn, each step running
// only if the ones before it succeeded. The output pointer is set on success alone. A failure past
// the sampler still uses up one of the MaxPipelines entries.
Status BackendContext::CreatePipeline(std::span<const u32> code,
                                      std::span<const DescriptorKind> kinds, u32 push_bytes,
                                      std::span<const u32> constants,
                                      const ComputePipeline*& pipeline) {
    if (pipeline_count == MaxPipelines || kinds.size() > MaxBindings ||
        constants.size() > MaxConstants) {
        return Status::OutOfRange;
    }
    // Made on the first call and shared by all pipelines of the context.
    if (nearest_sampler == VK_NULL_HANDLE) {
        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        info.magFilter = VK_FILTER_NEAREST;
        info.minFilter = VK_FILTER_NEAREST;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        if (const VkResult result = vk.vkCreateSampler(device, &info, nullptr, &nearest_sampler);
            result != VK_SUCCESS) {
            return StatusOf(result);
        }
    }
    ComputePipeline& made = pipelines[pipeline_count];
    made =
        ComputePipeline{.push_bytes = push_bytes, .binding_count = static_cast<u32>(kinds.size())};

    std::array<VkDescriptorSetLayoutBinding, MaxBindings> bindings{};
    for (u32 i = 0; i < kinds.size(); ++i) {
        // The position in kinds is the binding number, so kinds {Texture, other} puts a sampled
        // image at binding 0 and a storage image at binding 1. Textures carry the sampler in the
        // layout itself, which is why Bind supplies none.
        bindings[i] = {i, DescriptorTypeOf(kinds[i]), 1, VK_SHADER_STAGE_COMPUTE_BIT,
                       kinds[i] == DescriptorKind::Texture ? &nearest_sampler : nullptr};
    }
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = made.binding_count;
    set_info.pBindings = bindings.data();
    VkResult result = vk.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &made.set_layout);

    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes};
    if (result == VK_SUCCESS) {
        VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &made.set_layout;
        // Vulkan does not allow an empty push constant range, so a size of zero declares no range
        // at all.
        layout_info.pushConstantRangeCount = push_bytes != 0 ? 1 : 0;
        layout_info.pPushConstantRanges = &range;
        result = vk.vkCreatePipelineLayout(device, &layout_info, nullptr, &made.layout);
    }
    VkShaderModule module = VK_NULL_HANDLE;
    if (result == VK_SUCCESS) {
        VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan takes the code size in bytes, not in 32-bit words.
        module_info.codeSize = code.size_bytes();
        module_info.pCode = code.data();
        result = vk.vkCreateShaderModule(device, &module_info, nullptr, &module);
    }
    if (result == VK_SUCCESS) {
        VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipeline_info.stage.module = module;
        pipeline_info.stage.pName = "main";
        std::array<VkSpecializationMapEntry, MaxConstants> entries{};
        for (u32 i = 0; i < constants.size(); ++i) {
            // Constant i gets specialization id i at byte offset 4 * i: three constants sit at
            // offsets 0, 4 and 8. The order of the span therefore has to match the ids in the
            // shader.
            entries[i] = {i, static_cast<u32>(i * sizeof(u32)), sizeof(u32)};
        }
        const VkSpecializationInfo specialization{static_cast<u32>(constants.size()),
                                                  entries.data(), constants.size_bytes(),
                                                  constants.data()};
        pipeline_info.stage.pSpecializationInfo = constants.empty() ? nullptr : &specialization;
        pipeline_info.layout = made.layout;
        result = vk.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                             &made.pipeline);
        // The module is needed only while the pipeline is being created, so it is released whether
        // or not that succeeded.
        vk.vkDestroyShaderModule(device, module, nullptr);
    }
    // A partly made pipeline is counted, so the destructor releases what exists.
    ++pipeline_count;
    if (result != VK_SUCCESS) {
        return StatusOf(result);
    }
    pipeline = &made;
    return Status::Ok;
}

// Makes a single-mip 2D image with its own memory allocation and a color view. The image starts in
// the undefined layout, so it must go through the discarded list of Barrier, or an equivalent
// transition, before Bind's descriptors can use it.
Status BackendContext::CreateImage(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage,
                                   const OwnImage*& image) {
    if (own_image_count == MaxOwnImages) {
        return Status::OutOfRange;
    }
    OwnImage& made = own_images[own_image_count];
    // The entry is reset and counted before anything is created, so every early return below
    // leaves its objects for the destructor. The price is that a failed call still takes one of
    // the MaxOwnImages entries.
    made = OwnImage{};
    ++own_image_count;

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (const VkResult result = vk.vkCreateImage(device, &info, nullptr, &made.image);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    VkMemoryRequirements requirements;
    vk.vkGetImageMemoryRequirements(device, made.image, &requirements);
    // The requirements say which memory types this image accepts; among those a device-local one
    // is preferred.
    const std::optional<u32> type =
        ChooseMemoryType(memory_properties, requirements.memoryTypeBits, any_memory_type);
    if (!type) {
        return Status::OutOfDeviceMemory;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = *type;
    if (const VkResult result = vk.vkAllocateMemory(device, &allocate, nullptr, &made.memory);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    // The size the driver asked for, which can exceed width * height * texel size through
    // alignment and padding.
    made.bytes = requirements.size;
    if (const VkResult result = vk.vkBindImageMemory(device, made.image, made.memory, 0);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = made.image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (const VkResult result = vk.vkCreateImageView(device, &view_info, nullptr, &made.view);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    image = &made;
    return Status::Ok;
}

u64 BackendContext::OwnImageBytes() const {
    u64 bytes = 0;
    for (u32 i = 0; i < own_image_count; ++i) {
        // Entries whose creation stopped before memory was allocated count as zero.
        bytes += own_images[i].memory != VK_NULL_HANDLE ? own_images[i].bytes : 0;
    }
    return bytes;
}

// Starts a dispatch by taking over the oldest slot of the ring. With N slots, the views and sets
// of dispatch k are released when dispatch k + N begins, so at most N dispatches may be in flight.
Status BackendContext::BeginDispatch() {
    current_slot = (current_slot + 1) % DispatchSlotCount;
    DispatchSlot& slot = slots[current_slot];
    ReleaseSlot(slot);
    if (slot.pool != VK_NULL_HANDLE) {
        // Resetting returns all sets of the pool at once; single sets are never freed. The pool is
        // created on the slot's first use and kept from then on.
        return StatusOf(vk.vkResetDescriptorPool(device, slot.pool, 0));
    }
    if (sets_per_dispatch == 0) {
        return Status::Ok;
    }
    // Sized for the worst case, in which every binding of every set has the same type. An effect
    // with 3 sets gets 3 * MaxBindings descriptors of each type.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets_per_dispatch * MaxBindings},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, sets_per_dispatch * MaxBindings},
    };
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = sets_per_dispatch;
    info.poolSizeCount = static_cast<u32>(std::size(sizes));
    info.pPoolSizes = sizes;
    return StatusOf(vk.vkCreateDescriptorPool(device, &info, nullptr, &slot.pool));
}

// Creates a view that belongs to the current slot: the caller must not destroy it, and it stays
// valid until that slot is recycled. It covers the first mip level and first layer only.
Status BackendContext::View(const Resource& resource, VkImageView& view) {
    const VkFormat format = VkFormatOf(resource.description.format);
    // A surface format without a Vulkan counterpart is refused before anything is created.
    if (format == VK_FORMAT_UNDEFINED) {
        return Status::InvalidEnum;
    }
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = resource.image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {AspectOf(format), 0, 1, 0, 1};
    std::vector<VkImageView>& views = slots[current_slot].views;
    // Room is made before the view exists, so the push_back below cannot throw and lose track of a
    // live view.
    views.reserve(views.size() + 1);
    if (const VkResult result = vk.vkCreateImageView(device, &info, nullptr, &view);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    views.push_back(view);
    return Status::Ok;
}

// Allocates a set from the current slot's pool, fills it and records the pipeline, set and push
// constants into cmd. Each call uses one of the sets_per_dispatch sets that BeginDispatch
// provided.
Status BackendContext::Bind(VkCommandBuffer cmd, const ComputePipeline& pipeline,
                            std::span<const Descriptor> descriptors, const void* push) {
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = slots[current_slot].pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline.set_layout;
    VkDescriptorSet set;
    if (const VkResult result = vk.vkAllocateDescriptorSets(device, &allocate, &set);
        result != VK_SUCCESS) {
        return StatusOf(result);
    }
    std::array<VkDescriptorImageInfo, MaxBindings> images{};
    std::array<VkWriteDescriptorSet, MaxBindings> writes{};
    // Descriptor i goes to binding i, so the order and kinds must match those given to
    // CreatePipeline, with at most MaxBindings entries.
    for (u32 i = 0; i < descriptors.size(); ++i) {
        // The GENERAL layout is promised for textures and storage images alike, so each image must
        // be in that layout when the dispatch runs.
        images[i] = {VK_NULL_HANDLE, descriptors[i].view, VK_IMAGE_LAYOUT_GENERAL};
        writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = DescriptorTypeOf(descriptors[i].kind);
        // Points into the local array, which is enough because vkUpdateDescriptorSets reads it
        // before returning.
        writes[i].pImageInfo = &images[i];
    }
    vk.vkUpdateDescriptorSets(device, static_cast<u32>(descriptors.size()), writes.data(), 0,
                              nullptr);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &set, 0,
                               nullptr);
    // push must point to at least push_bytes bytes, and is not read when the pipeline has no push
    // constants.
    if (pipeline.push_bytes != 0) {
        vk.vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                              pipeline.push_bytes, push);
    }
    return Status::Ok;
}

// Makes earlier writes visible to later reads and writes between the given stages, and moves the
// discarded images to GENERAL. Images not listed keep their contents and layout and are covered by
// the global memory barrier alone.
void BackendContext::Barrier(VkCommandBuffer cmd, VkPipelineStageFlags src_stages,
                             VkPipelineStageFlags dst_stages,
                             std::span<const VkImage> discarded) const {
    constexpr VkAccessFlags AnyAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    const VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                 VK_ACCESS_MEMORY_WRITE_BIT, AnyAccess};
    std::array<VkImageMemoryBarrier, MaxBindings> images{};
    // The old layout is given as UNDEFINED, which lets the driver drop the contents, so list only
    // images that will be fully rewritten or whose contents no longer matter. At most MaxBindings
    // color images fit in one call.
    for (u32 i = 0; i < discarded.size(); ++i) {
        images[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                     nullptr,
                     VK_ACCESS_MEMORY_WRITE_BIT,
                     AnyAccess,
                     VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_GENERAL,
                     VK_QUEUE_FAMILY_IGNORED,
                     VK_QUEUE_FAMILY_IGNORED,
                     discarded[i],
                     {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    }
    vk.vkCmdPipelineBarrier(cmd, src_stages, dst_stages, 0, 1, &memory, 0, nullptr,
                            static_cast<u32>(discarded.size()), images.data());
}

// Destroys the slot's views but leaves its pool, which BeginDispatch resets and the destructor
// destroys. The GPU must no longer be using the views.
void BackendContext::ReleaseSlot(DispatchSlot& slot) {
    for (const VkImageView view : slot.views) {
        vk.vkDestroyImageView(device, view, nullptr);
    }
    // Without this, the next release would destroy the same views again. The vector keeps its
    // capacity for the next dispatch.
    slot.views.clear();
}

} // namespace Vulkan::Ffx
