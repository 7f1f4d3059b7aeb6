// What the update check and the release fetch report to the window, and where
// the shader cache lies and how many files it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Launcher::updater {

// The result of an update check.
struct UpdateInfo {
    std::string latest_commit; // newest commit of the main line; may be empty
    std::string summary;       // one line of the newest release notes or commit message
    std::string commit_date;   // "YYYY-MM-DD" as the service gave it; may be empty
    std::vector<std::string> missing_files; // required launcher files that are absent
    std::optional<std::string> latest_tag;  // newest release tag, else newest git tag
    bool is_new = false;                    // an update is offered
    bool has_missing_files = false;

    bool operator==(const UpdateInfo&) const = default;
};

// One entry of the launcher's release list.
struct ReleaseInfo {
    std::string tag_name;
    std::string name;
    std::string published_at;
    std::string body;

    bool operator==(const ReleaseInfo&) const = default;
};

// A job's record, or its error text for the user.
using UpdateCheckResult = std::variant<UpdateInfo, std::string>;
using ReleaseFetchResult = std::variant<std::vector<ReleaseInfo>, std::string>;
// The number of shader-cache files after an install.
using ShaderCacheResult = std::variant<std::uint64_t, std::string>;

// The launcher's cache folder: <base>/zyrn-linux/user/cache when
// <base>/zyrn-linux/user is a folder, else <base>/user/cache. Creates nothing.
std::filesystem::path cache_dir(const std::filesystem::path& base);

// The files directly inside the game's cache folder (CUSA10000 when it is a
// folder, else CUSA20000) whose extension is "spv", "key" or "meta"; 0 when
// there is none.
std::uint64_t shader_cache_installed(const std::filesystem::path& base);

} // namespace Launcher::updater
