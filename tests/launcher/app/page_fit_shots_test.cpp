// The pages at the smallest window size and at the size they open at, in
// the four languages, with a long status: the main page's status wraps
// inside its box; every tab of the settings page and every button of its
// footer lies inside the window, clear of the status and of each other, and
// a click on each reaches it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/windowed_app_test.h"
#include "i18n/i18n.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace LauncherTest;
using ui::ItemKind;

// Runs the main and settings pages through scripted steps, once for each pairing of these sizes
// with the four languages, so 2 x 4 = 8 runs per test. Factory makes an application with its page,
// language and long status already set, and a Capture step copies out one frame. Layout is checked
// on the rectangles of the drawn items, and pixels are read only to show that the status is really
// painted. Clicks are aimed with the captured frame, so the capture has to come before the first
// click.
struct WindowSize {
    int width;
    int height;
};
constexpr WindowSize Sizes[] = {{854, 480}, {1024, 576}};
constexpr i18n::Language Languages[] = {i18n::Language::Turkish, i18n::Language::English,
                                        i18n::Language::German, i18n::Language::Spanish};

// The labels of the settings tabs as their buttons show them.
std::vector<std::string> TabLabels(i18n::Language language) {
    // A label's position here is its settings_tab number, which the click test relies on, so the
    // order must follow the page's. Two tabs share the ⚡ icon and differ only in their text.
    std::vector<std::string> labels;
    for (const auto& [icon, key] :
         {std::pair{"🎨", "nav_graphics"}, std::pair{"📦", "nav_mods"},
          std::pair{"⚡", "system_specs_title"}, std::pair{"📁", "nav_game_location"},
          std::pair{"🎮", "nav_controls"}, std::pair{"⚡", "nav_shaders"}}) {
        labels.push_back(fmt::format("{} {}", icon, i18n::tr(language, key)));
    }
    return labels;
}

// A status as long as the launcher gives: two files kept aside at start.
std::string LongStatus(i18n::Language language) {
    const auto filled = [](std::string_view text, std::string_view name) {
        std::string result{text};
        // The search goes on from where the name was put in, so a name must not itself contain {}
        // or the loop would never end.
        for (std::size_t at = result.find("{}"); at != std::string::npos;
             at = result.find("{}", at)) {
            result.replace(at, 2, name);
        }
        return result;
    };
    // The line break makes the status at least two lines long, whatever the width.
    return filled(i18n::tr(language, "settings_file_kept_bad"), "launcher_config.json") + "\n" +
           filled(i18n::tr(language, "trophy_file_kept_bad"), "user/trophies_state.json");
}

// Touching edges count as inside, so an item may end exactly at the window's border.
bool Inside(const ui::Rect& inner, const ui::Rect& outer) {
    return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y &&
           inner.max.x <= outer.max.x && inner.max.y <= outer.max.y;
}

