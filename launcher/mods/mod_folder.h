// Where the installed mods live and which of the mod folder's entries are
// mods. Both the mod list and the launcher's own overlay builder use these
// rules, so a mod shown in the window is a mod the builder takes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Launcher::mods {

// The mod folder: <base>/mods when it is a folder, else <base>/zyrn-linux/mods
// when that is one, else <base>/mods (which may not exist). Creates nothing.
std::filesystem::path mods_dir(const std::filesystem::path& base_dir);

// The name of a mod as the window shows it and the disabled list names it:
// the folder name's bytes as UTF-8, ill-formed bytes replaced.
std::string ModFolderName(const std::filesystem::path& folder);

// What in a folder named run.py makes the folder a scripted mod, which is
// no mod: any entry of that name (the mod list and the overlay), or only a
// regular file, links followed (patch staging).
enum class RunScriptMark {
    AnyEntry,
    RegularFile,
};

// True when the entry of the mod folder is a mod: a folder (links followed)
// whose name does not begin with ".", is not one of the port's own folders
// "zyrn-linux" or "zyrn-windows" in any ASCII case, and that holds no run.py
// of the given kind.
bool IsModFolder(const std::filesystem::path& entry,
                 RunScriptMark run_script = RunScriptMark::AnyEntry);

// True when the mod's name is in the disabled list (exact, case-sensitive).
bool IsDisabled(std::string_view mod_name, const std::vector<std::string>& disabled_mods);

// A folder's identity (device, inode), links followed, for walks through mod
// trees that follow links and must not loop; nothing when the path is not a
// folder that can be examined.
using FolderId = std::pair<dev_t, ino_t>;
std::optional<FolderId> FolderIdOf(const std::filesystem::path& folder);

// Calls `visit` with every regular file below `folder`, links followed,
// depth first in directory order. Each folder is entered once, so links that
// loop back end the walk instead of repeating it; folders that cannot be read
// are passed over.
void ForEachFileOnce(const std::filesystem::path& folder,
                     const std::function<void(const std::filesystem::path&)>& visit);

} // namespace Launcher::mods
