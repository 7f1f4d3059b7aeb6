// The mods, system specifications and game location tabs and the three
// game-location dialogs in a real window under an X server: screenshots in
// Turkish and English, and a click on a mod's switch through SDL's event
// queue that writes mods_config.json.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/game_location_dialogs.h"
#include "app/launcher_app.h"
#include "app/mods_tab.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/settings_tab.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace settings_tabs_shots_test {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

// The window is created at this size, dialogs are centred from it and ExpectShown takes its lower
// bound from WindowHeight, so a change here moves all three together.
constexpr int WindowWidth = 1024;
constexpr int WindowHeight = 900;

using DialogBody = std::function<void(app::LauncherApp&, app::GuiContext&)>;

// The launcher's frame, then a dialog window holding `body` when given.
class WithDialog final : public app::GuiApp {
public:
    // An empty `body_` is valid and leaves just the launcher's own frame, which is how the plain
    // tab shots are taken.
    WithDialog(std::unique_ptr<app::LauncherApp> app_, DialogBody body_, float height_)
        : app{std::move(app_)}, body{std::move(body_)}, height{height_} {}

    // The launcher draws first and the dialog follows in the same frame, working on the same
    // LauncherApp, so whatever the body changes is seen by the launcher in its next Update.
    void Update(app::GuiContext& gui) override {
        app->Update(gui);
        if (!body) {
            return;
        }
        // The 0.5 pivot puts the window's middle, not its corner, on the given point: a 620 x 420
        // dialog spans x 202 to 822 and y 240 to 660. Setting it on each frame keeps a dialog
        // centred while its fitted height settles.
        ImGui::SetNextWindowPos({WindowWidth * 0.5f, WindowHeight * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
        // ImGui fits an axis given as 0 to its content, so the width stays at 620 even when the
        // height is left to the body.
        ImGui::SetNextWindowSize({620.0f, height});
        // Begin's result is ignored on purpose of layout: the body runs on each frame, and End has
        // to follow Begin whatever Begin returned.
        ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
        body(*app, gui);
        ImGui::End();
    }

    std::unique_ptr<app::LauncherApp> app;

private:
    DialogBody body;
    float height; // 0: fitted to the content
};

// GoogleTest builds a new fixture for each test, so the mods folder and config files start afresh
// per test, while several Take calls inside one test share the same `base`.
class SettingsTabsShots : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no window is opened without
        // a display.
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
        TestLog();
        // The folder name is what the config lists as disabled, while the display name is what the
        // tab shows. The last number is how many part files the mod gets besides its mod.json;
        // "plain" gets none.
        for (const auto& [folder, name, files] :
             {std::tuple{"cj_outfit", "CJ Outfit", 12}, std::tuple{"blade_pack", "Blade Pack", 2},
              std::tuple{"plain", "Plain", 0}}) {
            const fs::path dir = base / "mods" / folder;
            fs::create_directories(dir);
            // Doubled braces are fmt's escape for literal ones, and the name fills both the name
            // and the description, giving "CJ Outfit açıklaması", which the mods view later looks
            // for.
            WriteText(dir / "mod.json",
                      fmt::format(R"({{"name":"{}","author":"Ayla","version":"v1.2","description":"{} açıklaması"}})",
                                  name, name));
            for (int i = 0; i < files; ++i) {
                WriteText(dir / fmt::format("part{}.bin", i), "x");
            }
        }
        fs::create_directories(shots);
    }

    // The returned factory holds `this`, so it must run while the fixture lives. It sets page, tab
    // and data before the first frame, so no navigation steps are needed in the script.
    app::AppFactory Launcher(i18n::Language language, std::uint8_t tab, DialogBody body,
                             float dialog_height = 0.0f) {
        return [this, language, tab, body, dialog_height](app::GuiContext& gui) {
            auto launcher = MakeQuietApp(gui, base);
            launcher->ui_language = language;
            launcher->page = app::LauncherPage::Settings;
            launcher->settings_tab = tab;
            // Fixed values keep the specifications tab independent of the test machine. The view
            // expects them as "AMD Ryzen 7 5800X (8C / 16T)", with the "8-Core Processor" ending
            // dropped, and "144 Hz".
            launcher->config.cached_hardware = {.gpu_name = "AMD Radeon RX 6700 XT",
                                                .vram_mb = 12288,
                                                .ram_mb = 32768,
                                                .refresh_rate_hz = 144,
                                                .cpu_name = "AMD Ryzen 7 5800X 8-Core Processor",
                                                .cpu_cores = 8,
                                                .cpu_threads = 16};
            // This has to be set before the scan, which takes the list as an argument. It is also
            // the starting list for the switch test.
            launcher->config.disabled_mods = {"plain"};
            launcher->mods = mods::scan_mods(base, launcher->config.disabled_mods);
            launcher->scan_found_nothing = true;
            auto wrapped = std::make_unique<WithDialog>(std::move(launcher), body, dialog_height);
            made = wrapped->app.get();
            return wrapped;
        };
    }

