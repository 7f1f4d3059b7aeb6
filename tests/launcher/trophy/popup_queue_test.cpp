/*
 * Checks how unlocked trophies are recorded and shown one at a time. record_unlock changes the
 * database in the shared state, returns the serialised text to be written, and shows the trophy or
 * queues it behind the one on screen; next_popup moves the queue on once a pop-up's time is over.
 * Both take the time as an argument, so the tests step through seconds without waiting. Each
 * pop-up shown also starts a sound and a notification, and the tests wait for these before they
 * end.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "announce_fixture.h"
#include "trophy/popup_queue.h"
#include "trophy/trophy_catalog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Launcher::trophy::next_popup;
using Launcher::trophy::record_unlock;
using Launcher::trophy::SharedTrophyState;
using Launcher::trophy::TROPHY_CATALOG;
using Launcher::trophy::TrophyStateDatabase;

// The wall-clock time stored in the database; how long a pop-up lasts is measured from `start` on
// the steady clock instead.
constexpr std::uint64_t Now = 1'700'000'000;

class TrophyPopupQueue : public LauncherTest::AnnounceFixture {
protected:
    TrophyPopupQueue() {
        // With a player present, each pop-up leaves three recorded lines: one from the player and
        // two from the notification.
        tools.Add("pw-play");
        state.database = TrophyStateDatabase::Default(100);
        state.base_dir = Base();
    }

    // The trophy names of the notifications, from the recorded calls, once
    // `count` pop-ups have made theirs (so no announcing thread outlives
    // the test).
    std::vector<std::string> Announced(std::size_t count) const {
        std::vector<std::string> names;
        for (const std::string& call : CallsWhenThere(3 * count)) {
            if (call.starts_with("notify-send|")) {
                // The first line of a notification ends with the trophy's name, so the name is
                // what follows the last bar. The description's line lacks the program's name in
                // front and is passed over.
                names.push_back(call.substr(call.rfind('|') + 1));
            }
        }
        return names;
    }

    SharedTrophyState state;
    const Clock::time_point start = Clock::now();
};

TEST_F(TrophyPopupQueue, UnlocksShowOneAfterAnotherEach4_8Seconds) {
    // The first unlock is shown at once; the other two wait in the queue.
    for (const std::uint32_t id : {5u, 6u, 7u}) {
        EXPECT_TRUE(record_unlock(state, id, "en", Now, start));
    }
    ASSERT_TRUE(state.active_popup);
    EXPECT_EQ(state.active_popup->index, 5u);
    EXPECT_EQ(state.active_popup->shown_at, start);
    EXPECT_EQ(Announced(1), (std::vector<std::string>{std::string{TROPHY_CATALOG[5].name_en}}));

    // 4.7999 s: still the first. A clock reading earlier keeps it too.
    next_popup(state, "en", start + 4799ms);
    next_popup(state, "en", start - 1s);
    EXPECT_EQ(state.active_popup->index, 5u);
    // The language counts when a pop-up is shown, not when its trophy was unlocked: 6 was recorded
    // with "en" and now appears in Turkish.
    next_popup(state, "tr", start + 4800ms);
    EXPECT_EQ(state.active_popup->index, 6u);
    EXPECT_EQ(state.active_popup->name, TROPHY_CATALOG[6].name_tr);
    EXPECT_EQ(Announced(2).back(), TROPHY_CATALOG[6].name_tr);
    // The second pop-up is timed from its own start at 4.8 s, so it stays until 9.6 s, and the
    // third until 14.4 s.
    next_popup(state, "en", start + 9500ms);
    EXPECT_EQ(state.active_popup->index, 6u);
    next_popup(state, "en", start + 9600ms);
    EXPECT_EQ(state.active_popup->index, 7u);
    EXPECT_EQ(Announced(3).back(), TROPHY_CATALOG[7].name_en);
    next_popup(state, "en", start + 14400ms);
    EXPECT_FALSE(state.active_popup);
    EXPECT_TRUE(state.popup_queue.empty());
    EXPECT_EQ(tools.Calls().size(), 9u) << "three sounds, three two-line notifications";
}

TEST_F(TrophyPopupQueue, RecordsOnceAndSerialisesTheChange) {
    const auto text = record_unlock(state, 9, "en", Now, start);
    ASSERT_TRUE(text);
    // The returned text holds the complete state after the change, since parsing it gives back an
    // equal database.
    EXPECT_EQ(TrophyStateDatabase::Parse(*text), state.database);
    EXPECT_EQ(state.database.last_updated, Now);
    EXPECT_EQ(state.database.trophies.at(9).unlocked_at, Now);
    // A second report changes nothing and starts nothing.
    EXPECT_FALSE(record_unlock(state, 9, "en", Now + 50, start + 10s));
    EXPECT_EQ(state.database.trophies.at(9).unlocked_at, Now);
    EXPECT_EQ(state.active_popup->index, 9u);
    EXPECT_EQ(Announced(1).size(), 1u);
}

TEST_F(TrophyPopupQueue, LastTrophyUnlocksThePlatinumOneSecondLater) {
    for (std::uint32_t id = 1; id < 34; ++id) {
        // Marks the database directly, which queues no pop-up and starts no announcement.
        state.database.MarkUnlocked(id, 10);
    }
    const auto text = record_unlock(state, 34, "en", Now, start);
    ASSERT_TRUE(text);
    EXPECT_EQ(state.database.trophies.at(34).unlocked_at, Now);
    EXPECT_EQ(state.database.trophies.at(0).unlocked_at, Now + 1);
    EXPECT_EQ(state.database.last_updated, Now + 1);
    // The change written holds both.
    EXPECT_EQ(TrophyStateDatabase::Parse(*text), state.database);
    EXPECT_EQ(state.active_popup->index, 34u);
    // The platinum waits behind the trophy that earned it, so just one pop-up has been announced
    // so far.
    EXPECT_EQ(state.popup_queue, (std::deque<std::uint32_t>{0}));
    EXPECT_EQ(Announced(1).size(), 1u);
}

TEST_F(TrophyPopupQueue, PlatinumItselfOrAMissingEntryTriggersNoRule) {
    for (std::uint32_t id = 1; id < 35; ++id) {
        state.database.MarkUnlocked(id, 10);
    }
    state.database.trophies.erase(0);
    // The platinum from a source is recorded on its own.
    EXPECT_TRUE(record_unlock(state, 0, "en", Now, start));
    // Every other trophy is unlocked here, yet the platinum is shown once and not queued a second
    // time.
    EXPECT_EQ(state.active_popup->index, 0u);
    EXPECT_TRUE(state.popup_queue.empty());

    SharedTrophyState other;
    other.base_dir = Base();
    other.database = TrophyStateDatabase::Default(100);
    for (std::uint32_t id = 2; id < 35; ++id) {
        // Trophy 20 is left for the call below, which then unlocks the last entry present. With
        // entry 1 missing, the set does not count as complete and the platinum stays locked.
        if (id != 20) {
            other.database.MarkUnlocked(id, 10);
        }
    }
    other.database.trophies.erase(1);
    EXPECT_TRUE(record_unlock(other, 20, "en", Now, start));
    EXPECT_FALSE(other.database.trophies.at(0).unlocked);
    EXPECT_EQ(Announced(2).size(), 2u);
}

TEST_F(TrophyPopupQueue, QueuedIdsBeyondTheCatalogueAreDropped) {
    // The catalogue ends at 34. A call takes one id off the queue: the first drops 40 and shows
    // nothing, and the second shows 3.
    state.popup_queue = {40, 3};
    next_popup(state, "en", start);
    EXPECT_FALSE(state.active_popup);
    next_popup(state, "en", start);
    EXPECT_EQ(state.active_popup->index, 3u);
    EXPECT_EQ(Announced(1).size(), 1u);
}

} // namespace
