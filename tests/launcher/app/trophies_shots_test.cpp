// The trophies page in a real window under an X server: screenshots in
// Turkish and English, the test button's pop-up painted in the window's
// corner a second after the click (its pixels against the blend of its
// colours over the frame before), and a filter click through SDL's queue.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "temp_dir.h"
#include "test_log.h"
#include "trophy/trophy_catalog.h"

namespace trophies_shots_test {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace LauncherTest;

constexpr int Width = 1024;
constexpr int Height = 900;

// RunScripted gets its application from the factory that Launcher returns. The factory also stores
// the raw pointer made, through which the script's Call steps reach the trophy state. Tests
// therefore look at the page in two ways: through captured shots, and through the state itself
// under its mutex.
class TrophiesShots : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, so without a display
        // no directory is created and no window is opened.
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
        TestLog();
        fs::create_directories(base);
        fs::create_directories(shots);
        fs::create_directory(runtime_dir);
        // The XDG base directory rules ask for a runtime directory that only its owner can use.
        // fs::permissions replaces the mode by default, so group and others lose whatever access
        // the umask left them.
        fs::permissions(runtime_dir, fs::perms::owner_all);
        tools.Add("notify-send");
    }

    // A launcher on the trophies page with `unlocked` trophies unlocked.
    app::AppFactory Launcher(i18n::Language language, std::set<std::uint32_t> unlocked) {
        // The lambda holds its own copy of the language and the ids but only a pointer to the
        // fixture, so it must run while the fixture is alive.
        return [this, language, unlocked](app::GuiContext& gui) {
            auto launcher = MakeQuietApp(gui, base);
            launcher->ui_language = language;
            launcher->page = app::LauncherPage::Trophies;
            {
                // The state is filled under its mutex, as the tests also read it. The inner block
                // releases the lock before the launcher is handed over.
                const std::lock_guard lock{launcher->trophy_state->mutex};
                for (const std::uint32_t id : unlocked) {
                    // The time and its text are both written out here, and nothing in the test
                    // converts one to the other. They agree in UTC.
                    launcher->trophy_state->database.trophies[id] = {
                        .unlocked = true,
                        .unlocked_at = 1700000000,
                        .unlocked_at_formatted = "14.11.2023 - 22:13"};
                }
            }
            // Ownership goes to the caller with the return, so made is only an observer. The tests
            // use it inside a script step and not after RunScripted has returned, since nothing
            // here keeps the launcher alive that long.
            made = launcher.get();
            return launcher;
        };
    }

    // Pixels are stored row by row with four bytes each, and the alpha byte is dropped. Fractions
    // are cut off, so in a shot 1024 wide the point (10.5, 2.5) starts at byte (2 * 1024 + 10) * 4
    // = 8232. The point must lie inside the shot.
    static std::array<int, 3> PixelAt(const Shot& shot, ImVec2 at) {
        const auto x = static_cast<std::size_t>(at.x);
        const auto y = static_cast<std::size_t>(at.y);
        const std::uint8_t* p = &shot.pixels.rgba[(y * shot.pixels.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Members are built in this order: the paths below need dir, path needs tools, and runtime
    // needs runtime_dir. Moving one above what it reads would use an unbuilt object.
    TempDir dir;
    fs::path base = dir.Path() / "base";
    fs::path runtime_dir = dir.Path() / "run";
    // The pictures go under the working directory and not into the temporary one.
    fs::path shots = fs::current_path() / "trophies_shots";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    ScopedVariable runtime{"XDG_RUNTIME_DIR", runtime_dir.string()};
    app::LauncherApp* made = nullptr;
};

TEST_F(TrophiesShots, PageInTurkishAndEnglish) {
    struct View {
        i18n::Language language;
        std::string_view file;
        std::vector<std::string_view> texts; // must show, painted
    };
    const auto& catalog = trophy::TROPHY_CATALOG;
    // Three unlocked out of 35 is 8.57 per cent, which the page must round to 9. catalog[3] names
    // the trophy unlocked by id 3, so the test counts on id and catalogue index agreeing.
    const View views[] = {
        {i18n::Language::Turkish,
         "trophies_tr.png",
         {"🏆  SKARVALD® III — KUPA MERKEZİ", "GENEL KUPA İLERLEMESİ", "9%  (3 / 35)", "Platin",
          "Gizli Kupalar (Secret)", catalog[3].name_tr, "✓  KAZANILDI", "🔒  Gizli Kupa"}},
        {i18n::Language::English,
         "trophies_en.png",
         {"🏆  SKARVALD® III — TROPHIES SHOWCASE", "OVERALL TROPHY PROGRESS", "9%  (3 / 35)",
          "Platin", "Secret", catalog[3].name_en, "✓  UNLOCKED", "🔒  Secret Trophy"}},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.file);
        std::optional<Shot> shot;
        const auto error = RunScripted(Width, Height, Launcher(view.language, {3, 21, 30}),
                                       {Steps::Frames{3}, Steps::Seconds{0.3},
                                        Steps::Capture{[&](const Shot& taken) { shot = taken; }},
                                        Steps::Frames{1}});
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(shot);
        ASSERT_TRUE(WritePng(shots / view.file, shot->pixels));
        for (const std::string_view text : view.texts) {
            const ui::DrawnItem* item = FindText(*shot, text);
            ASSERT_NE(item, nullptr) << text;
            // An item may be recorded although it lies below the window's edge, so its bottom must
            // be within the height for the picture to show it.
            ASSERT_LE(item->rect.max.y, static_cast<float>(Height)) << text;
            // A rectangle of one single colour would mean that the text was recorded but left no
            // visible glyphs.
            EXPECT_GE(DistinctColours(shot->pixels, item->rect), 2u) << text;
        }
    }
}

TEST_F(TrophiesShots, TestButtonPaintsThePopupInTheCornerAtOneSecond) {
    std::optional<Shot> before;
    std::optional<Shot> after;
    std::optional<trophy::ActivePopup> popup;
    const auto error = RunScripted(
        Width, Height, Launcher(i18n::Language::English, {}),
        {Steps::Frames{3}, Steps::Capture{[&](const Shot& taken) { before = taken; }},
         Steps::Frames{1},
         Steps::Click{[&] { return FindText(*before, "🔔 Test Notification")->rect.Centre(); }},
         Steps::Seconds{1.0}, Steps::Capture{[&](const Shot& taken) { after = taken; }},
         Steps::Call{[&] {
             const std::lock_guard lock{made->trophy_state->mutex};
             popup = made->trophy_state->active_popup;
         }},
         Steps::Frames{1}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(before && after && popup);
    ASSERT_NE(FindText(*before, "🔔 Test Notification"), nullptr);
    ASSERT_TRUE(WritePng(shots / "popup_at_one_second.png", after->pixels));
    // The card rests 24 from the top and right edges once slid in: 360 x 72.
    const ImVec2 card{Width - 384.0f, 24.0f};
    // Below the name, in the pill's straight part: the frame before under
    // the shadow (black, alpha 140), under the body ((18, 18, 18), alpha
    // 235).
    const ImVec2 body{card.x + 300.5f, card.y + 64.5f};
    const auto under = PixelAt(*before, body);
    const auto painted = PixelAt(*after, body);
    for (int channel = 0; channel < 3; ++channel) {
        // Two blends in turn: the shadow lets 115/255 of the old frame through, then the body lets
        // 20/255 of that through. An old channel of 30 gives 13.5 after the shadow and 16.6 + 1.1
        // = 17.7 at the end. The tolerance leaves room for rounding in each blend.
        const double shadowed = under[channel] * (115.0 / 255.0);
        const double expected = 18.0 * 235.0 / 255.0 + shadowed * 20.0 / 255.0;
        EXPECT_NEAR(painted[channel], expected, 2.5) << channel;
    }
    // The grade picture, the header and the name change the card's pixels.
    EXPECT_GE(DistinctColours(after->pixels, {{card.x + 12.0f, card.y + 12.0f},
                                              {card.x + 60.0f, card.y + 60.0f}}),
              8u);
    EXPECT_GE(DistinctColours(after->pixels, {{card.x + 70.0f, card.y + 14.0f},
                                              {card.x + 200.0f, card.y + 30.0f}}),
              2u);
    // Outside the card the frame is as before.
    const ImVec2 outside{card.x - 10.5f, card.y + 100.5f};
    EXPECT_EQ(PixelAt(*after, outside), PixelAt(*before, outside));
}

TEST_F(TrophiesShots, FilterClickThroughSdlChangesTheList) {
    const auto& catalog = trophy::TROPHY_CATALOG;
    std::optional<Shot> before;
    std::optional<Shot> after;
    // It starts as All, so the comparison with Earned below can pass only if the Call step read a
    // changed filter.
    trophy::TrophyFilter filter = trophy::TrophyFilter::All;
    const auto error = RunScripted(
        Width, Height, Launcher(i18n::Language::English, {3}),
        {Steps::Frames{3}, Steps::Capture{[&](const Shot& taken) { before = taken; }},
         Steps::Frames{1}, Steps::Click{[&] { return FindText(*before, "Earned")->rect.Centre(); }},
         Steps::Frames{2}, Steps::Capture{[&](const Shot& taken) { after = taken; }},
         Steps::Call{[&] {
             const std::lock_guard lock{made->trophy_state->mutex};
             filter = made->trophy_state->filter;
         }},
         Steps::Frames{1}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(before && after);
    ASSERT_TRUE(WritePng(shots / "filter_earned.png", after->pixels));
    EXPECT_EQ(filter, trophy::TrophyFilter::Earned);
    // Trophy 11 is locked here: it must be listed before the click and gone after it, while the
    // unlocked trophy 3 stays. Checking both sides tells a filtered list from an empty one.
    EXPECT_NE(FindText(*before, catalog[11].name_en), nullptr);
    EXPECT_EQ(FindText(*after, catalog[11].name_en), nullptr);
    ASSERT_NE(FindText(*after, catalog[3].name_en), nullptr);
    EXPECT_EQ(FindText(*after, "🔒  Secret Trophy"), nullptr);
    // The current filter's button has the golden text.
    EXPECT_EQ(FindText(*after, "Earned")->colour, ui::Opaque(255, 215, 80));
}

} // namespace trophies_shots_test
