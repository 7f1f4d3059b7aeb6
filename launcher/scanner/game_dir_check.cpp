/*
 * Judges a folder by what stat reports, without opening a file in it. The tests run in a fixed
 * order, folder, executable, description and content folder, and the first that fails ends the
 * check. An entry that is missing, cannot be reached or has the wrong type counts as absent.
 */
#include "scanner/game_dir_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <sys/stat.h>

namespace Launcher::scanner {
namespace {

constexpr off_t MinExecutableBytes = 1'000'000;
constexpr off_t MinDescriptionBytes = 100;

constexpr std::array<std::string_view, 2> ExecutableNames{"eboot.bin", "EBOOT.BIN"};
constexpr std::array<std::string_view, 4> DescriptionNames{
    "sce_sys/param.sfo", "sce_sys/PARAM.SFO", "SCE_SYS/param.sfo", "SCE_SYS/PARAM.SFO"};
// Each name as the releases write it, then in lower case ("data" only so).
constexpr std::array<std::string_view, 23> ContentFolderNames{
    "sce_module", "SCE_MODULE", "EXEC",    "exec",    "ENGLISH", "english", "DUTCH",  "dutch",
    "FRENCH",     "french",     "GERMAN",  "german",  "ITALIAN", "italian", "POLISH", "polish",
    "PORTUGUESE", "portuguese", "RUSSIAN", "russian", "SPANISH", "spanish", "data"};

// The size of the first of the names in `folder` that is a regular file.
template <std::size_t N>
std::optional<off_t> FirstRegularFileSize(const std::filesystem::path& folder,
                                          const std::array<std::string_view, N>& names) {
    // The first regular file settles the size, even a small one. With an eboot.bin of 10 bytes
    // beside an EBOOT.BIN of 50000000, the result is 10 and the folder is turned down.
    for (const std::string_view name : names) {
        struct stat info {};
        if (::stat((folder / name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return info.st_size;
        }
    }
    return std::nullopt;
}

bool IsDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool is_valid_game_dir(const std::filesystem::path& folder) {
    if (!IsDirectory(folder)) {
        return false;
    }
    const auto executable_bytes = FirstRegularFileSize(folder, ExecutableNames);
    // An empty result means that no name matched; it is tested first because reading the value of
    // an empty optional is undefined.
    if (!executable_bytes || *executable_bytes < MinExecutableBytes) {
        return false;
    }
    const auto description_bytes = FirstRegularFileSize(folder, DescriptionNames);
    if (!description_bytes || *description_bytes < MinDescriptionBytes) {
        return false;
    }
    return std::ranges::any_of(ContentFolderNames,
                               [&](std::string_view name) { return IsDirectory(folder / name); });
}

} // namespace Launcher::scanner
