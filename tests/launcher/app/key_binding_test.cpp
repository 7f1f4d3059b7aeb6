/*
 * Follows a key press on its way to a stored binding: a frame's input events are turned into a
 * name, the name is stored for the row being captured, and the editor shows it under a display
 * name. Capture is tested with a fake keypad that answers as told. The real X11 query runs in
 * child processes, because the mark it leaves when X11 is unavailable lasts for the whole process.
 * The editor tests paint the real widgets without a window and click where the previous frame drew
 * a text, so each of them needs a first frame before its first click.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include "app/binding_editor.h"
#include "app/controls_tab.h"
#include "app/headless_ui.h"
#include "app/key_capture.h"
#include "app/key_names.h"
#include "app/started_app.h"
#include "support/child_process.h"
#include "ui/interaction.h"
#include "ui/key_identity.h"
#include "ui/x11_keypad.h"

namespace {

using namespace Launcher;
using LauncherTest::HeadlessUi;
using ui::InputEvent;
using ui::ItemKind;
using ui::Opaque;

// Answers the keypad question from the test and counts the questions.
class FakeKeypad final : public ui::KeypadState {
public:
    std::optional<std::string_view> HeldKeypadKey() override {
        // Counted even when nothing is held, so a test can show that the question was not asked at
        // all.
        ++queries;
        return held;
    }
    // Empty means that no keypad key is down, or that nobody can tell.
    std::optional<std::string_view> held;
    int queries = 0;
};

InputEvent Key(std::int32_t key, bool pressed = true, bool repeat = false) {
    return {.kind = InputEvent::Kind::Key, .pressed = pressed, .repeat = repeat, .key = key};
}
InputEvent Button(std::uint8_t button, bool pressed = true) {
    return {.kind = InputEvent::Kind::Button, .pressed = pressed, .button = button};
}
// The tests use 50 points for one notch; positive is up and negative is down.
InputEvent Wheel(float points) {
    return {.kind = InputEvent::Kind::Wheel, .wheel_y = points};
}

TEST(KeyCapture, NamesTheFramesEventsInOrder) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::optional<std::string_view> held; // keypad key the X server reports
        bool cancelled;
        std::optional<std::string_view> name;
    };
    // The rules behind the table: Escape anywhere in the frame cancels and nothing is named;
    // otherwise the last press that has a name wins, so Q followed by a comma stays "q". A held
    // keypad key replaces the name of a key press, but not of a mouse button. The left button
    // names nothing, and neither do wheel movements of 3 or 6 points. Without the X server's
    // answer, keypad 4 with Num Lock off cannot be told from the left arrow.
    const std::vector<Case> cases{
        {"escape with a letter", {Key(SDLK_a), Key(SDLK_ESCAPE)}, {}, true, {}},
        {"letter after escape", {Key(SDLK_ESCAPE), Key(SDLK_a)}, {}, true, {}},
        {"two presses", {Key(SDLK_q), Key(SDLK_e)}, {}, false, "e"},
        {"releases ignored", {Key(SDLK_q), Key(SDLK_e, false)}, {}, false, "q"},
        {"a repeat counts", {Key(SDLK_q), Key(SDLK_f, true, true)}, {}, false, "f"},
        {"main-row 1", {Key(SDLK_1)}, {}, false, "kp1"},
        {"minus", {Key(SDLK_MINUS)}, {}, false, "kpminus"},
        {"plus", {Key(SDLK_PLUS)}, {}, false, "kpplus"},
        {"F12", {Key(SDLK_F12)}, {}, false, "f12"},
        {"F13 names nothing", {Key(SDLK_F13)}, {}, false, {}},
        {"punctuation names nothing", {Key(SDLK_COMMA)}, {}, false, {}},
        {"right shift", {Key(SDLK_RSHIFT)}, {}, false, "shift"},
        {"page down", {Key(SDLK_PAGEDOWN)}, {}, false, "pagedown"},
        {"a named key survives an unnamed one", {Key(SDLK_q), Key(SDLK_COMMA)}, {}, false, "q"},
        {"left click", {Button(1), Button(1, false)}, {}, false, {}},
        {"middle", {Button(2)}, {}, false, "middlebutton"},
        {"right", {Button(3)}, {}, false, "rightbutton"},
        {"back", {Button(4)}, {}, false, "sidebuttonback"},
        {"forward", {Button(5)}, {}, false, "sidebuttonforward"},
        {"a release names nothing", {Button(3, false)}, {}, false, {}},
        {"wheel 3 points", {Wheel(3.0f)}, {}, false, {}},
        {"wheel 6 points", {Wheel(-6.0f)}, {}, false, {}},
        {"one notch up", {Wheel(50.0f)}, {}, false, "mousewheelup"},
        {"one notch down", {Wheel(-50.0f)}, {}, false, "mousewheeldown"},
        {"wheel after a key", {Key(SDLK_q), Wheel(50.0f)}, {}, false, "mousewheelup"},
        {"held keypad key beats a", {Key(SDLK_a)}, "kp5", false, "kp5"},
        {"keypad 4 as arrow, with X11",
         {Key(ui::FoldKeypadKey(SDLK_KP_4, false))}, "kp4", false, "kp4"},
        {"keypad 4 as arrow, without X11",
         {Key(ui::FoldKeypadKey(SDLK_KP_4, false))}, {}, false, "left"},
        {"keypad 4 with Num Lock, without X11",
         {Key(ui::FoldKeypadKey(SDLK_KP_4, true))}, {}, false, "kp4"},
        {"keypad Enter without X11", {Key(ui::FoldKeypadKey(SDLK_KP_ENTER, false))}, {}, false,
         "enter"},
        {"held keypad key does not name a button", {Button(1)}, "kp5", false, {}},
    };
    for (const Case& c : cases) {
        // A fresh keypad for each case, so an answer does not carry over to the next.
        FakeKeypad keypad;
        keypad.held = c.held;
        const app::CaptureOutcome outcome = app::CaptureFromEvents(c.events, keypad);
        EXPECT_EQ(outcome.cancelled, c.cancelled) << c.what;
        EXPECT_EQ(outcome.name, c.name) << c.what;
    }
}

class CaptureStep : public LauncherTest::StartedAppTest {};

TEST_F(CaptureStep, StoresForTheCapturedRowAndEnds) {
    // A copy taken before the capture, to show that the row next to the captured one keeps its
    // key.
    const config::KeyboardBindings defaults = app->config.keyboard_bindings;
    FakeKeypad keypad;
    // Row 18 is the left stick's left, stored in axis_left_x_minus.
    app->binding_capture = 18;
    const std::vector<InputEvent> a{Key(SDLK_a)};
    app->capture_binding_key(a, keypad);
    EXPECT_EQ(app->binding_capture, app::NoCapture);
    EXPECT_EQ(app->config.keyboard_bindings.axis_left_x_minus, "a");
    EXPECT_EQ(app->config.keyboard_bindings.axis_left_y_minus, defaults.axis_left_y_minus);

    // Square is row 3; Q shows as "Q".
    app->binding_capture = 3;
    const std::vector<InputEvent> q{Key(SDLK_q)};
    app->capture_binding_key(q, keypad);
    EXPECT_EQ(app->config.keyboard_bindings.square, "q");
    EXPECT_EQ(app::KeyDisplayName(app->config.keyboard_bindings.square), "Q");

    // Nothing named: the capture goes on; Escape ends it and keeps the key.
    app->binding_capture = 3;
    // A left click names nothing, so it neither stores a key nor ends the capture, and row 3 is
    // still waiting afterwards.
    const std::vector<InputEvent> left_click{Button(1), Button(1, false)};
    app->capture_binding_key(left_click, keypad);
    EXPECT_EQ(app->binding_capture, 3);
    // W comes before Escape in the same frame and still is not stored: cancelling covers the whole
    // frame, whatever the order.
    const std::vector<InputEvent> cancel{Key(SDLK_w), Key(SDLK_ESCAPE)};
    app->capture_binding_key(cancel, keypad);
    EXPECT_EQ(app->binding_capture, app::NoCapture);
    EXPECT_EQ(app->config.keyboard_bindings.square, "q");
}

TEST_F(CaptureStep, WithoutACaptureReadsNothing) {
    const config::KeyboardBindings before = app->config.keyboard_bindings;
    FakeKeypad keypad;
    keypad.held = "kp1";
    // Each kind of input that could name or cancel something, and a held keypad key as well.
    const std::vector<InputEvent> events{Key(SDLK_a), Button(3), Wheel(50.0f), Key(SDLK_ESCAPE)};
    app->capture_binding_key(events, keypad);
    // Without a capture the keypad is not even asked, which spares idle frames the query.
    EXPECT_EQ(keypad.queries, 0);
    EXPECT_EQ(app->binding_capture, app::NoCapture);
    EXPECT_EQ(app->config.keyboard_bindings, before);
}

TEST(KeyNames, DisplayNames) {
    // Stored names are trimmed and compared without regard to case before the lookup, so " Mouse1
    // " and "KPENTER" are found. The digit "5" and the keypad's "kp5" are different keys and show
    // differently.
    const std::vector<std::pair<std::string, std::string>> cases{
        {" Mouse1 ", "🖱 Fare Sol Tık"},
        {"home", "HOME"},
        {"kp_enter", "Numpad Enter"},
        {"KPENTER", "Numpad Enter"},
        {"q", "Q"},
        {"f5", "F5"},
        {"\tUP\n", "Yukarı (Up)"},
        {"kp5", "Numpad 5"},
        {"5", "5"},
        {"mousewheeldown", "🖱 Tekerlek Aşağı"},
        {"sidebuttonforward", "🖱 Yan 2 (İleri)"},
        {"escape", "Esc"},
        // Hand-edited names no table knows: trimmed and upper-cased, kept.
        {"\u00a0çarpı ", "ÇARPI"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) {
        EXPECT_EQ(app::KeyDisplayName(stored), shown) << stored;
    }
}

// The keypad keycodes are the evdev codes of the kernel's header plus 8.
TEST(KeyNames, KeypadKeycodesAreTheEvdevCodesPlusEight) {
    std::ifstream header{"/usr/include/linux/input-event-codes.h"};
    ASSERT_TRUE(header) << "linux-libc-dev is needed";
    std::map<std::string, int> codes;
    // Takes the keypad names with a plain decimal value. A line that defines KEY_KP5 as 76 gives
    // codes["KEY_KP5"] = 76.
    const std::regex define{R"(#define\s+(KEY_KP\w+)\s+(\d+))"};
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (std::regex_search(line, match, define)) {
            codes[match[1]] = std::stoi(match[2]);
        }
    }
    // Must stand in the same order as the launcher's keycode table, because the two are compared
    // by position.
    const std::array<std::string, 16> evdev{
        "KEY_KP0", "KEY_KP1", "KEY_KP2",     "KEY_KP3",        "KEY_KP4",     "KEY_KP5",
        "KEY_KP6", "KEY_KP7", "KEY_KP8",     "KEY_KP9",        "KEY_KPPLUS",  "KEY_KPMINUS",
        "KEY_KPASTERISK", "KEY_KPSLASH", "KEY_KPDOT", "KEY_KPENTER"};
    for (std::size_t i = 0; i < evdev.size(); ++i) {
        // Checked before the map is indexed below, as indexing would quietly add an absent name
        // with the value 0.
        ASSERT_TRUE(codes.contains(evdev[i])) << evdev[i];
        // For KEY_KP5 this is 76 + 8 = 84, the keycode the next test uses for kp5.
        EXPECT_EQ(ui::KeypadKeycodes[i].keycode, codes[evdev[i]] + 8) << evdev[i];
    }
}

TEST(KeyNames, FirstHeldKeypadKeyFollowsTheTableOrder) {
    // Builds a key map as X gives it: 32 bytes with one bit for each of the 256 keycodes. Keycode
    // 84 is byte 84 / 8 = 10 and bit 84 % 8 = 4, so 16 is set in that byte.
    const auto held = [](std::initializer_list<int> keycodes) {
        std::array<char, 32> keymap{};
        for (const int k : keycodes) {
            keymap[k / 8] = static_cast<char>(keymap[k / 8] | (1 << (k % 8)));
        }
        return ui::FirstHeldKeypadKey(keymap);
    };
    EXPECT_EQ(held({}), std::nullopt);
    EXPECT_EQ(held({38, 50}), std::nullopt); // a and Shift
    EXPECT_EQ(held({104}), "kpenter");
    // A letter held at the same time does not hide the keypad key.
    EXPECT_EQ(held({84, 38}), "kp5");
    EXPECT_EQ(held({84, 90}), "kp0"); // kp0 is tested first
    // The highest keycode is the last bit of the last byte; it is within the map but is no keypad
    // key.
    EXPECT_EQ(held({255}), std::nullopt);
}

// A library that cannot be loaded marks X11 unavailable for the process.
TEST(X11KeypadChild, MissingLibraryIsRemembered) {
    // Runs only as a child of the test further down: the mark is kept for the process, so it must
    // start unset and must not reach other tests.
    ZYRN_CHILD_ONLY();
    // Shows the starting state, so the mark found afterwards is known to come from the failed
    // load.
    EXPECT_FALSE(ui::X11KeypadUnavailable());
    ui::X11Keypad missing{"libzyrn-no-such-x11.so.6"};
    EXPECT_EQ(missing.HeldKeypadKey(), std::nullopt);
    EXPECT_TRUE(ui::X11KeypadUnavailable());
}

// A library without the three functions does the same.
TEST(X11KeypadChild, LibraryWithoutTheFunctionsIsRemembered) {
    ZYRN_CHILD_ONLY();
    // The maths library loads without trouble but has no X functions, so the failure comes one
    // step later than with an absent file.
    ui::X11Keypad wrong{"libm.so.6"};
    EXPECT_EQ(wrong.HeldKeypadKey(), std::nullopt);
    EXPECT_TRUE(ui::X11KeypadUnavailable());
}

// Without a display only that query fails.
TEST(X11KeypadChild, NoDisplayIsNotRemembered) {
    ZYRN_CHILD_ONLY();
    // Uses the default library. Here the library is usable and the display is what cannot be
    // opened, so a later query may still succeed.
    ui::X11Keypad x11;
    EXPECT_EQ(x11.HeldKeypadKey(), std::nullopt);
    EXPECT_FALSE(ui::X11KeypadUnavailable());
}

TEST(X11Keypad, UnavailableFlagFollowsTheCause) {
    for (const char* test : {"X11KeypadChild.MissingLibraryIsRemembered",
                             "X11KeypadChild.LibraryWithoutTheFunctionsIsRemembered",
                             "X11KeypadChild.NoDisplayIsNotRemembered"}) {
        // Each test gets a process of its own with DISPLAY removed, so no mark is inherited and no
        // real X server answers.
        const auto child = ZyrnTest::RunTestInChild(test, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(child.exit_code, 0) << test << "\n" << child.output;
    }
}

// Points on the edge count as inside.
bool Inside(ImVec2 point, const ui::Rect& rect) {
    return point.x >= rect.min.x && point.x <= rect.max.x && point.y >= rect.min.y &&
           point.y <= rect.max.y;
}

class Editor : public ::testing::Test {
protected:
    // The two columns with the capture state as the tab keeps it.
    void Columns() {
        // The columns read the current capture and write the wanted one to a separate variable. It
        // is taken over after painting, so all rows of a frame are drawn with the same state even
        // if a click changes it midway.
        std::uint8_t next = capture;
        app::binding_columns(i18n::Language::English, bindings, capture, next);
        capture = next;
    }
    ImVec2 CentreOf(std::string_view text) {
        // Points into the items of the last frame, which the next one replaces. Only the centre is
        // handed out, so callers may run frames afterwards.
        const ui::DrawnItem* item = headless.FindText(text);
        EXPECT_NE(item, nullptr) << text;
        return item ? item->rect.Centre() : ImVec2{-1.0f, -1.0f};
    }

    HeadlessUi headless{{1024.0f, 900.0f}};
    config::KeyboardBindings bindings;
    std::uint8_t capture = app::NoCapture;
};

TEST_F(Editor, KeyButtonsStartMoveAndCancelTheCapture) {
    const auto frame = [&] { Columns(); };
    headless.Frame(frame);
    // Each row shows its display name on a key button of the rest look.
    for (const std::string_view shown : {"T", "Yukarı (Up)", "Numpad 4", "Backspace"}) {
        EXPECT_NE(headless.FindText(shown), nullptr) << shown;
    }
    // T is the default key of square, row 3, so its button is found by that text.
    headless.Click(CentreOf("T"), frame); // square
    EXPECT_EQ(capture, 3);
    // A longer step than the usual sixtieth of a second moves the pulse on before its colours are
    // read.
    headless.Frame(frame, 0.25f);
    const ui::DrawnItem* prompt = headless.FindText(app::CapturePrompt);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->colour, Opaque(255, 230, 120));
    // The prompt takes the place of the key's name on the button.
    EXPECT_EQ(headless.FindText("T"), nullptr);
    // The pulse: p from the toolkit's time, fill (160 + 50p, 45, 45) and a
    // 1.5 outline (255, 200 + 55p, 80).
    const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(ImGui::GetTime()));
    // ImGui's clock moves on only when a frame begins, so p here equals the p the frame was
    // painted with. It runs from 0 to 1: the fill goes from (160, 45, 45) to (210, 45, 45) and the
    // outline from (255, 200, 80) to (255, 255, 80).
    const auto fills = headless.Of(ItemKind::Fill);
    EXPECT_TRUE(std::ranges::any_of(fills, [&](const auto& fill) {
        return fill.colour == Opaque(ui::Channel(160.0f + 50.0f * p), 45, 45) &&
               Inside(prompt->rect.Centre(), fill.rect);
    }));
    const auto strokes = headless.Of(ItemKind::Stroke);
    EXPECT_TRUE(std::ranges::any_of(strokes, [&](const auto& stroke) {
        return stroke.width == 1.5f &&
               stroke.colour == Opaque(255, ui::Channel(200.0f + 55.0f * p), 80);
    }));
    // The pulse changes with time alone, so without a request for another frame it would stand
    // still while no input comes in.
    EXPECT_TRUE(ui::TakeRepaintRequest());

    // Another row's button moves the capture; a second click cancels it.
    headless.Click(CentreOf("Numpad 4"), frame); // right stick left, row 22
    EXPECT_EQ(capture, 22);
    headless.Frame(frame);
    headless.Click(CentreOf(app::CapturePrompt), frame);
    EXPECT_EQ(capture, app::NoCapture);
    // Starting, moving and cancelling a capture have left the bindings as they were.
    EXPECT_EQ(bindings, config::KeyboardBindings::Default());
}

TEST_F(Editor, PresetsAndResetReplaceEveryBinding) {
    config::LauncherConfig config;
    // A key that differs from both presets, so that replacing it can be seen; the deadzone below
    // is a bystander that must keep its value.
    config.keyboard_bindings.l1 = "f9";
    config.deadzone_left = 7;
    const config::LauncherConfig before = config;
    const auto frame = [&] {
        app::keyboard_card_head(i18n::Language::English, config.keyboard_bindings);
    };
    headless.Frame(frame);
    headless.Frame(frame); // the right-aligned row knows its width now
    const auto label = [](std::string_view key) { return i18n::tr(i18n::Language::English, key); };
    headless.Click(CentreOf(label("preset_mouse_kb")), frame);
    // A reference, so it shows the bindings as they are after each later click.
    const config::KeyboardBindings& b = config.keyboard_bindings;
    EXPECT_EQ(b.triangle, "rightbutton");
    EXPECT_EQ(b.circle, "f");
    EXPECT_EQ(b.cross, "space");
    EXPECT_EQ(b.square, "leftbutton");
    EXPECT_EQ(b.l1, "q");
    EXPECT_EQ(b.axis_right_y_plus, "kp2");
    EXPECT_EQ(b, app::MouseKeyboardBindings());
    headless.Click(CentreOf(label("reset_defaults")), frame);
    EXPECT_EQ(b, config::KeyboardBindings::Default());
    // Spells out four of the default keys, as a comparison with Default() alone would not notice a
    // change in the defaults themselves.
    EXPECT_EQ((std::array{b.triangle, b.circle, b.cross, b.square}),
              (std::array<std::string, 4>{"u", "j", "g", "t"}));
    // Moves away from the defaults again, or the recommended preset would have nothing to change.
    config.keyboard_bindings = app::MouseKeyboardBindings();
    headless.Click(CentreOf(label("preset_recommended")), frame);
    EXPECT_EQ(b, config::KeyboardBindings::Default());
    // Nothing else changes.
    config.keyboard_bindings = before.keyboard_bindings;
    // With the old bindings put back, a remaining difference would have to be in some other field
    // that a button had touched.
    EXPECT_EQ(config, before);
}

TEST_F(Editor, DeadzoneSlidersGiveWholeNumbersFromOneToForty) {
    config::LauncherConfig config;
    const auto frame = [&] { app::deadzone_row(i18n::Language::English, config); };
    headless.Frame(frame);
    const ui::DrawnItem* label = headless.FindText("Left Stick Deadzone");
    ASSERT_NE(label, nullptr);
    // Each frame replaces the drawn items: keep the label's place, not the item.
    const float label_left = label->rect.min.x;
    // The slider lies under its label, as wide as the column.
    const ImVec2 slider{label_left + 20.0f, label->rect.max.y + ImGui::GetStyle().ItemSpacing.y +
                                                ImGui::GetFrameHeight() * 0.5f};
    // One drag over four frames: hover, press, move, release. The press has to happen on the
    // slider, which then keeps hold of the pointer, so x may lie far outside it.
    const auto drag_to = [&](float x) {
        headless.MoveTo(slider);
        headless.Frame(frame);
        headless.Press(true);
        headless.Frame(frame);
        headless.MoveTo({x, slider.y});
        headless.Frame(frame);
        headless.Press(false);
        headless.Frame(frame);
        return config.deadzone_left;
    };
    // Far left of the slider gives the lowest value and far right the highest, so the ends hold
    // however far the pointer goes.
    EXPECT_EQ(drag_to(-500.0f), 1u);
    EXPECT_EQ(drag_to(5000.0f), 40u);
    const std::uint32_t middle = drag_to(label_left + 200.0f);
    // A place between the ends gives a value between them, which shows that the slider does not
    // just jump from one end to the other.
    EXPECT_GT(middle, 1u);
    EXPECT_LT(middle, 40u);
    // The other stick's slider in the same row keeps its default.
    EXPECT_EQ(config.deadzone_right, 2u);
}

// The slider's face is a stock control's: the theme's hovered look while
// the pointer is over it, its active look while dragged; the value is drawn
// on it.
TEST_F(Editor, DeadzoneSliderFacesFollowTheThemesStates) {
    config::LauncherConfig config;
    config.deadzone_left = 7;
    const auto frame = [&] { app::deadzone_row(i18n::Language::English, config); };
    headless.Frame(frame);
    const ui::DrawnItem* label = headless.FindText("Left Stick Deadzone");
    ASSERT_NE(label, nullptr);
    const ImVec2 slider{label->rect.min.x + 20.0f, label->rect.max.y +
                                                       ImGui::GetStyle().ItemSpacing.y +
                                                       ImGui::GetFrameHeight() * 0.5f};
    // The first fill under the point: the face, painted before its grab.
    const auto face = [&] {
        // Fills are listed in the order they were painted, so the first match is the lowest layer.
        const auto fills = headless.Of(ui::ItemKind::Fill);
        const auto found = std::ranges::find_if(fills, [&](const ui::DrawnItem& fill) {
            return fill.rect.min.x <= slider.x && fill.rect.max.x >= slider.x &&
                   fill.rect.min.y <= slider.y && fill.rect.max.y >= slider.y;
        });
        // Returned by value, since the list it was found in is gone when the lambda ends.
        return found == fills.end() ? ui::DrawnItem{} : *found;
    };
    EXPECT_EQ(face().colour, ui::Opaque(22, 24, 34));
    // At rest the slider has no outline, and neither has anything else in the row.
    EXPECT_TRUE(headless.Of(ui::ItemKind::Stroke).empty());
    // Seven differs from the other stick's default of 2, so the one match is this slider's value.
    EXPECT_EQ(headless.CountText("7"), 1u);
    headless.MoveTo(slider);
    headless.Frame(frame);
    headless.Frame(frame);
    EXPECT_EQ(face().colour, ui::Opaque(45, 48, 66));
    EXPECT_EQ(face().radius, 3.0f);
    // The pointer is already over the slider, so pressing makes it the active control and the face
    // changes colour without any movement.
    headless.Press(true);
    headless.Frame(frame);
    EXPECT_EQ(face().colour, ui::Opaque(220, 38, 38));
    EXPECT_EQ(face().radius, 2.0f);
    headless.Press(false);
    headless.Frame(frame);
}

TEST_F(Editor, DialogGroupsStoreTheirNames) {
    // All the groups write to this one string, so each click replaces the choice before it.
    std::string chosen;
    const auto frame = [&] {
        app::key_bind_heading(app::PadControl::LeftStickLeft, "Move Left");
        app::mouse_button_row(i18n::Language::English, chosen);
        app::numpad_group(chosen);
        app::digit_row(chosen);
    };
    headless.Frame(frame);
    const ui::DrawnItem* heading = headless.FindText("Move Left");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->colour, Opaque(255, 215, 100));
    EXPECT_EQ(heading->width, 16.0f);
    EXPECT_NE(headless.FindText("L-L"), nullptr);
    for (const auto& row : app::NumpadRows) {
        for (const app::KeyChoice& key : row) {
            // The face shows the label with "KP " before it, while the click stores the key's
            // name, which is a different text.
            headless.Click(CentreOf("KP " + std::string{key.label}), frame);
            EXPECT_EQ(chosen, key.name);
        }
    }
    // Texts are matched whole, so this finds the digit button and not "KP 5", and the name stored
    // is the plain digit.
    headless.Click(CentreOf("5"), frame);
    EXPECT_EQ(chosen, "5");
    headless.Click(CentreOf(i18n::tr(i18n::Language::English, "mouse_left_btn")), frame);
    EXPECT_EQ(chosen, "leftbutton");
    headless.Click(CentreOf(i18n::tr(i18n::Language::English, "mouse_wheel_down")), frame);
    EXPECT_EQ(chosen, "mousewheeldown");
    // Keypad buttons are at least 72 x 26, digits 28 x 24.
    const auto fills = headless.Of(ItemKind::Fill);
    // The two colours tell keypad buttons from digit buttons; fills of other colours are passed
    // over.
    for (const auto& fill : fills) {
        if (fill.colour == Opaque(45, 38, 55)) {
            EXPECT_GE(fill.rect.Width(), 72.0f);
            EXPECT_GE(fill.rect.Height(), 26.0f);
        } else if (fill.colour == Opaque(30, 36, 48)) {
            EXPECT_GE(fill.rect.Width(), 28.0f);
            EXPECT_GE(fill.rect.Height(), 24.0f);
        }
    }
}

} // namespace
