/*
 * Chooses the user directory, creates its tree and keeps the resulting paths in one table, then
 * offers path checks, a game search and a directory size on top. The table is filled by a static
 * initialiser, so look-ups need no set-up call, but code that runs in other static initialisers
 * may come before it. Look-ups and replacements share the table without a lock. The search and the
 * size read the disk afresh on each call.
 */
#include "common/path_util.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <pwd.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"

namespace Common::FS {
namespace fs = std::filesystem;

namespace {

// Counts native bytes, not characters, so names in multi-byte scripts reach it sooner.
constexpr std::size_t MaxPathBytes = 1023;

// Sub-directories in the order they are created at load.
constexpr std::array<std::pair<PathType, std::string_view>, 18> SubDirectories{{
    {PathType::Log, "log"},
    {PathType::Screenshots, "screenshots"},
    {PathType::Shader, "shader"},
    {PathType::Data, "data"},
    {PathType::Temp, "temp"},
    {PathType::SysModules, "sys_modules"},
    {PathType::Download, "download"},
    {PathType::Captures, "captures"},
    {PathType::Cheats, "cheats"},
    {PathType::Patches, "patches"},
    {PathType::GameData, "game_data"},
    {PathType::CustomTrophy, "custom_trophy"},
    {PathType::CustomConfigs, "custom_configs"},
    {PathType::Cache, "cache"},
    {PathType::Fonts, "fonts"},
    {PathType::Trophy, "trophy"},
    {PathType::Home, "home"},
    {PathType::CustomModules, "custom_modules"},
}};

constexpr std::string_view NoticeText =
    "++++++++++++++++++++++++++++++++\n"
    "+ Custom Trophy Images / Sound +\n"
    "++++++++++++++++++++++++++++++++\n"
    "\n"
    "You can replace the trophy pictures with pictures of your own.\n"
    "Place them in this folder (user\\custom_trophy) under these names:\n"
    "bronze.png\n"
    "silver.png\n"
    "gold.png\n"
    "platinum.png\n"
    "Square pictures are recommended, with the same width and height,\n"
    "for example, 200x200 or 500x500.\n"
    "\n"
    "You can also add a custom sound for trophy notifications.\n"
    "Place it in this folder (user\\custom_trophy) under this name:\n"
    "trophy.mp3\n"
    "By default no sound plays: a sound plays only when this file is in\n"
    "this folder and the Qt version is being used.";
// An edit to the text must change this count too, or the build stops.
static_assert(NoticeText.size() == 615);

// An empty variable names no directory and counts as unset.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

fs::path HomeDirectory() {
    if (const char* home = NonEmptyEnv("HOME")) {
        return home;
    }
    // The entry is in storage that a later call may overwrite; returning a path copies the name
    // out.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return entry->pw_dir;
    }
    return fs::current_path();
}

fs::path ChooseRoot() {
    // Taken as it stands, whether or not it exists: BuildUserPaths creates it afterwards.
    if (const char* user_dir = NonEmptyEnv("ZYRN_GPU_USER_DIR")) {
        return user_dir;
    }
    std::error_code ec;
    fs::path candidate = fs::current_path(ec) / "user";
    // When the working directory cannot be read, ec is set and this choice is passed over instead
    // of throwing.
    if (!ec && fs::exists(candidate, ec)) {
        return candidate;
    }
    if (const char* data_home = NonEmptyEnv("XDG_DATA_HOME")) {
        return fs::path{data_home} / "quarn";
    }
    return HomeDirectory() / ".local" / "share" / "quarn";
}

void CreateDirectory(const fs::path& path) {
    std::error_code ec;
    // Makes missing parents as well, and a directory that already exists is no error.
    fs::create_directories(path, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to create the directory at path={}, ec_message={}",
                  PathToUTF8String(path), ec.message());
    }
}

void WriteNotice(const fs::path& path) {
    IOFile notice{path, FileAccessMode::Create, FileType::Text};
    if (notice.IsOpen()) {
        notice.WriteRaw<char>(NoticeText.data(), NoticeText.size());
    }
}

using PathTable = std::unordered_map<PathType, fs::path>;

