#include "trophy/trophy_catalog.h"

#include <cstddef>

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

template <std::size_t N>
constexpr std::string_view Bytes(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

struct CatalogText {
    std::string_view name_en;
    std::string_view name_tr;
    std::string_view description_en;
    std::string_view description_tr;
    std::size_t icon;
    TrophyGrade grade;
    bool secret;
};

constexpr CatalogText CatalogTexts[] = {
#include "trophy_catalog.inc"
};

std::array<TrophyDefinition, 35> BuildCatalog() {
    static_assert(std::size(CatalogTexts) == 35);
    const std::string_view icons[] = {Bytes(CarriedIcon0), Bytes(CarriedIcon1),
                                      Bytes(CarriedIcon2), Bytes(CarriedIcon3)};
    std::array<TrophyDefinition, 35> catalog{};
    for (std::uint32_t id = 0; id < catalog.size(); ++id) {
        const CatalogText& text = CatalogTexts[id];
        catalog[id] = {text.name_en,     text.name_tr, text.description_en, text.description_tr,
                       icons[text.icon], id,           text.grade,          text.secret};
    }
    return catalog;
}

} // namespace

const std::array<TrophyDefinition, 35> TROPHY_CATALOG = BuildCatalog();

std::string_view grade_image_png(TrophyGrade grade) {
    switch (grade) {
    case TrophyGrade::Platinum:
        return Bytes(CarriedPlatinum);
    case TrophyGrade::Gold:
        return Bytes(CarriedGold);
    case TrophyGrade::Silver:
        return Bytes(CarriedSilver);
    case TrophyGrade::Bronze:
        break;
    }
    return Bytes(CarriedBronze);
}

std::string_view grade_file_name(TrophyGrade grade) {
    constexpr std::string_view names[] = {"platinum.png", "gold.png", "silver.png", "bronze.png"};
    return names[static_cast<std::size_t>(grade)];
}

std::string_view carried_pop_sound() {
    return Bytes(CarriedPopSound);
}

} // namespace Launcher::trophy