    // Matching is exact, emoji and punctuation included, and the first match wins. The pointer
    // refers into `shot.items`, so it is valid only as long as the shot.
    static const ui::DrawnItem* FindText(const Shot& shot, std::string_view text) {
        for (const ui::DrawnItem& item : shot.items) {
            if (item.kind == ItemKind::Text && item.text == text) {
                return &item;
            }
        }
        return nullptr;
    }

    // Opens a window, runs the script to its end and copies the captured shot out. The result is
    // empty if no capture happened, so callers check it before use.
    std::optional<Shot> Take(i18n::Language language, std::uint8_t tab, DialogBody body = {},
                             float dialog_height = 0.0f) {
        std::optional<Shot> shot;
        const auto error = RunScripted(WindowWidth, WindowHeight, Launcher(language, tab, std::move(body), dialog_height),
                                       {Steps::Frames{3}, Steps::Seconds{0.3},
                                        Steps::Capture{[&](const Shot& taken) { shot = taken; }},
                                        Steps::Frames{1}});
        // ASSERT macros need a void function, hence EXPECT here. The streamed `*error` is
        // evaluated only on failure, when there is an error to read.
        EXPECT_FALSE(error) << *error;
        return shot;
    }

    // The text must be painted on screen and show more than one colour.
    static void ExpectShown(const Shot& shot, std::string_view text) {
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next text.
        const ui::DrawnItem* item = FindText(shot, text);
        ASSERT_NE(item, nullptr) << text;
        EXPECT_GE(item->rect.min.y, 0.0f) << text;
        EXPECT_LE(item->rect.max.y, static_cast<float>(WindowHeight)) << text;
        // One colour alone would mean the text was recorded as drawn but is hidden or blends into
        // its background.
        EXPECT_GE(DistinctColours(shot.pixels, item->rect), 2u) << text;
    }

    TempDir dir;
    fs::path base = dir.Path() / "base";
    // Kept under the working directory rather than in `dir`, apart from the test's temporary data.
    fs::path shots = fs::current_path() / "settings_tabs_shots";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    app::LauncherApp* made = nullptr;
};

TEST_F(SettingsTabsShots, TabsInTurkishAndEnglish) {
    for (const auto& [language, code] : {std::pair{i18n::Language::Turkish, "tr"},
                                         std::pair{i18n::Language::English, "en"}}) {
        // Returning std::string lets the literals below be joined to it with `+`.
        const auto tr = [language](std::string_view key) { return std::string{i18n::tr(language, key)}; };
        struct View {
            std::uint8_t tab;
            std::string_view name;
            std::vector<std::string> texts;
        };
        const View views[] = {
            {app::SettingsTabMods, "mods",
             {fmt::format("📦 {}", tr("mods_title")), "🦸♂️ CJ Outfit", "⚔️ Blade Pack",
              "🎯 " + tr("mods_files_replaced") + ": 0", "CJ Outfit açıklaması"}},
            {app::SettingsTabSystemSpecs, "system_specs",
             {"AMD Ryzen 7 5800X (8C / 16T)", "AMD Radeon RX 6700 XT", "144 Hz"}},
            {app::SettingsTabGameLocation, "game_location",
             {fmt::format("📁 {}", tr("game_location")), "🐍 Python 3 Ortamı:", tr("scan_not_found_inline")}},
        };
        for (const View& view : views) {
            SCOPED_TRACE(fmt::format("{} {}", view.name, code));
            const auto shot = Take(language, view.tab);
            ASSERT_TRUE(shot);
            ASSERT_TRUE(WritePng(shots / fmt::format("{}_{}.png", view.name, code), shot->pixels));
            for (const std::string& text : view.texts) {
                ExpectShown(*shot, text);
            }
        }
    }
}

