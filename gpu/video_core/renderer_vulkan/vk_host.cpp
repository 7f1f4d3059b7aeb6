/*
 * Judges a switch by its first character alone, case-sensitively: "yes" is on, "Yes" is off.
 */
#include "video_core/renderer_vulkan/vk_host.h"

namespace Vulkan::Host {

bool IsSwitchOn(const char* value) {
    return value && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

} // namespace Vulkan::Host
