// The global pipeline-binary key that the pipeline-binary disk cache depends
// on: asked of the driver when the cache is wanted, size 0 when it is off.
#pragma once

#include <functional>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_compat.h"

namespace Vulkan {

// Looks a device entry point up by name.
using DeviceProcLookup = std::function<PFN_vkVoidFunction(const char* name)>;

// The cache is wanted when all five pipeline-binary entry points exist and
// ZYRN_PIPELINE_BINARY_GLOBAL_KEY (`switch_value`, null when unset) is on, or
// unset on any driver but NVIDIA's proprietary one. Logs the outcome.
VkPipelineBinaryKeyKHR QueryPipelineBinaryKey(const DeviceProcLookup& lookup, VkDevice device,
                                              u32 driver_id, const char* switch_value);

} // namespace Vulkan
