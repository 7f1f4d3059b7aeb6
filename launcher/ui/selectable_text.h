// A read-only text that can be selected and copied: broken into lines that
// fill the width it is given (at its line feeds, between words, and inside a
// word too long for a line), selected by dragging the pointer over it or by
// pressing and then shift-pressing, Ctrl+A selecting all of it once it has
// been pressed on, and Ctrl+C putting the selection on the clipboard.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "ui/colour.h"

namespace Launcher::ui {

// One line of a broken text: the bytes [begin, end) of it. The blanks a
// line was broken at belong to no line.
struct TextLine {
    std::size_t begin;
    std::size_t end;

    bool operator==(const TextLine&) const = default;
};

// `text` broken into lines no wider than `width` as `measure` gives widths;
// a line holds at least one character.
std::vector<TextLine> WrapLines(std::string_view text, float width,
                                const std::function<float(std::string_view)>& measure);

// The text at the cursor, `size` high, in `colour`, at least `min_rows`
// lines high, across the room left; the selection is painted behind it in
// `selection`. `id` keeps the selection between frames.
void SelectableText(std::string_view id, std::string_view text, float size, Colour colour,
                    Colour selection, int min_rows);

} // namespace Launcher::ui
