// The game's 35 trophies as the launcher carries them: names and descriptions
// in English and Turkish, grade, secret flag and icon, with the four grade
// images and the pop sound that announce an unlock.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Launcher::trophy {

enum class TrophyGrade : std::uint8_t { Platinum = 0, Gold = 1, Silver = 2, Bronze = 3 };

struct TrophyDefinition {
    std::string_view name_en;
    std::string_view name_tr;
    std::string_view description_en;
    std::string_view description_tr;
    std::string_view icon_png; // 240 x 240 RGB
    std::uint32_t id;          // also the entry's position
    TrophyGrade grade;
    bool secret; // shown as a placeholder while locked and not revealed
};

// Ids 0 (the platinum) to 34, in id order.
extern const std::array<TrophyDefinition, 35> TROPHY_CATALOG;

// The grade's 200 x 200 RGBA image.
std::string_view grade_image_png(TrophyGrade grade);

// "platinum.png", "gold.png", "silver.png" or "bronze.png".
std::string_view grade_file_name(TrophyGrade grade);

// The pop sound: a 16-bit stereo 44.1 kHz PCM WAV file.
std::string_view carried_pop_sound();

} // namespace Launcher::trophy
