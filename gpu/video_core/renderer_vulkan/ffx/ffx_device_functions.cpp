/*
 * Fills a device's function table by name and folds Vulkan results into the layer's Status codes.
 */
#include "video_core/renderer_vulkan/ffx/ffx_device_functions.h"

namespace Vulkan::Ffx {

bool LoadDeviceFunctions(const Device& device, DeviceFunctions& functions) {
    bool complete = true;
// A missing function clears the flag but does not stop the loading, so the rest are still filled
// in.
#define ZYRN_FFX_LOAD_DEVICE_FUNCTION(name)                                                        \
    functions.name =                                                                               \
        reinterpret_cast<PFN_##name>(device.get_device_proc_addr(device.device, #name));           \
    complete = complete && functions.name != nullptr;
    ZYRN_FFX_DEVICE_FUNCTIONS(ZYRN_FFX_LOAD_DEVICE_FUNCTION)
#undef ZYRN_FFX_LOAD_DEVICE_FUNCTION
    return complete;
}

Status StatusOf(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return Status::Ok;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        return Status::OutOfHostMemory;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return Status::OutOfDeviceMemory;
    // Everything else becomes Failed, including positive codes such as VK_INCOMPLETE.
    default:
        return Status::Failed;
    }
}

} // namespace Vulkan::Ffx
