/*
 * Folds the layer's statuses and Vulkan's results into the interface's smaller set of codes. A
 * code without a case of its own becomes the general error of its source, BACKEND or VULKAN, so a
 * new code is reported as a failure until it is given a case.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {

FfxVkPortableResult ResultOf(Vulkan::Ffx::Status status) {
    using enum Vulkan::Ffx::Status;
    switch (status) {
    case Ok:
        return FFX_VK_PORTABLE_SUCCESS;
    case InvalidArgument:
    case InvalidEnum:
    case InvalidSize:
    case OutOfRange:
        return FFX_VK_PORTABLE_ERROR_INVALID;
    case InvalidPointer:
    case NullDevice:
        return FFX_VK_PORTABLE_ERROR_NULL;
    case OutOfHostMemory:
    case OutOfDeviceMemory:
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    default:
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
}

FfxVkPortableResult ResultOf(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return FFX_VK_PORTABLE_SUCCESS;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_FEATURE_NOT_PRESENT:
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    // Positive results such as VK_INCOMPLETE end here too, since VK_SUCCESS alone counts as
    // success.
    default:
        return FFX_VK_PORTABLE_ERROR_VULKAN;
    }
}

} // namespace Vulkan::FfxPortable
