/*
 * Measures, places and paints two kinds of text button. Both pass the measured text through
 * SizedButton, which reserves the space and reports the mouse, then paint the face and the text
 * over the returned rectangle. They differ in where the look comes from: the toolkit's style with
 * the caller's exceptions, or a complete look from the caller.
 */
#include "app/plain_button.h"

#include <algorithm>

#include "app/theme.h"
#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

// The button's size: its text, measuring `extent` at its size, within the
// style's frame padding, at least `min_size`.
ImVec2 ButtonSize(ImVec2 extent, ImVec2 min_size) {
    // Padding counts on both sides: a text 60 wide with padding 4 needs 68, and a least width of
    // 80 makes it 80.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    return {std::max(extent.x + 2.0f * padding.x, min_size.x),
            std::max(extent.y + 2.0f * padding.y, min_size.y)};
}

ui::Response SizedButton(std::string_view id, ImVec2 extent, ImVec2 min_size) {
    return ui::Allocate(id, ButtonSize(extent, min_size), ui::Sense::Click);
}

// Zero or a negative size means the current font's size.
float TextSizeOf(const PlainButtonOptions& options) {
    return options.text_size > 0.0f ? options.text_size : ImGui::GetFontSize();
}

} // namespace

ui::Colour StyleColour(ImGuiCol which) {
    const ImVec4& c = ImGui::GetStyle().Colors[which];
    // The toolkit keeps channels from 0 to 1, the paint colours from 0 to 255.
    return ui::Straight(c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f);
}

float plain_button_width(std::string_view text, const PlainButtonOptions& options) {
    // Shares its measuring with plain_button, so a row can be laid out before the button is drawn.
    return ButtonSize(ui::TextSize(TextSizeOf(options), text, options.text_style), options.min_size)
        .x;
}

bool plain_button(std::string_view id, std::string_view text, const PlainButtonOptions& options) {
    const float size = TextSizeOf(options);
    const ImVec2 extent = ui::TextSize(size, text, options.text_style);
    const ui::Response response = SizedButton(id, extent, options.min_size);
    PaintStockFace(response.rect, StateOf(response), options.radius);
    ui::TextCentred(response.rect.Centre(), size,
                    options.text_colour.value_or(StyleColour(ImGuiCol_Text)), text, extent,
                    options.text_style);
    return response.clicked;
}

bool look_button(std::string_view id, std::string_view text, const ButtonLook& look) {
    const ImVec2 extent = ui::TextSize(look.text_size, text, look.text_style);
    const ui::Response response = SizedButton(id, extent, look.min_size);
    ui::FillRect(response.rect, look.radius, look.fill);
    // At width 0, the default, no outline is painted.
    if (look.stroke_width > 0.0f) {
        ui::StrokeRect(response.rect, look.radius, look.stroke_width, look.stroke);
    }
    ui::TextCentred(response.rect.Centre(), look.text_size, look.text, text, extent,
                    look.text_style);
    return response.clicked;
}

} // namespace Launcher::app
