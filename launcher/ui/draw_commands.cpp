#include "ui/draw_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Launcher::ui {

bool SameDrawState(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y &&
           a.ClipRect.z == b.ClipRect.z && a.ClipRect.w == b.ClipRect.w &&
           a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset;
}

void DrawInOrder(ImDrawList& list, int first_command, std::span<const IndexRange> ranges) {
    const int end = list.IdxBuffer.Size;
    int start = end;
    bool in_order = true;
    int reached = -1;
    for (const IndexRange& range : ranges) {
        start = std::min(start, range.from);
        in_order = in_order && (reached < 0 || range.from == reached);
        reached = range.to;
    }
    if (start == end) {
        return;
    }
    if (!in_order) {
        // The longest range (most often a frame's content) moves once, in
        // place; the others through a copy.
        ImDrawIdx* indices = list.IdxBuffer.Data;
        const auto length = [](const IndexRange& range) {
            return static_cast<std::size_t>(range.to - range.from);
        };
        std::size_t longest = 0;
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            if (length(ranges[i]) > length(ranges[longest])) {
                longest = i;
            }
        }
        static std::vector<ImDrawIdx> moved; // GUI thread only, kept for its memory
        moved.clear();
        std::size_t longest_at = static_cast<std::size_t>(start);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (i != longest) {
                moved.insert(moved.end(), indices + ranges[i].from, indices + ranges[i].to);
                longest_at += i < longest ? length(ranges[i]) : 0;
            }
        }
        std::memmove(indices + longest_at, indices + ranges[longest].from,
                     length(ranges[longest]) * sizeof(ImDrawIdx));
        const ImDrawIdx* from = moved.data();
        ImDrawIdx* to = indices + start;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // Empty ranges are skipped: with nothing moved, `from` is null.
            if (i != longest && length(ranges[i]) != 0) {
                std::memcpy(to, from, length(ranges[i]) * sizeof(ImDrawIdx));
                from += length(ranges[i]);
            }
            to += length(ranges[i]);
        }
    }
    // Most often all of it went into the command that was current when the
    // first range began: moving the indices is enough.
    if (list.CmdBuffer.Size - 1 == first_command) {
        return;
    }
    // The pieces of each command that fall in each range, in drawing order.
    struct Piece {
        ImDrawCmd command;
        int from;
        int to;
    };
    static std::vector<Piece> pieces; // GUI thread only, kept for their memory
    pieces.clear();
    for (const IndexRange& range : ranges) {
        if (range.from == range.to) {
            continue;
        }
        for (int i = first_command; i < list.CmdBuffer.Size; ++i) {
            const ImDrawCmd& command = list.CmdBuffer[i];
            const int offset = static_cast<int>(command.IdxOffset);
            if (command.UserCallback != nullptr) {
                // The first command came before the ranges.
                const bool after_range = range.from < offset && offset <= range.to;
                const bool at_start = offset == start && range.from == start;
                if (i > first_command && (after_range || at_start)) {
                    pieces.push_back({command, offset, offset});
                }
                continue;
            }
            const int lo = std::max(offset, range.from);
            const int hi = std::min(offset + static_cast<int>(command.ElemCount), range.to);
            if (lo < hi) {
                pieces.push_back({command, lo, hi});
            }
        }
    }

    // Commands: what came before the ranges, then the pieces.
    ImDrawCmd& first = list.CmdBuffer[first_command];
    if (first.UserCallback == nullptr) {
        first.ElemCount =
            static_cast<unsigned>(std::max(start - static_cast<int>(first.IdxOffset), 0));
    }
    const bool keep_first = first.ElemCount > 0 || first.UserCallback != nullptr;
    list.CmdBuffer.resize(keep_first ? first_command + 1 : first_command);
    auto offset = static_cast<unsigned>(start);
    for (const Piece& piece : pieces) {
        const auto count = static_cast<unsigned>(piece.to - piece.from);
        if (!list.CmdBuffer.empty()) {
            ImDrawCmd& previous = list.CmdBuffer.back();
            if (piece.command.UserCallback == nullptr && previous.UserCallback == nullptr &&
                SameDrawState(previous, piece.command)) {
                previous.ElemCount += count;
                offset += count;
                continue;
            }
        }
        ImDrawCmd command = piece.command;
        command.IdxOffset = offset;
        command.ElemCount = count;
        list.CmdBuffer.push_back(command);
        offset += count;
    }
    // Drawing goes on in the list's current state.
    ImDrawCmd current;
    current.ClipRect = list._CmdHeader.ClipRect;
    current.TextureId = list._CmdHeader.TextureId;
    current.VtxOffset = list._CmdHeader.VtxOffset;
    if (list.CmdBuffer.empty() || list.CmdBuffer.back().UserCallback != nullptr ||
        !SameDrawState(list.CmdBuffer.back(), current)) {
        current.IdxOffset = static_cast<unsigned>(end);
        list.CmdBuffer.push_back(current);
    }
}

} // namespace Launcher::ui
