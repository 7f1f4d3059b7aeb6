// Version texts of the launcher ("v2.2.1", "2.3", "v3.0.0") and whether git
// can be asked for one.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Launcher::updater {

// The numbers of a version text: every leading "v" or "V" removed, the rest
// split at "."; each piece gives the number of its leading ASCII digits, and
// a piece without any, or whose number does not fit 32 bits, is dropped.
std::vector<std::uint32_t> parse_version(std::string_view version);

// Compares the parsed numbers position by position, a missing position
// counting as 0: v2.2.1 equals 2.2.1.0 and v2.2.1-rc1, v2.10 is above v2.9.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// "git --version" starts and exits with status 0.
bool git_available();

} // namespace Launcher::updater
