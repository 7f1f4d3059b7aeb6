#include "app/launcher_fonts.h"

#include <algorithm>
#include <iterator>

namespace Launcher::app {

namespace {

// Generated at build time from a DejaVu font.
constexpr unsigned char DisplayFont[] = {
#include "carried/display_font.ttf.inc"
};

// The sizes the pages set their texts at, per text style (by ui::TextStyle).
BakedSizes TextSizes() {
    return {{
        // Body: badges, descriptions, labels, the settings body (14.5), the
        // dialogs' (16), headings and the not-found mark.
        {8.0f, 9.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f, 16.0f,
         18.0f, 20.0f, 22.0f, 36.0f},
        // Strong: tag lines, titles, names, states and buttons.
        {11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f, 15.5f, 16.0f, 17.0f, 17.5f,
         19.0f},
        // Italic: the secret trophies and the error dialog's hint.
        {11.5f, 12.5f, 15.0f},
        // Monospace: logs, the game folder and candidate paths.
        {11.0f, 11.5f, 13.5f},
    }};
}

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
    // Body text is proportional text: the display font first there too. It
    // has no bold or italic face.
    auto& body = definitions.text_faces[static_cast<std::size_t>(ui::TextStyle::Body)];
    body.insert(body.begin(), std::string{DisplayFontName});
    definitions.text_sizes = TextSizes();
    return definitions;
}

} // namespace Launcher::app
