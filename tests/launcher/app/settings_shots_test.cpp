// The main page's flags and the settings page's tabs in a real window under
// an X server: screenshots in Turkish and English, the flags' colours read
// back at the places their geometry gives, and a click on the German flag
// through SDL's event queue.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/settings_tab.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "temp_dir.h"
#include "test_log.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

using Rgb = std::array<int, 3>;

// Tall enough that the graphics tab's second card fits once scrolled down.
constexpr int WindowHeight = 1024;

class SettingsShots : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
        TestLog();
        fs::create_directories(base);
        fs::create_directories(shots);
    }

    app::AppFactory Launcher(i18n::Language language, app::LauncherPage page, std::uint8_t tab,
                             app::LauncherApp*& made) {
        return [this, language, page, tab, &made](app::GuiContext& gui) {
            auto launcher = MakeQuietApp(gui, base);
            launcher->ui_language = language;
            launcher->page = page;
            launcher->settings_tab = tab;
            made = launcher.get();
            return launcher;
        };
    }

    static const ui::DrawnItem* FindText(const Shot& shot, std::string_view text) {
        for (const ui::DrawnItem& item : shot.items) {
            if (item.kind == ItemKind::Text && item.text == text) {
                return &item;
            }
        }
        return nullptr;
    }

    // The pixel holding the point `at` of the window.
    static Rgb PixelAt(const Shot& shot, ImVec2 at) {
        const auto x = static_cast<std::size_t>(std::floor(at.x));
        const auto y = static_cast<std::size_t>(std::floor(at.y));
        const std::uint8_t* p = &shot.pixels.rgba[(y * shot.pixels.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Scrolls the settings page's scroll area (between frames).
    static void ScrollSettings(float y) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::strstr(window->Name, "settings_scroll") != nullptr) {
                ImGui::SetScrollY(window, y);
            }
        }
    }

    std::optional<Shot> Take(i18n::Language language, app::LauncherPage page, std::uint8_t tab,
                             float scroll = 0.0f) {
        app::LauncherApp* launcher = nullptr;
        std::optional<Shot> shot;
        const auto error = RunScripted(
            1024, WindowHeight, Launcher(language, page, tab, launcher),
            {Steps::Frames{3}, Steps::Call{[scroll] { ScrollSettings(scroll); }}, Steps::Seconds{0.3},
             Steps::Capture{[&](const Shot& taken) { shot = taken; }}, Steps::Frames{1}});
        EXPECT_FALSE(error) << *error;
        return shot;
    }

    TempDir dir;
    fs::path base = dir.Path() / "base";
    fs::path shots = fs::current_path() / "settings_shots";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
};

// The flag rectangle of language button `index`, from the selector's place
// on the main page: a 320 x 36 strip at (24, 18), 60 x 28 buttons 6 apart
// and vertically centred, the flag 9 in, 16 x 11, centred on the button.
ui::Rect FlagOf(int index) {
    const float left = std::round(24.0f + 66.0f * static_cast<float>(index) + 9.0f);
    const float centre = 18.0f + 18.0f;
    return {{left, centre - 5.5f}, {left + 16.0f, centre + 5.5f}};
}

// A point of the flag at fractions of its width and height.
ImVec2 At(const ui::Rect& flag, float fx, float fy) {
    return {flag.min.x + fx * flag.Width(), flag.min.y + fy * flag.Height()};
}

