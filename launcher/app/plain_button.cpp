#include "app/plain_button.h"

#include <algorithm>

#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::app {

ui::Colour StyleColour(ImGuiCol which) {
    const ImVec4& c = ImGui::GetStyle().Colors[which];
    return ui::Straight(c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f);
}

bool plain_button(std::string_view id, std::string_view text, std::optional<ui::Colour> text_colour,
                  ImVec2 min_size) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float size = ImGui::GetFontSize();
    const ImVec2 extent = ui::TextSize(size, text);
    const ui::Response response = ui::Allocate(
        id,
        {std::max(extent.x + 2.0f * style.FramePadding.x, min_size.x),
         std::max(extent.y + 2.0f * style.FramePadding.y, min_size.y)},
        ui::Sense::Click);
    const ImGuiCol fill = response.pressed   ? ImGuiCol_ButtonActive
                          : response.hovered ? ImGuiCol_ButtonHovered
                                             : ImGuiCol_Button;
    ui::FillRect(response.rect, style.FrameRounding, StyleColour(fill));
    if (style.FrameBorderSize > 0.0f) {
        ui::StrokeRect(response.rect, style.FrameRounding, style.FrameBorderSize,
                       StyleColour(ImGuiCol_Border));
    }
    ui::TextCentred(response.rect.Centre(), size, text_colour.value_or(StyleColour(ImGuiCol_Text)),
                    text);
    return response.clicked;
}

} // namespace Launcher::app
