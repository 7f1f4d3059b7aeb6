// Buttons and frames the dialogs share: a button in the toolkit's own
// colours, one in a look of its own, and the toolkit's group frame.
#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/colour.h"

namespace Launcher::app {

struct ButtonLook {
    ui::Colour text;
    ui::Colour fill;
    float stroke_width = 0.0f;
    ui::Colour stroke;
    float radius = 6.0f;
    float text_size = 13.0f;
    ImVec2 min_size{0.0f, 0.0f};
};

// A button in the toolkit's colours (and its font size unless `text_size`
// is given), at least `min_size`; true when clicked.
bool plain_button(std::string_view id, std::string_view text, float text_size = 0.0f,
                  ImVec2 min_size = {0.0f, 0.0f}, float radius = -1.0f);

// A button painted in `look`, at least its minimum size; true when clicked.
bool look_button(std::string_view id, std::string_view text, const ButtonLook& look);

// The toolkit's colour of `which` as a paint colour.
ui::Colour StyleColour(ImGuiCol which);

} // namespace Launcher::app
