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

// The entry's type with links followed. The type read with the folder
// spares a stat for every entry but links.
std::filesystem::file_type TypeFollowingLinks(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    const auto own = entry.symlink_status(error).type();
    if (!error && own != std::filesystem::file_type::symlink &&
        own != std::filesystem::file_type::unknown) {
        return own;
    }
    return std::filesystem::status(entry.path(), error).type();
}

void VisitFolder(const std::filesystem::path& folder, std::set<FolderId>& entered,
                 const std::function<void(const std::filesystem::path&)>& visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator it{folder, error}, end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const auto type = TypeFollowingLinks(*it);
        if (type == std::filesystem::file_type::directory) {
            const auto id = FolderIdOf(path);
            if (id && entered.insert(*id).second) {
                VisitFolder(path, entered, visit);
            }
        } else if (type == std::filesystem::file_type::regular) {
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

bool IsModFolder(const std::filesystem::path& entry) {
    const std::string name = entry.filename().native();
    if (name.starts_with('.') || !IsDirectory(entry)) {
        return false;
    }
    if (std::ranges::any_of(PortFolderNames, [&](std::string_view port) {
            return Text::EqualsIgnoringAsciiCase(name, port);
        })) {
        return false;
    }
    std::error_code error;
    return !std::filesystem::exists(
        std::filesystem::symlink_status(entry / LauncherScriptName, error));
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
    if (const auto id = FolderIdOf(folder)) {
        entered.insert(*id);
    }
    VisitFolder(folder, entered, visit);
}

} // namespace Launcher::mods
