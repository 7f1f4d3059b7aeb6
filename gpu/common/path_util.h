// The user directory tree and a few path helpers. The tree is fixed while
// the library loads: ZYRN_GPU_USER_DIR when set then, else a "user"
// directory under the working directory when one exists, else "quarn" under
// XDG_DATA_HOME or ~/.local/share. Every directory is created at load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Common::FS {

enum class PathType : u32 {
    Root = 0,
    Log = 1,
    Screenshots = 2,
    Shader = 3,
    Temp = 4,
    Data = 5,
    SysModules = 6,
    Download = 7,
    Captures = 8,
    Cheats = 9,
    Patches = 10,
    GameData = 11,
    CustomTrophy = 12,
    CustomConfigs = 13,
    Cache = 14,
    Fonts = 15,
    Trophy = 16,
    Home = 17,
    CustomModules = 18,
};

// The path's native bytes (UTF-8 on Linux).
std::string PathToUTF8String(const std::filesystem::path& path);

// False, with a log line, for an empty path or one of 1024 bytes or more.
bool ValidatePath(const std::filesystem::path& path);

// True for a non-empty name of [A-Za-z0-9_-] only: a name from outside (a game
// serial) that may become one folder below a directory of ours, never a path
// that climbs out of it or names another folder.
bool IsSafePathComponent(std::string_view name);

// The table entry; a type outside the table throws std::out_of_range.
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);

// Replaces the entry when `new_path` is an existing directory; otherwise
// logs and changes nothing. Not safe while other threads read the table.
void SetUserPath(PathType type, const std::filesystem::path& new_path);

// The "eboot.bin" of the unpacked game `game_id` at or below `dir`, searching
// at most `max_depth` directory levels down.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                  const std::string& game_id, int max_depth);

// Bytes of the regular files below `path`; 0 when it does not exist.
u64 GetDirectorySize(const std::filesystem::path& path);

} // namespace Common::FS
