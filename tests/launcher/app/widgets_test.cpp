/*
 * Checks the launcher's widgets without a window: a widget is drawn in a HeadlessUi frame, and the
 * test then compares the recorded items (fills, strokes, discs, texts) with exact sizes and
 * colours. Input is queued with MoveTo and Press and takes effect in the next Frame, so each
 * change of pointer or button needs a frame after it before anything is checked. Looks that fade
 * in also need time, which the tests give as a frame's second argument. Recorded items describe
 * the latest frame, so rectangles needed later are copied first.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/binding_editor.h"
#include "app/headless_ui.h"
#include "app/plain_button.h"
#include "app/widgets.h"

namespace {

using namespace Launcher;
using ui::ItemKind;
using ui::Opaque;
using LauncherTest::HeadlessUi;

class Widgets : public ::testing::Test {
protected:
    HeadlessUi headless;
};

// The first painted item of a kind.
ui::DrawnItem First(const HeadlessUi& headless, ItemKind kind) {
    const auto items = headless.Of(kind);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is noted
    // here and a default item is returned, as front() on an empty list is undefined.
    EXPECT_FALSE(items.empty());
    return items.empty() ? ui::DrawnItem{} : items.front();
}

TEST_F(Widgets, ToggleFlipsOnEachClickAndAnimatesItsLooks) {
    bool value = false;
    ui::Response response;
    // Value and response are captured by reference, so each redraw works on the same toggle state
    // and leaves its newest response for the checks.
    const auto frame = [&] { response = app::toggle_switch(value); };
    headless.Frame(frame);
    const ui::Rect rect = response.rect;
    EXPECT_EQ(rect.Width(), 44.0f);
    EXPECT_EQ(rect.Height(), 24.0f);

    // At rest off: dark track, faint red border, knob on the left, no glow.
    const auto track = First(headless, ItemKind::Fill);
    EXPECT_EQ(track.colour, Opaque(46, 50, 62));
    EXPECT_EQ(track.radius, 12.0f);
    EXPECT_EQ(First(headless, ItemKind::Stroke).colour, ui::Premultiplied(40, 0, 0, 40));
    auto discs = headless.Of(ItemKind::Disc);
    ASSERT_EQ(discs.size(), 1u);
    // The knob's centre is half the track's height from the left end, 12 of 24. With a width of 19
    // it keeps 2.5 clear of that end.
    EXPECT_EQ(discs[0].rect.Centre().x, rect.min.x + 12.0f);
    EXPECT_EQ(discs[0].rect.Width(), 19.0f);

    // The click's release comes 4 ms after the press: the ramp is then
    // below 0.05, so no glow yet.
    headless.MoveTo(rect.Centre());
    // The pointer gets a frame of its own before the press, so the toggle is already hovered when
    // the button goes down.
    headless.Frame(frame);
    headless.Press(true);
    headless.Frame(frame);
    headless.Press(false);
    headless.Frame(frame, 0.004f);
    EXPECT_TRUE(value);
    EXPECT_TRUE(response.changed);
    // One disc is the knob alone. The glow adds a second one, recorded before the knob, which is
    // why the later checks take discs[0] as the glow and discs[1] as the knob.
    EXPECT_EQ(headless.Of(ItemKind::Disc).size(), 1u);
    // A ramp's time later it is on: red track, border alpha 120, glow 12.
    headless.Frame(frame, 0.2f);
    headless.Frame(frame);
    EXPECT_EQ(First(headless, ItemKind::Fill).colour, Opaque(215, 45, 45));
    EXPECT_EQ(First(headless, ItemKind::Stroke).colour, ui::Straight(255, 100, 100, 120));
    discs = headless.Of(ItemKind::Disc);
    ASSERT_EQ(discs.size(), 2u);
    EXPECT_EQ(discs[0].rect.Width(), 24.0f);
    EXPECT_EQ(discs[0].colour, ui::Straight(255, 80, 70, 45));
    EXPECT_EQ(discs[1].rect.Centre().x, rect.max.x - 12.0f);

    headless.Click(rect.Centre(), frame);
    EXPECT_FALSE(value);
    EXPECT_TRUE(response.changed);
    // A frame without input must clear changed: it reports the click's frame only, not that the
    // value differs from the start.
    headless.Frame(frame);
    EXPECT_FALSE(response.changed);
}

TEST_F(Widgets, EveryPadControlHasItsGlyph) {
    // Texts of the lettered badges, controls 4 to 23.
    const std::vector<std::string> badges{"L1",  "R1",  "L2",  "R2",  "L3",  "R3",  "OPT",
                                          "PAD", "D-U", "D-D", "D-L", "D-R", "L-U", "L-D",
                                          "L-L", "L-R", "R-U", "R-D", "R-L", "R-R"};
    for (std::size_t index = 0; index < app::PadControlCount; ++index) {
        ImVec2 origin;
        headless.Frame([&] {
            origin = ImGui::GetCursorScreenPos();
            app::binding_glyph(static_cast<app::PadControl>(index));
        });
        ASSERT_FALSE(headless.items.empty()) << index;
        // The glyph's centre is 11 right of and 10 below the cursor. Shapes may reach 11 to either
        // side, so a lettered badge 20 wide leaves 1 free at each edge. Texts are left out of this
        // bound and checked for centring instead.
        const ImVec2 c{origin.x + 11.0f, origin.y + 10.0f};
        for (const auto& item : headless.items) {
            if (item.kind != ItemKind::Text) {
                EXPECT_GE(item.rect.min.x, c.x - 11.0f) << index;
                EXPECT_LE(item.rect.max.x, c.x + 11.0f) << index;
            }
        }
        const auto texts = headless.Of(ItemKind::Text);
        // The first four controls are drawn as shapes without letters. Leaving the loop's round
        // here also keeps index - 4 from wrapping below zero; index 4 then reads "L1" and index 23
        // reads "R-R".
        if (index < 4) {
            EXPECT_TRUE(texts.empty()) << index;
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << index;
        EXPECT_EQ(texts[0].text, badges[index - 4]);
        EXPECT_NEAR(texts[0].rect.Centre().x, c.x, 0.01f);
        const auto badge = First(headless, ItemKind::Fill);
        EXPECT_NEAR(badge.rect.Centre().x, c.x, 0.01f);
        EXPECT_EQ(badge.rect.Width(), 20.0f);
    }
    // The face buttons' shapes.
    const auto shapes = [&](app::PadControl control) {
        // The items are returned by value, so a result does not change when the next glyph is
        // drawn.
        headless.Frame([&] { app::binding_glyph(control); });
        return headless.items;
    };
    EXPECT_EQ(shapes(app::PadControl::Triangle).size(), 3u);
    EXPECT_EQ(shapes(app::PadControl::Circle).at(0).kind, ItemKind::Circle);
    EXPECT_EQ(shapes(app::PadControl::Cross).size(), 2u);
    EXPECT_EQ(shapes(app::PadControl::Square).at(0).rect.Width(), 11.0f);
}

// The width is the larger of the requested minimum and the label plus 28. For a label 50 wide,
// asking for 30 gives 78, while asking for 150 gives 150. The height is taken as given.
TEST_F(Widgets, AccentButtonIsAtLeastItsMinimumWidth) {
    for (const std::string_view label : {"Ok", "A rather long label for a button here"}) {
        float label_width = 0.0f;
        ui::Response narrow;
        ui::Response wide;
        headless.Frame([&] {
            label_width = ui::TextSize(12.0f, label).x;
            narrow = app::accent_button("narrow", label, label_width - 20.0f, 30.0f);
            wide = app::accent_button("wide", label, label_width + 100.0f, 26.0f);
        });
        EXPECT_EQ(narrow.rect.Width(), label_width + 28.0f) << label;
        EXPECT_EQ(narrow.rect.Height(), 30.0f);
        EXPECT_EQ(wide.rect.Width(), label_width + 100.0f) << label;
        EXPECT_EQ(wide.rect.Height(), 26.0f);
    }
}

TEST_F(Widgets, ButtonsDrawHoverLooksAndShrinkWhilePressed) {
    struct Case {
        const char* name;
        std::function<void()> draw;
        ui::Colour rest_fill;
        ui::Colour hover_stroke;
    };
    const std::vector<Case> cases{
        {"accent", [] { app::accent_button("a", "Save", 120.0f, 30.0f); }, Opaque(28, 30, 42),
         ui::Straight(239, 68, 68, 140)},
        {"nav", [] { app::nav_button("n", "*", "Graphics", false); },
         ui::Premultiplied(9, 10, 14, 140), Opaque(239, 68, 68)},
        {"menu", [] { app::menu_button("m", "*", "Play", true); }, ui::Straight(12, 14, 20, 100),
         ui::Straight(255, 215, 100, 255)},
    };
    for (const Case& c : cases) {
        // Each case has its own HeadlessUi, so no hover, press or half-finished ramp is carried
        // over from the button before.
        HeadlessUi fresh;
        // A pointer far outside the display makes sure that the first frame shows the resting
        // look.
        fresh.MoveTo({-100.0f, -100.0f});
        fresh.Frame(c.draw);
        // Kept as a copy, because the hovered and pressed rectangles below are both measured from
        // this resting one.
        const ui::DrawnItem rest = First(fresh, ItemKind::Fill);
        EXPECT_EQ(rest.colour, c.rest_fill) << c.name;
        // Hovered for a whole ramp: grown by 1.5 and lit.
        fresh.MoveTo(rest.rect.Centre());
        fresh.Frame(c.draw);
        fresh.Frame(c.draw, 0.2f);
        fresh.Frame(c.draw);
        EXPECT_EQ(First(fresh, ItemKind::Fill).rect, rest.rect.Expand(1.5f)) << c.name;
        EXPECT_EQ(First(fresh, ItemKind::Stroke).colour, c.hover_stroke) << c.name;
        // Pressed: 1 smaller on each side than at rest, hover or not.
        fresh.Press(true);
        fresh.Frame(c.draw);
        // Measured from the hovered face, each edge moves in by 2.5: from 1.5 outside the resting
        // rectangle to 1 inside it.
        EXPECT_EQ(First(fresh, ItemKind::Fill).rect, rest.rect.Expand(-1.0f)) << c.name;
        EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand) << c.name;
    }
}

// The ordinary button's face per state, as the theme's table gives it:
// fill, corner radius, how far it grows, and its outline.
TEST_F(Widgets, PlainButtonFacesFollowTheThemesStates) {
    struct Look {
        const char* state;
        ui::Colour fill;
        float radius;
        float expansion;
        float stroke_width; // 0: no outline
        ui::Colour stroke;
    };
    const Look rest{"inactive", Opaque(22, 24, 34), 2.0f, 0.0f, 0.0f, {}};
    const Look hovered{"hovered", Opaque(45, 48, 66), 3.0f, 1.5f, 1.5f, Opaque(239, 68, 68)};
    const Look pressed{"active", Opaque(220, 38, 38), 2.0f, 0.5f, 1.0f, Opaque(255, 255, 255)};
    const auto draw = [] { app::plain_button("plain", "Plain"); };
    headless.MoveTo({-100.0f, -100.0f});
    headless.Frame(draw);
    // The resting face does not grow, so its rectangle is the base for each state's expansion.
    // Hovered, 1.5 on each side makes the face 3 wider and 3 higher than this.
    const ui::Rect space = First(headless, ItemKind::Fill).rect;
    const auto expect = [&](const Look& look) {
        const ui::DrawnItem fill = First(headless, ItemKind::Fill);
        EXPECT_EQ(fill.colour, look.fill) << look.state;
        EXPECT_EQ(fill.radius, look.radius) << look.state;
        EXPECT_EQ(fill.rect, space.Expand(look.expansion)) << look.state;
        const auto strokes = headless.Of(ItemKind::Stroke);
        // A fatal failure here leaves only the lambda, and the test goes on to the next state. A
        // width of 0 demands that no outline is recorded at all.
        ASSERT_EQ(strokes.size(), look.stroke_width > 0.0f ? 1u : 0u) << look.state;
        if (!strokes.empty()) {
            EXPECT_EQ(strokes[0].width, look.stroke_width) << look.state;
            EXPECT_EQ(strokes[0].colour, look.stroke) << look.state;
            EXPECT_EQ(strokes[0].rect, fill.rect) << look.state;
            EXPECT_EQ(strokes[0].radius, look.radius) << look.state;
        }
    };
    expect(rest);
    // One frame after each input is enough: this button takes on its new face at once, without the
    // ramp that the toggle needs time for.
    headless.MoveTo(space.Centre());
    headless.Frame(draw);
    expect(hovered);
    headless.Press(true);
    headless.Frame(draw);
    expect(pressed);
    // The release gets its frame while the pointer is still on the button, so the press is over
    // before the pointer leaves.
    headless.Press(false);
    headless.Frame(draw);
    headless.MoveTo({-100.0f, -100.0f});
    headless.Frame(draw);
    expect(rest);
}

TEST_F(Widgets, NavButtonSelectionAndMenuTextPlacement) {
    headless.MoveTo({-100.0f, -100.0f});
    bool clicked = false;
    // The selection is passed in as a constant true, so the click does not alter it; the button
    // only reports the click through its return value.
    const auto frame = [&] { clicked = app::nav_button("tab", "*", "Mods", true); };
    headless.Frame(frame);
    // Selected from its first frame: the ramp starts at its value.
    EXPECT_EQ(First(headless, ItemKind::Fill).colour, ui::Straight(180, 35, 35, 230));
    EXPECT_EQ(First(headless, ItemKind::Stroke).width, 1.4f);
    EXPECT_EQ(First(headless, ItemKind::Text).colour, Opaque(255, 255, 255));
    EXPECT_EQ(First(headless, ItemKind::Text).text, "* Mods");
    headless.Click(First(headless, ItemKind::Fill).rect.Centre(), frame);
    EXPECT_TRUE(clicked);

    HeadlessUi menu;
    menu.MoveTo({-100.0f, -100.0f});
    menu.Frame([] { app::menu_button("play", ">", "Play", false); });
    const auto fill = First(menu, ItemKind::Fill);
    const auto text = First(menu, ItemKind::Text);
    EXPECT_EQ(text.rect.min.x, fill.rect.min.x + 16.0f);
    EXPECT_NEAR(text.rect.Centre().y, fill.rect.Centre().y, 0.01f);
    EXPECT_EQ(text.colour, Opaque(215, 220, 230));
    EXPECT_EQ(fill.rect.Height(), 30.5f);
    // The 32 is the 16 of left padding checked above and the same again on the right.
    EXPECT_EQ(fill.rect.Width(), ui::TextSize(14.5f, "> Play").x + 32.0f);
}

TEST_F(Widgets, SpecCardFramesItsContentWithMarginsBehindIt) {
    headless.Frame([] {
        app::spec_card("CPU", Opaque(100, 200, 255), "Processor", "8 cores",
                       std::pair{std::string_view{"OK"}, Opaque(105, 225, 110)});
    });
    const auto fills = headless.Of(ItemKind::Fill);
    ASSERT_EQ(fills.size(), 3u); // tag pill, badge pill, card
    // The card is recorded last, after the pills inside it, yet has to be painted behind the
    // content. The order of recorded items therefore says nothing about the order of painting, and
    // the index buffer is searched below for that.
    const auto card = fills.back();
    EXPECT_EQ(card.colour, ui::Premultiplied(15, 16, 23, 235));
    EXPECT_EQ(card.radius, 8.0f);
    // The card takes the full content width: the display less the window's padding on both sides.
    EXPECT_EQ(card.rect.Width(), ImGui::GetIO().DisplaySize.x - 2.0f * ImGui::GetStyle().WindowPadding.x);
    const auto* value = headless.FindText("8 cores");
    const auto* badge = headless.FindText("OK");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(value->rect.min.x, card.rect.min.x + 10.0f);
    EXPECT_EQ(value->colour, Opaque(255, 255, 255));
    // Below the badge's text come 2 for the pill and 8 for the card's margin, so the card ends 10
    // lower.
    EXPECT_NEAR(badge->rect.max.y + 2.0f + 8.0f, card.rect.max.y, 1.0f); // layout rounds lines
    EXPECT_EQ(fills[1].colour, ui::Straight(105, 225, 110, 35));
    EXPECT_FLOAT_EQ(fills[1].rect.min.x + 6.0f, badge->rect.min.x);
    EXPECT_EQ(fills[0].colour, ui::Straight(100, 200, 255, 35));
    // Behind: the card's fill is drawn before the value's text (draw order
    // is the order of the indices).
    const ImDrawData* data = ImGui::GetDrawData();
    // Positions in an index buffer can be compared only within one draw list, so there must be
    // exactly one.
    ASSERT_EQ(data->CmdListsCount, 1);
    const ImDrawList& list = *data->CmdLists[0];
    // Gives the position of the first index whose vertex has the colour, or -1 if no vertex has
    // it.
    const auto first_vertex = [&](ui::Colour colour) {
        for (int i = 0; i < list.IdxBuffer.Size; ++i) {
            if (list.VtxBuffer[list.IdxBuffer[i]].col == ui::ToToolkit(colour)) {
                return i;
            }
        }
        return -1;
    };
    // This check comes first because a missing card would give -1 and pass the comparison below.
    // If the white of the value's text were missing, that comparison would fail, as nothing from 0
    // up is less than -1.
    EXPECT_GE(first_vertex(card.colour), 0);
    EXPECT_LT(first_vertex(card.colour), first_vertex(Opaque(255, 255, 255)));
}

TEST_F(Widgets, ErrorNoteAndBindingRow) {
    std::uint8_t capture = 255;
    const auto frame = [&] {
        app::error_note("Game folder not found");
        app::binding_row("Jump", app::PadControl::Cross, "space", capture, 2);
    };
    headless.Frame(frame);
    const auto* note = headless.FindText("Game folder not found");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->colour, Opaque(255, 95, 95));
    EXPECT_EQ(note->width, 16.0f);
    const auto* key = headless.FindText("Space");
    ASSERT_NE(key, nullptr);
    // A click on the key stores the row's number, 2, in capture. That is what turns this row into
    // the waiting one, and one more frame is drawn so that the prompt can appear.
    headless.Click(key->rect.Centre(), frame);
    EXPECT_EQ(capture, 2);
    headless.Frame(frame);
    EXPECT_NE(headless.FindText(app::CapturePrompt), nullptr);
}

} // namespace
