#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "shim/zyrn_game_hooks.h"
#include "shim/zyrn_settings.h"

namespace {

ZyrnSettings::Settings& S() {
    return *ZyrnSettings::Get();
}

// The game's orb counter: the current count is the float at byte 488.
struct OrbCounter {
    explicit OrbCounter(float count) {
        std::memcpy(bytes + 488, &count, sizeof(count));
    }
    u8 bytes[512] = {};
};

TEST(GameHooks, CheatSwitchesAndStatus) {
    EXPECT_EQ(zyrn_cheat_flag(7), nullptr);
    const bool* health = zyrn_cheat_flag(0);
    ASSERT_EQ(static_cast<const void*>(health), static_cast<const void*>(&S().cheats[0]));
    EXPECT_FALSE(*health);
    S().cheats[0] = true; // the hook sees the overlay's change through the pointer
    EXPECT_TRUE(*health);
    S().cheats[0] = false;

    zyrn_cheat_status(9);
    EXPECT_EQ(S().cheats_hooked, 0u);
    zyrn_cheat_status(6);
    zyrn_cheat_status(2);
    EXPECT_EQ(S().cheats_hooked, (1u << 6) | (1u << 2));

    zyrn_actor_status(1);
    EXPECT_TRUE(S().actor_hooked);
    zyrn_actor_status(0);
    EXPECT_FALSE(S().actor_hooked);
    zyrn_orbs_status(5);
    EXPECT_TRUE(S().orbs_hooked);
    zyrn_stat_multipliers_status(1, 0);
    EXPECT_TRUE(S().damage_hooked);
    EXPECT_FALSE(S().pickups_hooked);
}

TEST(GameHooks, MultiplierPointersFollowTheSettings) {
    EXPECT_EQ(zyrn_damage_multiplier(0), reinterpret_cast<const float*>(&S().damage_dealt));
    EXPECT_EQ(zyrn_damage_multiplier(-1), reinterpret_cast<const float*>(&S().damage_taken));
    EXPECT_EQ(zyrn_orb_pickup_multiplier(0),
              reinterpret_cast<const float*>(&S().green_orb_multiplier));
    EXPECT_EQ(zyrn_orb_pickup_multiplier(1),
              reinterpret_cast<const float*>(&S().blue_orb_multiplier));
    EXPECT_EQ(zyrn_orb_pickup_multiplier(5),
              reinterpret_cast<const float*>(&S().gold_orb_multiplier));
    S().damage_taken = 2.5f;
    EXPECT_EQ(*zyrn_damage_multiplier(1), 2.5f);
    EXPECT_EQ(zyrn_actor_slots_address(), zyrn_actor_slots);
    for (const u8 byte : zyrn_actor_slots) {
        EXPECT_EQ(byte, 0);
    }
}

TEST(GameHooks, OrbGainsAreScaled) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float multiplier;
        float old_count;
        float new_count;
        float expected;
    };
    const Case cases[] = {
        {2.0f, 100, 150, 200}, {2.0f, 150, 100, 100}, {2.0f, 100, 100, 100},
        {1000.0f, 10, 11, 110}, {0.0f, 100, 200, 110},  {Inf, 100, 150, 150},
        {NaN, 100, 150, 150},   {2.0f, Inf, 150, 150},  {2.0f, 100, Inf, Inf},
    };
    for (const Case& c : cases) {
        S().red_orb_multiplier = c.multiplier;
        OrbCounter counter{c.old_count};
        EXPECT_EQ(zyrn_orbs_gain(counter.bytes, c.new_count), c.expected)
            << c.multiplier << " " << c.old_count << " -> " << c.new_count;
    }
    const float nan_result = zyrn_orbs_gain(OrbCounter{NaN}.bytes, 150);
    EXPECT_EQ(nan_result, 150.0f);
}

TEST(GameHooks, MaximumOrbsCheatPassesCountsThrough) {
    S().red_orb_multiplier = 2.0f;
    S().cheats[4] = true;
    OrbCounter counter{100};
    EXPECT_EQ(zyrn_orbs_gain(counter.bytes, 150), 200.0f); // hook not installed: scaled
    zyrn_cheat_status(4);
    EXPECT_EQ(zyrn_orbs_gain(counter.bytes, 150), 150.0f);
    S().cheats[4] = false;
    EXPECT_EQ(zyrn_orbs_gain(counter.bytes, 150), 200.0f);
}

} // namespace
