/*
 * Holds the trophy texts, pictures and pop sound inside the program, so that none of them has to
 * be found on disk. The catalogue is put together once, at static initialisation, by joining each
 * text row with its icon; the other functions hand out views of the constant arrays. Nothing is
 * allocated or freed, and the views stay valid as long as the program runs.
 */
#include "trophy/trophy_catalog.h"

#include <cstddef>

#include "text/carried_bytes.h"

namespace Launcher::trophy {

namespace {

// Each byte list is generated at build time.
constexpr unsigned char CarriedIcon0[] = {
#include "carried/trophy_icon_0.png.inc"
};
constexpr unsigned char CarriedIcon1[] = {
#include "carried/trophy_icon_1.png.inc"
};
constexpr unsigned char CarriedIcon2[] = {
#include "carried/trophy_icon_2.png.inc"
};
constexpr unsigned char CarriedIcon3[] = {
#include "carried/trophy_icon_3.png.inc"
};
constexpr unsigned char CarriedPlatinum[] = {
#include "carried/platinum.png.inc"
};
constexpr unsigned char CarriedGold[] = {
#include "carried/gold.png.inc"
};
constexpr unsigned char CarriedSilver[] = {
#include "carried/silver.png.inc"
};
constexpr unsigned char CarriedBronze[] = {
#include "carried/bronze.png.inc"
};
constexpr unsigned char CarriedPopSound[] = {
#include "carried/trophy_pop.wav.inc"
};

struct CatalogText {
    std::string_view name_en;
    std::string_view name_tr;
    std::string_view description_en;
    std::string_view description_tr;
    // An index into the four icons listed in BuildCatalog, so it must be 0 to 3; it is not checked
    // there.
    std::size_t icon;
    TrophyGrade grade;
    bool secret;
};

// A row's position becomes its trophy's id, so moving a row would attach saved unlocks to another
// trophy.
constexpr CatalogText CatalogTexts[] = {
#include "trophy_catalog.inc"
};

std::array<TrophyDefinition, 35> BuildCatalog() {
    // Stops the build when a row is added or lost; too few would make the loop below read past the
    // table.
    static_assert(std::size(CatalogTexts) == 35);
    const std::string_view icons[] = {
        Text::CarriedBytes(CarriedIcon0), Text::CarriedBytes(CarriedIcon1),
        Text::CarriedBytes(CarriedIcon2), Text::CarriedBytes(CarriedIcon3)};
    std::array<TrophyDefinition, 35> catalog{};
    for (std::uint32_t id = 0; id < catalog.size(); ++id) {
        const CatalogText& text = CatalogTexts[id];
        catalog[id] = {text.name_en,     text.name_tr, text.description_en, text.description_tr,
                       icons[text.icon], id,           text.grade,          text.secret};
    }
    return catalog;
}

} // namespace

// Filled by a function call at start-up, so static initialisers in other source files must not
// rely on it being ready.
const std::array<TrophyDefinition, 35> TROPHY_CATALOG = BuildCatalog();

std::string_view grade_image_png(TrophyGrade grade) {
    switch (grade) {
    case TrophyGrade::Platinum:
        return Text::CarriedBytes(CarriedPlatinum);
    case TrophyGrade::Gold:
        return Text::CarriedBytes(CarriedGold);
    case TrophyGrade::Silver:
        return Text::CarriedBytes(CarriedSilver);
    case TrophyGrade::Bronze:
        break;
    }
    return Text::CarriedBytes(CarriedBronze);
}

std::string_view grade_file_name(TrophyGrade grade) {
    // In the order of TrophyGrade's values, which serve as the index. The views refer to string
    // literals and so outlive this function.
    constexpr std::string_view names[] = {"platinum.png", "gold.png", "silver.png", "bronze.png"};
    return names[static_cast<std::size_t>(grade)];
}

std::string_view carried_pop_sound() {
    return Text::CarriedBytes(CarriedPopSound);
}

} // namespace Launcher::trophy