TEST_F(SettingsShots, FlagsAreDrawnInTheirColours) {
    for (const auto& [language, file] : {std::pair{i18n::Language::Turkish, "flags_tr.png"},
                                         std::pair{i18n::Language::English, "flags_en.png"}}) {
        const auto shot = Take(language, app::LauncherPage::Main, 0);
        ASSERT_TRUE(shot);
        ASSERT_TRUE(WritePng(shots / file, shot->pixels));
        struct Sample {
            int flag;
            float fx;
            float fy;
            Rgb colour;
        };
        // Points well inside one colour: the Turkish field right of the star,
        // the British red cross's middle, the three German bands, and the
        // Spanish yellow band and red bands.
        const Sample samples[] = {
            {0, 0.90f, 0.25f, {227, 10, 23}}, {0, 0.10f, 0.50f, {227, 10, 23}},
            {1, 0.50f, 0.50f, {200, 16, 46}}, {2, 0.50f, 0.15f, {10, 10, 10}},
            {2, 0.50f, 0.50f, {221, 0, 0}},   {2, 0.50f, 0.85f, {255, 206, 0}},
            {3, 0.75f, 0.50f, {241, 191, 0}}, {3, 0.75f, 0.10f, {170, 21, 27}},
            {3, 0.75f, 0.92f, {170, 21, 27}}, {3, 0.32f, 0.50f, {170, 21, 27}},
        };
        for (const Sample& sample : samples) {
            SCOPED_TRACE(fmt::format("{} flag {} at {}, {}", file, sample.flag, sample.fx, sample.fy));
            const Rgb pixel = PixelAt(*shot, At(FlagOf(sample.flag), sample.fx, sample.fy));
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(pixel[channel], sample.colour[channel], 2);
            }
        }
        // The labels sit 32 points into their buttons.
        for (int index = 0; index < 4; ++index) {
            const ui::DrawnItem* label = FindText(*shot, std::array{"TR", "EN", "DE", "ES"}[index]);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->rect.min.x, 24.0f + 66.0f * static_cast<float>(index) + 32.0f);
        }
    }
}

TEST_F(SettingsShots, TabsInTurkishAndEnglish) {
    struct View {
        std::uint8_t tab;
        float scroll;
        std::string_view name;
        std::vector<std::string_view> keys; // headings that must show
    };
    const View views[] = {
        {app::SettingsTabGraphics, 0.0f, "graphics", {"graphic_preset", "render_resolution", "fsr_toggle"}},
        {app::SettingsTabGraphics, 100000.0f, "patches", {"tag_patches", "target_fps", "bonus_play_fix_toggle"}},
        {app::SettingsTabControls, 0.0f, "controls", {"controller_header", "keyboard_header"}},
        {app::SettingsTabShaders, 0.0f, "shaders", {"shader_cache_title", "show_shader_rage_meter"}},
    };
    for (const auto& [language, code] : {std::pair{i18n::Language::Turkish, "tr"},
                                         std::pair{i18n::Language::English, "en"}}) {
        for (const View& view : views) {
            SCOPED_TRACE(fmt::format("{} {}", view.name, code));
            const auto shot = Take(language, app::LauncherPage::Settings, view.tab, view.scroll);
            ASSERT_TRUE(shot);
            ASSERT_TRUE(WritePng(shots / fmt::format("{}_{}.png", view.name, code), shot->pixels));
            for (const std::string_view key : view.keys) {
                const ui::DrawnItem* text = FindText(*shot, i18n::tr(language, key));
                ASSERT_NE(text, nullptr) << key;
                ASSERT_GE(text->rect.min.y, 60.0f) << key; // on screen, below the tab bar
                ASSERT_LE(text->rect.max.y, WindowHeight - 56.0f) << key;
                EXPECT_GE(DistinctColours(shot->pixels, text->rect), 2u) << key;
            }
        }
    }
}

TEST_F(SettingsShots, ClickOnTheGermanFlagTurnsTheNextFrameGerman) {
    app::LauncherApp* launcher = nullptr;
    std::optional<Shot> after;
    const auto error = RunScripted(
        1024, 576, Launcher(i18n::Language::Turkish, app::LauncherPage::Main, 0, launcher),
        {Steps::Frames{3}, Steps::Click{[] { return FlagOf(2).Centre(); }}, Steps::Frames{1},
         Steps::Capture{[&](const Shot& taken) { after = taken; }}, Steps::Frames{1}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(after);
    ASSERT_TRUE(WritePng(shots / "after_german_click.png", after->pixels));
    const std::string options =
        fmt::format("⚙️ {}", i18n::tr(i18n::Language::German, "menu_options"));
    EXPECT_NE(FindText(*after, options), nullptr);
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c", "import json,sys; print(json.load(open(sys.argv[1], encoding='utf-8'))['language'])",
                  (base / "launcher_config.json").string()}});
    ASSERT_TRUE(run.Success()) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "de\n");
}

} // namespace
