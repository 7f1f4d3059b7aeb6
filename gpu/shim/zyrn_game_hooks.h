// Exports through which the engine's hooks in the game's code reach the
// gameplay options: which hooks are installed, the cheat switches and
// multipliers of the settings record, scaled red-orb gains, and the shared
// table of the last enemy hit. Called on the game's own threads; every value
// lives in the settings record, read and written atomically.
#pragma once

#include "common/types.h"

extern "C" {

// 64 bytes written by the game side only; the overlay reads slot 1
// (bytes 40-51: health, maximum health, hit word).
extern u8 zyrn_actor_slots[64];

u8* zyrn_actor_slots_address();
void zyrn_actor_status(int active);
// The count to store for a red-orb counter moving to `new_count`; `object`
// is the game's orb counter, whose current count is the float at byte 488.
float zyrn_orbs_gain(const void* object, float new_count);
// The switch of cheat `index` (0 off, nonzero on), read at each use; null
// above 6.
const bool* zyrn_cheat_flag(unsigned index);
void zyrn_cheat_status(unsigned index);
void zyrn_orbs_status(int active);
// damage_taken for a nonzero `which`, else damage_dealt.
const float* zyrn_damage_multiplier(int which);
// Green for 0, blue for 1, gold otherwise.
const float* zyrn_orb_pickup_multiplier(int which);
void zyrn_stat_multipliers_status(int damage_active, int pickups_active);

} // extern "C"
