/*
 * Finds the mod folder, decides which of its entries count as mods, and walks a folder tree
 * through links without looping. The walk rests on folder identities: ForEachFileOnce records the
 * starting folder, then VisitFolder adds each subfolder to the same set before descending. A file
 * system error is taken as a plain answer or ends the listing at hand, and is not passed on to the
 * caller.
 */
#include "mods/mod_folder.h"

#include <algorithm>
#include <array>
#include <set>

#include <sys/stat.h>

#include "text/unicode.h"

namespace Launcher::mods {
namespace {

constexpr std::string_view ModsFolderName = "mods";
constexpr std::string_view LinuxPortFolderName = "zyrn-linux";
constexpr std::array<std::string_view, 2> PortFolderNames{LinuxPortFolderName, "zyrn-windows"};
constexpr std::string_view LauncherScriptName = "run.py";

bool IsDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// One set serves the whole recursion, so when a folder can be reached by two paths, its files are
// reported once, under the path the listing came to first.
void VisitFolder(const std::filesystem::path& folder, std::set<FolderId>& entered,
                 const std::function<void(const std::filesystem::path&)>& visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator it{folder, error}, end; !error && it != end;
         it.increment(error)) {
        // The entry's own tests use the type read with the folder, so only
        // links cost a stat.
        const std::filesystem::path& path = it->path();
        std::error_code type_error;
        if (it->is_directory(type_error)) {
            const auto id = FolderIdOf(path);
            // The insert reports false for a folder entered before; a folder without a readable
            // identity is passed over too.
            if (id && entered.insert(*id).second) {
                VisitFolder(path, entered, visit);
            }
        } else if (it->is_regular_file(type_error)) {
            visit(path);
        }
    }
}

} // namespace

std::filesystem::path mods_dir(const std::filesystem::path& base_dir) {
    const std::filesystem::path beside = base_dir / ModsFolderName;
    if (IsDirectory(beside)) {
        return beside;
    }
    const std::filesystem::path in_port = base_dir / LinuxPortFolderName / ModsFolderName;
    if (IsDirectory(in_port)) {
        return in_port;
    }
    return beside;
}

std::string ModFolderName(const std::filesystem::path& folder) {
    return Text::ReplaceInvalidUtf8(folder.filename().native());
}

bool IsModFolder(const std::filesystem::path& entry, RunScriptMark run_script) {
    const std::string name = entry.filename().native();
    if (name.starts_with('.') || !IsDirectory(entry)) {
        return false;
    }
    if (std::ranges::any_of(PortFolderNames, [&](std::string_view port) {
            return Text::EqualsIgnoringAsciiCase(name, port);
        })) {
        return false;
    }
    const std::filesystem::path script = entry / LauncherScriptName;
    std::error_code error;
    if (run_script == RunScriptMark::RegularFile) {
        return !std::filesystem::is_regular_file(script, error);
    }
    // The link itself is examined, so even a dangling link named run.py counts here, unlike in the
    // test above. A status that cannot be read counts as no script.
    return !std::filesystem::exists(std::filesystem::symlink_status(script, error));
}

bool IsDisabled(std::string_view mod_name, const std::vector<std::string>& disabled_mods) {
    return std::ranges::find(disabled_mods, mod_name) != disabled_mods.end();
}

std::optional<FolderId> FolderIdOf(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return FolderId{info.st_dev, info.st_ino};
}

void ForEachFileOnce(const std::filesystem::path& folder,
                     const std::function<void(const std::filesystem::path&)>& visit) {
    std::set<FolderId> entered;
    // Without this entry, a link back to the starting folder would list its files a second time.
    if (const auto id = FolderIdOf(folder)) {
        entered.insert(*id);
    }
    VisitFolder(folder, entered, visit);
}

} // namespace Launcher::mods
