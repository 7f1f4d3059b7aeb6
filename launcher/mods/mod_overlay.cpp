#include "mods/mod_overlay.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launcher_log.h"
#include "mods/mod_folder.h"
#include "mods/overlay_files.h"
#include "text/unicode.h"

namespace Launcher::mods {
namespace {

constexpr std::string_view ExecutableName = "eboot.bin";
constexpr std::string_view ExecFolderName = "EXEC";
constexpr std::string_view PatchExtension = "xml";
constexpr mode_t NewFolderMode = 0777;

// The engine boots the probe image built from the game folder's own
// executable and modules, so a mod may not replace them.
constexpr std::array<std::string_view, 2> ProtectedGameNames{ExecutableName, "sce_module"};

// Where a mod keeps its files: a copy of the game folder's top, or of its
// EXEC folder.
enum class ContentKind { GameRoot, ExecFolder };
struct ContentRoot {
    std::string_view path;
    ContentKind kind;
};
constexpr std::array<ContentRoot, 4> ContentRoots{{
    {"dvdroot_ps4", ContentKind::GameRoot},
    {"app0/dvdroot_ps4", ContentKind::GameRoot},
    {"Game/EXEC", ContentKind::ExecFolder},
    {"EXEC", ContentKind::ExecFolder},
}};

std::filesystem::file_type TypeOf(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::status(path, error).type();
}

bool IsRealFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsPatchFile(const std::filesystem::path& name) {
    const std::string& text = name.native();
    const std::size_t dot = text.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           Text::EqualsIgnoringAsciiCase(std::string_view{text}.substr(dot + 1), PatchExtension);
}

bool IsProtectedGameName(const std::filesystem::path& name) {
    return std::ranges::any_of(ProtectedGameNames, [&](std::string_view protected_name) {
        return Text::EqualsIgnoringAsciiCase(name.native(), protected_name);
    });
}

// True when `inner` is `outer` or lies below it, links resolved.
bool LiesInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    std::error_code error;
    const std::filesystem::path resolved_inner = std::filesystem::weakly_canonical(inner, error);
    if (error) {
        return false;
    }
    const std::filesystem::path resolved_outer = std::filesystem::canonical(outer, error);
    if (error) {
        return false;
    }
    return std::mismatch(resolved_outer.begin(), resolved_outer.end(), resolved_inner.begin(),
                         resolved_inner.end())
               .first == resolved_outer.end();
}

// Mirrors every entry of the folder `source` into the real folder
// `destination`; an entry whose type cannot be read counts as a file.
void MirrorEntries(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code error;
    for (std::filesystem::directory_iterator it{source, error}, end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path target = destination / it->path().filename();
        // The entry's type from the listing where it has one: no stat per
        // entry of a large game folder.
        std::error_code type_error;
        if (it->is_directory(type_error)) {
            mirror_dir(it->path(), target);
        } else {
            mirror_file(it->path(), target);
        }
    }
}

// The enabled mods of the mod folder, by folder name in byte order.
std::vector<std::filesystem::path> EnabledMods(const std::filesystem::path& mods_folder,
                                               const std::vector<std::string>& disabled_mods) {
    std::vector<std::filesystem::path> mods;
    std::error_code error;
    for (std::filesystem::directory_iterator it{mods_folder, error}, end; !error && it != end;
         it.increment(error)) {
        if (IsModFolder(it->path()) && !IsDisabled(ModFolderName(it->path()), disabled_mods)) {
            mods.push_back(it->path());
        }
    }
    std::ranges::stable_sort(
        mods, {}, [](const std::filesystem::path& mod) { return mod.filename().native(); });
    return mods;
}

// One merge of a mod's files into the overlay. Mod trees are walked with
// links followed, so the source folders open on the current path are kept:
// a link back to one of them is not entered again.
class MergeWalk {
public:
    explicit MergeWalk(std::uint64_t& count_) : count{count_} {}

    // Merges the entries of `source` into the real folder `destination`.
    void MergeTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::filesystem::path& game, bool game_top) {
        const auto id = FolderIdOf(source);
        if (!id) {
            return;
        }
        open_sources.push_back(*id);
        std::error_code error;
        for (std::filesystem::directory_iterator it{source, error}, end; !error && it != end;
             it.increment(error)) {
            MergeEntry(it->path(), destination, game, game_top);
        }
        open_sources.pop_back();
    }

    // Merges the mod folder `source` into the overlay entry `destination`,
    // which mirrors `game`: a link there becomes a real folder of links.
    void MergeFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::filesystem::path& game) {
        if (LoopsBack(source)) {
            return;
        }
        struct stat info {};
        if (::lstat(destination.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                if (::unlink(destination.c_str()) != 0 ||
                    ::mkdir(destination.c_str(), NewFolderMode) != 0) {
                    return;
                }
                if (TypeOf(game) == std::filesystem::file_type::directory) {
                    MirrorEntries(game, destination);
                }
            } else if (!S_ISDIR(info.st_mode)) {
                return;
            }
        } else if (errno != ENOENT || ::mkdir(destination.c_str(), NewFolderMode) != 0) {
            return;
        }
        MergeTree(source, destination, game, false);
    }

