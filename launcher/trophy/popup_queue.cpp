/*
 * Turns an unlock into a saved record and a queue of pop-ups shown one after another.
 * record_unlock marks the trophy, queues its id and lets next_popup start it at once if no other
 * is showing. Otherwise the id waits in the shared queue until a later next_popup call finds the
 * active pop-up's time used up, so that function has to be called repeatedly.
 */
#include "trophy/popup_queue.h"

#include "trophy/announce.h"

namespace Launcher::trophy {

namespace {

constexpr std::uint32_t PlatinumId = 0;

bool IsUnlocked(const TrophyStateDatabase& database, std::uint32_t id) {
    // An id without an entry counts as locked, so an incomplete record cannot earn the platinum.
    const auto entry = database.trophies.find(id);
    return entry != database.trophies.end() && entry->second.unlocked;
}

bool AllButPlatinumUnlocked(const TrophyStateDatabase& database) {
    for (std::uint32_t id = 1; id < TrophyCount; ++id) {
        if (!IsUnlocked(database, id)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> record_unlock(SharedTrophyState& shared, std::uint32_t id,
                                         std::string_view language, std::uint64_t unix_now,
                                         std::chrono::steady_clock::time_point now) {
    TrophyStateDatabase& database = shared.database;
    if (!mark_unlocked(database, id, unix_now)) {
        return std::nullopt;
    }
    shared.popup_queue.push_back(id);
    // Checked after `id` itself has been marked, so the unlock that completes the set counts
    // towards it.
    if (id != PlatinumId && !IsUnlocked(database, PlatinumId) &&
        AllButPlatinumUnlocked(database)) {
        mark_unlocked(database, PlatinumId, unix_now + 1);
        shared.popup_queue.push_back(PlatinumId);
    }
    next_popup(shared, language, now);
    // Serialised after both marks, so one text holds the trophy and the platinum it may have
    // brought.
    return database.Serialize();
}

float SecondsShown(std::chrono::steady_clock::time_point shown_at,
                   std::chrono::steady_clock::time_point now) {
    if (now < shown_at) {
        return 0.0f;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - shown_at);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<float>(whole.count()) +
           static_cast<float>((elapsed - whole).count()) / 1'000'000'000.0f;
}

void next_popup(SharedTrophyState& shared, std::string_view language,
                std::chrono::steady_clock::time_point now) {
    if (shared.active_popup) {
        // A clock that reads earlier than the start counts as no time shown.
        if (SecondsShown(shared.active_popup->shown_at, now) < PopupSeconds) {
            return;
        }
        shared.active_popup.reset();
    }
    if (shared.popup_queue.empty()) {
        return;
    }
    const std::uint32_t id = shared.popup_queue.front();
    // Taken off before the range check, so an id outside the catalogue cannot block those behind
    // it.
    shared.popup_queue.pop_front();
    if (id >= TROPHY_CATALOG.size()) {
        return;
    }
    const TrophyDefinition& entry = TROPHY_CATALOG[id];
    const std::string_view name = language.starts_with("tr") ? entry.name_tr : entry.name_en;
    // The time shown counts from here and not from the unlock, so a pop-up that waited in the
    // queue still gets its full 4.8 s.
    shared.active_popup = ActivePopup{std::string{name}, now, id, entry.grade};
    play_unlock_sound(shared.base_dir);
    spawn_notification(shared.base_dir, id, entry, language);
}

} // namespace Launcher::trophy
