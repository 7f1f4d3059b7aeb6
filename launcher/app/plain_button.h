// A button in the toolkit's ordinary look (the style's button colours,
// frame padding and body size), painted like the rest of the launcher so
// its text may hold emoji.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "ui/colour.h"

namespace Launcher::app {

// A colour of the toolkit style, as a paint colour.
ui::Colour StyleColour(ImGuiCol which);

// True when clicked; the text in the style's text colour unless
// `text_colour` is given. At least `min_size`.
bool plain_button(std::string_view id, std::string_view text,
                  std::optional<ui::Colour> text_colour = std::nullopt, ImVec2 min_size = {});

} // namespace Launcher::app
