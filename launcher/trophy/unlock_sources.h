// Where the game tells of a trophy unlock: a line of the game log, or a
// trophy element in one of the trophy files the engine writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace Launcher::trophy {

// The trophy a game log line reports unlocked: "unlocked trophy N",
// "trophy N unlocked", "trophy unlocked N", or the id argument of a
// sceNpTrophyUnlockTrophy call; the first in the line, in any letter case.
// Lines that mention "patch" or "created" report nothing. Expects UTF-8.
std::optional<std::uint32_t> log_line_unlock(std::string_view line);

// The offset of the first "trophy" in `text` from `from` on, in any ASCII
// letter case, or npos. A log line that holds none reports no unlock, so
// this passes over the rest of a log quickly.
std::size_t FindTrophyWord(std::string_view text, std::size_t from);

// The id of a trophy element marked unlocked (holding "<trophy" and
// unlockstate="true").
std::optional<std::uint32_t> engine_file_unlock(std::string_view line);

// Calls `found` with each unlocked trophy element line of the four engine
// trophy files under `base` and its id, file by file in their order. Files
// that are missing, unreadable or not UTF-8 are skipped.
void ForEachEngineFileUnlock(const std::filesystem::path& base,
                             const std::function<void(std::string_view line, std::uint32_t id)>& found);

} // namespace Launcher::trophy
