#include "ui/layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/draw_commands.h"
#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::ui {

void TakeSpace(ImVec2 extent) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow& window = *g.CurrentWindow;
    if (window.SkipItems) {
        return;
    }
    const ImVec2 at = window.DC.CursorPos;
    ImGui::ItemSize(extent);
    // What the toolkit's ItemAdd records of an item without an id.
    const ImRect rect{at, {at.x + extent.x, at.y + extent.y}};
    g.LastItemData.ID = 0;
    g.LastItemData.Rect = rect;
    g.LastItemData.NavRect = rect;
    g.LastItemData.InFlags = g.CurrentItemFlags;
    g.LastItemData.StatusFlags = ImGuiItemStatusFlags_None;
    g.NextItemData.Flags = ImGuiNextItemDataFlags_None;
}

Rect Label(std::string_view text, float size, Colour colour, TextStyle style) {
    return Label(text, size, colour, TextSize(size, text, style), style);
}

Rect Label(std::string_view text, float size, Colour colour, ImVec2 extent, TextStyle style) {
    const ImVec2 position = ImGui::GetCursorScreenPos();
    TakeSpace(extent);
    Text(position, size, colour, text, extent, style);
    return Rect::FromSize(position, extent);
}

float AvailableWidth() {
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    const float available = ImGui::GetContentRegionAvail().x;
    return wrap > 0.0f ? std::min(available, wrap - ImGui::GetCursorPosX()) : available;
}

