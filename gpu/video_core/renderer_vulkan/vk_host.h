// The two environment switches Vulkan bring-up reads, each fixed on first use
// for the life of the process.
#pragma once

namespace Vulkan::Host {

// ZYRN_VK_VALIDATION_SYNC set with a first character of 1, y or t.
bool IsVkValidationSyncEnabled();

// ZYRN_HDR set with a first character of 1, y or t. Shared by every caller.
bool IsHdrAllowed();

// True when `value` names an enabled switch: present, first character 1, y or t.
bool IsSwitchOn(const char* value);

} // namespace Vulkan::Host
