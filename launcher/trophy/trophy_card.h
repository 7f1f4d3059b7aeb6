// The framed card of one trophy grade on the trophies page's summary: the
// frame here, its picture, label and counts drawn by the page's content.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/gui_runner.h"
#include "ui/colour.h"

namespace Launcher::trophy {

// A card holding the picture `image_png` (known to the window's pictures as
// `image_uri`), `label` and "unlocked/total" in `accent`, at the cursor.
void draw_trophy_card(app::GuiContext& gui, std::string_view image_uri, std::string_view image_png,
                      std::string_view label, std::uint32_t unlocked, std::uint32_t total,
                      ui::Colour accent);

} // namespace Launcher::trophy
