// Colour glyphs for the emoji of the launcher's texts: each sequence gets a
// private-use character whose glyph FreeType rasterises from the system's
// colour emoji font (found through fontconfig) into the toolkit's font
// atlas, scaled to the font's size and drawn untinted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/emoji_text.h"

struct ImFont;
struct ImFontAtlas;

namespace Launcher::app {

// The colour emoji font's file, when fontconfig knows one.
std::optional<std::string> FindColourEmojiFont();

// Glyphs for `emoji` in `font`: rectangles reserved before the atlas is
// built, painted after. Without the font file nothing is reserved and no
// emoji has a glyph.
class EmojiAtlas {
public:
    EmojiAtlas(std::vector<ui::EmojiGlyph> emoji, std::optional<std::string> font_file);

    // Before ImFontAtlas::Build: one square per emoji in `font`, whose size
    // is `size_px`; once for each font that draws emoji.
    void Reserve(ImFontAtlas& atlas, ImFont* font, float size_px);
    // After the build: paints the glyphs into the atlas's RGBA pixels, each
    // scaled to its font's size, marks them coloured and hands the drawn
    // sequences to the text layer (which leaves the others out).
    void Paint(ImFontAtlas& atlas);

private:
    struct Reserved {
        ImFont* font;
        std::vector<int> rects; // the atlas's custom rectangle of each emoji
    };

    std::vector<ui::EmojiGlyph> emoji;
    std::optional<std::string> font_file;
    std::vector<Reserved> fonts;
};

// The emoji of every translated text and of the launcher's own texts.
std::vector<ui::EmojiGlyph> TranslationEmoji();

} // namespace Launcher::app
