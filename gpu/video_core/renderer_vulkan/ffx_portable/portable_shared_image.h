// The images an effect shares between its passes, made by the context to
// the descriptions the effect asks for, on the caller's device.
#pragma once

#include <span>

#include "video_core/renderer_vulkan/ffx/ffx_types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace Vulkan::FfxPortable {

#define ZYRN_FFX_PORTABLE_IMAGE_FUNCTIONS(X)                                                       \
    X(vkCreateImage)                                                                               \
    X(vkDestroyImage)                                                                              \
    X(vkGetImageMemoryRequirements)                                                                \
    X(vkAllocateMemory)                                                                            \
    X(vkBindImageMemory)                                                                           \
    X(vkFreeMemory)

// The caller's device as the shared images need it.
struct SharedImageDevice {
    VkDevice device = VK_NULL_HANDLE;
#define ZYRN_FFX_PORTABLE_IMAGE_MEMBER(name) PFN_##name name = nullptr;
    ZYRN_FFX_PORTABLE_IMAGE_FUNCTIONS(ZYRN_FFX_PORTABLE_IMAGE_MEMBER)
#undef ZYRN_FFX_PORTABLE_IMAGE_MEMBER
    VkPhysicalDeviceMemoryProperties memory_properties{};
    bool any_memory_type = false; // protected types are skipped otherwise
};

// The functions through the device's vkGetDeviceProcAddr; VULKAN when one
// is missing.
FfxVkPortableResult MakeSharedImageDevice(const Vulkan::Ffx::Device& device,
                                          SharedImageDevice& made);

struct SharedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    Vulkan::Ffx::SharedResourceDescription description;
    const char* name = "";
};

// A 2D image of one level, layer and sample in the undefined layout, usable
// for transfers into it, sampling and storage (and as a colour attachment
// when the effect renders into it), bound to memory of the first
// device-local type it allows, else its first allowed type. Nothing stays
// behind on failure.
FfxVkPortableResult CreateSharedImage(const SharedImageDevice& device,
                                      const Vulkan::Ffx::SharedResourceDescription& description,
                                      const char* name, SharedImage& image);
// Releases the image and its memory; an empty image is left alone.
void DestroySharedImage(const SharedImageDevice& device, SharedImage& image);

// One image per description, named alike, until the first failure; what
// was made stays for DestroySharedImages.
FfxVkPortableResult CreateSharedImages(
    const SharedImageDevice& device,
    std::span<const Vulkan::Ffx::SharedResourceDescription* const> descriptions,
    std::span<const char* const> names, std::span<SharedImage> images);
void DestroySharedImages(const SharedImageDevice& device, std::span<SharedImage> images);

// The image for one call, in its shared state; `first_use` lets the effect
// take it from the undefined layout.
Vulkan::Ffx::Resource ResourceOf(const SharedImage& image, bool first_use);

} // namespace Vulkan::FfxPortable
