// Layout pieces: a text label at a size, horizontal rows and a vertical
// scroll area that is at most a given height and shrinks to its content.
#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/colour.h"
#include "ui/geometry.h"

namespace Launcher::ui {

// `text` as it is (never formatted, never an id) at `size`; takes its size
// in the layout.
Rect Label(std::string_view text, float size, Colour colour);

// Puts the next widget to the right of the previous one, `gap` apart.
void NextInRow(float gap);

// A vertical scroll area: at most `max_height` high (and no higher than the
// room left), as high as its content when that is less.
class ScrollArea {
public:
    ScrollArea(std::string_view id, float max_height);
    ~ScrollArea();
    ScrollArea(const ScrollArea&) = delete;
    ScrollArea& operator=(const ScrollArea&) = delete;

private:
    ImGuiID content_key;
};

} // namespace Launcher::ui
