// The renderer's one way to include the Vulkan bindings: every call goes
// through the process-wide dynamic dispatcher, failures come back as results
// (no exceptions), and extensions newer than the installed headers come from
// the compatibility header. Include this, never vulkan.hpp directly, so that
// every unit sees the same dispatcher layout.
#pragma once

#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_EXCEPTIONS
#include <vulkan/vulkan.hpp>

#include "video_core/renderer_vulkan/vk_compat.h"