private:
    // True for a folder that is open on the current path (reached again
    // through a link), or that cannot be examined.
    bool LoopsBack(const std::filesystem::path& source) const {
        const auto id = FolderIdOf(source);
        return !id || std::ranges::find(open_sources, *id) != open_sources.end();
    }

    void MergeEntry(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::filesystem::path& game, bool game_top) {
        const std::filesystem::path name = source.filename();
        const auto type = TypeOf(source);
        if (type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::regular) {
            return;
        }
        if (game_top && IsProtectedGameName(name)) {
            launcher_log::write_log_line(
                "WARN", fmt::format("Mod file skipped, it would replace the game's executable or "
                                    "system modules: {}",
                                    source.string()));
            return;
        }
        if (type == std::filesystem::file_type::directory) {
            MergeFolder(source, destination / name, game / name);
        } else if (!IsPatchFile(name)) {
            CopyModFile(source, destination / name);
        }
    }

    // A link or file at the destination is removed, never written through;
    // when it cannot be removed the mod file is left out.
    void CopyModFile(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
        struct stat info {};
        if (::lstat(destination.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)) {
                return;
            }
            if (::unlink(destination.c_str()) != 0) {
                return;
            }
        }
        if (CopyFileExclusive(source, destination)) {
            ++count;
        }
    }

    std::uint64_t& count;
    std::vector<FolderId> open_sources;
};

void MergeMod(const std::filesystem::path& mod, const std::filesystem::path& overlay,
              const std::filesystem::path& game, std::uint64_t& count) {
    for (const ContentRoot& root : ContentRoots) {
        const std::filesystem::path source = mod / root.path;
        if (TypeOf(source) != std::filesystem::file_type::directory) {
            continue;
        }
        if (root.kind == ContentKind::GameRoot) {
            merge_mod_tree(source, overlay, game, count);
        } else {
            // As the mod script places it: under the game's EXEC folder.
            MergeWalk{count}.MergeFolder(source, overlay / ExecFolderName, game / ExecFolderName);
        }
        return;
    }
}

} // namespace

void mirror_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::symlink(source.c_str(), destination.c_str()) == 0 ||
        ::link(source.c_str(), destination.c_str()) == 0) {
        return;
    }
    CopyFileExclusive(source, destination);
}

void mirror_dir(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::symlink(source.c_str(), destination.c_str()) == 0) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (IsRealFolder(destination)) {
        MirrorEntries(source, destination);
    }
}

void merge_mod_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::filesystem::path& game, std::uint64_t& count) {
    MergeWalk{count}.MergeTree(source, destination, game, true);
}

std::optional<std::filesystem::path>
build_mod_overlay(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                  const std::filesystem::path& mods_folder,
                  const std::vector<std::string>& disabled_mods) {
    if (TypeOf(game_dir) != std::filesystem::file_type::directory ||
        TypeOf(mods_folder) != std::filesystem::file_type::directory) {
        return std::nullopt;
    }
    const std::vector<std::filesystem::path> mods = EnabledMods(mods_folder, disabled_mods);
    if (mods.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    // The overlay's links must reach the game from wherever the engine runs.
    const std::filesystem::path game = std::filesystem::absolute(game_dir, error);
    if (error) {
        return std::nullopt;
    }
    if (LiesInside(out_dir, game)) {
        launcher_log::write_log_line(
            "ERROR", fmt::format("Built-in mod overlay not built: the output folder {} lies inside "
                                 "the game folder {}",
                                 out_dir.string(), game.string()));
        return std::nullopt;
    }

    const std::filesystem::path overlay = out_dir / OverlayFolderName;
    RemoveTreeNoFollow(overlay);
    std::filesystem::create_directories(overlay, error);
    if (!IsRealFolder(overlay)) {
        return std::nullopt;
    }
    MirrorEntries(game, overlay);
    std::uint64_t count = 0;
    for (const std::filesystem::path& mod : mods) {
        MergeMod(mod, overlay, game, count);
    }

    if (TypeOf(overlay / ExecutableName) != std::filesystem::file_type::regular ||
        TypeOf(overlay / ExecFolderName) != std::filesystem::file_type::directory) {
        launcher_log::write_log_line(
            "ERROR", fmt::format("Built-in mod overlay failed validation: eboot.bin or EXEC is "
                                 "missing in {}; the game folder itself is used instead",
                                 overlay.string()));
        RemoveTreeNoFollow(overlay);
        return std::nullopt;
    }
    if (count == 0) {
        return std::nullopt;
    }
    launcher_log::write_log_line(
        "INFO", fmt::format("Built-in mod overlay built with {} modified files: {}", count,
                            overlay.string()));
    return overlay;
}

} // namespace Launcher::mods
