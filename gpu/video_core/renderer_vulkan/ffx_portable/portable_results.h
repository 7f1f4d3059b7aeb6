// How the layer's statuses and Vulkan's results become the interface's
// result codes.
#pragma once

#include "video_core/renderer_vulkan/ffx/ffx_types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace Vulkan::FfxPortable {

FfxVkPortableResult ResultOf(Vulkan::Ffx::Status status);

// Of a failed image creation, memory allocation or binding.
FfxVkPortableResult ResultOf(VkResult result);

} // namespace Vulkan::FfxPortable
