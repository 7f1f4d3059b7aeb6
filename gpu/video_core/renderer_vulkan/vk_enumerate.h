// The two-call enumeration of Vulkan lists.
#pragma once

#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// Asks `query(count, items)` for the count, sizes `out`, fetches, and starts
// over while the driver answers Incomplete. On failure `out` is empty.
template <typename T, typename Query>
vk::Result Enumerate(std::vector<T>& out, Query&& query) {
    vk::Result result;
    do {
        u32 count = 0;
        result = query(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess) {
            break;
        }
        out.resize(count);
        result = query(&count, out.data());
        out.resize(count);
    } while (result == vk::Result::eIncomplete);
    if (result != vk::Result::eSuccess) {
        out.clear();
    }
    return result;
}

} // namespace Vulkan
