// How Vulkan bring-up judges a boolean environment switch it reads itself.
#pragma once

namespace Vulkan::Host {

// True when `value` names an enabled switch: present, first character 1, y or t.
bool IsSwitchOn(const char* value);

} // namespace Vulkan::Host
