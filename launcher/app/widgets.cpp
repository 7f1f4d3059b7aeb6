/*
 * Draws the launcher's immediate-mode controls: switch, buttons, binding glyphs and cards. An
 * interactive control reserves its room, takes the response, eases its look with an animation
 * value kept under its id, paints itself and reports the click. Because that animation lives
 * outside these functions, ids have to stay the same from frame to frame and differ between
 * controls shown together. The width functions share their arithmetic with the buttons, so a
 * caller can lay out a row before drawing it.
 */
#include "app/widgets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/page_content.h"
#include "ui/frame.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;
using ui::Straight;

constexpr Colour White = Opaque(255, 255, 255);

// Linear blend: `a` at t = 0, `b` at t = 1, so Mix(20, 180, 0.5) is 100.
float Mix(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}

// The rectangle a button paints: pulled in while pressed, grown with hover.
ui::Rect ButtonRect(const ui::Response& response, float hover) {
    // Only the painted rectangle changes, by up to 1.5 with full hover; the room reserved in the
    // layout stays the same, so neighbours do not move. Pressing overrides the hover growth.
    return response.pressed ? response.rect.Expand(-1.0f) : response.rect.Expand(1.5f * hover);
}

// "icon label" in a buffer the frame reuses.
std::string_view IconText(std::string_view icon, std::string_view label) {
    // The next call overwrites the buffer, so a returned view must be measured and painted before
    // another icon text is built.
    static std::string text; // GUI thread only
    text.assign(icon).append(" ").append(label);
    return text;
}

// A lettered badge: half extents, corner radius, fill, stroke and text.
struct Badge {
    float half_width;
    float half_height;
    float radius;
    Colour fill;
    Colour stroke;
    float text_size;
    Colour text_colour;
};

constexpr Badge ShoulderL{10.0f, 7.5f, 3.0f, Opaque(55, 45, 20), Opaque(255, 215, 0), 9.0f,
                          Opaque(255, 220, 80)};
constexpr Badge ShoulderR{10.0f, 7.5f, 3.0f, Opaque(55, 30, 20), Opaque(255, 140, 0), 9.0f,
                          Opaque(255, 180, 80)};
constexpr Badge System{10.0f, 7.0f, 2.0f, Opaque(35, 38, 48), Opaque(160, 170, 190), 8.0f, White};
constexpr Badge Dpad{10.0f, 7.5f, 3.0f, Opaque(25, 35, 55), Opaque(180, 210, 255), 8.0f,
                     Opaque(180, 210, 255)};
constexpr Badge LeftStick{10.0f, 7.0f, 3.0f, Opaque(20, 40, 55), Opaque(80, 180, 240), 8.0f,
                          Opaque(140, 220, 255)};
constexpr Badge RightStick{10.0f, 7.0f, 3.0f, Opaque(45, 25, 60), Opaque(200, 100, 255), 8.0f,
                           Opaque(230, 160, 255)};

// Points to a shared look, so controls of one kind differ only in their text.
struct BadgeGlyph {
    const Badge* badge;
    std::string_view text;
};

// The badges of controls 4 to 23, in binding order.
constexpr std::array<BadgeGlyph, PadControlCount - 4> BadgeGlyphs{{
    {&ShoulderL, "L1"},     {&ShoulderR, "R1"},      {&ShoulderL, "L2"},
    {&ShoulderR, "R2"},     {&ShoulderL, "L3"},      {&ShoulderR, "R3"},
    {&System, "OPT"},       {&System, "PAD"},        {&Dpad, "D-U"},
    {&Dpad, "D-D"},         {&Dpad, "D-L"},          {&Dpad, "D-R"},
    {&LeftStick, "L-U"},    {&LeftStick, "L-D"},     {&LeftStick, "L-L"},
    {&LeftStick, "L-R"},    {&RightStick, "R-U"},    {&RightStick, "R-D"},
    {&RightStick, "R-L"},   {&RightStick, "R-R"},
}};

} // namespace

