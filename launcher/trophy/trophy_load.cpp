#include <string>

#include "platform/read_file.h"
#include "text/lines.h"
#include "text/numbers.h"
#include "text/unicode.h"
#include "trophy/trophy_state.h"

namespace Launcher::trophy {

namespace {

namespace fs = std::filesystem;

// The whole file as UTF-8 text; nothing when it is no regular file, cannot
// be read or is not UTF-8.
std::optional<std::string> ReadText(const fs::path& path) {
    std::string text;
    if (Platform::ReadRegularFile(path, text) || !Text::IsValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

void MergeEngineFile(std::string_view text, std::uint64_t now, TrophyStateDatabase& database) {
    for (const std::string_view line : Text::SplitLines(text)) {
        if (line.find("<trophy") == std::string_view::npos ||
            line.find("unlockstate=\"true\"") == std::string_view::npos) {
            continue;
        }
        const auto id_text = xml_attr(line, "id");
        const auto id = id_text ? Text::ParseUnsigned<std::uint32_t>(*id_text) : std::nullopt;
        if (!id || *id >= TrophyCount) {
            continue;
        }
        const auto stamp_text = xml_attr(line, "timestamp");
        const auto stamp =
            stamp_text ? Text::ParseUnsigned<std::uint64_t>(*stamp_text) : std::nullopt;
        database.MarkUnlocked(*id, stamp.value_or(now));
    }
}

} // namespace

TrophyStateDatabase TrophyStateDatabase::load(const fs::path& base, std::uint64_t now) {
    TrophyStateDatabase database = Default(now);
    bool loaded = false;
    for (const fs::path& path : {base / "trophies_state.json", base / "user/trophies_state.json"}) {
        const auto text = ReadText(path);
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
    for (const std::string_view file : EngineTrophyFiles) {
        if (const auto text = ReadText(base / file)) {
            MergeEngineFile(*text, now, database);
        }
    }
    if (!loaded) {
        database.save(base);
    }
    return database;
}

} // namespace Launcher::trophy
