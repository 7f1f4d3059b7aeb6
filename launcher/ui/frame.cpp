#include "ui/frame.h"

#include <algorithm>

#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::ui {

namespace {

Rect last_frame_rect; // GUI thread only

// Splitters keep their channels' memory between frames; frames nest, so
// each depth has its own. GUI thread only.
constexpr int MaxDepth = 8;
ImDrawListSplitter splitters[MaxDepth];
int depth = 0;

ImDrawListSplitter& TakeSplitter() {
    IM_ASSERT(depth < MaxDepth);
    return splitters[depth++];
}

} // namespace

Frame::Frame(const FrameStyle& style_)
    : style{style_}, splitter{TakeSplitter()}, start{ImGui::GetCursorScreenPos()},
      available_width{AvailableWidth()} {
    splitter.Split(ImGui::GetWindowDrawList(), 2);
    splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::SetCursorScreenPos({start.x + style.margins.left, start.y + style.margins.top});
    ImGui::BeginGroup();
    // Wrapped text inside stays clear of the right margin.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + available_width - style.margins.left -
                           style.margins.right);
    if (style.full_width) {
        // Holds the content open to the full inner width.
        ImGui::Dummy({available_width - style.margins.left - style.margins.right, 0.0f});
    }
}

Frame::~Frame() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const Rect outer{start,
                     {content_max.x + style.margins.right, content_max.y + style.margins.bottom}};
    ImDrawList* list = ImGui::GetWindowDrawList();
    splitter.SetCurrentChannel(list, 0);
    FillRect(outer, style.radius, style.fill);
    if (style.stroke_width > 0.0f) {
        StrokeRect(outer, style.radius, style.stroke_width, style.stroke);
    }
    splitter.Merge(list);
    --depth;
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(outer.Size());
    last_frame_rect = outer;
}

Rect Frame::LastRect() {
    return last_frame_rect;
}

} // namespace Launcher::ui
