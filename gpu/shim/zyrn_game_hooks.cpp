/*
 * Gives game hooks a C interface to the settings. Some functions hand out pointers to live
 * switches and multipliers, so a changed setting reaches the hook without another call; the status
 * functions record which hooks are active. zyrn_orbs_gain instead computes the new red-orb count
 * itself.
 */
#include "shim/zyrn_game_hooks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "shim/zyrn_settings.h"

// The hooks read the switches and multipliers as plain bytes and floats
// through the pointers handed out, while the overlay changes them.
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == sizeof(float) &&
              std::atomic<float>::is_always_lock_free);

namespace {
// Byte offset of the current red-orb count in the game's orb-counter object.
constexpr std::size_t OrbCountOffset = 488;

const float* AsFloat(const std::atomic<float>& value) {
    // Rests on the size and lock-free checks above. The pointer refers to the setting itself, not
    // to a copy.
    return reinterpret_cast<const float*>(&value);
}
} // namespace

extern "C" {

// Zeroed at start and aligned to its own size, so its address is a multiple of that size.
alignas(ZyrnActorSlots::Bytes) u8 zyrn_actor_slots[ZyrnActorSlots::Bytes]{};

void* zyrn_actor_slots_address() {
    return zyrn_actor_slots;
}

void zyrn_actor_status(int active) {
    ZyrnSettings::Get()->actor_hooked.exchange(active != 0);
}

float zyrn_orbs_gain(const void* orb_counter, float new_count) {
    const ZyrnSettings& s = *ZyrnSettings::Get();
    constexpr u32 max_orbs_bit = 1u << ZyrnSettings::CheatMaxRedOrbs;
    // The multiplier is bypassed only when the cheat is both hooked and switched on.
    if ((s.cheats_hooked.load() & max_orbs_bit) != 0 &&
        s.cheats[ZyrnSettings::CheatMaxRedOrbs].load()) {
        return new_count;
    }
    // Without the object there is no old count to measure a gain against.
    if (orb_counter == nullptr) {
        return new_count;
    }
    float old_count;
    // Copies the bytes because the object's type is unknown here.
    std::memcpy(&old_count, static_cast<const u8*>(orb_counter) + OrbCountOffset,
                sizeof(old_count));
    // Losses, spending and unchanged counts pass through.
    if (!std::isfinite(old_count) || !std::isfinite(new_count) || !(new_count > old_count)) {
        return new_count;
    }
    // Only the increase is scaled: from 100 to 150 with multiplier 2, the gain of 50 becomes 100
    // and the result is 200. Working in double leaves the rounding to float for the end.
    double gain = static_cast<double>(new_count) - static_cast<double>(old_count);
    const float multiplier = s.red_orb_multiplier.load();
    // std::clamp would let a NaN through; a non-finite multiplier leaves the gain unscaled.
    if (std::isfinite(multiplier)) {
        gain *= std::clamp(multiplier, ZyrnSettings::MinMultiplier, ZyrnSettings::MaxMultiplier);
    }
    return static_cast<float>(static_cast<double>(old_count) + gain);
}

const u8* zyrn_cheat_flag(unsigned index) {
    if (index >= ZyrnSettings::NumCheats) {
        return nullptr;
    }
    return reinterpret_cast<const u8*>(&ZyrnSettings::Get()->cheats[index]);
}

void zyrn_cheat_status(unsigned index) {
    if (index < ZyrnSettings::NumCheats) {
        // Bits accumulate, so hooks can report in any order; index 3 adds the value 8.
        ZyrnSettings::Get()->cheats_hooked.fetch_or(1u << index);
    }
}

void zyrn_orbs_status(int active) {
    ZyrnSettings::Get()->orbs_hooked.exchange(active != 0);
}

const float* zyrn_damage_multiplier(int which) {
    const ZyrnSettings& s = *ZyrnSettings::Get();
    return AsFloat(which != 0 ? s.damage_taken : s.damage_dealt);
}

const float* zyrn_orb_pickup_multiplier(int which) {
    const ZyrnSettings& s = *ZyrnSettings::Get();
    switch (which) {
    case 0:
        return AsFloat(s.green_orb_multiplier);
    case 1:
        return AsFloat(s.blue_orb_multiplier);
    // Every value other than 0 and 1 selects the gold multiplier, so the result is never null.
    default:
        return AsFloat(s.gold_orb_multiplier);
    }
}

void zyrn_stat_multipliers_status(int damage_active, int pickups_active) {
    ZyrnSettings& s = *ZyrnSettings::Get();
    s.damage_hooked.exchange(damage_active != 0);
    s.pickups_hooked.exchange(pickups_active != 0);
}

} // extern "C"