Rect WrappedLabel(std::string_view text, float size, Colour colour, TextStyle style) {
    const float wrap = std::max(AvailableWidth(), 1.0f);
    const ImVec2 position = ImGui::GetCursorScreenPos();
    const ImVec2 extent = WrappedTextSize(size, text, wrap, style);
    TakeSpace(extent);
    WrappedText(position, size, colour, text, wrap, extent, style);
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
    TakeSpace({size, size});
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

namespace {

const Region* innermost_region = nullptr; // GUI thread only

} // namespace

Region::Region(std::string_view id, const Rect& rect_)
    : rect{rect_.min, {rect_.min.x + IM_FLOOR(rect_.Width()), rect_.min.y + IM_FLOOR(rect_.Height())}},
      outer{innermost_region} {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    work_rect = {window.WorkRect.Min, window.WorkRect.Max};
    content_region = {window.ContentRegionRect.Min, window.ContentRegionRect.Max};
    ImGui::PushOverrideID(ScopedId(id));
    ImGui::PushClipRect(rect.min, rect.max, true);
    ImGui::SetCursorScreenPos(rect.min);
    ImGui::BeginGroup();
    window.WorkRect = {rect.min, rect.max};
    window.ContentRegionRect = {rect.min, rect.max};
    innermost_region = this;
}

Region::~Region() {
    innermost_region = outer;
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    window.WorkRect = {work_rect.min, work_rect.max};
    window.ContentRegionRect = {content_region.min, content_region.max};
    ImGui::EndGroup();
    // Takes its whole rectangle, as a child window of its size does.
    ImGui::SetCursorScreenPos(rect.min);
    TakeSpace(rect.Size());
    ImGui::PopClipRect();
    ImGui::PopID();
}

Rect Region::Current() {
    return innermost_region != nullptr ? innermost_region->rect : Rect{};
}

Columns::Columns(std::string_view id_, int count_) : id{ScopedId(id_)}, count{count_} {
    IM_ASSERT(count > 0 && count <= MaxColumns);
    ImGuiContext& g = *GImGui;
    ImGuiWindow& window = *g.CurrentWindow;
    start = window.DC.CursorPos;
    width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    work_rect = {window.WorkRect.Min, window.WorkRect.Max};
    content_region = {window.ContentRegionRect.Min, window.ContentRegionRect.Max};
    clip = window.ClipRect.ToVec4();
    max_before = window.DC.CursorMaxPos;
    columns_offset = window.DC.ColumnsOffset.x;
    item_width = window.DC.ItemWidth;
    // Widths: the room less the spacing between columns, shared out evenly
    // in whole points, the points left over going to the last columns.
    const float spacing = g.Style.CellPadding.x; // on each side of a gap
    const float min_width = std::max(1.0f, g.Style.FramePadding.x);
    const float spacings = (spacing + spacing) * static_cast<float>(count - 1);
    const float shared = width - spacings;
    const float ratio = 1.0f / static_cast<float>(count);
    float widths[MaxColumns];
    float left = shared;
    for (int i = 0; i < count; ++i) {
        widths[i] = IM_FLOOR(std::max(shared * ratio, min_width) + 0.01f);
        left -= widths[i];
    }
    for (int i = count - 1; i >= 0 && left >= 1.0f; --i) {
        widths[i] += 1.0f;
        left -= 1.0f;
    }
    const float right = start.x + width;
    float x = start.x - spacing;
    for (int i = 0; i < count; ++i) {
        const float column_max = x + widths[i] + spacing + spacing;
        Column& column = columns[i];
        column.work_min = x + spacing;
        column.work_max = column_max - spacing;
        column.clip_min = std::max(x, start.x);
        column.clip_max = std::min(column_max, right);
        x = column_max;
    }
    padding_y = g.Style.CellPadding.y;
    row_bottom = start.y;
    window.DC.CursorMaxPos.y = std::max(window.DC.CursorMaxPos.y, start.y);
}

void Columns::Next() {
    if (current >= 0) {
        EndCell();
    }
    ++current;
    IM_ASSERT(current < count);
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    Column& column = columns[current];
    window.DC.CursorPos = {column.work_min, start.y + padding_y};
    window.DC.CursorMaxPos.x = window.DC.CursorPos.x;
    window.DC.ColumnsOffset.x = column.work_min - window.Pos.x - window.DC.Indent.x;
    window.DC.CurrLineTextBaseOffset = 0.0f;
    window.WorkRect.Min = {column.work_min, window.DC.CursorPos.y};
    window.WorkRect.Max.x = column.work_max;
    window.ContentRegionRect.Max.x = column.work_max;
    window.DC.ItemWidth = IM_FLOOR((column.work_max - column.work_min) * 0.65f);
    ImGui::PushClipRect({column.clip_min, start.y}, {column.clip_max, FLT_MAX}, true);
    column.first_command = window.DrawList->CmdBuffer.Size - 1;
    column.first_index = window.DrawList->IdxBuffer.Size;
}

void Columns::EndCell() {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    Column& column = columns[current];
    column.content_max = window.DC.CursorMaxPos.x;
    row_bottom = std::max(row_bottom, window.DC.CursorMaxPos.y + padding_y);
    // As a table judges its columns: one command that drew something, an
    // empty one after it not counted, and contents inside the clip.
    const ImVector<ImDrawCmd>& commands = window.DrawList->CmdBuffer;
    int last = commands.Size - 1;
    if (last > column.first_command && commands[last].ElemCount == 0 &&
        commands[last].UserCallback == nullptr) {
        --last;
    }
    const ImDrawCmd& first = commands[column.first_command];
    column.fits = last == column.first_command && first.ElemCount > 0 &&
                  first.UserCallback == nullptr &&
                  static_cast<int>(first.IdxOffset) == column.first_index &&
                  column.content_max <= window.ClipRect.Max.x;
    ImGui::PopClipRect();
}

Columns::~Columns() {
    if (current >= 0) {
        EndCell();
    }
    ImGuiContext& g = *GImGui;
    ImGuiWindow& window = *g.CurrentWindow;
    // As a table merges its columns' drawing: those drawn in one command
    // that stayed inside their clip draw first, in the clip around the
    // columns, so that their draw calls join; the others after them, in
    // their own clips.
    if (current >= 0) {
        ImDrawList& list = *window.DrawList;
        IndexRange order[MaxColumns];
        int placed = 0;
        for (const bool fits : {true, false}) {
            for (int i = 0; i <= current; ++i) {
                if (columns[i].fits == fits) {
                    if (fits) {
                        list.CmdBuffer[columns[i].first_command].ClipRect = clip;
                    }
                    const int to = i < current ? columns[i + 1].first_index : list.IdxBuffer.Size;
                    order[placed++] = {columns[i].first_index, to};
                }
            }
        }
        DrawInOrder(list, columns[0].first_command, {order, static_cast<std::size_t>(placed)});
    }
    window.WorkRect = {work_rect.min, work_rect.max};
    window.ContentRegionRect = {content_region.min, content_region.max};
    window.DC.ColumnsOffset.x = columns_offset;
    window.DC.ItemWidth = item_width;
    window.DC.CursorPos = start;
    window.DC.CursorMaxPos = max_before;
    const ImRect outer{start, {start.x + width, row_bottom}};
    ImGui::ItemSize(outer.GetSize());
    ImGui::ItemAdd(outer, id);
    // How far the layout reached: the width the columns' contents took, not
    // the row's, as the toolkit reports it, but not past the row.
    const float spacing = g.Style.CellPadding.x;
    float contents = (spacing + spacing) * static_cast<float>(count - 1);
    for (int i = 0; i < count; ++i) {
        contents += std::max(columns[i].content_max - columns[i].work_min, 0.0f);
    }
    window.DC.CursorMaxPos.x = std::max(max_before.x, start.x + std::min(contents, width));
}

ChildRegion::ChildRegion(std::string_view id, ImVec2 size, ImGuiWindowFlags flags) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* parent = g.CurrentWindow;
    const ImGuiID child_id = ScopedId(id);
    // What the toolkit's own child windows take: no title, no resizing, not
    // saved, moving as the parent does.
    flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_ChildWindow |
             (parent->Flags & ImGuiWindowFlags_NoMove);
    const ImVec2 room = ImGui::GetContentRegionAvail();
    ImVec2 extent{IM_FLOOR(size.x), IM_FLOOR(size.y)};
    const int auto_fit = (extent.x == 0.0f ? 1 << ImGuiAxis_X : 0) |
                         (extent.y == 0.0f ? 1 << ImGuiAxis_Y : 0);
    if (extent.x <= 0.0f) {
        extent.x = std::max(room.x + extent.x, 4.0f);
    }
    if (extent.y <= 0.0f) {
        extent.y = std::max(room.y + extent.y, 4.0f);
    }
    ImGui::SetNextWindowSize(extent);

    // "id##" and the child's id in hex: unique, and short to look up.
    static std::string name; // GUI thread only
    name.assign(id).append("##");
    constexpr std::string_view Digits = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) {
        name.push_back(Digits[(child_id >> shift) & 0xF]);
    }

    // Without a border, as the pages' regions are drawn.
    const float border = g.Style.ChildBorderSize;
    g.Style.ChildBorderSize = 0.0f;
    ImGui::Begin(name.c_str(), nullptr, flags);
    g.Style.ChildBorderSize = border;

    ImGuiWindow* child = g.CurrentWindow;
    child->ChildId = child_id;
    child->AutoFitChildAxises = static_cast<ImS8>(auto_fit);
    if (child->BeginCount == 1) {
        parent->DC.CursorPos = child->Pos;
    }
    // The launcher does not turn keyboard navigation on, so the toolkit's
    // activation of a child window by it is left out.
}

ChildRegion::~ChildRegion() {
    ImGui::EndChild();
}

ScrollArea::ScrollArea(std::string_view id, float max_height) {
    content_key = SubId(ScopedId(id), "content_height");
    // The content's height is known once it has been laid out: the last
    // frame's tells this frame's size.
    const float content = ImGui::GetStateStorage()->GetFloat(content_key, max_height);
    const float height = std::min({max_height, content, ImGui::GetContentRegionAvail().y});
    region.emplace(id, ImVec2{0.0f, std::max(height, 1.0f)});
}

ScrollArea::~ScrollArea() {
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    region.reset();
    ImGui::GetStateStorage()->SetFloat(content_key, std::max(content, 1.0f));
}

} // namespace Launcher::ui
