// The search for game folders under the usual places (the working folder,
// the home folder and the mount roots), run as the GameScan background job.
// The walk is bounded: six levels below each root, hidden, build, package
// and system folders skipped, a found game folder not entered.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/one_shot_channel.h"

namespace Launcher::scanner {

// One game folder found by the scan.
struct GameCandidate {
    std::filesystem::path path;
    std::string title = "Skarvald® III Remastered";
    std::string title_id = "CUSA20000"; // "CUSA10000" when param.sfo names that id
    std::string version = "01.00";      // five characters from param.sfo
    float size_mb = 0.0f;               // eboot.bin in MiB, 0 when it cannot be examined

    bool operator==(const GameCandidate&) const = default;
};

// Appends the game folders found below `folder` to `found`; `depth` is the
// folder's level below its root (0 for a root). Unreadable folders, broken
// links and unreadable files are skipped.
void scan_game_dirs(const std::filesystem::path& folder, int depth,
                    std::vector<GameCandidate>& found);

// The scan's roots in search order: the working folder, HOME (or /home when
// it is unset or not UTF-8), then those of /run/media, /media and /mnt that
// are folders.
std::vector<std::filesystem::path> search_roots();

// The game folders below the roots, sorted by path, each folder once.
std::vector<GameCandidate> scan_roots(const std::vector<std::filesystem::path>& roots);

// The GameScan job body: sends the game folders below search_roots(), even
// when there are none. A receiver that is gone is ignored.
void scan_thread(Platform::OneShotSender<std::vector<GameCandidate>> sender);

} // namespace Launcher::scanner
