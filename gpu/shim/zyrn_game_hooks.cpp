#include "shim/zyrn_game_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shim/zyrn_settings.h"

namespace {

constexpr std::size_t OrbCountOffset = 488;
constexpr unsigned MaxRedOrbsCheat = 4;
constexpr double MinMultiplier = 0.1;
constexpr double MaxMultiplier = 100.0;

// The hooks read the settings' atomics through plain pointers: each is one
// lock-free value of the size and layout of the plain type.
static_assert(sizeof(std::atomic<bool>) == sizeof(bool) && std::atomic<bool>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == sizeof(float) &&
              std::atomic<float>::is_always_lock_free);

const float* AsPlain(const std::atomic<float>& value) {
    return reinterpret_cast<const float*>(&value);
}

} // namespace

extern "C" {

u8 zyrn_actor_slots[64] = {};

u8* zyrn_actor_slots_address() {
    return zyrn_actor_slots;
}

void zyrn_actor_status(int active) {
    ZyrnSettings::Get()->actor_hooked.exchange(active != 0);
}

float zyrn_orbs_gain(const void* object, float new_count) {
    const ZyrnSettings::Settings& settings = *ZyrnSettings::Get();
    float old_count;
    std::memcpy(&old_count, static_cast<const u8*>(object) + OrbCountOffset, sizeof(old_count));
    const bool max_orbs_hooked = (settings.cheats_hooked.load() >> MaxRedOrbsCheat) & 1;
    if (max_orbs_hooked && settings.cheats[MaxRedOrbsCheat].load()) {
        return new_count;
    }
    // Losses, spending and unchanged counts pass through.
    if (!std::isfinite(old_count) || !std::isfinite(new_count) || !(new_count > old_count)) {
        return new_count;
    }
    double gain = static_cast<double>(new_count) - static_cast<double>(old_count);
    const double multiplier = settings.red_orb_multiplier.load();
    if (std::isfinite(multiplier)) {
        gain *= std::clamp(multiplier, MinMultiplier, MaxMultiplier);
    }
    return static_cast<float>(static_cast<double>(old_count) + gain);
}

const bool* zyrn_cheat_flag(unsigned index) {
    if (index >= ZyrnSettings::CheatCount) {
        return nullptr;
    }
    return reinterpret_cast<const bool*>(&ZyrnSettings::Get()->cheats[index]);
}

void zyrn_cheat_status(unsigned index) {
    if (index < ZyrnSettings::CheatCount) {
        ZyrnSettings::Get()->cheats_hooked.fetch_or(1u << index);
    }
}

void zyrn_orbs_status(int active) {
    ZyrnSettings::Get()->orbs_hooked.exchange(active != 0);
}

const float* zyrn_damage_multiplier(int which) {
    const ZyrnSettings::Settings& settings = *ZyrnSettings::Get();
    return AsPlain(which != 0 ? settings.damage_taken : settings.damage_dealt);
}

const float* zyrn_orb_pickup_multiplier(int which) {
    const ZyrnSettings::Settings& settings = *ZyrnSettings::Get();
    switch (which) {
    case 0:
        return AsPlain(settings.green_orb_multiplier);
    case 1:
        return AsPlain(settings.blue_orb_multiplier);
    default:
        return AsPlain(settings.gold_orb_multiplier);
    }
}

void zyrn_stat_multipliers_status(int damage_active, int pickups_active) {
    ZyrnSettings::Get()->damage_hooked.exchange(damage_active != 0);
    ZyrnSettings::Get()->pickups_hooked.exchange(pickups_active != 0);
}

} // extern "C"
