// The launcher's own mod overlay, built when the mod script cannot build
// one: "mod-game-launcher-overlay" in the output folder mirrors the game
// folder through links, and the enabled mods' files are copied over it in
// byte order of their folder names (the last mod wins). The game folder is
// never written: nothing is written or removed through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Launcher::mods {

inline constexpr std::string_view OverlayFolderName = "mod-game-launcher-overlay";

// Builds the overlay of the enabled mods of `mods_folder` and returns it;
// nothing when no mod applies, no mod file was copied, the overlay cannot
// be made, or it lacks eboot.bin or EXEC (it is then removed). Reports only
// through the launcher log. Runs on the launch worker thread.
std::optional<std::filesystem::path>
build_mod_overlay(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                  const std::filesystem::path& mods_folder,
                  const std::vector<std::string>& disabled_mods);

// Merges the mod tree `source` into `destination`, an overlay folder that
// mirrors the game folder `game`: linked folders on the way become real
// folders of links, mod files are copied in (adding one to `count` each),
// XML patches are left to the patch step. Top-level entries that would
// replace the game's eboot.bin or sce_module are skipped with a warning.
void merge_mod_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::filesystem::path& game, std::uint64_t& count);

// Mirrors the folder `source` at `destination`: a link to it, else a real
// folder mirroring each of its entries. Errors are ignored.
void mirror_dir(const std::filesystem::path& source, const std::filesystem::path& destination);

// Mirrors a file: a symbolic link to it, else a hard link, else a copy.
// Errors are ignored.
void mirror_file(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace Launcher::mods
