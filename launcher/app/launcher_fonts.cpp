#include "app/launcher_fonts.h"

#include <algorithm>
#include <iterator>

namespace Launcher::app {

namespace {

// Generated at build time from a DejaVu font.
constexpr unsigned char DisplayFont[] = {
#include "carried/display_font.ttf.inc"
};

} // namespace

FontDefinitions LauncherFontDefinitions() {
    FontDefinitions definitions = FontDefinitions::Default();
    definitions.font_data.insert_or_assign(
        std::string{DisplayFontName},
        FontData{std::vector<unsigned char>(std::begin(DisplayFont), std::end(DisplayFont)), 0});
    definitions.families.insert_or_assign(std::string{DisplayFontName},
                                          std::vector<std::string>{std::string{DisplayFontName}});
    if (const auto proportional = definitions.families.find(ProportionalFamily);
        proportional != definitions.families.end()) {
        auto& names = proportional->second;
        names.insert(names.begin(), std::string{DisplayFontName});
    }
    return definitions;
}

} // namespace Launcher::app
