// What the update check and the release fetch report to the window, and the
// pipeline cache count the window turns into a launch's expected total.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace Launcher::updater {

// The result of an update check.
struct UpdateInfo {
    std::string commit;
    std::string date;
    std::string notes;
    std::vector<std::string> missing_files; // optimisation files not on disk
    bool update_available = false;
    bool files_missing = false;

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

// The launcher's cache folder: <base>/zyrn-linux/user/cache when
// <base>/zyrn-linux/user is a folder, else <base>/user/cache. Creates nothing.
std::filesystem::path cache_dir(const std::filesystem::path& base);

// The files directly inside the game's cache folder (CUSA10000 when it is a
// folder, else CUSA20000) whose extension is "spv", "key" or "meta"; 0 when
// there is none.
std::uint64_t shader_cache_installed(const std::filesystem::path& base);

} // namespace Launcher::updater
