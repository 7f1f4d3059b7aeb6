/*
 * Keeps the record of unlocked trophies and turns it into JSON text and back. Parse accepts a text
 * whole or not at all, Serialize writes the same fields, and the result goes to one or two state
 * files. Unlocks pass through MarkUnlocked, which keeps the first time and stores a readable form
 * beside it. The helpers below it read ids and attributes from text and format times, and
 * TrophyLock guards the shared state and notes when an exception interrupted its holder.
 */
#include "trophy/trophy_state.h"

#include <chrono>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/strict_json.h"
#include "platform/atomic_file.h"
#include "text/numbers.h"

namespace Launcher::trophy {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Shown times are a fixed three hours ahead of UTC, whatever the machine's time zone.
constexpr std::uint64_t UnlockTimeOffsetSeconds = 3 * 3600;
constexpr std::uint64_t SecondsPerDay = 86400;

std::optional<std::uint64_t> ReadUnsigned(const nlohmann::json& value) {
    // The JSON library stores a non-negative whole number as unsigned, so -1, 5.0 and "5" are
    // refused instead of being converted.
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

std::optional<TrophyItemState> ParseItem(const nlohmann::json& value) {
    // The presence check must come first: operator[] on a constant object requires the key to
    // exist.
    if (!value.is_object() || !value.contains("unlocked") || !value["unlocked"].is_boolean()) {
        return std::nullopt;
    }
    TrophyItemState item;
    item.unlocked = value["unlocked"].get<bool>();
    // A missing or null time leaves the field empty, but one of the wrong type refuses the item,
    // and with it the whole record.
    if (const auto at = value.find("unlocked_at"); at != value.end() && !at->is_null()) {
        item.unlocked_at = ReadUnsigned(*at);
        if (!item.unlocked_at) {
            return std::nullopt;
        }
    }
    if (const auto text = value.find("unlocked_at_formatted");
        text != value.end() && !text->is_null()) {
        if (!text->is_string()) {
            return std::nullopt;
        }
        item.unlocked_at_formatted = text->get<std::string>();
    }
    return item;
}

Json OptionalJson(const auto& value) {
    // An empty value is written as null, which ParseItem reads back as empty.
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

TrophyStateDatabase TrophyStateDatabase::Default(std::uint64_t now) {
    TrophyStateDatabase database;
    database.last_updated = now;
    for (std::uint32_t id = 0; id < TrophyCount; ++id) {
        database.trophies.emplace(id, TrophyItemState{});
    }
    return database;
}

std::optional<TrophyStateDatabase> TrophyStateDatabase::Parse(std::string_view text) {
    std::string reason;
    return Parse(text, reason);
}

std::optional<TrophyStateDatabase> TrophyStateDatabase::Parse(std::string_view text,
                                                              std::string& reason) {
    // Lets each check store its reason and return nothing in one statement.
    const auto refuse = [&reason](std::string why) {
        reason = std::move(why);
        return std::nullopt;
    };
    const auto root = config::ParseStrictJson(text, reason);
    if (!root) {
        return std::nullopt;
    }
    if (!root->is_object()) {
        return refuse("the value is not an object");
    }
    const auto title = root->find("title_id");
    const auto updated = root->find("last_updated");
    const auto trophies = root->find("trophies");
    if (title == root->end() || !title->is_string()) {
        return refuse("\"title_id\" is missing or not a text");
    }
    if (updated == root->end() || !ReadUnsigned(*updated)) {
        return refuse("\"last_updated\" is missing or not an unsigned number");
    }
    if (trophies == root->end() || !trophies->is_object()) {
        return refuse("\"trophies\" is missing or not an object");
    }
    TrophyStateDatabase database;
    database.title_id = title->get<std::string>();
    database.last_updated = updated->get<std::uint64_t>();
    for (const auto& [key, value] : trophies->items()) {
        // A leading plus sign is refused before the number is parsed. The id is not compared with
        // TrophyCount, so a larger one is kept and written out again by Serialize.
        const auto id = key.starts_with('+') ? std::nullopt : Text::ParseUnsigned<std::uint32_t>(key);
        auto item = ParseItem(value);
        if (!id || !item) {
            return refuse(fmt::format("the trophy \"{}\" is not a trophy record", key));
        }
        database.trophies[*id] = std::move(*item);
    }
    return database;
}

std::string TrophyStateDatabase::Serialize() const {
    Json items = Json::object();
    for (const auto& [id, item] : trophies) {
        items[std::to_string(id)] = Json{{"unlocked", item.unlocked},
                                         {"unlocked_at", OptionalJson(item.unlocked_at)},
                                         {"unlocked_at_formatted",
                                          OptionalJson(item.unlocked_at_formatted)}};
    }
    const Json root{{"title_id", title_id}, {"last_updated", last_updated}, {"trophies", items}};
    // dump throws when a string is not valid UTF-8, so the texts in the record must be.
    return root.dump(2);
}

void TrophyStateDatabase::save(const fs::path& base) const {
    WriteStateFiles(base, Serialize());
}

void TrophyStateDatabase::WriteStateFiles(const fs::path& base, std::string_view text) {
    // The two writes are independent and their results are dropped, so a failure of the first does
    // not keep the second from being tried.
    static_cast<void>(Platform::WriteFileAtomically(base / "trophies_state.json", text));
    std::error_code error;
    // The second copy goes to an existing folder; none is created. With the error code, a failed
    // check counts as no folder instead of throwing.
    if (fs::is_directory(base / "user", error)) {
        static_cast<void>(
            Platform::WriteFileAtomically(base / "user" / "trophies_state.json", text));
    }
}

bool TrophyStateDatabase::MarkUnlocked(std::uint32_t id, std::uint64_t unlock_time) {
    // Adds a locked entry when the id has none, so an unlock of an unlisted id is recorded as
    // well.
    TrophyItemState& item = trophies[id];
    // A repeated unlock changes nothing, so the first time stands.
    if (item.unlocked) {
        return false;
    }
    item = {true, unlock_time, format_unlock_time(unlock_time)};
    return true;
}

bool mark_unlocked(TrophyStateDatabase& database, std::uint32_t id, std::uint64_t unlock_time) {
    if (!database.MarkUnlocked(id, unlock_time)) {
        return false;
    }
    // Updated here and not in MarkUnlocked, so that load can add earlier unlocks without changing
    // the record's last update.
    database.last_updated = unlock_time;
    return true;
}

std::optional<std::uint32_t> parse_trophy_id(std::string_view text) {
    const auto id = Text::ParseUnsigned<std::uint32_t>(text);
    // With 35 trophies, "34" is accepted and "35" is not.
    if (!id || *id >= TrophyCount) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string_view> xml_attr(std::string_view element, std::string_view name) {
    const std::string opener = fmt::format("{}=\"", name);
    const std::size_t start = element.find(opener);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // The result is a view into `element` and must not outlive its text. Entities are not decoded,
    // and an empty attribute gives an empty view, not nothing.
    const std::string_view value = element.substr(start + opener.size());
    const std::size_t end = value.find('"');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return value.substr(0, end);
}

std::string format_unlock_time(std::uint64_t unix_seconds) {
    // Split before adding the offset so that times near 2^64 cannot wrap.
    const std::uint64_t second_of_day =
        unix_seconds % SecondsPerDay + UnlockTimeOffsetSeconds;
    // Carries into the next day when the offset passes midnight: 22:00 UTC is second 79200, plus
    // 10800 makes 90000, which is one day and 3600 s, so 01:00.
    const std::uint64_t days = unix_seconds / SecondsPerDay + second_of_day / SecondsPerDay;
    const std::uint64_t minutes = second_of_day % SecondsPerDay / 60;
    // Days to a civil date in the proleptic Gregorian calendar, counted in
    // 400-year eras from 0000-03-01.
    const std::uint64_t shifted = days + 719468;
    // Traced for time 0: `shifted` is 719468, the era 4 and its day 135080; that gives year 369 of
    // the era and day 306 of a year starting in March, hence month index 10 and day 1. The text is
    // "01.01.1970 - 03:00".
    const std::uint64_t era = shifted / 146097;
    const std::uint64_t day_of_era = shifted - era * 146097;
    // Takes out the leap days passed so far, so that the division by 365 gives whole years.
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months from March on repeat in groups of five with 153 days. Starting in March puts the leap
    // day last, where it shifts no other month.
    const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::uint64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const std::uint64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    // January and February close a year counted from March, so they belong to the next civil year.
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:02}.{:02}.{:04} - {:02}:{:02}", day, month, year, minutes / 60,
                       minutes % 60);
}

std::uint64_t UnixNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

TrophyLock::TrophyLock(SharedTrophyState& state_)
    : state{state_}, lock{state_.mutex}, exceptions_at_start{std::uncaught_exceptions()} {}

TrophyLock::~TrophyLock() {
    // Comparing with the count at the start tells an exception thrown under this lock from one
    // already unwinding when it was taken. The destructor's body runs before the members are
    // destroyed, so the flag is set while the mutex is still held.
    if (std::uncaught_exceptions() > exceptions_at_start) {
        state.poisoned = true;
    }
}

} // namespace Launcher::trophy
