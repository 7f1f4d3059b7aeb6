// The guest-format tables come from the guest-to-Vulkan translation tables
// of the command processor; until those exist there are no guest rows.
#include "video_core/renderer_vulkan/vk_format_support.h"

namespace Vulkan {

std::span<const GuestFormatRow> GuestSurfaceFormatRows() {
    return {};
}

std::span<const GuestFormatRow> GuestDepthFormatRows() {
    return {};
}

} // namespace Vulkan
