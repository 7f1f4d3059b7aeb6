// The device functions the layer calls, loaded through the caller's
// vkGetDeviceProcAddr: the layer never goes through the library's own
// dispatcher, so it serves any device it is handed.
#pragma once

#include <vulkan/vulkan_core.h>

#include "video_core/renderer_vulkan/ffx/ffx_types.h"

namespace Vulkan::Ffx {

// The one list behind both the table and its loader: X is applied to each name, once to declare a
// member of DeviceFunctions and once to fetch it in LoadDeviceFunctions, so a function added here
// is declared and loaded with no other edit. Each entry must be the exact Vulkan name, because it
// is pasted after PFN_ to form the type and turned into the string that is looked up. It must also
// be a device-level function: vkGetDeviceProcAddr gives null for instance-level ones, and a single
// null makes the whole load fail.
#define ZYRN_FFX_DEVICE_FUNCTIONS(X)                                                               \
    X(vkCreateImage)                                                                               \
    X(vkDestroyImage)                                                                              \
    X(vkGetImageMemoryRequirements)                                                                \
    X(vkAllocateMemory)                                                                            \
    X(vkFreeMemory)                                                                                \
    X(vkBindImageMemory)                                                                           \
    X(vkCreateImageView)                                                                           \
    X(vkDestroyImageView)                                                                          \
    X(vkCreateSampler)                                                                             \
    X(vkDestroySampler)                                                                            \
    X(vkCreateDescriptorSetLayout)                                                                 \
    X(vkDestroyDescriptorSetLayout)                                                                \
    X(vkCreatePipelineLayout)                                                                      \
    X(vkDestroyPipelineLayout)                                                                     \
    X(vkCreateShaderModule)                                                                        \
    X(vkDestroyShaderModule)                                                                       \
    X(vkCreateComputePipelines)                                                                    \
    X(vkDestroyPipeline)                                                                           \
    X(vkCreateDescriptorPool)                                                                      \
    X(vkDestroyDescriptorPool)                                                                     \
    X(vkResetDescriptorPool)                                                                       \
    X(vkAllocateDescriptorSets)                                                                    \
    X(vkUpdateDescriptorSets)                                                                      \
    X(vkCmdBindPipeline)                                                                           \
    X(vkCmdBindDescriptorSets)                                                                     \
    X(vkCmdPushConstants)                                                                          \
    X(vkCmdDispatch)                                                                               \
    X(vkCmdPipelineBarrier)                                                                        \
    X(vkCmdClearColorImage)

// Members are named after the functions themselves, so a call reads as table.vkCmdDispatch(...).
// All are null until LoadDeviceFunctions has returned true. Pointers from vkGetDeviceProcAddr are
// valid only for the device they were asked of and its child objects, so a table must not be
// shared between devices.
struct DeviceFunctions {
// For vkCmdDispatch this gives a member vkCmdDispatch of type PFN_vkCmdDispatch, initially null.
#define ZYRN_FFX_DEVICE_FUNCTION_MEMBER(name) PFN_##name name = nullptr;
    ZYRN_FFX_DEVICE_FUNCTIONS(ZYRN_FFX_DEVICE_FUNCTION_MEMBER)
#undef ZYRN_FFX_DEVICE_FUNCTION_MEMBER
};

// Loads every function of `device`; false when one is missing (MakeBackend
// then answers NullDevice).
bool LoadDeviceFunctions(const Device& device, DeviceFunctions& functions);

// The status for a failed Vulkan result.
Status StatusOf(VkResult result);

} // namespace Vulkan::Ffx
