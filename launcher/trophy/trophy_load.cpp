#include <algorithm>
#include <string>

#include "config/unusable_file.h"
#include "platform/read_file.h"
#include "text/numbers.h"
#include "text/unicode.h"
#include "trophy/trophy_state.h"
#include "trophy/unlock_sources.h"

namespace Launcher::trophy {

namespace fs = std::filesystem;

namespace {

// The record in the state file at `path`: nothing when there is none, or
// when it is unusable, which is then reported (and kept aside) in `unusable`.
std::optional<TrophyStateDatabase> ReadStateFile(const fs::path& path,
                                                 std::vector<config::UnusableFile>& unusable) {
    std::string text;
    if (const std::error_code error = Platform::ReadRegularFile(path, text)) {
        if (!config::IsAbsentFileError(error)) {
            unusable.push_back(config::ReportUnreadable(path, error));
        }
        return std::nullopt;
    }
    std::string reason = "it is not UTF-8 text";
    auto stored = Text::IsValidUtf8(text) ? TrophyStateDatabase::Parse(text, reason) : std::nullopt;
    if (!stored) {
        unusable.push_back(config::KeepBadCopy(path, text, std::move(reason)));
    }
    return stored;
}

} // namespace

TrophyStateDatabase TrophyStateDatabase::load(const fs::path& base, std::uint64_t now,
                                              std::vector<config::UnusableFile>* unusable) {
    TrophyStateDatabase database = Default(now);
    bool loaded = false;
    // Both files are looked at, so that neither is later saved over unseen;
    // the first that parses is taken.
    std::vector<config::UnusableFile> problems;
    for (const fs::path& path : {base / "trophies_state.json", base / "user/trophies_state.json"}) {
        const auto stored = ReadStateFile(path, problems);
        if (stored && !loaded) {
            database.last_updated = stored->last_updated;
            for (const auto& [id, item] : stored->trophies) {
                database.trophies[id] = item;
            }
            loaded = true;
        }
    }
    // Unlocks the engine recorded while the launcher was away: kept at their
    // own time, not announced, and not counted as the record's last update.
    ForEachEngineFileUnlock(base, [&](std::string_view line, std::uint32_t id) {
        const auto stamp_text = xml_attr(line, "timestamp");
        const auto stamp =
            stamp_text ? Text::ParseUnsigned<std::uint64_t>(*stamp_text) : std::nullopt;
        database.MarkUnlocked(id, stamp.value_or(now));
    });
    const bool all_kept_aside = std::ranges::all_of(
        problems, [](const config::UnusableFile& problem) { return !problem.copy.empty(); });
    if ((!loaded || !problems.empty()) && all_kept_aside) {
        database.save(base);
    }
    if (unusable != nullptr) {
        *unusable = std::move(problems);
    }
    return database;
}

} // namespace Launcher::trophy
