// The launcher's version text at start: the latest git tag of a checkout,
// else the configured version, never below the built-in one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher::app {

// The version from the latest tag (`git_tag`, trimmed, when git gave one)
// or else from the configured `launcher_version`, with a leading "v", and
// raised to the built-in version when lower.
std::string SettleVersion(const std::optional<std::string>& git_tag, std::string_view configured);

// "git describe --tags --abbrev=0" in `base` when `base`/.git is a folder and
// git runs: its output read lossily as UTF-8 and trimmed; nothing when that
// fails or is empty.
std::optional<std::string> LatestGitTag(const std::filesystem::path& base);

} // namespace Launcher::app
