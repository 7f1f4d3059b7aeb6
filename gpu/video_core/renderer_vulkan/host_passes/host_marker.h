// A debug label around one host pass's commands, while ZYRN_VK_MARKERS is on
// and the device has the debug-utils entry points.
#pragma once

#include "common/emulator_settings.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

class HostMarker {
public:
    HostMarker(vk::CommandBuffer cmd_, const char* name)
        : cmd{EmulatorSettingsImpl::IsVkMarkersEnabled() &&
                      VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT
                  ? cmd_
                  : vk::CommandBuffer{}} {
        if (cmd) {
            cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{name, {0.0f, 0.0f, 0.0f, 0.0f}});
        }
    }
    ~HostMarker() {
        if (cmd) {
            cmd.endDebugUtilsLabelEXT();
        }
    }
    HostMarker(const HostMarker&) = delete;
    HostMarker& operator=(const HostMarker&) = delete;

private:
    vk::CommandBuffer cmd; // null while markers are off
};

} // namespace Vulkan::HostPasses
