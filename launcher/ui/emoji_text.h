// Emoji in the launcher's texts. An emoji sequence is a pictograph beyond 16
// bits, a character that is an emoji by default (such as U+2705), or any
// character followed by the emoji selector U+FE0F or the keycap mark U+20E3,
// together with what a zero-width joiner binds to it. The window's fonts
// draw a sequence through the private-use character its colour glyph was
// given; a sequence without one is left out, with the blank after it, and
// the first such text logs a WARN line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Launcher::ui {

// An emoji sequence (its code points without U+FE0F, as UTF-8) and the
// private-use character of its glyph.
struct EmojiGlyph {
    std::string sequence;
    char32_t character;
};

// The distinct emoji sequences of `texts`, in order of first appearance,
// numbered from U+E000.
std::vector<EmojiGlyph> CollectEmoji(const std::vector<std::string_view>& texts);

// The glyphs the fonts have from now on (replacing earlier ones). GUI thread
// only.
void SetEmojiGlyphs(std::vector<EmojiGlyph> glyphs);

// `text` as drawn: the same view when it holds no emoji, else a view that
// stays valid until the next call. Texts seen before are looked up, not
// segmented again. GUI thread only.
std::string_view DrawableText(std::string_view text);

} // namespace Launcher::ui
