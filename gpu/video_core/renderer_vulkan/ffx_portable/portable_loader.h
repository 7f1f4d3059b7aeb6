// The physical-device functions the interface calls, from the loader the
// library opened: a caller hands in only its VkPhysicalDevice, on which the
// loader's own entry points dispatch.
#pragma once

#include <vulkan/vulkan_core.h>

namespace Vulkan::FfxPortable {

#define ZYRN_FFX_PORTABLE_LOADER_FUNCTIONS(X)                                                      \
    X(vkGetPhysicalDeviceProperties)                                                               \
    X(vkGetPhysicalDeviceProperties2)                                                              \
    X(vkGetPhysicalDeviceFeatures2)                                                                \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                    \
    X(vkGetPhysicalDeviceFormatProperties)                                                         \
    X(vkGetPhysicalDeviceMemoryProperties)

struct PhysicalDeviceFunctions {
#define ZYRN_FFX_PORTABLE_LOADER_MEMBER(name) PFN_##name name = nullptr;
    ZYRN_FFX_PORTABLE_LOADER_FUNCTIONS(ZYRN_FFX_PORTABLE_LOADER_MEMBER)
#undef ZYRN_FFX_PORTABLE_LOADER_MEMBER
};

// Loaded on the first call; null when the loader lacks any of them.
const PhysicalDeviceFunctions* LoaderFunctions();

} // namespace Vulkan::FfxPortable
