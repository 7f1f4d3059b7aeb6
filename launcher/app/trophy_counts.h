// What the trophies page counts from the trophy record: all unlocked
// entries, and per grade the unlocked trophies of the catalogue.
#pragma once

#include <array>
#include <cstdint>

#include "trophy/trophy_state.h"

namespace Launcher::app {

struct GradeCount {
    std::uint32_t unlocked = 0;
    std::uint32_t total = 0;

    bool operator==(const GradeCount&) const = default;
};

struct TrophyCounts {
    std::uint32_t unlocked = 0; // every unlocked entry of the record, known id or not
    float percentage = 0.0f;    // unlocked / 35 × 100
    bool all_unlocked = false;
    std::array<GradeCount, 4> grades; // indexed by TrophyGrade: platinum, gold, silver, bronze

    bool operator==(const TrophyCounts&) const = default;
};

TrophyCounts CountTrophies(const trophy::TrophyStateDatabase& database);

} // namespace Launcher::app
