// The texts of the in-game activity, in the UI language, from what the
// running game leaves on disk: the newest save's place and difficulty, and
// the level archives (WADs) its log shows it loading. Everything here only
// reads; nothing fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace Launcher::discord_rpc {

struct GamePresence {
    std::string area;    // the activity's `state`
    std::string details; // its `details`
    std::string summary; // its `small_text`

    bool operator==(const GamePresence&) const = default;
};

// The two texts of a save's param.bin, valid UTF-8 and trimmed; a record
// exists only with a subtitle.
struct SaveRecord {
    std::string subtitle; // the place where the game saved, in the game's language
    std::string detail;   // its first line holds the difficulty
};

// Reads the game's files under the base folder (or its parent, or the
// working folder) and builds the texts in the language of `language_code`.
GamePresence read_presence_state(const std::filesystem::path& base_dir, std::uint32_t target_fps,
                                 bool modded, std::string_view language_code);

// The texts from the level list (oldest first), the save and the settings.
GamePresence DescribeGame(const std::vector<std::string>& wads,
                          const std::optional<SaveRecord>& save, std::uint32_t target_fps,
                          bool modded, i18n::Language language);

// The area of the newest level code that names a place, else one from the
// save's place alone, else the game's home region.
std::string area_name_for_level(const std::vector<std::string>& wads,
                                const std::optional<SaveRecord>& save, i18n::Language language);

} // namespace Launcher::discord_rpc
