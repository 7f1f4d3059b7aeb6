// What the overlay tests share: reading back what a frame's draw data shows
// (the text a window drew, decoded from its glyph quads, and the boxes of
// its shapes by colour), and checking a picture with the Python model of the
// overlay's geometry (tools/standin_engine/overlay_model.py).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/types.h"

namespace ZyrnTest {

// The characters `window` drew in the current GUI context's font, in drawing
// order, a line break where a glyph starts a new line. Spaces draw nothing,
// so they are not in it.
std::string DrawnText(const ImDrawData& data, std::string_view window);

// Spaces left out, as DrawnText gives the text.
std::string WithoutSpaces(std::string_view text);

struct Box {
    float left, top, right, bottom;
};
// The bounds of the vertices of exactly `colour` in the list of `window`;
// none when it drew none.
std::optional<Box> ColourBox(const ImDrawData& data, std::string_view window, ImU32 colour);

// Runs the model's check `mode` ("loading", "indicator") with its further
// `arguments` ("50 200") over a width x height picture of 0xRRGGBB pixels:
// empty when it accepts the picture, else what it printed.
std::string ModelVerdict(const std::vector<u32>& pixels, u32 width, u32 height,
                         const std::string& mode, const std::string& arguments = {});

} // namespace ZyrnTest