// Strict comparisons, so rectangles that only touch do not overlap: for spans 0 to 10 and 10 to 20
// the test 10 < 10 fails.
bool Overlap(const ui::Rect& a, const ui::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

class PageFit : public WindowedAppTest {
protected:
    app::AppFactory Factory(i18n::Language language, app::LauncherPage page) {
        // Everything is set before the application is handed over, so its first frame already
        // shows the wanted page. app keeps a plain pointer for the steps to use, while ownership
        // passes to the caller with the return.
        return [this, language, page](app::GuiContext& gui) {
            auto made = MakeQuietApp(gui, base);
            made->ui_language = language;
            made->page = page;
            made->status_message = LongStatus(language);
            made->status_is_error = true;
            app = made.get();
            return made;
        };
    }

    app::LauncherApp* app = nullptr; // lives while RunScripted runs
};

TEST_F(PageFit, MainPageStatusWrapsInsideItsBox) {
    for (const WindowSize size : Sizes) {
        for (const i18n::Language language : Languages) {
            SCOPED_TRACE(fmt::format("{}x{} {}", size.width, size.height,
                                     i18n::LanguageCode(language)));
            // The callback copies the frame in here, so it can still be examined after the run.
            // Staying empty shows that no frame was captured.
            std::optional<Shot> shot;
            const auto error = RunScripted(
                size.width, size.height, Factory(language, app::LauncherPage::Main),
                {Steps::Frames{3}, Steps::Capture{[&](const Shot& taken) { shot = taken; }},
                 Steps::Frames{1}});
            ASSERT_FALSE(error) << *error;
            ASSERT_TRUE(shot);
            // The box is recognised by its fill colour alone, so a new colour on the page has to
            // be entered here too.
            const auto box = std::ranges::find_if(shot->items, [](const ui::DrawnItem& item) {
                return item.kind == ItemKind::Fill &&
                       item.colour == ui::Premultiplied(56, 17, 17, 220);
            });
            const auto text = std::ranges::find_if(shot->items, [](const ui::DrawnItem& item) {
                return item.kind == ItemKind::Text && item.text.starts_with("⚠️ ");
            });
            // Both must be found before their rectangles are read below.
            ASSERT_NE(box, shot->items.end());
            ASSERT_NE(text, shot->items.end());
            // The box is 480 wide at both window sizes, so a larger window gives the text no more
            // room.
            EXPECT_EQ(box->rect.Width(), 480.0f);
            EXPECT_TRUE(Inside(text->rect, box->rect))
                << text->rect.min.x << "," << text->rect.min.y << " " << text->rect.max.x << ","
                << text->rect.max.y << " in " << box->rect.max.x << "," << box->rect.max.y;
            // Both lines are painted: the status's red in the box's lower half.
            int red = 0;
            for (int y = static_cast<int>(box->rect.Centre().y); y < box->rect.max.y; ++y) {
                for (int x = static_cast<int>(box->rect.min.x); x < box->rect.max.x; ++x) {
                    // Four bytes per pixel, row after row: in a picture 1024 wide, x = 3 and y = 2
                    // give (2 * 1024 + 3) * 4 = 8204.
                    const std::size_t at =
                        (static_cast<std::size_t>(y) * shot->pixels.width + x) * 4;
                    const std::uint8_t* p = &shot->pixels.rgba[at];
                    // Strong red with middling green picks out the text. The dark box fill fails
                    // on its red, and white fails on its green.
                    red += p[0] > 200 && p[1] > 100 && p[1] < 180 ? 1 : 0;
                }
            }
            EXPECT_GT(red, 20);
            // The name tells sizes apart by width only, so two sizes of equal width would
            // overwrite each other's pictures.
            EXPECT_TRUE(WritePng(fmt::format("fit_main_{}_{}.png", size.width,
                                             i18n::LanguageCode(language)),
                                 shot->pixels));
        }
    }
}

TEST_F(PageFit, EveryTabAndFooterButtonIsInsideTheWindowAndTakesAClick) {
    for (const WindowSize size : Sizes) {
        for (const i18n::Language language : Languages) {
            SCOPED_TRACE(fmt::format("{}x{} {}", size.width, size.height,
                                     i18n::LanguageCode(language)));
            const std::vector<std::string> tabs = TabLabels(language);
            const std::string check = std::string{i18n::tr(language, "check_updates")};
            // Only the first label is translated; the two log buttons are looked up by the same
            // Turkish text in every language. The steps below use the positions 1 and 2.
            const std::vector<std::string> footer{check, "📝 Oyun Logu", "📋 Launcher Logu"};
            std::optional<Shot> shot;
            // Called when a click step runs, not while the steps are being built, so the captured
            // frame is there by then. A label that was not drawn gives -1, -1, a point outside the
            // window, and the click reaches nothing.
            const auto centre_of = [&](const std::string& text) {
                const ui::DrawnItem* item = shot ? FindText(*shot, text) : nullptr;
                return item != nullptr ? item->rect.Centre() : ImVec2{-1.0f, -1.0f};
            };
            std::vector<int> tabs_reached;
            bool check_reached = false;
            bool game_log_reached = false;
            bool launcher_log_reached = false;
            std::vector<Step> steps{Steps::Frames{3},
                                    Steps::Capture{[&](const Shot& taken) { shot = taken; }},
                                    Steps::Frames{1}};
            // Each tab from the last one back to the first, each click
            // waited for.
            for (int tab = 5; tab >= 0; --tab) {
                const std::string label = tabs[static_cast<std::size_t>(tab)];
                // Starts from a different tab, so that arriving at the wanted one proves the
                // click: tab 0 is approached from 1, the others from 0.
                steps.push_back(Steps::Call{[this, tab] { app->settings_tab = tab == 0 ? 1 : 0; }});
                // The label is copied because it is gone by the time the step runs; centre_of is
                // declared outside the loop and can be held by reference.
                steps.push_back(Steps::Click{[&, label] { return centre_of(label); }});
                steps.push_back(
                    Steps::Until{[this, tab] { return app->settings_tab == tab; }, 10.0});
                steps.push_back(Steps::Call{[this, tab, &tabs_reached] {
                    // Looks at the tab once more, so that only a tab really reached is noted.
                    if (app->settings_tab == tab) {
                        tabs_reached.push_back(tab);
                    }
                    app->settings_tab = 0;
                }});
            }
            steps.insert(steps.end(),
                         {Steps::Call{[this] {
                              // Drops any check already under way, since its flag would otherwise
                              // pass for the result of the click.
                              app->update_check_running = false;
                              app->update_check_rx.reset();
                          }},
                          Steps::Click{[&] { return centre_of(check); }},
                          Steps::Until{[this] { return app->update_check_running; }, 10.0},
                          Steps::Call{[&] { check_reached = app->update_check_running; }},
                          Steps::Click{[&] { return centre_of(footer[1]); }},
                          Steps::Until{[this] { return app->game_log_open; }, 10.0},
                          Steps::Call{[&] {
                              game_log_reached = app->game_log_open;
                              // Closes the log again, and the two frames that follow let the page
                              // be drawn without it before the next button is clicked.
                              app->game_log_open = false;
                          }},
                          Steps::Frames{2},
                          Steps::Click{[&] { return centre_of(footer[2]); }},
                          Steps::Until{[this] { return app->launcher_log_open; }, 10.0},
                          Steps::Call{[&] { launcher_log_reached = app->launcher_log_open; }}});
            // The steps are moved into the run, which is why they are built anew for each pairing.
            // They refer to local variables of this pass, so the run must be over before the pass
            // ends.
            const auto error = RunScripted(size.width, size.height,
                                           Factory(language, app::LauncherPage::Settings),
                                           std::move(steps));
            ASSERT_FALSE(error) << *error;
            ASSERT_TRUE(shot);
            // Written ahead of the layout checks, so the picture exists even when an assertion
            // below stops the test.
            EXPECT_TRUE(WritePng(fmt::format("fit_settings_{}_{}.png", size.width,
                                             i18n::LanguageCode(language)),
                                 shot->pixels));
            const ui::Rect window{
                {0.0f, 0.0f}, {static_cast<float>(size.width), static_cast<float>(size.height)}};
            // The tabs in their order, inside the window, none on another.
            std::optional<ui::Rect> previous;
            for (const std::string& label : tabs) {
                const ui::DrawnItem* item = FindText(*shot, label);
                ASSERT_NE(item, nullptr) << label;
                EXPECT_TRUE(Inside(item->rect, window)) << label << " ends at " << item->rect.max.x;
                if (previous) {
                    // Being strictly right of the previous label's end checks both the order and
                    // the gap. A label moved to a second row at the left would fail here.
                    EXPECT_GT(item->rect.min.x, previous->max.x) << label;
                }
                previous = item->rect;
            }
            // The footer's buttons inside the window, clear of the status.
            const auto status = std::ranges::find_if(shot->items, [](const ui::DrawnItem& item) {
                return item.kind == ItemKind::Text && item.text.starts_with("⚠️ ");
            });
            for (const std::string& label : footer) {
                const ui::DrawnItem* item = FindText(*shot, label);
                ASSERT_NE(item, nullptr) << label;
                EXPECT_TRUE(Inside(item->rect, window)) << label << " ends at " << item->rect.max.x;
                // The overlap check applies only where the page draws the status as such a text;
                // the window check above holds either way.
                if (status != shot->items.end()) {
                    EXPECT_FALSE(Overlap(item->rect, status->rect)) << label;
                }
            }
            // The list shows which click failed: {5, 4, 2, 1, 0} would mean that tab 3 was not
            // reached.
            EXPECT_EQ(tabs_reached, (std::vector<int>{5, 4, 3, 2, 1, 0}));
            EXPECT_TRUE(check_reached);
            EXPECT_TRUE(game_log_reached);
            EXPECT_TRUE(launcher_log_reached);
        }
    }
}

} // namespace
