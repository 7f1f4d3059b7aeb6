/*
 * Draws the header row of a spec card in the accent colour that the caller passes.
 */
#include "app/page_content.h"

#include "ui/frame.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title) {
    {
        // The inner block ends the pill's frame before the title is placed, so the title stands
        // beside it.
        const ui::Frame pill{{.fill = ui::WithAlpha(accent, 35),
                              .stroke_width = 1.0f,
                              .stroke = ui::WithAlpha(accent, 120),
                              .radius = 4.0f,
                              .margins = {5.0f, 5.0f, 2.0f, 2.0f}}};
        ui::Label(tag, 11.0f, accent, ui::TextStyle::Strong);
    }
    ui::NextInRow(8.0f);
    ui::Label(title, 12.5f, ui::Opaque(175, 180, 195));
}

} // namespace Launcher::app
