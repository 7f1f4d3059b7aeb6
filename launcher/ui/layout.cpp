#include "ui/layout.h"

#include <algorithm>

#include "ui/painter.h"

namespace Launcher::ui {

Rect Label(std::string_view text, float size, Colour colour) {
    const ImVec2 position = ImGui::GetCursorScreenPos();
    const ImVec2 extent = TextSize(size, text);
    ImGui::Dummy(extent);
    Text(position, size, colour, text, extent);
    return Rect::FromSize(position, extent);
}

void NextInRow(float gap) {
    ImGui::SameLine(0.0f, gap);
}

ScrollArea::ScrollArea(std::string_view id, float max_height) {
    ImGui::PushID(id.data(), id.data() + id.size());
    content_key = ImGui::GetID("##content_height");
    // The content's height is known once it has been laid out: the last
    // frame's tells this frame's size.
    const float content = ImGui::GetStateStorage()->GetFloat(content_key, max_height);
    const float height = std::min({max_height, content, ImGui::GetContentRegionAvail().y});
    ImGui::PopID();
    ImGui::BeginChild(ImGui::GetID(id.data(), id.data() + id.size()), {0.0f, std::max(height, 1.0f)});
}

ScrollArea::~ScrollArea() {
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetFloat(content_key, std::max(content, 1.0f));
}

} // namespace Launcher::ui
