#include <string>

#include "platform/read_file.h"
#include "text/numbers.h"
#include "trophy/trophy_state.h"
#include "trophy/unlock_sources.h"

namespace Launcher::trophy {

namespace fs = std::filesystem;

TrophyStateDatabase TrophyStateDatabase::load(const fs::path& base, std::uint64_t now) {
    TrophyStateDatabase database = Default(now);
    bool loaded = false;
    for (const fs::path& path : {base / "trophies_state.json", base / "user/trophies_state.json"}) {
        const auto text = Platform::ReadUtf8File(path);
        const auto stored = text ? Parse(*text) : std::nullopt;
        if (stored) {
            database.last_updated = stored->last_updated;
            for (const auto& [id, item] : stored->trophies) {
                database.trophies[id] = item;
            }
            loaded = true;
            break;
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
    if (!loaded) {
        database.save(base);
    }
    return database;
}

} // namespace Launcher::trophy
