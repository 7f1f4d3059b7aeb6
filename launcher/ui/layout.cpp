#include "ui/layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::ui {

Rect Label(std::string_view text, float size, Colour colour) {
    return Label(text, size, colour, TextSize(size, text));
}

Rect Label(std::string_view text, float size, Colour colour, ImVec2 extent) {
    const ImVec2 position = ImGui::GetCursorScreenPos();
    ImGui::Dummy(extent);
    Text(position, size, colour, text, extent);
    return Rect::FromSize(position, extent);
}

float AvailableWidth() {
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    const float available = ImGui::GetContentRegionAvail().x;
    return wrap > 0.0f ? std::min(available, wrap - ImGui::GetCursorPosX()) : available;
}

Rect WrappedLabel(std::string_view text, float size, Colour colour) {
    const float wrap = std::max(AvailableWidth(), 1.0f);
    const ImVec2 position = ImGui::GetCursorScreenPos();
    const ImVec2 extent = WrappedTextSize(size, text, wrap);
    ImGui::Dummy(extent);
    WrappedText(position, size, colour, text, wrap, extent);
    return Rect::FromSize(position, extent);
}

void NextInRow(float gap) {
    ImGui::SameLine(0.0f, gap);
}

Row::Row(std::string_view id, Align align) {
    width_key = SubId(ScopedId(id), "row_width");
    const float width = ImGui::GetStateStorage()->GetFloat(width_key, 0.0f);
    // Inside a frame the room ends at its inner edge, not the window's.
    const float room = AvailableWidth();
    const float shift = align == Align::Right    ? room - width
                        : align == Align::Centre ? (room - width) * 0.5f
                                                 : 0.0f;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(shift, 0.0f));
    ImGui::BeginGroup();
}

Row::~Row() {
    ImGui::EndGroup();
    ImGui::GetStateStorage()->SetFloat(width_key, ImGui::GetItemRectSize().x);
}

void Spinner(float size, Colour colour) {
    constexpr int Dots = 8;
    const ImVec2 position = ImGui::GetCursorScreenPos();
    ImGui::Dummy({size, size});
    const ImVec2 centre{position.x + size * 0.5f, position.y + size * 0.5f};
    const float dot = size / 10.0f;
    const float radius = size * 0.5f - dot;
    const double turns = ImGui::GetTime();
    const int lead = static_cast<int>((turns - std::floor(turns)) * Dots);
    for (int i = 0; i < Dots; ++i) {
        const float angle = static_cast<float>(i) * 6.2831853f / Dots;
        // The dots behind the brightest fade out.
        const int behind = (lead - i + Dots) % Dots;
        const auto alpha = static_cast<std::uint8_t>(255.0f * (1.0f - static_cast<float>(behind) / Dots));
        FillDisc({centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)}, dot,
                 WithAlpha(colour, alpha));
    }
    RequestRepaint();
}

ScrollArea::ScrollArea(std::string_view id, float max_height) {
    const ImGuiID area = ScopedId(id);
    content_key = SubId(area, "content_height");
    // The content's height is known once it has been laid out: the last
    // frame's tells this frame's size.
    const float content = ImGui::GetStateStorage()->GetFloat(content_key, max_height);
    const float height = std::min({max_height, content, ImGui::GetContentRegionAvail().y});
    ImGui::BeginChild(area, {0.0f, std::max(height, 1.0f)});
}

ScrollArea::~ScrollArea() {
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetFloat(content_key, std::max(content, 1.0f));
}

} // namespace Launcher::ui
