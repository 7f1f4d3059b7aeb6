#include "app/page_content.h"

#include "ui/frame.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

constexpr ui::Colour BodyText = ui::Opaque(240, 240, 245);

} // namespace

void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title) {
    {
        const ui::Frame pill{{.fill = ui::WithAlpha(accent, 35),
                              .stroke_width = 1.0f,
                              .stroke = ui::WithAlpha(accent, 120),
                              .radius = 4.0f,
                              .margins = {5.0f, 5.0f, 2.0f, 2.0f}}};
        ui::Label(tag, 11.0f, accent);
    }
    ui::NextInRow(8.0f);
    ui::Label(title, 14.0f, BodyText);
}

} // namespace Launcher::app