TEST_F(SettingsTabsShots, DialogBodiesInTurkishAndEnglish) {
    // Declared outside the loops because the dialog body captures it by reference and runs inside
    // Take.
    const std::vector<scanner::GameCandidate> candidates{
        {.path = "/games/Skarvald III", .title = "Skarvald® III Remastered", .size_mb = 11.776f},
        {.path = "/mnt/data/CUSA10000", .title = "CUSA10000", .title_id = "CUSA10000", .size_mb = 40.5f}};
    for (const auto& [language, code] : {std::pair{i18n::Language::Turkish, "tr"},
                                         std::pair{i18n::Language::English, "en"}}) {
        struct View {
            std::string_view name;
            DialogBody body;
            std::string key;      // a text the body must show
            float height = 0.0f; // the window's, 0 to fit the content
        };
        // Only the candidates dialog has a set height; the others leave it at 0. The size 11.776
        // is expected rounded to two decimals, as 11.78.
        const View views[] = {
            {"candidates",
             [&](app::LauncherApp& app, app::GuiContext& gui) { app::candidates_dialog_body(candidates, app, gui); },
             "ID: CUSA20000 | Sürüm: 01.00 | eboot.bin: 11.78 MB", 420.0f},
            {"game_not_found", [](app::LauncherApp& app, app::GuiContext& gui) { app::game_not_found_body(app, gui); },
             std::string{i18n::tr(language, "game_not_found_title")}},
            {"first_launch", [](app::LauncherApp& app, app::GuiContext&) { app::first_launch_body(app); },
             std::string{i18n::tr(language, "first_launch_auto")}},
        };
        for (const View& view : views) {
            SCOPED_TRACE(fmt::format("{} {}", view.name, code));
            const auto shot = Take(language, app::SettingsTabGameLocation, view.body, view.height);
            ASSERT_TRUE(shot);
            ASSERT_TRUE(WritePng(shots / fmt::format("dialog_{}_{}.png", view.name, code), shot->pixels));
            ExpectShown(*shot, view.key);
        }
    }
}

TEST_F(SettingsTabsShots, ClickOnAModSwitchWritesTheModsFile) {
    std::optional<Shot> before;
    // Finds the switch by shape and place: a 44 x 24 fill ending left of the label, with centres
    // less than 8 apart vertically. For a label centred at y 300, a switch centred at 305 matches
    // and one at 308 does not. Without a match the test fails and the returned point lies outside
    // the window.
    const auto switch_of = [&](std::string_view label) {
        const ui::DrawnItem* name = FindText(*before, label);
        for (const ui::DrawnItem& item : before->items) {
            if (name != nullptr && item.kind == ItemKind::Fill && item.rect.Width() == 44.0f &&
                item.rect.Height() == 24.0f && item.rect.max.x <= name->rect.min.x &&
                std::abs(item.rect.Centre().y - name->rect.Centre().y) < 8.0f) {
                return item.rect.Centre();
            }
        }
        ADD_FAILURE() << "no switch beside " << label;
        return ImVec2{-1.0f, -1.0f};
    };
    // The click position is a callback because it depends on `before`, so Capture must come ahead
    // of Click. The closing frames let the app handle the click before the run ends.
    const auto error = RunScripted(
        WindowWidth, WindowHeight, Launcher(i18n::Language::English, app::SettingsTabMods, {}),
        {Steps::Frames{3}, Steps::Seconds{0.3}, Steps::Capture{[&](const Shot& taken) { before = taken; }},
         Steps::Frames{1}, Steps::Click{[&] { return switch_of("⚔️ Blade Pack"); }}, Steps::Frames{2}});
    ASSERT_FALSE(error) << *error;
    // Python parses the file and prints the list again, so the check depends on the JSON content
    // and not on the file's spacing.
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c",
                  "import json,sys; print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))['disabled']))",
                  (base / "mods_config.json").string()}});
    ASSERT_TRUE(run.Success()) << run.stderr_text;
    // Blade Pack starts enabled, so one click adds its folder name after the existing "plain"; the
    // order counts, and the newline comes from Python's print.
    EXPECT_EQ(run.stdout_text, "[\"plain\", \"blade_pack\"]\n");
}

} // namespace settings_tabs_shots_test