ui::Response toggle_switch(bool& value) {
    ui::Response response = [&value] {
        // The id comes from the address of the value. The bool has to stay at one address between
        // frames, and two switches over the same bool in one scope would share an id.
        const ui::IdScope scope{ui::ScopedId(&value)};
        return ui::Allocate("toggle", {44.0f, 24.0f}, ui::Sense::Click);
    }();
    // Flipped before painting, so this frame already animates towards the new state.
    if (response.clicked) {
        value = !value;
        response.changed = true;
    }
    const ui::Rect& r = response.rect;
    // Out of view, only the painting and the animation step are skipped; the click above has
    // already been applied.
    if (!ImGui::IsRectVisible(r.min, r.max)) {
        return response;
    }
    const float t = ui::AnimateBool(response.id, value);
    const float radius = std::round(r.Height() / 2.0f);
    ui::FillRect(r, radius, ui::Lerp(Opaque(46, 50, 62), Opaque(215, 45, 45), t));
    // Goes from red at alpha 40 when off to a lighter red at alpha 120 when on.
    ui::StrokeRect(r, radius, 1.0f, Straight(255.0f, 100.0f * t, 100.0f * t, 40.0f + 80.0f * t));
    // In a 44-wide switch the centre travels from 12 to 32 past the left edge, passing 22 halfway.
    const ImVec2 knob{Mix(r.min.x + 12.0f, r.max.x - 12.0f, t), r.Centre().y};
    // The halo's radius grows from 9.5 to 12. At a height of 24 the knob's own radius is 9.5, so
    // the halo emerges from behind it as the switch turns on; it has to be painted first.
    if (t > 0.05f) {
        ui::FillDisc(knob, 9.5f + 2.5f * t, Straight(255.0f, 80.0f, 70.0f, 45.0f * t));
    }
    ui::FillDisc(knob, r.Height() / 2.0f - 2.5f, Opaque(250, 250, 252));
    return response;
}

void binding_glyph(PadControl control) {
    // Nothing reads the glyph's hover, so it only takes its place.
    const ImVec2 size{22.0f, 20.0f};
    const ui::Rect area = ui::Rect::FromSize(ImGui::GetCursorScreenPos(), size);
    ui::TakeSpace(size);
    const ImVec2 c = area.Centre();
    switch (control) {
    case PadControl::Triangle: {
        const Colour green = Opaque(0, 230, 118);
        const ImVec2 top{c.x, c.y - 7.0f};
        // The corners lie 7 from the centre, as 7 × cos 30° is about 6.062 and 7 × sin 30° is 3.5,
        // which makes the triangle equilateral.
        const ImVec2 right{c.x + 6.062f, c.y + 3.5f};
        const ImVec2 left{c.x - 6.062f, c.y + 3.5f};
        ui::Line(top, right, 2.0f, green);
        ui::Line(right, left, 2.0f, green);
        ui::Line(left, top, 2.0f, green);
        return;
    }
    case PadControl::Circle:
        ui::StrokeCircle(c, 6.0f, 2.0f, Opaque(255, 61, 0));
        return;
    case PadControl::Cross: {
        const Colour blue = Opaque(41, 121, 255);
        ui::Line({c.x - 5.0f, c.y - 5.0f}, {c.x + 5.0f, c.y + 5.0f}, 2.0f, blue);
        ui::Line({c.x - 5.0f, c.y + 5.0f}, {c.x + 5.0f, c.y - 5.0f}, 2.0f, blue);
        return;
    }
    case PadControl::Square:
        ui::StrokeRect({{c.x - 5.5f, c.y - 5.5f}, {c.x + 5.5f, c.y + 5.5f}}, 1.0f, 2.0f,
                       Opaque(255, 64, 129));
        return;
    default:
        break;
    }
    // The four drawn shapes have returned by now, so 4 maps to entry 0 ("L1") and 23 to entry 19
    // ("R-R"). The index is not checked: the control must be below PadControlCount, and the table
    // must keep the enumeration's order.
    const BadgeGlyph& glyph = BadgeGlyphs[static_cast<std::size_t>(control) - 4];
    const Badge& badge = *glyph.badge;
    const ui::Rect rect{{c.x - badge.half_width, c.y - badge.half_height},
                        {c.x + badge.half_width, c.y + badge.half_height}};
    ui::FillRect(rect, badge.radius, badge.fill);
    ui::StrokeRect(rect, badge.radius, 1.0f, badge.stroke);
    ui::TextCentred(c, badge.text_size, badge.text_colour, glyph.text);
}

