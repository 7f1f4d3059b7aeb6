// Play, the loading screen and the status line in a real window under an X
// server with an EWMH window manager, looked at with xwininfo and in the
// painted pixels. Screenshots are left in the working folder.
#include <cstdlib>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/windowed_app_test.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "temp_dir.h"
#include "test_log.h"

namespace {

using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

// The launcher window's size as the X server reports it.
std::pair<int, int> WindowSize() {
    // Finds the window by its title, which must stay the same as the one RunScripted gives it.
    const auto run = Platform::RunCaptured(
        {.program = "/usr/bin/xwininfo", .args = {"-name", "Zyrn Launcher"}});
    std::smatch width;
    std::smatch height;
    // The matches point into this string, so it has to outlive them; run keeps it until the
    // return.
    const std::string& text = run.stdout_text;
    if (!std::regex_search(text, width, std::regex{R"(Width: (\d+))"}) ||
        !std::regex_search(text, height, std::regex{R"(Height: (\d+))"})) {
        // No window has this size, so a failed lookup shows up as a size mismatch in the test.
        return {0, 0};
    }
    return {std::stoi(width[1]), std::stoi(height[1])};
}

class PlayWindow : public WindowedAppTest {
protected:
    // Returns a factory that RunScripted calls once the GUI context exists. Settings are changed
    // on the finished app, before its first frame.
    app::AppFactory Factory(bool meter) {
        return [this, meter](app::GuiContext& gui) {
            auto made = MakeQuietApp(gui, base);
            made->ui_language = i18n::Language::English;
            made->config.launch_while_compiling_shaders = false;
            made->config.show_shader_compile_rage_meter = meter;
            made->kill_game = [](std::uint32_t) {};
            // Ownership passes on with the return, so this plain pointer is how the steps reach
            // the app.
            app = made.get();
            return made;
        };
    }

    // Needs the whole text to match. The result points into the shot's items and is valid only as
    // long as the shot; null means it was not drawn.
    static const ui::DrawnItem* Text(const Shot& shot, std::string_view text) {
        const auto found = std::ranges::find_if(shot.items, [&](const auto& item) {
            return item.kind == ItemKind::Text && item.text == text;
        });
        return found == shot.items.end() ? nullptr : &*found;
    }

    app::LauncherApp* app = nullptr; // lives while RunScripted runs
};

TEST_F(PlayWindow, PlayOpensTheLoadingScreenFullScreenAndEscapeEndsIt) {
    for (const bool meter : {true, false}) {
        SCOPED_TRACE(meter);
        std::optional<Shot> main_page;
        std::optional<Shot> loading;
        std::pair<int, int> before{};
        std::pair<int, int> during{};
        std::pair<int, int> after{};
        // Both flags start at the opposite of what is expected, so a script that never reaches its
        // Call steps fails.
        bool open_during = false;
        bool open_after = true;
        // A capture is delivered only after the frame following its step is painted. The single
        // frame after each Capture makes sure the shot is filled before a later step reads it, as
        // the click does to find Play.
        const auto error = RunScripted(
            1024, 576, Factory(meter),
            {Steps::Frames{3}, Steps::Capture{[&](const Shot& shot) { main_page = shot; }},
             Steps::Frames{1}, Steps::Call{[&] { before = WindowSize(); }},
             Steps::Click{[&] {
                 const auto* play = main_page ? Text(*main_page, "▶  PLAY") : nullptr;
                 // Without the label the click goes to a point outside the window, and the checks
                 // after the run report the failure.
                 return play ? play->rect.Centre() : ImVec2{-1.0f, -1.0f};
             }},
             Steps::Seconds{0.6}, Steps::Capture{[&](const Shot& shot) { loading = shot; }},
             Steps::Frames{1},
             Steps::Call{[&] {
                 // Measured inside the run, since both the window and the app are gone once
                 // RunScripted returns.
                 during = WindowSize();
                 open_during = app->launch_progress_rx.has_value();
             }},
             Steps::Key{SDLK_ESCAPE}, Steps::Seconds{0.5},
             Steps::Call{[&] {
                 after = WindowSize();
                 open_after = app->launch_progress_rx.has_value();
             }}});
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(loading);
        EXPECT_TRUE(open_during);
        EXPECT_FALSE(open_after);
        EXPECT_EQ(before, (std::pair{1024, 576}));
        EXPECT_EQ(during, (std::pair{1280, 1024})); // the whole screen
        EXPECT_EQ(after, (std::pair{1024, 576}));
        EXPECT_TRUE(Text(*loading, i18n::tr(i18n::Language::English, "force_quit_btn")));
        if (meter) {
            // The percentage changes as the screen runs, so it is found by its ending and its
            // colour instead of its full text.
            const auto percent = std::ranges::find_if(loading->items, [](const auto& item) {
                return item.kind == ItemKind::Text && item.text.ends_with("%") &&
                       item.colour == ui::Opaque(255, 218, 85);
            });
            ASSERT_NE(percent, loading->items.end());
            // A single colour would mean an empty patch; a second one shows that the text really
            // reached the pixels.
            EXPECT_GE(DistinctColours(loading->pixels, percent->rect), 2u);
        }
        EXPECT_EQ(loading->pixels.width, 1280);
        EXPECT_TRUE(WritePng(fmt::format("loading_{}.png", meter ? "meter" : "plain"),
                             loading->pixels));
    }
}

TEST_F(PlayWindow, StatusLineLooks) {
    for (const bool error_line : {false, true}) {
        std::optional<Shot> shot;
        // The capture is the last step, so the window is asked to close in the same update that
        // requests the picture; the shot must still arrive.
        const auto error = RunScripted(
            1024, 576, Factory(true),
            {Steps::Call{[&] {
                 app->status_message = error_line ? "Something failed" : "Saved";
                 app->status_is_error = error_line;
             }},
             Steps::Frames{3}, Steps::Capture{[&](const Shot& taken) { shot = taken; }}});
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(shot);
        const auto* text = Text(*shot, error_line ? "⚠️ Something failed" : "✅ Saved");
        ASSERT_TRUE(text);
        EXPECT_GE(DistinctColours(shot->pixels, text->rect), 2u);
        // The stroke on the rectangle's left edge, mid-height: red for an
        // error, green otherwise (the thin line is smoothed, so only its hue
        // is certain).
        const auto& frame = shot->pixels;
        int lead = 0;
        // The left edge lies at 512 - 240 = 272, so columns 270 to 276 are searched. Row 60 is
        // halfway between 44 and 76.
        for (int x = 512 - 242; x <= 512 - 236; ++x) {
            // Four bytes a pixel, row by row: column 272 in a 1024 wide frame starts at (60 * 1024
            // + 272) * 4 = 246848, red first and green next.
            const std::size_t at = (std::size_t{60} * static_cast<std::size_t>(frame.width) +
                                    static_cast<std::size_t>(x)) * 4;
            const int red = frame.rgba[at];
            const int green = frame.rgba[at + 1];
            // Keeps the strongest lead found. The full error colour leads by 239 - 68 = 171 and
            // the success colour by 197 - 34 = 163, so the limit of 50 leaves room for smoothing.
            lead = std::max(lead, error_line ? red - green : green - red);
        }
        EXPECT_GT(lead, 50);
        EXPECT_TRUE(WritePng(fmt::format("status_{}.png", error_line ? "error" : "success"),
                             shot->pixels));
    }
}

} // namespace
