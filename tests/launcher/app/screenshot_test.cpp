/*
 * Paints launcher windows under a real X server and checks what a frame shows: texts that stand
 * out from their background, toggles and cards that a Python pixel model accepts, and the order of
 * the input events the application receives. Each test hands RunScripted a factory and a list of
 * steps. Capture steps copy a frame into a local optional, and the checks run on those copies
 * after the window is closed. Pixels and recorded items belong to the same frame, so an item's
 * rectangle can be used to look up its pixels.
 */
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/widget_sheet.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "support/tree_paths.h"
#include "temp_dir.h"
#include "test_log.h"

namespace {

using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

// Shared by the window tests: the display check, the two frame checks and a temporary folder for
// the PNG files.
class Screenshots : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running at all, so no test tries to open a window
    // without a display.
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
    }

    // Every recorded text lies over pixels that are not all one colour.
    static void ExpectTextsVisible(const Shot& shot) {
        // Counted so that a frame which recorded no text at all fails instead of passing an empty
        // loop. Empty and single-space items are left out because they paint no glyph and their
        // area may well be one colour.
        int texts = 0;
        for (const ui::DrawnItem& item : shot.items) {
            if (item.kind == ItemKind::Text && !item.text.empty() && item.text != " ") {
                ++texts;
                EXPECT_GE(DistinctColours(shot.pixels, item.rect), 2u) << item.text;
            }
        }
        EXPECT_GT(texts, 0);
    }

    // The Python model's verdict on the frame's toggles and cards.
    void ExpectModelAgrees(const Shot& shot, const std::string& name, float first_t) {
        // The layout comes from the recorded items and the pixels from the PNG, so the model can
        // compare the two. A failed ASSERT returns from this helper alone; the calling test goes
        // on.
        const auto png = dir.Path() / (name + ".png");
        ASSERT_TRUE(WritePng(png, shot.pixels));
        std::string toggles;
        std::string cards;
        int toggle = 0;
        for (const ui::DrawnItem& item : shot.items) {
            // A toggle's track is the only fill 44 x 24 with corner radius 12.
            if (item.kind == ItemKind::Fill && item.rect.Width() == 44.0f &&
                item.rect.Height() == 24.0f && item.radius == 12.0f) {
                // Toggles are numbered in paint order. The first one is given the caller's
                // position, 0 before the click and 1 after it; the second is expected at 1 in both
                // frames.
                const float t = toggle++ == 0 ? first_t : 1.0f;
                toggles += fmt::format("{}{{\"left\": {}, \"top\": {}, \"t\": {}}}",
                                       toggles.empty() ? "" : ", ", item.rect.min.x,
                                       item.rect.min.y, t);
            }
            // Cards have no fixed size to go by, so they are recognised by their exact
            // premultiplied fill colour. A changed card colour leaves the list empty and fails the
            // check below.
            if (item.kind == ItemKind::Fill && item.colour == ui::Premultiplied(15, 16, 23, 235)) {
                cards += fmt::format("{}[{}, {}, {}, {}]", cards.empty() ? "" : ", ",
                                     item.rect.min.x, item.rect.min.y, item.rect.max.x,
                                     item.rect.max.y);
            }
        }
        ASSERT_EQ(toggle, 2);
        ASSERT_FALSE(cards.empty());
        // Doubled braces are literal braces to fmt, so the result is one JSON object holding both
        // lists.
        const std::string layout = fmt::format(
            R"({{"background": [7, 8, 12], "toggles": [{}], "cards": [{}]}})", toggles, cards);
        const auto run = Platform::RunCaptured(
            {.program = ZYRN_TEST_PYTHON,
             .args = {ZyrnTest::SourcePath("tests/launcher/app/pixel_model.py"), png.string(),
                      layout}});
        EXPECT_TRUE(run.Success()) << run.stdout_text << run.stderr_text;
    }

    TempDir dir;
};