void spec_card(std::string_view tag, ui::Colour accent, std::string_view title,
               std::string_view value,
               std::optional<std::pair<std::string_view, ui::Colour>> badge) {
    // The frame stays open until the function returns, so everything below lands inside the card.
    const ui::Frame card{{.fill = Premultiplied(15, 16, 23, 235),
                          .stroke_width = 1.0f,
                          .stroke = Premultiplied(52, 9, 9, 60),
                          .radius = 8.0f,
                          .margins = {10.0f, 10.0f, 8.0f, 8.0f},
                          .full_width = true}};
    // The group makes the header one layout item, so the space and the value follow beneath all of
    // it.
    ImGui::BeginGroup();
    spec_card_header(tag, accent, title);
    ImGui::EndGroup();
    ui::Space(2.0f);
    ui::Label(value, 15.0f, White, ui::TextStyle::Strong);
    if (badge) {
        ui::Space(3.0f);
        // Destroyed at the end of this block, before the card, so the pill closes inside it. Fill
        // and outline are the badge's own colour at alpha 35 and 110, behind text in the full
        // colour.
        const ui::Frame pill{{.fill = ui::WithAlpha(badge->second, 35),
                              .stroke_width = 1.0f,
                              .stroke = ui::WithAlpha(badge->second, 110),
                              .radius = 4.0f,
                              .margins = {6.0f, 6.0f, 2.0f, 2.0f}}};
        ui::Label(badge->first, 11.5f, badge->second, ui::TextStyle::Strong);
    }
}

void binding_row(std::string_view label, PadControl control, std::string_view key,
                 std::uint8_t& binding_capture, std::uint8_t index) {
    // Scopes the ids inside the row by its index, so rows with equal contents stay apart; indices
    // must not repeat within the surrounding scope.
    const ui::IdScope scope{ui::ScopedId(index)};
    // Grouped so that the caller's layout sees the whole row as one item.
    ImGui::BeginGroup();
    binding_row_content(label, control, key, binding_capture, index);
    ImGui::EndGroup();
}

void error_note(std::string_view text) {
    ui::Space(8.0f);
    ui::Label(text, 16.0f, Opaque(255, 95, 95), ui::TextStyle::Strong);
    ui::Space(4.0f);
}

namespace {

// The room around a button's text, for text of the button's usual size;
// smaller text keeps it in proportion.
constexpr float AccentTextRoom = 28.0f;
// Has to be declared before the width helpers below, which the public width functions and the
// buttons both go through.
constexpr float NavTextRoom = 28.0f;

float AccentWidth(ImVec2 extent, float min_width, float text_size) {
    // At the usual text size a text 50 wide needs 50 + 28 = 78, so a minimum of 100 wins; at half
    // that size the room shrinks to 14.
    return std::max(min_width, extent.x + AccentTextRoom * text_size / AccentTextSize);
}

float NavWidth(ImVec2 extent, float text_size) {
    // Unlike the accent button there is no minimum, so the width follows the text alone.
    return extent.x + NavTextRoom * text_size / NavTextSize;
}

} // namespace

float accent_button_width(std::string_view label, float min_width, float text_size) {
    // Give the same label, minimum and text size here as to accent_button, or the two widths will
    // differ.
    return AccentWidth(ui::TextSize(text_size, label), min_width, text_size);
}

// Measures icon and label as one joined text, the same one nav_button paints, so the space between
// them is counted.
float nav_button_width(std::string_view icon, std::string_view label, float text_size) {
    return NavWidth(ui::TextSize(text_size, IconText(icon, label)), text_size);
}

ui::Response accent_button(std::string_view id, std::string_view label, float min_width,
                           float height, float text_size) {
    // Measured once, then used for both the width and the centring.
    const ImVec2 extent = ui::TextSize(text_size, label);
    const float width = AccentWidth(extent, min_width, text_size);
    const ui::Response response = ui::Allocate(id, {width, height}, ui::Sense::Click);
    const float h = ui::AnimateBool(response.id, response.hovered);
    const ui::Rect rect = ButtonRect(response, h);
    // Below this threshold the resting colours are used unblended, so a fading hover ends in the
    // exact resting look.
    const bool lit = h > 0.01f;
    const Colour fill =
        lit ? ui::Lerp(Opaque(28, 30, 42), Opaque(45, 40, 55), h) : Opaque(28, 30, 42);
    // The red outline's alpha follows the hover, reaching 140 at full hover, and gives way to the
    // faint fixed one at rest.
    const Colour stroke = lit ? Straight(239.0f, 68.0f, 68.0f, 140.0f * h)
                              : Premultiplied(25, 25, 25, 25);
    ui::FillRect(rect, 6.0f, fill);
    ui::StrokeRect(rect, 6.0f, 1.0f, stroke);
    ui::TextCentred(rect.Centre(), text_size, lit ? White : Opaque(200, 205, 220), label, extent);
    return response;
}

