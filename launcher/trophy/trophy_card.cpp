/*
 * Draws one grade's summary card by opening a styled frame and letting the trophies page fill it.
 */
#include "trophy/trophy_card.h"

#include "app/trophies_page.h"
#include "ui/frame.h"

namespace Launcher::trophy {

void draw_trophy_card(app::GuiContext& gui, std::string_view image_uri, std::string_view image_png,
                      std::string_view label, std::uint32_t unlocked, std::uint32_t total,
                      ui::Colour accent) {
    // Held in a named variable so that the frame lasts until the content has been drawn; a
    // temporary would end before that call.
    const ui::Frame card{{.fill = ui::Opaque(28, 30, 40),
                          .stroke_width = 1.0f,
                          .stroke = ui::WithAlpha(ui::Opaque(49, 53, 67), 180),
                          .radius = 16.0f,
                          .margins = {10.0f, 10.0f, 4.0f, 4.0f}}};
    app::trophies_grade_card_content(gui, image_uri, image_png, label, unlocked, total, accent);
}

} // namespace Launcher::trophy
