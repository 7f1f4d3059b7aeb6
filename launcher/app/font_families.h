// Named font families for the GUI. The toolkit has a single font per
// ImFont, so a family is an ordered list of fonts merged into one ImFont: the
// first font that has a glyph for a character draws it.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ui/painter.h"

struct ImFont;
struct ImFontAtlas;

namespace Launcher::app {

// The two families every set of definitions has.
inline constexpr std::string_view ProportionalFamily = "Proportional";
inline constexpr std::string_view MonospaceFamily = "Monospace";

// Per ui::TextStyle: the font names each is set in, first choice first, and
// the sizes in points each is baked at.
using TextFaces = std::array<std::vector<std::string>, ui::TextStyleCount>;
using BakedSizes = std::array<std::vector<float>, ui::TextStyleCount>;

struct FontData {
    std::vector<unsigned char> ttf; // TrueType bytes
    int face_index = 0;
};

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    // Family name to font names, first choice first.
    std::map<std::string, std::vector<std::string>, std::less<>> families;
    // The text styles' fonts and the sizes each is baked at; a style without
    // sizes is set in the window's current font.
    TextFaces text_faces;
    BakedSizes text_sizes;

    // DejaVu Sans as the proportional family and DejaVu Sans Mono as the
    // monospace one, read from the system's font folder (a family whose
    // font is missing there stays empty and falls back to the toolkit's own);
    // the text styles in DejaVu Sans, its Bold and Oblique, and DejaVu Sans
    // Mono, at no size yet.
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

// Builds each text style's fonts into `atlas` once for every size of
// `definitions.text_sizes`: the fonts to hand to ui::SetTextFonts once the
// atlas is built.
ui::TextFonts BuildTextFonts(ImFontAtlas& atlas, const FontDefinitions& definitions);

} // namespace Launcher::app