bool nav_button(std::string_view id, std::string_view icon, std::string_view label, bool selected,
                float text_size) {
    const std::string_view text = IconText(icon, label);
    const ImVec2 extent = ui::TextSize(text_size, text);
    const ui::Response response =
        ui::Allocate(id, {NavWidth(extent, text_size), 36.0f}, ui::Sense::Click);
    const float h = ui::AnimateBool(response.id, response.hovered);
    // A second id derived from the button's own keeps the selection fade apart from the hover
    // fade; under one id they would share a single value.
    const float s = ui::AnimateBool(ui::SubId(response.id, "selected"), selected);
    const ui::Rect rect = ButtonRect(response, h);
    Colour fill = Premultiplied(9, 10, 14, 140);
    float stroke_width = 1.0f;
    Colour stroke = Premultiplied(30, 30, 30, 30);
    // Selection comes before hover, so a selected button shows no hover fill. A button just
    // deselected keeps this look until its fade has nearly run out.
    if (s > 0.01f) {
        // Halfway through the fade this gives (100, 28.5, 32.5) at alpha 175.
        fill = Straight(Mix(20, 180, s), Mix(22, 35, s), Mix(30, 35, s), Mix(120, 230, s));
        stroke_width = 1.4f;
        stroke = Opaque(255, 215, 100);
    } else if (h > 0.01f) {
        fill = Straight(35.0f, 38.0f, 52.0f, 180.0f * h);
        stroke = Opaque(239, 68, 68);
    }
    ui::FillRect(rect, 7.0f, fill);
    ui::StrokeRect(rect, 7.0f, stroke_width, stroke);
    // Follows the flags themselves and not the fades, so the text changes colour at once while the
    // fill is still blending.
    const Colour text_colour =
        selected ? White : response.hovered ? Opaque(255, 225, 120) : Opaque(190, 195, 210);
    ui::TextCentred(rect.Centre(), text_size, text_colour, text, extent);
    return response.clicked;
}

bool menu_button(std::string_view id, std::string_view icon, std::string_view label, bool accent) {
    const std::string_view text = IconText(icon, label);
    const ImVec2 extent = ui::TextSize(14.5f, text);
    // The extra 32 is 16 on each side, matching the 16 by which the text is inset below.
    const ui::Response response = ui::Allocate(id, {extent.x + 32.0f, 30.5f}, ui::Sense::Click);
    const float h = ui::AnimateBool(response.id, response.hovered);
    const ui::Rect rect = ButtonRect(response, h);
    ui::FillRect(rect, 6.0f,
                 Straight(12.0f + 30.0f * h, 14.0f + 20.0f * h, 20.0f + 15.0f * h,
                          100.0f + 100.0f * h));
    if (h > 0.01f) {
        // Starts at about 140 and reaches 255 at full hover, while the outline's width grows from
        // 1.2 to 1.7.
        const float alpha = 140.0f + 115.0f * h;
        ui::StrokeRect(rect, 6.0f, 1.2f + 0.5f * h,
                       accent ? Straight(255.0f, 215.0f, 100.0f, alpha)
                              : Straight(239.0f, 68.0f, 68.0f, alpha));
    } else {
        ui::StrokeRect(rect, 6.0f, 1.0f, Premultiplied(35, 35, 35, 35));
    }
    // `accent` matters only under the pointer or while the hover fades; at rest both kinds look
    // alike.
    const Colour text_colour = !response.hovered ? Opaque(215, 220, 230)
                               : accent          ? Opaque(255, 225, 120)
                                                 : White;
    // Placed from the painted rectangle, so the text shifts slightly with the button as it grows
    // or is pressed. Subtracting half the text height centres it vertically.
    ui::Text({rect.min.x + 16.0f, rect.Centre().y - extent.y * 0.5f}, 14.5f, text_colour, text);
    return response.clicked;
}

} // namespace Launcher::app
