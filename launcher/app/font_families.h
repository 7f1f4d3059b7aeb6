// Named font families for the GUI. The toolkit has a single font per
// ImFont, so a family is an ordered list of fonts merged into one ImFont: the
// first font that has a glyph for a character draws it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace Launcher::app {

// The two families every set of definitions has.
inline constexpr std::string_view ProportionalFamily = "Proportional";
inline constexpr std::string_view MonospaceFamily = "Monospace";

struct FontData {
    std::vector<unsigned char> ttf; // TrueType bytes
    int face_index = 0;
};

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    // Family name to font names, first choice first.
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    // DejaVu Sans as the proportional family and DejaVu Sans Mono as the
    // monospace one, read from the system's font folder (a family whose
    // font is missing there stays empty and falls back to the toolkit's own).
    static FontDefinitions Default();
};

// Characters the fonts are built for: Latin, Turkish and the punctuation and
// symbols of the launcher's texts. Zero-terminated pairs, as the toolkit
// takes them.
std::span<const unsigned short> LauncherGlyphRanges();

// Builds one ImFont per family into `atlas` at `size_px`; the map gives each
// family's font. Fonts whose data is missing or undecodable are skipped.
std::map<std::string, ImFont*, std::less<>> BuildFontFamilies(ImFontAtlas& atlas,
                                                              const FontDefinitions& definitions,
                                                              float size_px);

} // namespace Launcher::app
