#include <cstdlib>

#include "video_core/renderer_vulkan/vk_host.h"

namespace Vulkan::Host {

bool IsSwitchOn(const char* value) {
    return value && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

bool IsVkValidationSyncEnabled() {
    static const bool enabled = IsSwitchOn(std::getenv("ZYRN_VK_VALIDATION_SYNC"));
    return enabled;
}

bool IsHdrAllowed() {
    static const bool allowed = IsSwitchOn(std::getenv("ZYRN_HDR"));
    return allowed;
}

} // namespace Vulkan::Host
