// The controls tab in a real window under an X server: screenshots in two
// languages and while a row captures, and a capture driven by real X input
// (XTEST through xdotool), so the X server's keymap holds the keypad key.
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/binding_editor.h"
#include "app/controls_tab.h"
#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "support/child_process.h"
#include "temp_dir.h"
#include "test_log.h"
#include "ui/x11_keypad.h"

namespace {

using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

constexpr const char* Xdotool = "/usr/bin/xdotool";

class ControlsTab : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
        TestLog();
        std::filesystem::create_directories(base);
    }

    // A launcher on the controls tab; `made` is set to it.
    app::AppFactory Launcher(i18n::Language language, app::LauncherApp*& made) {
        return [this, language, &made](app::GuiContext& gui) {
            auto launcher = MakeQuietApp(gui, base);
            launcher->ui_language = language;
            launcher->page = app::LauncherPage::Settings;
            launcher->settings_tab = app::ControlsTab;
            made = launcher.get();
            return launcher;
        };
    }

    // xdotool running in the background (its pressed keys stay down while
    // it runs).
    static Platform::ChildProcess Hold(std::initializer_list<std::string> args) {
        auto [child, error] = Platform::Start({.program = Xdotool, .args = args});
        EXPECT_FALSE(error) << error.message();
        return std::move(child);
    }

    static void Run(std::initializer_list<std::string> args) {
        const auto run = Platform::RunCaptured({.program = Xdotool, .args = args});
        ASSERT_TRUE(run.Success()) << run.stderr_text;
    }

    static const ui::DrawnItem* FindText(const Shot& shot, std::string_view text) {
        for (const ui::DrawnItem& item : shot.items) {
            if (item.kind == ItemKind::Text && item.text == text) {
                return &item;
            }
        }
        return nullptr;
    }

    static std::array<std::uint8_t, 3> PixelAt(const Shot& shot, ImVec2 at) {
        const auto x = static_cast<std::size_t>(at.x);
        const auto y = static_cast<std::size_t>(at.y);
        const std::uint8_t* p = &shot.pixels.rgba[(y * shot.pixels.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    TempDir dir;
    std::filesystem::path base = dir.Path() / "base";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
};

TEST_F(ControlsTab, TurkishEnglishAndACapturingRowAreDrawn) {
    // Options, in the right column: its key button stays clear of the
    // key-bind dialog that a capture opens.
    constexpr std::uint8_t Options = 10;
    struct Look {
        i18n::Language language;
        std::uint8_t capture;
        const char* file;
    };
    for (const Look look : {Look{i18n::Language::Turkish, app::NoCapture, "controls_tr.png"},
                            Look{i18n::Language::English, app::NoCapture, "controls_en.png"},
                            Look{i18n::Language::English, Options, "controls_capturing.png"}}) {
        app::LauncherApp* launcher = nullptr;
        std::optional<Shot> shot;
        const auto error = RunScripted(
            1024, 576, Launcher(look.language, launcher),
            {Steps::Call{[&] { launcher->binding_capture = look.capture; }}, Steps::Frames{3},
             Steps::Capture{[&](const Shot& taken) { shot = taken; }}, Steps::Frames{1}});
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(shot);
        ASSERT_TRUE(WritePng(dir.Path() / look.file, shot->pixels));
        for (const std::string_view key : {"controller_header", "keyboard_header",
                                           "sec_face_buttons", "act_square"}) {
            const ui::DrawnItem* text = FindText(*shot, i18n::tr(look.language, key));
            ASSERT_NE(text, nullptr) << key;
            EXPECT_GE(DistinctColours(shot->pixels, text->rect), 2u) << key;
        }
        const ui::DrawnItem* prompt = FindText(*shot, app::CapturePrompt);
        if (look.capture == app::NoCapture) {
            EXPECT_EQ(prompt, nullptr);
            EXPECT_NE(FindText(*shot, "Enter"), nullptr); // options' default key
            continue;
        }
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(FindText(*shot, "Enter"), nullptr);
        // The pulsing fill reaches the screen as recorded, under the
        // dialogs' veil (premultiplied 5, 5, 8 at alpha 195): a pixel of the
        // button left of its text.
        const ui::DrawnItem* fill = nullptr;
        for (const ui::DrawnItem& item : shot->items) {
            if (item.kind == ItemKind::Fill && item.colour.g == 45 && item.colour.b == 45 &&
                item.rect.min.y <= prompt->rect.min.y && item.rect.max.y >= prompt->rect.max.y) {
                fill = &item;
            }
        }
        ASSERT_NE(fill, nullptr);
        const auto pixel = PixelAt(*shot, {fill->rect.min.x + 4.0f, fill->rect.Centre().y});
        const auto veiled = [](int veil, int below) { return veil + below * (255 - 195) / 255.0; };
        EXPECT_NEAR(pixel[0], veiled(5, fill->colour.r), 2);
        EXPECT_NEAR(pixel[1], veiled(5, 45), 2);
        EXPECT_NEAR(pixel[2], veiled(8, 45), 2);
    }
}

TEST_F(ControlsTab, RealKeypadPressAndWheelAreCapturedAndSaved) {
    app::LauncherApp* launcher = nullptr;
    std::optional<Shot> after_key;
    std::optional<Shot> before_save;
    Platform::ChildProcess holder;
    const auto error = RunScripted(
        1200, 1000, Launcher(i18n::Language::English, launcher),
        {Steps::Frames{3},
         Steps::Call{[&] {
             // The pointer in the window: X sends it the keys and buttons.
             SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), 600, 40);
             launcher->binding_capture = 3;
         }},
         Steps::Frames{3},
         // Keypad 5 held while A is typed: the keypad key is the name. The
         // holder stays connected, or the server lets its keys go.
         Steps::Call{[&] { holder = Hold({"keydown", "KP_5", "sleep", "0.3", "key", "a", "sleep",
                                          "0.7", "keyup", "KP_5"}); }},
         Steps::Seconds{0.6},
         Steps::Capture{[&](const Shot& taken) { after_key = taken; }}, Steps::Frames{1},
         Steps::Call{[&] { holder.Wait(); }}, Steps::Frames{5},
         Steps::Call{[&] { launcher->binding_capture = 5; }}, Steps::Frames{3},
         Steps::Call{[] { Run({"click", "4"}); }}, Steps::Seconds{0.5},
         Steps::Capture{[&](const Shot& taken) { before_save = taken; }}, Steps::Frames{1},
         Steps::Click{[&] {
             const std::string save =
                 fmt::format("💾 {}", i18n::tr(i18n::Language::English, "save_apply"));
             const ui::DrawnItem* button = FindText(*before_save, save);
             return button ? button->rect.Centre() : ImVec2{-1.0f, -1.0f};
         }},
         Steps::Frames{2}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(after_key && before_save);
    EXPECT_NE(FindText(*after_key, "Numpad 5"), nullptr);
    EXPECT_NE(FindText(*before_save, "🖱 Tekerlek Yukarı"), nullptr);
    const auto read = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c",
                  "import json, sys\n"
                  "b = json.load(open(sys.argv[1]))['keyboard_bindings']\n"
                  "print(b['square'], b['r1'])",
                  (base / "launcher_config.json").string()}});
    ASSERT_TRUE(read.Success()) << read.stderr_text;
    EXPECT_EQ(read.stdout_text, "kp5 mousewheelup\n");
}

