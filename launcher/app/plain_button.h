// The launcher's buttons painted like the rest of the launcher, so their
// texts may hold emoji: one in the ordinary look (the theme's per-state
// faces, the style's frame padding and body size), one in a look of its own.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "ui/colour.h"
#include "ui/painter.h"

namespace Launcher::app {

// A colour of the toolkit style, as a paint colour.
ui::Colour StyleColour(ImGuiCol which);

// Where a plain button departs from the ordinary look: text colour, size
// and face, corner radius (negative: the state's) and least size.
struct PlainButtonOptions {
    std::optional<ui::Colour> text_colour;
    float text_size = 0.0f;
    float radius = -1.0f;
    ImVec2 min_size{0.0f, 0.0f};
    ui::TextStyle text_style = ui::TextStyle::Body;
};

// True when clicked; otherwise in the style's text colour and body size,
// its face in the theme's look of its state (rest, hovered, pressed).
bool plain_button(std::string_view id, std::string_view text, const PlainButtonOptions& options = {});
// The width plain_button takes.
float plain_button_width(std::string_view text, const PlainButtonOptions& options = {});

// A button's own look: fill, optional stroke, corner radius, text and least
// size.
struct ButtonLook {
    ui::Colour text;
    ui::Colour fill;
    float stroke_width = 0.0f;
    ui::Colour stroke;
    float radius = 6.0f;
    float text_size = 13.0f;
    ImVec2 min_size{0.0f, 0.0f};
    ui::TextStyle text_style = ui::TextStyle::Body;
};

// A button painted in `look`, at least its minimum size; true when clicked.
bool look_button(std::string_view id, std::string_view text, const ButtonLook& look);

} // namespace Launcher::app
