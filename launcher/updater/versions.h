// Version texts of the launcher ("v2.2.1", "2.3", "v3.0.0") and whether git
// can be asked for one.
#pragma once

#include <compare>
#include <string_view>

namespace Launcher::updater {

// Orders two version texts by their numeric components from the left, after
// an optional leading "v" or "V"; a missing component counts as 0, and so do
// the digits a component lacks ("1.x" is 1.0).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// "git --version" runs and exits with status 0.
bool git_available();

} // namespace Launcher::updater
