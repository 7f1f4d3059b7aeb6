// A frame behind a group of widgets: fill, stroke inside the edge, corner
// radius and inner margins. The content is laid out first, so the frame is
// painted to its size after it and then moved underneath it in the draw
// order.
#pragma once

#include <imgui.h>

#include "ui/colour.h"
#include "ui/geometry.h"

namespace Launcher::ui {

struct Margins {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

struct FrameStyle {
    Colour fill;
    float stroke_width = 0.0f;
    Colour stroke;
    float radius = 0.0f;
    Margins margins;
    bool full_width = false; // at least as wide as the available width
};

// Open from construction to destruction; widgets made in between are its
// content.
class Frame {
public:
    explicit Frame(const FrameStyle& style);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The frame's outer rectangle; valid after the frame has closed.
    static Rect LastRect();

private:
    FrameStyle style;
    ImDrawList& list;   // the window's, where the content and the frame go
    int first_index;    // the content's first index in `list`
    int first_command;  // the command that was current when the content began
    ImVec2 start;
    float available_width;
};

} // namespace Launcher::ui
