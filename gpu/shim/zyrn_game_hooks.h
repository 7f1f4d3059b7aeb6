// C exports for the hooks the game engine places into the game's code: they
// report which hooks are installed, hand out the cheat switches and
// multipliers of the settings record, scale red-orb gains and publish the
// enemy table the overlay draws its health bar from. Called on game threads.
#pragma once

#include "common/types.h"

// Layout of zyrn_actor_slots as far as the library reads it: two slots of 32
// bytes, of which slot 1 describes the last enemy hit.
namespace ZyrnActorSlots {
inline constexpr u32 Bytes = 64;
inline constexpr u32 HealthOffset = 40;    // float, current health
inline constexpr u32 MaxHealthOffset = 44; // float, maximum health
inline constexpr u32 HitWordOffset = 48;   // u32, changes with every hit; 0 no target
} // namespace ZyrnActorSlots

extern "C" {

// Written only by the game side, without synchronisation; zero at load.
extern u8 zyrn_actor_slots[ZyrnActorSlots::Bytes];

// Lets the game side find zyrn_actor_slots.
void* zyrn_actor_slots_address();
// Whether the actor-slot hook is installed.
void zyrn_actor_status(int active);
// The red-orb count to store when the count in `orb_counter` becomes
// `new_count`: gains are scaled by red_orb_multiplier, other changes pass.
float zyrn_orbs_gain(const void* orb_counter, float new_count);
// Cheat switch `index` (one byte, nonzero on), read at each use; null above 6.
const u8* zyrn_cheat_flag(unsigned index);
// Marks the hook of cheat `index` installed; a larger index does nothing.
void zyrn_cheat_status(unsigned index);
// Whether the red-orb hook is installed.
void zyrn_orbs_status(int active);
// damage_taken when `which` is nonzero, else damage_dealt; read at each use.
const float* zyrn_damage_multiplier(int which);
// Health (0), magic (1) or rage (any other) multiplier of orb pick-ups.
const float* zyrn_orb_pickup_multiplier(int which);
// Whether the damage and the orb pick-up hooks are installed.
void zyrn_stat_multipliers_status(int damage_active, int pickups_active);

} // extern "C"
