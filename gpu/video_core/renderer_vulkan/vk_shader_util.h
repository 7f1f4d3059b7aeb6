// Creation of Vulkan shader modules from finished SPIR-V.
#pragma once

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// A new module owned by the caller. `code` is the module as 32-bit words and
// is only read during the call. A creation failure stops the process.
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
