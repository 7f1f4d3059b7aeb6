/*
 * Paints four small flags from filled rectangles, discs and convex polygons. paint_flag picks the
 * routine for a language, and FlagRect gives the place on a button. Measures inside a flag are
 * fractions of the rectangle's width and height, so the flags scale with it, except for the corner
 * radii, which are fixed. Shapes are layered, later ones covering earlier ones, so the order of
 * the calls is part of each picture.
 */
#include "app/flag_painter.h"

#include <cmath>
#include <numbers>
#include <utility>

#include <imgui.h>

#include "ui/colour.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Rect;

constexpr float FieldRadius = 2.0f;
constexpr Colour White = Opaque(255, 255, 255);

// The top and bottom bands of a striped flag carry its rounded corners.
void TopBand(const Rect& band, Colour colour) {
    ui::FillRect(band, FieldRadius, colour, ImDrawFlags_RoundCornersTop);
}

void BottomBand(const Rect& band, Colour colour) {
    ui::FillRect(band, FieldRadius, colour, ImDrawFlags_RoundCornersBottom);
}

// A five-pointed star as five point triangles over its inner pentagon.
void Star(ImVec2 centre, float outer, float inner, Colour colour) {
    ImVec2 outer_points[5];
    ImVec2 inner_points[5];
    for (int i = 0; i < 5; ++i) {
        // First point straight up; inner points halfway between.
        const float a = -std::numbers::pi_v<float> / 2.0f + static_cast<float>(i) * 2.0f *
                                                               std::numbers::pi_v<float> / 5.0f;
        const float b = a + std::numbers::pi_v<float> / 5.0f;
        // Screen y grows downwards, so the first angle, -90 degrees, gives the tip above the
        // centre.
        outer_points[i] = {centre.x + outer * std::cos(a), centre.y + outer * std::sin(a)};
        inner_points[i] = {centre.x + inner * std::cos(b), centre.y + inner * std::sin(b)};
    }
    for (int i = 0; i < 5; ++i) {
        // A star is not convex and cannot go to FillConvex whole. Each point is a triangle between
        // the inner corners on either side of it; (i + 4) % 5 is the previous corner without a
        // negative index, so point 0 uses corners 4 and 0.
        const ImVec2 point[] = {inner_points[(i + 4) % 5], outer_points[i], inner_points[i]};
        ui::FillConvex(point, colour);
    }
    ui::FillConvex(inner_points, colour);
}

// Both corner-to-corner diagonals of `r`, `width` wide, cut off at its
// edges: each the hexagon where the band around the diagonal meets the
// rectangle.
void Diagonals(const Rect& r, float width, Colour colour) {
    const float w = r.Width();
    const float h = r.Height();
    const float half = width * 0.5f;
    // An edge cuts the slanted band at an angle, which makes the cut longer than half the band's
    // width. For a 16 x 11 flag and width 3.08, half is 1.54, dx about 2.72 and dy about 1.87.
    // Both sides of the rectangle must be above zero.
    const float dx = half * std::sqrt(1.0f + (w * w) / (h * h)); // along an edge of width w
    const float dy = half * std::sqrt(1.0f + (h * h) / (w * w)); // along an edge of height h
    // The corners of both hexagons run clockwise on screen; in another order the outline would
    // cross itself.
    const ImVec2 falling[] = {r.min,
                              {r.min.x + dx, r.min.y},
                              {r.max.x, r.max.y - dy},
                              r.max,
                              {r.max.x - dx, r.max.y},
                              {r.min.x, r.min.y + dy}};
    const ImVec2 rising[] = {{r.min.x, r.max.y},
                             {r.min.x, r.max.y - dy},
                             {r.max.x - dx, r.min.y},
                             {r.max.x, r.min.y},
                             {r.max.x, r.min.y + dy},
                             {r.min.x + dx, r.max.y}};
    ui::FillConvex(falling, colour);
    ui::FillConvex(rising, colour);
}

