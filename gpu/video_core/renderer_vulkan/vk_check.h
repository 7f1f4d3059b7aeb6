// The result check around Vulkan object creation.
#pragma once

#include <utility>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// Hands back the created object. Any result other than success is a broken
// invariant: it logs "Failed to <action>" with the result and ends the process.
template <typename T>
T Check(vk::ResultValue<T>&& created, const char* action) {
    ASSERT_MSG(created.result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", action,
               vk::to_string(created.result));
    return std::move(created.value);
}

} // namespace Vulkan