// Every entry is present even when its directory could not be created, so
// that later look-ups of the library never miss.
PathTable BuildUserPaths() {
    PathTable table;
    const fs::path root = ChooseRoot();
    CreateDirectory(root);
    table.emplace(PathType::Root, root);
    for (const auto& [type, name] : SubDirectories) {
        fs::path path = root / name;
        // Must come before the move below, which leaves `path` without its value.
        CreateDirectory(path);
        table.emplace(type, std::move(path));
    }
    // Needs the loop finished: at() throws without the entry, and the file needs its directory.
    WriteNotice(table.at(PathType::CustomTrophy) / "Notice.txt");
    return table;
}

// Built while the library loads, before any entry point runs.
PathTable g_user_paths = BuildUserPaths();

} // namespace

std::string PathToUTF8String(const fs::path& path) {
    return path.native();
}

bool ValidatePath(const fs::path& path) {
    if (path.empty()) {
        LOG_ERROR(Common_Filesystem, "Input path is empty, path={}", PathToUTF8String(path));
        return false;
    }
    if (path.native().size() > MaxPathBytes) {
        LOG_ERROR(Common_Filesystem, "Input path is too long, path={}", PathToUTF8String(path));
        return false;
    }
    return true;
}

bool IsSafePathComponent(std::string_view name) {
    // all_of is true for an empty range, hence the separate test. A dot is not in the list, so
    // both ".." and "a.b" fail, as does any byte outside ASCII.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

const fs::path& GetUserPath(PathType type) {
    // The reference outlives later insertions, but SetUserPath assigns to the same object, so a
    // holder sees the new path. GetUserPathString returns a copy instead.
    return g_user_paths.at(type);
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

void SetUserPath(PathType type, const fs::path& new_path) {
    std::error_code ec;
    if (!fs::is_directory(new_path, ec)) {
        LOG_ERROR(Common_Filesystem, "Filesystem object at new_path={} is not a directory",
                  PathToUTF8String(new_path));
        return;
    }
    // Changes this entry alone. Entries hold full paths, so a new Root does not move the
    // sub-directories, and none are created below it.
    g_user_paths.insert_or_assign(type, new_path);
}

namespace {

bool QualifiesAsGame(const fs::path& candidate) {
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) {
        return false;
    }
    return fs::exists(candidate / "sce_sys" / "param.sfo") && fs::exists(candidate / "eboot.bin");
}

} // namespace

std::optional<fs::path> FindGameByID(const fs::path& dir, const std::string& game_id,
                                     int max_depth) {
    // With max_depth 0 the call still tests `dir` and its two direct candidates, but calls for
    // sub-directories end here at -1. So dir/ID is found with 0, while dir/a/ID needs 1.
    if (max_depth < 0) {
        return std::nullopt;
    }
    if (dir.filename() == game_id && QualifiesAsGame(dir)) {
        return dir / "eboot.bin";
    }
    for (const fs::path& candidate : {dir / game_id, dir / (game_id + ".zar")}) {
        // Tried before any listing, so a direct child wins over a deeper match. The ".zar" name
        // must also be a directory holding both files.
        if (QualifiesAsGame(candidate)) {
            return candidate / "eboot.bin";
        }
    }
    // An unreadable directory lists nothing.
    std::error_code ec;
    // A failed increment sets ec and ends this listing; the search then goes on in the parent.
    for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code status_ec;
        const fs::file_status own = entry.symlink_status(status_ec);
        // The entry's own type settles most cases; a link or an unknown type is resolved through
        // status(). Links to directories are therefore followed, and the depth limit is what ends
        // a cycle of links.
        const bool descend =
            fs::is_directory(own) ||
            ((own.type() == fs::file_type::unknown || fs::is_symlink(own)) &&
             fs::is_directory(entry.status(status_ec)));
        if (!descend) {
            continue;
        }
        if (auto found = FindGameByID(entry.path(), game_id, max_depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

u64 GetDirectorySize(const fs::path& path) {
    if (!fs::exists(path)) {
        return 0;
    }
    u64 total = 0;
    // The iterator does not enter linked directories, but status() follows links, so a link to a
    // regular file counts its target's size. These calls take no error_code: an unreadable
    // directory throws filesystem_error to the caller.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator{path}) {
        if (fs::is_regular_file(entry.status())) {
            total += entry.file_size();
        }
    }
    return total;
}

} // namespace Common::FS