TEST_F(Screenshots, WidgetSheetMatchesTheModelAndAClickFlipsTheToggle) {
    WidgetSheet* sheet = nullptr;
    std::optional<Shot> before;
    std::optional<Shot> after;
    bool flipped = false;
    const auto error = RunScripted(
        800, 600,
        [&](app::GuiContext&) {
            // The window's application owns the sheet; the raw pointer is kept for the Call step,
            // which runs while the window is still open. It must not be used after RunScripted
            // returns.
            auto made = std::make_unique<WidgetSheet>();
            sheet = made.get();
            return made;
        },
        {Steps::Frames{3}, Steps::Seconds{0.3},
         Steps::Capture{[&](const Shot& shot) { before = shot; }},
         Steps::Frames{1}, // the capture is taken after its frame
         Steps::Click{[&] {
             // Runs when the click starts, after the capture has filled `before`. The first fill
             // with radius 12 is the first toggle's track; if there is none, the point lies
             // outside the window and the click hits nothing.
             for (const auto& item : before->items) {
                 if (item.kind == ItemKind::Fill && item.radius == 12.0f) {
                     return item.rect.Centre();
                 }
             }
             return ImVec2{-1.0f, -1.0f};
         }},
         Steps::Seconds{0.3},
         Steps::Capture{[&](const Shot& shot) { after = shot; }},
         Steps::Call{[&] { flipped = sheet->toggle_off; }}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->pixels.width, 800);
    ExpectTextsVisible(*before);
    ExpectModelAgrees(*before, "sheet", 0.0f);
    EXPECT_TRUE(flipped);
    ExpectModelAgrees(*after, "sheet_clicked", 1.0f);
}

// Records the frame's input events.
class EventLog final : public app::GuiApp {
public:
    // Keeps a reference, so the vector has to outlive the application. The test's local does, and
    // can be read once the window is gone.
    explicit EventLog(std::vector<ui::InputEvent>& seen_) : seen{seen_} {}
    void Update(app::GuiContext& gui) override {
        const auto events = gui.FrameEvents();
        seen.insert(seen.end(), events.begin(), events.end());
    }
    std::vector<ui::InputEvent>& seen;
};

TEST_F(Screenshots, FrameEventsComeInQueueOrderWithRepeatsAndWheelPoints) {
    std::vector<ui::InputEvent> seen;
    const auto error = RunScripted(
        320, 240, [&](app::GuiContext&) { return std::make_unique<EventLog>(seen); },
        {Steps::Frames{2}, Steps::Key{SDLK_a}, Steps::Key{SDLK_a, true},
         Steps::Click{[] { return ImVec2{100.0f, 100.0f}; }}, Steps::Wheel{-2},
         Steps::Frames{2}});
    ASSERT_FALSE(error) << *error;
    using Kind = ui::InputEvent::Kind;
    struct Expected {
        Kind kind;
        bool pressed;
        bool repeat;
    };
    // The first four rows are two key presses with their releases: the repeat flag is on the
    // second press but not on its release. The pointer move made by the click adds no entry.
    const std::vector<Expected> expected{{Kind::Key, true, false},   {Kind::Key, false, false},
                                         {Kind::Key, true, true},    {Kind::Key, false, false},
                                         {Kind::Button, true, false}, {Kind::Button, false, false},
                                         {Kind::Wheel, false, false}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].kind, expected[i].kind) << i;
        EXPECT_EQ(seen[i].pressed, expected[i].pressed) << i;
        EXPECT_EQ(seen[i].repeat, expected[i].repeat) << i;
    }
    EXPECT_EQ(seen[0].key, SDLK_a);
    EXPECT_EQ(seen[4].button, SDL_BUTTON_LEFT);
    // Two notches towards the user arrive as -100 points, which is 50 points a notch.
    EXPECT_EQ(seen[6].wheel_y, -100.0f);
}

// The main page started in a base folder of its own, in a language.
class MainPageShots : public Screenshots {
protected:
    // Both languages share one base folder; create_directories accepts a folder that already
    // exists. The language is set after the application is built, so it replaces whatever was
    // chosen while building.
    std::optional<Shot> Capture(i18n::Language language) {
        std::optional<Shot> shot;
        const auto base = dir.Path() / "base";
        std::filesystem::create_directories(base);
        const auto error = RunScripted(
            1024, 576,
            [&](app::GuiContext& gui) {
                auto made = MakeQuietApp(gui, base);
                made->ui_language = language;
                return made;
            },
            {Steps::Frames{3}, Steps::Capture{[&](const Shot& taken) { shot = taken; }}});
        EXPECT_FALSE(error);
        return shot;
    }

    // Declared before `path`, whose initialiser asks it for the folder. Members are destroyed in
    // reverse, so the search path is restored before the tools go.
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
};

TEST_F(MainPageShots, TurkishAndEnglishAreDrawn) {
    TestLog();
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English}) {
        const auto shot = Capture(language);
        ASSERT_TRUE(shot);
        EXPECT_GT(DistinctColours(shot->pixels, {{0, 0}, {1024, 576}}), 50u);
        ExpectTextsVisible(*shot);
        ASSERT_TRUE(WritePng(dir.Path() / fmt::format("main_{}.png", i18n::LanguageCode(language)),
                             shot->pixels));
    }
}

} // namespace
