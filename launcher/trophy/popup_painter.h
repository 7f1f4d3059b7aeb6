// Painting the trophy pop-up: a dark pill with the grade's image, a header
// and the trophy's name, sliding in from the right over 0.4 s and fading out
// over its last 0.4 s. Drawn on the GUI thread from a copy of the pop-up.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/gui_runner.h"
#include "trophy/trophy_state.h"

namespace Launcher::trophy {

// Where the pop-up is painted: a draw list and the area it may cover.
struct DrawingArea {
    ImDrawList* list;
    ImVec2 min;
    ImVec2 max;
};

// The pop-up's fade and slide `seconds` after it started: opacity 0 to 1 and
// the distance to the right of its resting place. Nothing from 4.8 s on.
struct PopupLook {
    float opacity;
    float offset;
};
std::optional<PopupLook> popup_look(float seconds);

// The name as the pop-up shows it: one of more than 28 characters cut to its
// first 26 and "...".
std::string popup_name(std::string_view name);

// "TROPHY EARNED!" in the language of `language` ("tr", "de", "es", else
// English).
std::string_view popup_header(std::string_view language);

// Paints `popup` as it looks at `now`: in `compact` mode filling a window of
// its own whose corner is `area`'s, else in the top-right corner of `area`,
// and asks for another frame. Nothing once it has shown for 4.8 s. The grade
// image comes from the window's "bytes://" pictures.
void draw_trophy_popup(app::GuiContext& gui, const DrawingArea& area, const ActivePopup& popup,
                       std::string_view language, bool compact,
                       std::chrono::steady_clock::time_point now);

} // namespace Launcher::trophy
