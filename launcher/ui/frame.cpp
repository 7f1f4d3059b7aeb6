#include "ui/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::ui {

namespace {

Rect last_frame_rect; // GUI thread only

bool SameHeader(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y &&
           a.ClipRect.z == b.ClipRect.z && a.ClipRect.w == b.ClipRect.w &&
           a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset;
}

// The triangles `list` gained from index `content_end` on (the frame) are
// moved before those from `first_index` to `content_end` (its content), so
// that they are drawn first. Only indices move, the vertices stay; commands
// from `first_command` on are rebuilt around the moved ranges. This replaces
// a channel split, whose merge copies all the content's vertices once per
// level of nesting.
void DrawBehind(ImDrawList& list, int first_index, int first_command, int content_end) {
    const int end = list.IdxBuffer.Size;
    const int behind = end - content_end;
    if (behind == 0 || content_end == first_index) {
        return;
    }
    ImDrawIdx* indices = list.IdxBuffer.Data;
    static std::vector<ImDrawIdx> moved; // GUI thread only, kept for its memory
    // Indices: the frame's first, then the content's.
    const auto rotate = [&] {
        moved.assign(indices + content_end, indices + end);
        std::memmove(indices + first_index + behind, indices + first_index,
                     static_cast<std::size_t>(content_end - first_index) * sizeof(ImDrawIdx));
        std::memcpy(indices + first_index, moved.data(), moved.size() * sizeof(ImDrawIdx));
    };
    // Most frames' content and the frame itself went into the command that
    // was current when the content began: moving the indices is enough.
    if (list.CmdBuffer.Size - 1 == first_command) {
        rotate();
        return;
    }
    // The pieces of each command that fall in the content and in the frame.
    struct Piece {
        ImDrawCmd command;
        int from;
        int to;
    };
    static std::vector<Piece> frame_pieces;   // GUI thread only, kept for their memory
    static std::vector<Piece> content_pieces; // GUI thread only
    frame_pieces.clear();
    content_pieces.clear();
    // A callback belongs to the content: painting the frame adds none.
    const auto cut = [](std::vector<Piece>& pieces, const ImDrawCmd& command, int from, int to,
                        bool callbacks) {
        const int lo = std::max(static_cast<int>(command.IdxOffset), from);
        const int hi = std::min(static_cast<int>(command.IdxOffset + command.ElemCount), to);
        if (command.UserCallback != nullptr ? callbacks : lo < hi) {
            pieces.push_back({command, lo, std::max(lo, hi)});
        }
    };
    for (int i = first_command; i < list.CmdBuffer.Size; ++i) {
        cut(content_pieces, list.CmdBuffer[i], first_index, content_end, i > first_command);
        cut(frame_pieces, list.CmdBuffer[i], content_end, end, false);
    }

    rotate();

    // Commands: what came before the content, the frame's pieces, the
    // content's pieces; neighbours with the same state joined.
    ImDrawCmd& first = list.CmdBuffer[first_command];
    first.ElemCount = static_cast<unsigned>(std::max(first_index - static_cast<int>(first.IdxOffset), 0));
    const bool keep_first = first.ElemCount > 0 || first.UserCallback != nullptr;
    list.CmdBuffer.resize(keep_first ? first_command + 1 : first_command);
    unsigned offset = static_cast<unsigned>(first_index);
    const auto append = [&](const Piece& piece) {
        const auto count = static_cast<unsigned>(piece.to - piece.from);
        if (!list.CmdBuffer.empty()) {
            ImDrawCmd& previous = list.CmdBuffer.back();
            if (piece.command.UserCallback == nullptr && previous.UserCallback == nullptr &&
                SameHeader(previous, piece.command)) {
                previous.ElemCount += count;
                offset += count;
                return;
            }
        }
        ImDrawCmd command = piece.command;
        command.IdxOffset = offset;
        command.ElemCount = count;
        list.CmdBuffer.push_back(command);
        offset += count;
    };
    for (const Piece& piece : frame_pieces) {
        append(piece);
    }
    for (const Piece& piece : content_pieces) {
        append(piece);
    }
    // Drawing goes on in the list's current state.
    ImDrawCmd current;
    current.ClipRect = list._CmdHeader.ClipRect;
    current.TextureId = list._CmdHeader.TextureId;
    current.VtxOffset = list._CmdHeader.VtxOffset;
    if (list.CmdBuffer.empty() || list.CmdBuffer.back().UserCallback != nullptr ||
        !SameHeader(list.CmdBuffer.back(), current)) {
        current.IdxOffset = static_cast<unsigned>(end);
        list.CmdBuffer.push_back(current);
    }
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
