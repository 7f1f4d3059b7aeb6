/*
 * Takes one pass over the record for the overall figures and one over the catalogue for the
 * grades, where each definition is looked up by its id.
 */
#include "app/trophy_counts.h"

#include <algorithm>

namespace Launcher::app {

TrophyCounts CountTrophies(const trophy::TrophyStateDatabase& database) {
    TrophyCounts counts;
    counts.unlocked = static_cast<std::uint32_t>(std::ranges::count_if(
        database.trophies, [](const auto& entry) { return entry.second.unlocked; }));
    counts.percentage =
        static_cast<float>(counts.unlocked) / static_cast<float>(trophy::TrophyCount) * 100.0f;
    // With 35 trophies, 34 unlocked gives false and 35 gives true.
    counts.all_unlocked = counts.unlocked > trophy::TrophyCount - 1;
    for (const trophy::TrophyDefinition& definition : trophy::TROPHY_CATALOG) {
        GradeCount& grade = counts.grades[static_cast<std::size_t>(definition.grade)];
        ++grade.total;
        const auto entry = database.trophies.find(definition.id);
        // A trophy without an entry counts as locked.
        if (entry != database.trophies.end() && entry->second.unlocked) {
            ++grade.unlocked;
        }
    }
    return counts;
}

} // namespace Launcher::app
