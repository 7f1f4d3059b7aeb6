/*
 * Makes and releases the images that effects share between passes. The device functions are loaded
 * first into a SharedImageDevice, which creation and destruction then call through, so it must
 * outlive the images. Each image owns its own memory allocation and keeps the description it was
 * made from, from which its resource is later built for each call.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_shared_image.h"

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {
namespace {

namespace Ffx = Vulkan::Ffx;

// The formats the effects' shared resources come in.
struct SharedFormat {
    Ffx::SurfaceFormat surface;
    VkFormat vk;
};

constexpr SharedFormat SharedFormats[] = {
    {Ffx::SurfaceFormat::R32Uint, VK_FORMAT_R32_UINT},
    {Ffx::SurfaceFormat::Rg16Float, VK_FORMAT_R16G16_SFLOAT},
    {Ffx::SurfaceFormat::Rg16Sint, VK_FORMAT_R16G16_SINT},
    {Ffx::SurfaceFormat::R32Float, VK_FORMAT_R32_SFLOAT},
};

// An undefined format doubles as "not in the table", which the creation turns into UNSUPPORTED
// before it makes a Vulkan call.
VkFormat SharedFormatOf(Ffx::SurfaceFormat format) {
    for (const SharedFormat& entry : SharedFormats) {
        if (entry.surface == format) {
            return entry.vk;
        }
    }
    return VK_FORMAT_UNDEFINED;
}

} // namespace

FfxVkPortableResult MakeSharedImageDevice(const Ffx::Device& device, SharedImageDevice& made) {
    made.device = device.device;
    // A missing function does not stop the loading, so on failure the record is still filled with
    // whatever was found and must not be used to create images.
    bool complete = true;
#define ZYRN_FFX_PORTABLE_LOAD_IMAGE_FUNCTION(name)                                                \
    made.name = reinterpret_cast<PFN_##name>(device.get_device_proc_addr(device.device, #name));   \
    complete = complete && made.name != nullptr;
    ZYRN_FFX_PORTABLE_IMAGE_FUNCTIONS(ZYRN_FFX_PORTABLE_LOAD_IMAGE_FUNCTION)
#undef ZYRN_FFX_PORTABLE_LOAD_IMAGE_FUNCTION
    made.memory_properties = device.memory_properties;
    made.any_memory_type = device.values[Ffx::AnyMemoryTypeValue] == 1;
    return complete ? FFX_VK_PORTABLE_SUCCESS : FFX_VK_PORTABLE_ERROR_VULKAN;
}

FfxVkPortableResult CreateSharedImage(const SharedImageDevice& device,
                                      const Ffx::SharedResourceDescription& description,
                                      const char* name, SharedImage& image) {
    const VkFormat format = SharedFormatOf(description.description.format);
    if (format == VK_FORMAT_UNDEFINED) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {description.description.width, description.description.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_STORAGE_BIT;
    if (description.description.usage & Ffx::ResourceUsageRenderTarget) {
        info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Built in a local, so the caller's image is untouched unless every step succeeds. The name is
    // kept as a pointer, not copied, so the string must live as long as the image is used.
    SharedImage made{.description = description, .name = name};
    if (const VkResult result = device.vkCreateImage(device.device, &info, nullptr, &made.image);
        result != VK_SUCCESS) {
        // No image exists yet, so there is nothing to release, unlike in the failures below.
        return ResultOf(result);
    }
    VkMemoryRequirements requirements{};
    device.vkGetImageMemoryRequirements(device.device, made.image, &requirements);
    const std::optional<u32> type = Ffx::ChooseMemoryType(
        device.memory_properties, requirements.memoryTypeBits, device.any_memory_type);
    // The image already exists here, but its memory handle is still null, so the clean-up destroys
    // the image and skips the free.
    if (!type) {
        DestroySharedImage(device, made);
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = *type;
    VkResult result = device.vkAllocateMemory(device.device, &allocate, nullptr, &made.memory);
    if (result != VK_SUCCESS) {
        // The clean-up below frees a non-null memory handle, and Vulkan does not promise what a
        // failed allocation leaves in it.
        made.memory = VK_NULL_HANDLE;
    } else {
        // The allocation serves this image alone, so offset 0 meets any alignment it requires.
        result = device.vkBindImageMemory(device.device, made.image, made.memory, 0);
    }
    if (result != VK_SUCCESS) {
        DestroySharedImage(device, made);
        return ResultOf(result);
    }
    // Ownership of both handles passes to the caller here by plain copy. An image already held in
    // the target would be overwritten without being released.
    image = made;
    return FFX_VK_PORTABLE_SUCCESS;
}

// The image goes before the memory bound to it. The device must have finished using both, as
// nothing here waits for it.
void DestroySharedImage(const SharedImageDevice& device, SharedImage& image) {
    if (image.image != VK_NULL_HANDLE) {
        device.vkDestroyImage(device.device, image.image, nullptr);
    }
    if (image.memory != VK_NULL_HANDLE) {
        device.vkFreeMemory(device.device, image.memory, nullptr);
    }
    // Clearing the handles makes a second call harmless, and it drops the description and name as
    // well.
    image = SharedImage{};
}

FfxVkPortableResult CreateSharedImages(
    const SharedImageDevice& device,
    std::span<const Ffx::SharedResourceDescription* const> descriptions,
    std::span<const char* const> names, std::span<SharedImage> images) {
    // Names and images are indexed by the description's position, so both spans must be at least
    // as long as the descriptions. If the second of three fails, the first image stays made and
    // the other two entries are left as they were.
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (const FfxVkPortableResult result =
                CreateSharedImage(device, *descriptions[i], names[i], images[i]);
            result != FFX_VK_PORTABLE_SUCCESS) {
            return result;
        }
    }
    return FFX_VK_PORTABLE_SUCCESS;
}

// Can be given the whole array after a partly failed creation, since entries that were never made
// hold null handles and are skipped.
void DestroySharedImages(const SharedImageDevice& device, std::span<SharedImage> images) {
    for (SharedImage& image : images) {
        DestroySharedImage(device, image);
    }
}

Ffx::Resource ResourceOf(const SharedImage& image, bool first_use) {
    // The undefined-contents bit is added on top of the initial state. Pass first_use only while
    // the contents do not matter, because a transition from the undefined layout may discard them.
    const Ffx::ResourceState state =
        image.description.initial_state | (first_use ? Ffx::ContentsUndefined : 0);
    return Ffx::MakeResource(image.image, image.description.description, image.name, state);
}

} // namespace Vulkan::FfxPortable