void Turkish(const Rect& r) {
    const Colour red = Opaque(227, 10, 23);
    const float w = r.Width();
    const float h = r.Height();
    const float cy = r.Centre().y;
    ui::FillRect(r, FieldRadius, red);
    // The crescent is a white disc partly covered by a smaller red one set further right. At 16 x
    // 11 the white disc spans x 2.78 to 9.38 and the red one 4.40 to 9.68, which leaves 1.62 on
    // the left and an opening on the right.
    ui::FillDisc({r.min.x + 0.38f * w, cy}, 0.30f * h, White);
    ui::FillDisc({r.min.x + 0.44f * w, cy}, 0.24f * h, red);
    const float outer = 0.16f * h;
    Star({r.min.x + 0.68f * w, cy}, outer, 0.42f * outer, White);
}

void British(const Rect& r) {
    const Colour red = Opaque(200, 16, 46);
    const float w = r.Width();
    const float h = r.Height();
    const ImVec2 c = r.Centre();
    ui::FillRect(r, FieldRadius, Opaque(1, 33, 105));
    // Both white diagonals are laid before the narrower red ones, so that red stays unbroken where
    // they cross. The upright cross follows in the same order and covers the middle of the
    // diagonals.
    for (const auto& [width, colour] : {std::pair{0.28f * h, White}, std::pair{0.14f * h, red}}) {
        Diagonals(r, width, colour);
    }
    for (const auto& [scale, colour] : {std::pair{0.32f, White}, std::pair{0.18f, red}}) {
        ui::FillRect({{c.x - scale * w * 0.5f, r.min.y}, {c.x + scale * w * 0.5f, r.max.y}}, 0.0f,
                     colour);
        ui::FillRect({{r.min.x, c.y - scale * h * 0.5f}, {r.max.x, c.y + scale * h * 0.5f}}, 0.0f,
                     colour);
    }
}

void German(const Rect& r) {
    const float third = r.Height() / 3.0f;
    // Neighbouring bands share y1 and y2 exactly, so no gap opens between them.
    const float y1 = r.min.y + third;
    const float y2 = r.min.y + 2.0f * third;
    TopBand({r.min, {r.max.x, y1}}, Opaque(10, 10, 10));
    ui::FillRect({{r.min.x, y1}, {r.max.x, y2}}, 0.0f, Opaque(221, 0, 0));
    BottomBand({{r.min.x, y2}, r.max}, Opaque(255, 206, 0));
}

void Spanish(const Rect& r) {
    const Colour red = Opaque(170, 21, 27);
    const float w = r.Width();
    const float h = r.Height();
    const float y1 = r.min.y + 0.25f * h;
    const float y2 = r.min.y + 0.75f * h;
    TopBand({r.min, {r.max.x, y1}}, red);
    ui::FillRect({{r.min.x, y1}, {r.max.x, y2}}, 0.0f, Opaque(241, 191, 0));
    BottomBand({{r.min.x, y2}, r.max}, red);
    // Both sides of the emblem come from the height, so a wider flag moves it without stretching
    // it.
    const ImVec2 emblem{r.min.x + 0.32f * w, r.Centre().y};
    ui::FillRect({{emblem.x - 0.11f * h, emblem.y - 0.14f * h}, {emblem.x + 0.11f * h, emblem.y + 0.14f * h}},
                 1.0f, red);
}

} // namespace

// Only the horizontal edges are rounded. A button starting at x 10.4 with its centre at y 16 gives
// x 19 to 35 and y 10.5 to 21.5.
Rect FlagRect(const Rect& button) {
    const float left = std::round(button.min.x + 9.0f);
    const float top = button.Centre().y - 5.5f;
    return {{left, top}, {std::round(left + 16.0f), top + 11.0f}};
}

void paint_flag(i18n::Language language, const Rect& rect) {
    switch (language) {
    case i18n::Language::English:
        British(rect);
        return;
    case i18n::Language::German:
        German(rect);
        return;
    case i18n::Language::Spanish:
        Spanish(rect);
        return;
    // Takes Turkish and any language without a case of its own, so a newly added language shows
    // this flag until it gets one.
    default:
        Turkish(rect);
        return;
    }
}

} // namespace Launcher::app
