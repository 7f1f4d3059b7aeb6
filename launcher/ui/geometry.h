// Rectangles in the toolkit's logical points.
#pragma once

#include <imgui.h>

namespace Launcher::ui {

struct Rect {
    ImVec2 min;
    ImVec2 max;

    static Rect FromSize(ImVec2 position, ImVec2 size) {
        return {position, {position.x + size.x, position.y + size.y}};
    }
    float Width() const { return max.x - min.x; }
    float Height() const { return max.y - min.y; }
    ImVec2 Size() const { return {Width(), Height()}; }
    ImVec2 Centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    // Grown by `amount` on every side (shrunk when negative).
    Rect Expand(float amount) const {
        return {{min.x - amount, min.y - amount}, {max.x + amount, max.y + amount}};
    }
    bool operator==(const Rect& other) const {
        return min.x == other.min.x && min.y == other.min.y && max.x == other.max.x &&
               max.y == other.max.y;
    }
};

} // namespace Launcher::ui
