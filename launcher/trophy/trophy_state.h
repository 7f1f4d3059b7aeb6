// The trophy record of the game: which of its trophies are unlocked and
// when, kept in "trophies_state.json" in the base folder (and under user/ when
// that folder exists), and shared between the window and the trophy watcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "trophy/trophy_catalog.h"

namespace Launcher::config {
struct UnusableFile;
}

namespace Launcher::trophy {

// The game has this many trophies, ids 0 to 34.
inline constexpr std::uint32_t TrophyCount = 35;

struct TrophyItemState {
    bool unlocked = false;
    std::optional<std::uint64_t> unlocked_at; // Unix seconds
    std::optional<std::string> unlocked_at_formatted;

    bool operator==(const TrophyItemState&) const = default;
};

struct TrophyStateDatabase {
    std::string title_id = "CUSA10000";
    std::uint64_t last_updated = 0; // Unix seconds
    std::map<std::uint32_t, TrophyItemState> trophies;

    // Every trophy locked, `last_updated` = `now`.
    static TrophyStateDatabase Default(std::uint64_t now);

    // The record in `text`, or nothing when the text is not one: the three
    // members must be there, ids must be 32-bit numbers, unknown members are
    // ignored.
    static std::optional<TrophyStateDatabase> Parse(std::string_view text);
    // The same, with the reason in `reason` when the text is not one.
    static std::optional<TrophyStateDatabase> Parse(std::string_view text, std::string& reason);

    // Pretty JSON, two spaces per level, no final line feed.
    std::string Serialize() const;

    // Writes trophies_state.json in `base`, then user/trophies_state.json
    // when `base`/user is a folder. Write errors are ignored.
    void save(const std::filesystem::path& base) const;

    // Writes serialised `text` as save() does.
    static void WriteStateFiles(const std::filesystem::path& base, std::string_view text);

    // The record at start-up: the defaults, replaced entry by entry by the
    // first of trophies_state.json and user/trophies_state.json that parses,
    // then the unlocks of the engine's trophy files merged in (at their
    // timestamp, else `now`). Saved only when no state file was taken, so
    // merged unlocks of a loaded record wait for the next save. Either file
    // that cannot be used is first kept as "<name>.bad" with a WARN line and
    // added to `unusable` when given; the record is then saved over it (a
    // file that cannot be read or kept aside stops that save).
    static TrophyStateDatabase load(const std::filesystem::path& base, std::uint64_t now,
                                    std::vector<config::UnusableFile>* unusable = nullptr);

    // Unlocks `id` at `unlock_time` unless it already is, leaving
    // `last_updated`. True when it changed.
    bool MarkUnlocked(std::uint32_t id, std::uint64_t unlock_time);

    bool operator==(const TrophyStateDatabase&) const = default;
};

// The trophy pop-up being shown.
struct ActivePopup {
    std::string name; // in the language that started it
    std::chrono::steady_clock::time_point shown_at;
    std::uint32_t index; // the trophy id
    TrophyGrade grade;
};

// Which trophies the trophies page lists.
enum class TrophyFilter : std::uint8_t { All = 0, Earned = 1, Locked = 2, Secret = 3 };

// The record the window and the watcher share, under `mutex`.
struct SharedTrophyState {
    std::mutex mutex;
    TrophyStateDatabase database;             // guarded by mutex
    std::deque<std::uint32_t> popup_queue;     // guarded by mutex; ids not yet announced
    std::filesystem::path base_dir;           // set before sharing; custom sound and icons
    std::optional<ActivePopup> active_popup;  // guarded by mutex
    bool poisoned = false;                    // guarded by mutex; a holder was left by an exception

    // The trophies page's view, kept for the run only (never in the file);
    // guarded by mutex.
    std::string search_text;
    TrophyFilter filter = TrophyFilter::All;
    std::set<std::uint32_t> revealed_ids; // secret trophies shown while locked
};

// Holds the shared state's mutex for a scope. Left by an exception, it marks
// the state poisoned: what the holder was changing may be half done.
class TrophyLock {
public:
    explicit TrophyLock(SharedTrophyState& state);
    ~TrophyLock();
    TrophyLock(const TrophyLock&) = delete;
    TrophyLock& operator=(const TrophyLock&) = delete;

    // True when an earlier holder was left by an exception.
    bool Poisoned() const { return state.poisoned; }

private:
    SharedTrophyState& state;
    std::unique_lock<std::mutex> lock;
    int exceptions_at_start;
};

// Unlocks `id` at `unlock_time` as MarkUnlocked does and, when it changed,
// makes that time the record's `last_updated`.
bool mark_unlocked(TrophyStateDatabase& database, std::uint32_t id, std::uint64_t unlock_time);

// A trophy id in outside text: decimal digits with an optional leading "+",
// at most 34.
std::optional<std::uint32_t> parse_trophy_id(std::string_view text);

// The four trophy files the engine writes, relative to the base folder, in
// the order they are read.
inline constexpr std::string_view EngineTrophyFiles[] = {
    "user/home/1/trophy/NPWR10000_00.xml",
    "user/trophy/NPWR10000_00.xml",
    "user/home/1/trophy/CUSA10000.xml",
    "user/trophy/CUSA10000.xml",
};

// The text between `name="` (the first place `name` is followed by `="`)
// and the next double quote; nothing when the attribute is absent.
std::optional<std::string_view> xml_attr(std::string_view element, std::string_view name);

// Day.month.year - hour:minute of a Unix time, at UTC+3.
std::string format_unlock_time(std::uint64_t unix_seconds);

// The current Unix time in seconds, 0 before the epoch.
std::uint64_t UnixNow();

} // namespace Launcher::trophy
