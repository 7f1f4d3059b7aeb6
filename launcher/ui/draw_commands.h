// Changes the layer makes to the drawing order of a draw list after drawing
// into it.
#pragma once

#include <span>

#include <imgui.h>

namespace Launcher::ui {

// Indices of a draw list, [from, to).
struct IndexRange {
    int from;
    int to;
};

// Whether two commands draw in the same state: clip, texture and vertex base.
bool SameDrawState(const ImDrawCmd& a, const ImDrawCmd& b);

// Draws the triangles of `ranges` in the order they are given. The ranges
// follow one another in `list` and reach its end; only indices move, the
// vertices stay. Commands from `first_command` (the one current when the
// first range began) on are rebuilt around the moved ranges, neighbours in
// the same state joined. A callback stays after the triangles drawn before
// it.
void DrawInOrder(ImDrawList& list, int first_command, std::span<const IndexRange> ranges);

} // namespace Launcher::ui
