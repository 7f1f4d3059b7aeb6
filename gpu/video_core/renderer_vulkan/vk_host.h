// What Vulkan bring-up reads from the host environment: two switches and the
// user log directory, each fixed on first use for the life of the process.
#pragma once

#include <string>

namespace Vulkan::Host {

// ZYRN_VK_VALIDATION_SYNC set with a first character of 1, y or t.
bool IsVkValidationSyncEnabled();

// ZYRN_HDR set with a first character of 1, y or t. Shared by every caller.
bool IsHdrAllowed();

// The user log directory as text.
const std::string& GetLogDirectory();

// True when `value` names an enabled switch: present, first character 1, y or t.
bool IsSwitchOn(const char* value);

} // namespace Vulkan::Host
