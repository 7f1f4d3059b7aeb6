/*
 * Walks folder trees from a few starting places and gathers the folders that pass the game folder
 * check, with title, version and size where these can be read. The thread entry builds the roots,
 * scans them one after another into one list, then has it sorted and cleared of repeats before
 * sending it. Errors are not reported: a folder that cannot be listed adds nothing, and a detail
 * that cannot be read keeps its default.
 */
#include "scanner/game_scan.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "platform/read_file.h"
#include "scanner/game_dir_check.h"
#include "text/unicode.h"

namespace Launcher::scanner {
namespace {

// Roots are level 0; folders down to six levels below a root are examined.
constexpr int DeepestScannedLevel = 5;
// Multiplying bytes by this gives MiB: 5242880 bytes become 5.0.
constexpr float BytesToMiB = 1.0f / 1048576.0f;

constexpr std::string_view HomeFallback = "/home";
constexpr std::array<std::string_view, 3> MountRoots{"/run/media", "/media", "/mnt"};

// Folders that never hold the game but can be huge: build output, package
// caches, the other desktop system's program and data folders.
constexpr std::array<std::string_view, 9> SkippedFolderNames{
    "target",  "node_modules", ".local",      "program files",      ".cache",
    "appdata", "windows",      "programdata", "Program Files (x86)"};

constexpr std::string_view OtherRegionTitleId = "CUSA10000";
// The version is found by this prefix, then taken with the one character after it, five in all, as
// in "01.09".
constexpr std::string_view VersionStart = "01.0";
constexpr std::size_t VersionLength = 5;

// A leading dot is enough to skip a folder; the other names match in any ASCII letter case, so
// "Windows" is skipped too. A name that is not UTF-8 is never skipped.
bool IsSkippedFolder(const std::string& name) {
    if (name.empty() || !Text::IsValidUtf8(name)) {
        return false;
    }
    return name.starts_with('.') ||
           std::ranges::any_of(SkippedFolderNames, [&](std::string_view skipped) {
               return Text::EqualsIgnoringAsciiCase(name, skipped);
           });
}

bool IsDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

GameCandidate DescribeGameFolder(const std::filesystem::path& folder) {
    GameCandidate candidate{.path = folder};
    std::string description;
    // A false result means the file was read. Otherwise title and version stay as they were.
    if (!Platform::ReadRegularFile(folder / "sce_sys" / "param.sfo", description)) {
        if (Text::IsValidUtf8(description) &&
            description.find(OtherRegionTitleId) != std::string::npos) {
            candidate.title_id = OtherRegionTitleId;
        }
        const std::size_t at = description.find(VersionStart);
        // The length test keeps a match at the very end of the file from giving a version cut
        // short.
        if (at != std::string::npos && description.size() - at >= VersionLength) {
            const std::string_view version =
                std::string_view{description}.substr(at, VersionLength);
            if (Text::IsValidUtf8(version)) {
                candidate.version = version;
            }
        }
    }
    struct stat executable {};
    if (::stat((folder / "eboot.bin").c_str(), &executable) == 0) {
        candidate.size_mb = static_cast<float>(executable.st_size) * BytesToMiB;
    }
    return candidate;
}

} // namespace

// Tests the entries of `folder`, not `folder` itself. From the root /mnt, /mnt/a/b/c/d/e/f is
// still tested, while listing e at depth 5; the call for f at depth 6 returns at once.
void scan_game_dirs(const std::filesystem::path& folder, int depth,
                    std::vector<GameCandidate>& found) {
    if (depth > DeepestScannedLevel) {
        return;
    }
    std::error_code error;
    // An error ends the listing of this folder only; what was found before it stays in `found`,
    // and the caller goes on with its next entry.
    for (std::filesystem::directory_iterator it{folder, error}, end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& entry = it->path();
        // The type comes from the listing; only links need a stat.
        std::error_code type_error;
        // Links to folders are followed, so a link back to a parent would loop without the depth
        // limit.
        if (!it->is_directory(type_error) || IsSkippedFolder(entry.filename().native())) {
            continue;
        }
        // A game folder is not searched further, so nothing inside it is listed as a second game.
        if (is_valid_game_dir(entry)) {
            found.push_back(DescribeGameFolder(entry));
        } else {
            scan_game_dirs(entry, depth + 1, found);
        }
    }
}

// Roots may overlap, as when the working folder lies under the home folder; the repeats are
// removed after the scan.
std::vector<std::filesystem::path> search_roots() {
    std::vector<std::filesystem::path> roots;
    std::error_code error;
    std::filesystem::path working = std::filesystem::current_path(error);
    if (!error) {
        roots.push_back(std::move(working));
    }
    const char* const home = std::getenv("HOME");
    if (home != nullptr && Text::IsValidUtf8(home)) {
        roots.emplace_back(home);
    } else {
        roots.emplace_back(HomeFallback);
    }
    for (const std::string_view mount_root : MountRoots) {
        if (IsDirectory(mount_root)) {
            roots.emplace_back(mount_root);
        }
    }
    return roots;
}

std::vector<GameCandidate> scan_roots(const std::vector<std::filesystem::path>& roots) {
    std::vector<GameCandidate> found;
    for (const std::filesystem::path& root : roots) {
        scan_game_dirs(root, 0, found);
    }
    // Paths compare component by component, so a folder reached from two
    // roots is listed once.
    std::ranges::stable_sort(found, {}, &GameCandidate::path);
    // This drops only equal neighbours, so it needs the sort above. The entry kept is the one
    // found from the earliest root.
    const auto duplicates = std::ranges::unique(found, {}, &GameCandidate::path);
    found.erase(duplicates.begin(), duplicates.end());
    return found;
}

// Runs the whole scan on the calling thread and sends once at the end, so the receiver sees no
// partial list.
void scan_thread(Platform::OneShotSender<std::vector<GameCandidate>> sender) {
    static_cast<void>(std::move(sender).Send(scan_roots(search_roots())));
}

} // namespace Launcher::scanner
