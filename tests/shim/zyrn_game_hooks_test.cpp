/*
 * Checks the functions that the game's hooks call against the process-wide settings record. Status
 * functions write into the record which hooks are installed, while the cheat and multiplier
 * getters hand out pointers that must follow later changes to it. zyrn_orbs_gain combines both
 * sides: it takes the old count from the game's object and the multiplier, cheat switch and hook
 * bit from the record. Because the record outlives each test, the fixture puts the shared fields
 * back.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "shim/zyrn_game_hooks.h"
#include "shim/zyrn_settings.h"

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The game's orb-counter object as far as the hook reads it.
struct OrbCounter {
    u8 bytes[512]{};

    explicit OrbCounter(float count) {
        // Copied bytewise because the array has no float alignment; the count fills bytes 488 to
        // 491 of the 512.
        std::memcpy(bytes + 488, &count, sizeof(count));
    }
};

// The hooks act on the process's record: each test starts from and returns
// to the defaults of the fields it touches.
class GameHooks : public ::testing::Test {
protected:
    void TearDown() override {
        ZyrnSettings& s = *ZyrnSettings::Get();
        for (auto& cheat : s.cheats) {
            cheat.exchange(false);
        }
        s.cheats_hooked.exchange(0);
        // The damage and orb pickup multipliers are not reset here: the test that changes them
        // puts each back to 1 itself.
        s.red_orb_multiplier.exchange(1.0f);
        s.actor_hooked.exchange(false);
        s.orbs_hooked.exchange(false);
        s.damage_hooked.exchange(false);
        s.pickups_hooked.exchange(false);
    }

    ZyrnSettings& s = *ZyrnSettings::Get();
};

TEST_F(GameHooks, CheatFlagsPointAtTheSwitchesOfTheRecord) {
    // An index past the last switch gives null, up to the largest unsigned value.
    EXPECT_EQ(zyrn_cheat_flag(7), nullptr);
    EXPECT_EQ(zyrn_cheat_flag(~0u), nullptr);
    for (unsigned i = 0; i < ZyrnSettings::NumCheats; ++i) {
        const u8* flag = zyrn_cheat_flag(i);
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(*flag, 0) << i;
        // The overlay switches it; the hook sees the change through the pointer.
        s.cheats[i].exchange(true);
        EXPECT_NE(*flag, 0) << i;
        // Reads all the other flags while one is on, so two cheats sharing a switch would be
        // caught.
        for (unsigned other = 0; other < ZyrnSettings::NumCheats; ++other) {
            if (other != i) {
                EXPECT_EQ(*zyrn_cheat_flag(other), 0) << i << " " << other;
            }
        }
        s.cheats[i].exchange(false);
    }
}

TEST_F(GameHooks, CheatStatusSetsBitsThatStay) {
    zyrn_cheat_status(9);
    // Numbers without a cheat are ignored and set no bit.
    zyrn_cheat_status(7);
    EXPECT_EQ(s.cheats_hooked, 0u);
    zyrn_cheat_status(6);
    zyrn_cheat_status(0);
    // Reporting 6 again changes nothing: bits 6 and 0 give 64 + 1 = 65, where toggling would clear
    // bit 6 and adding would carry past it.
    zyrn_cheat_status(6);
    EXPECT_EQ(s.cheats_hooked, 0b1000001u);
}

TEST_F(GameHooks, StatusExportsSetTheHookFlags) {
    zyrn_actor_status(1);
    EXPECT_TRUE(s.actor_hooked);
    zyrn_actor_status(0);
    EXPECT_FALSE(s.actor_hooked);
    // Any value but 0 means installed, negative ones included. Unlike the cheat bits, this flag
    // follows the latest call.
    zyrn_actor_status(-7);
    EXPECT_TRUE(s.actor_hooked);

    zyrn_orbs_status(3);
    EXPECT_TRUE(s.orbs_hooked);
    zyrn_orbs_status(0);
    EXPECT_FALSE(s.orbs_hooked);

    // One call writes both flags, damage first and pickups second, so a 0 clears its flag while
    // the other is set.
    zyrn_stat_multipliers_status(1, 0);
    EXPECT_TRUE(s.damage_hooked);
    EXPECT_FALSE(s.pickups_hooked);
    zyrn_stat_multipliers_status(0, 2);
    EXPECT_FALSE(s.damage_hooked);
    EXPECT_TRUE(s.pickups_hooked);
}

TEST_F(GameHooks, MultiplierPointersReadTheLiveValues) {
    // The selectors have a fallback: for damage the nonzero values tried mean damage taken, and
    // for orbs those other than 0 and 1 mean gold.
    const std::pair<const float*, std::atomic<float>*> cases[] = {
        {zyrn_damage_multiplier(0), &s.damage_dealt},
        {zyrn_damage_multiplier(1), &s.damage_taken},
        {zyrn_damage_multiplier(-1), &s.damage_taken},
        {zyrn_orb_pickup_multiplier(0), &s.green_orb_multiplier},
        {zyrn_orb_pickup_multiplier(1), &s.blue_orb_multiplier},
        {zyrn_orb_pickup_multiplier(2), &s.gold_orb_multiplier},
        {zyrn_orb_pickup_multiplier(5), &s.gold_orb_multiplier},
        {zyrn_orb_pickup_multiplier(-1), &s.gold_orb_multiplier},
    };
    for (const auto& [pointer, field] : cases) {
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(*pointer, 1.0f);
        field->exchange(2.5f);
        EXPECT_EQ(*pointer, 2.5f);
        // Put back at once, since several entries share a field and each expects to find 1 first.
        field->exchange(1.0f);
    }
}

TEST_F(GameHooks, OrbGainsAreScaledAndOtherChangesPass) {
    struct Case {
        float multiplier;
        float old_count;
        float new_count;
        float expected;
    };
    // A gain becomes old + (new - old) * multiplier after clamping: 100 + 100 * 0.1 = 110, and 0 +
    // 1 * 100 = 100.
    const Case cases[] = {
        {2.0f, 100.0f, 150.0f, 200.0f},   // gain of 50 doubled
        {2.0f, 150.0f, 100.0f, 100.0f},   // spending passes
        {2.0f, 150.0f, 150.0f, 150.0f},   // unchanged passes
        {0.01f, 100.0f, 200.0f, 110.0f},  // multiplier clamped to 0.1
        {500.0f, 0.0f, 1.0f, 100.0f},     // multiplier clamped to 100
        {Inf, 100.0f, 150.0f, 150.0f},    // a multiplier that is not finite leaves the gain
        {NaN, 100.0f, 150.0f, 150.0f},
        {2.0f, Inf, 150.0f, 150.0f},      // counts that are not finite pass
        {2.0f, NaN, 150.0f, 150.0f},
        {2.0f, 100.0f, Inf, Inf},
    };
    for (const Case& c : cases) {
        s.red_orb_multiplier.exchange(c.multiplier);
        const OrbCounter counter{c.old_count};
        const float result = zyrn_orbs_gain(&counter, c.new_count);
        // NaN is unequal even to itself, so it needs its own test beside ==.
        EXPECT_TRUE(result == c.expected || (std::isnan(result) && std::isnan(c.expected)))
            << c.multiplier << " " << c.old_count << " -> " << c.new_count << " gave " << result;
    }
    const OrbCounter counter{100.0f};
    const float nan_count = zyrn_orbs_gain(&counter, NaN);
    EXPECT_TRUE(std::isnan(nan_count));
}

TEST_F(GameHooks, MaximumRedOrbsPassesCountsOnlyWhenItsHookIsInstalled) {
    s.red_orb_multiplier.exchange(2.0f);
    const OrbCounter counter{100.0f};
    s.cheats[ZyrnSettings::CheatMaxRedOrbs].exchange(true);
    // The switch alone does not stop the scaling: 100 + 50 * 2 = 200 until the cheat's hook is
    // reported as well.
    EXPECT_EQ(zyrn_orbs_gain(&counter, 150.0f), 200.0f);
    zyrn_cheat_status(ZyrnSettings::CheatMaxRedOrbs);
    EXPECT_EQ(zyrn_orbs_gain(&counter, 150.0f), 150.0f);
    s.cheats[ZyrnSettings::CheatMaxRedOrbs].exchange(false);
    // The hook bit is still set here, so the switch is what brings the scaling back.
    EXPECT_EQ(zyrn_orbs_gain(&counter, 150.0f), 200.0f);
}

TEST_F(GameHooks, MissingOrbCounterPassesTheCount) {
    s.red_orb_multiplier.exchange(2.0f);
    // Without the object there is no old count to measure a gain from, so 150 returns unscaled
    // despite the multiplier of 2.
    EXPECT_EQ(zyrn_orbs_gain(nullptr, 150.0f), 150.0f);
}

TEST_F(GameHooks, ActorSlotsAreOneZeroedTableTheGameWrites) {
    ASSERT_EQ(zyrn_actor_slots_address(), static_cast<void*>(zyrn_actor_slots));
    for (u8 byte : zyrn_actor_slots) {
        EXPECT_EQ(byte, 0);
    }
    EXPECT_EQ(sizeof(zyrn_actor_slots), 64u);
    const float health = 75.0f;
    // Written through the exported address and read back through the array, which shows that both
    // name the same memory.
    std::memcpy(static_cast<u8*>(zyrn_actor_slots_address()) + ZyrnActorSlots::HealthOffset,
                &health, sizeof(health));
    float seen;
    std::memcpy(&seen, zyrn_actor_slots + ZyrnActorSlots::HealthOffset, sizeof(seen));
    EXPECT_EQ(seen, 75.0f);
    // The fixture does not touch this table, so it is zeroed here for a repeated run in the same
    // process.
    std::memset(zyrn_actor_slots, 0, sizeof(zyrn_actor_slots));
}

} // namespace
