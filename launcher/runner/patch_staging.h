// The extra patch files of a launch, gathered in one staging folder that the
// patch compiler reads: the patches folder's own XML files, and the XML files
// of every enabled mod under names that keep mods apart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher::runner {

// <base>/out/active_patches.
std::filesystem::path staging_folder(const std::filesystem::path& base);

// Empties and refills the staging folder: the XML files directly in
// `patches_dir` under their own names (the main patch file excepted, which
// the compiler reads from there), then each XML file below each mod of
// `mods_dir` as "<sanitized mod name>_<file name>", logging each copy. Mods
// are the mod folder's mods (see mods::IsModFolder; only a regular file
// run.py marks a scripted mod) that `disabled_mods` does not name.
// File-system errors leave out what they touch.
void stage_patch_files(const std::filesystem::path& base, const std::filesystem::path& patches_dir,
                       const std::filesystem::path& mods_dir,
                       const std::vector<std::string>& disabled_mods);

// Appends every regular file below `folder` whose extension is "xml" in any
// letter case, links followed, in the order found. Each folder is entered
// once, so a link cycle in a mod ends the walk.
void collect_xml_files(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& files);

// True for an extension of exactly "xml" in any ASCII letter case.
bool has_xml_extension(std::string_view extension);

// The mod name with every character that is no letter or digit of any
// script replaced by "_".
std::string sanitize_mod_name(std::string_view name);

} // namespace Launcher::runner
