/*
 * Turns the newest save and the newest game log into the three texts of the activity.
 * read_presence_state gathers the inputs and hands them to DescribeGame, which touches no files
 * itself. The area is worked out first, because its finished text then decides which mode the
 * details show. A missing save or log just leaves its input empty, and the texts fall back to
 * defaults.
 */
#include "discord_rpc/game_presence.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "discord_rpc/game_files.h"
#include "discord_rpc/presence_constants.h"
#include "discord_rpc/presence_texts.h"
#include "text/removal.h"
#include "text/unicode.h"

namespace Launcher::discord_rpc {
namespace {

constexpr std::string_view SummarySeparator = " | ";

bool ContainsAny(std::string_view text, std::span<const std::string_view> words) {
    return std::ranges::any_of(
        words, [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The difficulty of the save's detail text: its first line without any
// language's "Difficulty: " prefix.
std::string Difficulty(const SaveRecord& save) {
    // Without a line break, find gives npos and substr keeps the whole text.
    std::string_view line = std::string_view{save.detail}.substr(0, save.detail.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const std::string stripped = Text::RemoveOccurrences(line, DifficultyPrefixes);
    return std::string{Text::TrimUnicodeWhitespace(stripped)};
}

} // namespace

GamePresence DescribeGame(const std::vector<std::string>& wads,
                          const std::optional<SaveRecord>& save, std::uint32_t target_fps,
                          bool modded, i18n::Language language) {
    GamePresence presence{.area = area_name_for_level(wads, save, language),
                          .details = std::string{InLanguage(StoryModeText, language)}};
    std::vector<std::string> summary_parts;
    if (save) {
        // An empty difficulty leaves the story mode text in place and adds nothing to the summary.
        if (std::string difficulty = Difficulty(*save); !difficulty.empty()) {
            presence.details =
                fmt::format("{}: {}", InLanguage(DifficultyLabel, language), difficulty);
            // Moved from here, so this has to follow the formatting above.
            summary_parts.push_back(std::move(difficulty));
        }
    }
    // A match replaces the difficulty in the details, but the summary keeps it. The first matching
    // group wins.
    if (ContainsAny(presence.area, ChallengeWords)) {
        presence.details = InLanguage(ChallengeModeText, language);
    } else if (ContainsAny(presence.area, ArenaWords)) {
        presence.details = InLanguage(ArenaModeText, language);
    } else if (ContainsAny(presence.area, MenuWords)) {
        presence.details = GameTitle;
    }
    // A target of 0 leaves the frame rate out.
    if (target_fps != 0) {
        summary_parts.push_back(fmt::format("{} FPS", target_fps));
    }
    if (modded) {
        summary_parts.emplace_back(InLanguage(ModMarker, language));
    }
    // Difficulty "Hard" and a target of 60 without mods give "Hard | 60 FPS".
    presence.summary = summary_parts.empty()
                           ? std::string{PlainSummary}
                           : fmt::format("{}", fmt::join(summary_parts, SummarySeparator));
    return presence;
}

GamePresence read_presence_state(const std::filesystem::path& base_dir, std::uint32_t target_fps,
                                 bool modded, std::string_view language_code) {
    const i18n::Language language = i18n::detect_language(language_code);
    const auto bases = CandidateBases(base_dir);
    std::optional<SaveRecord> save;
    // Only the newest save is tried: if its record cannot be used, no older one replaces it.
    if (const auto param_bin = FindNewestSave(bases)) {
        save = ReadSaveRecord(*param_bin);
    }
    std::vector<std::string> wads;
    if (const auto log = FindNewestLog(bases)) {
        wads = ReadWadList(*log);
    }
    return DescribeGame(wads, save, target_fps, modded, language);
}

} // namespace Launcher::discord_rpc
