// A caller's resource description as the layer's resource for one call.
#pragma once

#include "video_core/renderer_vulkan/ffx/ffx_types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace Vulkan::FfxPortable {

// The layer's state for a description's state index.
Vulkan::Ffx::ResourceState StateOf(u32 state_index);

// The resource, named `name` for the call (which must outlive it): its
// image described as created with the description's format, size, levels,
// layers and usage, in the state its index selects. An empty resource when
// the image is null.
Vulkan::Ffx::Resource ResourceOf(const FfxVkPortableResourceDescription& resource,
                                 const char* name);

} // namespace Vulkan::FfxPortable