// Real X: a held keypad key is read, then a library that cannot be loaded
// marks X11 unavailable and later queries no longer look.
TEST(X11KeypadDisplayChild, HeldKeyThenUnavailableForGood) {
    ZYRN_CHILD_ONLY();
    auto [holder, error] = Platform::Start(
        {.program = Xdotool, .args = {"keydown", "KP_5", "sleep", "1", "keyup", "KP_5"}});
    ASSERT_FALSE(error) << error.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ui::X11Keypad x11;
    // Xvfb refuses a connection now and then; a failed display open is no
    // more than a failed query, so ask again.
    std::optional<std::string_view> held;
    for (int attempt = 0; attempt < 20 && !held; ++attempt) {
        held = x11.HeldKeypadKey();
    }
    EXPECT_EQ(held, "kp5");
    EXPECT_FALSE(ui::X11KeypadUnavailable());
    ui::X11Keypad missing{"libzyrn-no-such-x11.so.6"};
    EXPECT_EQ(missing.HeldKeypadKey(), std::nullopt);
    EXPECT_TRUE(ui::X11KeypadUnavailable());
    EXPECT_EQ(x11.HeldKeypadKey(), std::nullopt);
    holder.Wait();
}

TEST(X11KeypadDisplay, HeldKeyThenUnavailableForGood) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
    }
    const auto child =
        ZyrnTest::RunTestInChild("X11KeypadDisplayChild.HeldKeyThenUnavailableForGood");
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// The X server's own keymap (xmodmap) puts each keypad keysym on the
// keycode the table tests for it.
TEST(X11KeypadDisplay, KeycodesCarryTheKeypadKeysyms) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
    }
    const auto run = Platform::RunCaptured({.program = "/usr/bin/xmodmap", .args = {"-pke"}});
    ASSERT_TRUE(run.Success()) << run.stderr_text;
    const std::map<std::string_view, std::string_view> keysyms{
        {"kp0", "KP_0"},          {"kp1", "KP_1"},           {"kp2", "KP_2"},
        {"kp3", "KP_3"},          {"kp4", "KP_4"},           {"kp5", "KP_5"},
        {"kp6", "KP_6"},          {"kp7", "KP_7"},           {"kp8", "KP_8"},
        {"kp9", "KP_9"},          {"kpplus", "KP_Add"},      {"kpminus", "KP_Subtract"},
        {"kpasterisk", "KP_Multiply"}, {"kpslash", "KP_Divide"}, {"kpperiod", "KP_Decimal"},
        {"kpenter", "KP_Enter"}};
    for (const ui::KeypadKeycode& key : ui::KeypadKeycodes) {
        const std::string prefix = fmt::format("keycode {:3} = ", key.keycode);
        const auto at = run.stdout_text.find(prefix);
        ASSERT_NE(at, std::string::npos) << key.name;
        const std::string line =
            run.stdout_text.substr(at, run.stdout_text.find('\n', at) - at) + " ";
        EXPECT_NE(line.find(fmt::format(" {} ", keysyms.at(key.name))), std::string::npos)
            << key.name << ": " << line;
    }
}

} // namespace
