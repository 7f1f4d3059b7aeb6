// The installed mods as the window lists them: one record per mod folder
// with the metadata its mod.json or README gives and a count of the files it
// brings. Listing never fails; what cannot be read keeps the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Launcher::mods {

struct ModInfo {
    std::string folder; // the folder name (see ModFolderName)
    std::string name;   // display name, the folder name unless metadata gives one
    std::string author = "Bilinmeyen Yazar";
    std::string version = "v1.0";
    std::string description;
    std::vector<std::string> sample_files; // up to three counted file names, in the order found
    std::uint64_t file_count = 0;          // content files below the folder
    bool enabled = true;                   // false when the folder is in the disabled list

    bool operator==(const ModInfo&) const = default;
};

// The mods of the mod folder (mods_dir), sorted by lower-cased name with
// equal names in directory order. A missing or unreadable mod folder gives
// an empty list.
std::vector<ModInfo> scan_mods(const std::filesystem::path& base_dir,
                               const std::vector<std::string>& disabled_mods);

// Adds the content files below `folder` to `count`, and their names to
// `sample_files` while it holds fewer than three. A content file is a
// regular file (links followed) whose lower-cased name does not end in
// ".txt", ".md", ".json", ".jpg", ".png" or ".ini". Each folder is entered
// once, so links that loop back end the walk instead of repeating it.
void count_mod_files(const std::filesystem::path& folder, std::uint64_t& count,
                     std::vector<std::string>& sample_files);

} // namespace Launcher::mods
