#include "ui/frame.h"

#include "ui/draw_commands.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::ui {

namespace {

Rect last_frame_rect; // GUI thread only

// The triangles `list` gained from index `content_end` on (the frame) are
// drawn before those from `first_index` to `content_end` (its content).
// This replaces a channel split, whose merge copies all the content's
// vertices once per level of nesting.
void DrawBehind(ImDrawList& list, int first_index, int first_command, int content_end) {
    const int end = list.IdxBuffer.Size;
    if (end == content_end || content_end == first_index) {
        return;
    }
    const IndexRange order[] = {{content_end, end}, {first_index, content_end}};
    DrawInOrder(list, first_command, order);
}

} // namespace

Frame::Frame(const FrameStyle& style_)
    : style{style_}, list{*ImGui::GetWindowDrawList()}, first_index{list.IdxBuffer.Size},
      first_command{list.CmdBuffer.Size - 1}, start{ImGui::GetCursorScreenPos()},
      available_width{AvailableWidth()} {
    ImGui::SetCursorScreenPos({start.x + style.margins.left, start.y + style.margins.top});
    ImGui::BeginGroup();
    // Wrapped text inside stays clear of the right margin.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + available_width - style.margins.left -
                           style.margins.right);
    if (style.full_width) {
        // Holds the content open to the full inner width.
        TakeSpace({available_width - style.margins.left - style.margins.right, 0.0f});
    }
}

Frame::~Frame() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const Rect outer{start,
                     {content_max.x + style.margins.right, content_max.y + style.margins.bottom}};
    const int content_end = list.IdxBuffer.Size;
    FillRect(outer, style.radius, style.fill);
    if (style.stroke_width > 0.0f) {
        StrokeRect(outer, style.radius, style.stroke_width, style.stroke);
    }
    DrawBehind(list, first_index, first_command, content_end);
    ImGui::SetCursorScreenPos(start);
    TakeSpace(outer.Size());
    last_frame_rect = outer;
}

Rect Frame::LastRect() {
    return last_frame_rect;
}

} // namespace Launcher::ui
