/*
 * Drives whole frames of the application's window without a display and checks the state and the
 * painted items that come out. The fixture's Frame runs one Update; after it the tests look at the
 * application's members or search the headless UI's items by kind, text and colour. Scan results
 * arrive through a channel that ScanChannel sets up, and trophies are changed under their lock
 * before the page is drawn. A few tests call the layout and counting functions directly, to pin
 * down their limits.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/page_layout.h"
#include "app/started_app.h"
#include "app/trophy_counts.h"
#include "i18n/i18n.h"

namespace {

using namespace Launcher;
using app::LauncherPage;
using ui::ItemKind;
using ui::Opaque;
using ui::Premultiplied;

class MainWindow : public LauncherTest::StartedAppTest {
protected:
    void Frame() {
        headless.RawFrame([&] { app->Update(gui); });
    }

    // A scan job's channel whose result the test sends.
    Platform::OneShotSender<std::vector<scanner::GameCandidate>> ScanChannel() {
        // Puts the application into the state of a running scan, which takes both the receiver and
        // the flag. The caller owns the sender, and with it the choice to send a result, wait, or
        // drop it.
        auto [sender, receiver] = Platform::MakeOneShotChannel<std::vector<scanner::GameCandidate>>();
        app->scan_rx.emplace(std::move(receiver));
        app->scan_running = true;
        return std::move(sender);
    }

    LauncherTest::HeadlessUi headless;
    LauncherTest::HeadlessGui gui;
};

TEST_F(MainWindow, ScanThatFindsNothingOpensTheModalAndALaterOneClearsTheNotice) {
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English}) {
        app->ui_language = language;
        // The empty result is already waiting when the frame begins, so a single Update has to
        // take it, close the channel and report it.
        ScanChannel().Send({});
        Frame();
        EXPECT_FALSE(app->scan_running);
        EXPECT_FALSE(app->scan_rx);
        EXPECT_EQ(app->status_message, std::string{i18n::tr(language, "scan_not_found_inline")});
        EXPECT_FALSE(app->status_message->empty());
        EXPECT_TRUE(app->status_is_error);
        EXPECT_TRUE(app->game_not_found_open);
        EXPECT_TRUE(app->scan_found_nothing);
    }
    // The notice from the rounds above is still set here, so this result shows that a later
    // success clears it.
    const std::vector<scanner::GameCandidate> found{{.path = "/games/a"}, {.path = "/games/b"}};
    ScanChannel().Send(found);
    Frame();
    EXPECT_FALSE(app->scan_found_nothing);
    EXPECT_EQ(app->scan_candidates, found);
    EXPECT_FALSE(app->scan_running);
}

TEST_F(MainWindow, ScanChannelStaysOpenUntilItCarriesAMessage) {
    auto sender = ScanChannel();
    Frame();
    EXPECT_TRUE(app->scan_rx);
    { const auto dropped = std::move(sender); } // the job ends without sending
    // The sender is gone now and nothing was sent. The application goes on treating the scan as
    // running, and doesn't take a closed channel for an empty result.
    Frame();
    EXPECT_TRUE(app->scan_rx);
    EXPECT_TRUE(app->scan_running);
    EXPECT_FALSE(app->game_not_found_open);
}

TEST_F(MainWindow, MainPageFillsAndVersionLabel) {
    // No artwork: plain fill; any page value other than 1 and 2 is Main.
    app->background.reset();
    // Two leading letters go in and the label below shows one, so the page mustn't simply put its
    // own in front.
    app->version = "vv2.5.0";
    for (const auto page : {LauncherPage::Main, static_cast<LauncherPage>(3)}) {
        app->page = page;
        Frame();
        const auto fills = headless.Of(ItemKind::Fill);
        // Stops the test here if there are fewer fills, because the next checks index the first
        // three.
        ASSERT_GE(fills.size(), 3u);
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        EXPECT_EQ(fills[0].colour, Opaque(15, 12, 18));
        EXPECT_EQ(fills[0].rect, (ui::Rect{{0, 0}, size}));
        EXPECT_EQ(fills[1].colour, Premultiplied(0, 0, 0, 130));
        EXPECT_EQ(fills[1].rect, (ui::Rect{{0, 0}, {size.x, 70}}));
        EXPECT_EQ(fills[2].colour, Premultiplied(0, 0, 0, 160));
        EXPECT_EQ(fills[2].rect, (ui::Rect{{0, size.y - 168}, size}));
        const auto* version = headless.FindText("v2.5.0");
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->colour, Opaque(180, 185, 200));
        EXPECT_EQ(version->width, 15.0f);
        // Only a lower bound: the label must lie within the rightmost 380 units.
        EXPECT_GE(version->rect.min.x, size.x - 380);
        EXPECT_GE(version->rect.min.y, 16.0f);
    }
}

TEST_F(MainWindow, SettingsBandsKeepTheMiddleAtLeast200High) {
    // The top and bottom bands and two gaps of 8 take 52 + 8 + 8 + 48 = 116. At a height of 576
    // that leaves 460 for the middle; at 300 it would leave 184, so the minimum of 200 applies.
    for (const auto& [height, middle] : {std::pair{300.0f, 200.0f}, std::pair{576.0f, 460.0f}}) {
        const auto bands = app::SettingsBandsIn({{0, 0}, {800, height}});
        EXPECT_EQ(bands.top.Height(), 52.0f);
        EXPECT_EQ(bands.middle.Height(), middle);
        EXPECT_EQ(bands.bottom.Height(), 48.0f);
        EXPECT_EQ(bands.middle.min.y, 60.0f);
        EXPECT_EQ(bands.bottom.min.y, 60.0f + middle + 8.0f);
        EXPECT_EQ(bands.bottom.Width(), 800.0f);
    }
    // The footer is drawn in its band, below the window's edge at 300.
    LauncherTest::HeadlessUi low{{800.0f, 300.0f}};
    app->page = LauncherPage::Settings;
    low.RawFrame([&] { app->Update(gui); });
    EXPECT_EQ(low.Of(ItemKind::Fill).at(0).colour, Premultiplied(9, 10, 15, 238));
    // The footer's apply button is the last one painted (the tab's own come
    // first).
    const std::string label = "💾 " + std::string{i18n::tr(app->ui_language, "save_apply")};
    // Searches from the back, because the same label can also belong to a button inside the tab.
    const auto save = std::ranges::find_if(low.items.rbegin(), low.items.rend(), [&](const auto& item) {
        return item.kind == ItemKind::Text && item.text == label;
    });
    ASSERT_NE(save, low.items.rend());
    // At a height of 300 the footer runs from 60 + 200 + 8 = 268 to 316, so part of it lies below
    // the window.
    EXPECT_GT(save->rect.min.y, 268.0f);
    EXPECT_LT(save->rect.max.y, 316.0f);
}

TEST_F(MainWindow, TrophyCountsTakeUnknownIdsIntoTheTotalOnly) {
    trophy::TrophyStateDatabase database;
    // Five are unlocked, but id 40 belongs to no grade. The grades thus add up to four of 1 + 5 +
    // 10 + 19 = 35, while the total says five, about 14.3 percent.
    for (const std::uint32_t id : {0u, 5u, 25u, 31u, 40u}) {
        database.trophies[id].unlocked = true;
    }
    database.trophies[6].unlocked = false;
    const app::TrophyCounts counts = app::CountTrophies(database);
    EXPECT_EQ(counts.unlocked, 5u);
    EXPECT_FLOAT_EQ(counts.percentage, 5.0f / 35.0f * 100.0f);
    EXPECT_FALSE(counts.all_unlocked);
    const std::array<app::GradeCount, 4> grades{{{1, 1}, {1, 5}, {1, 10}, {1, 19}}};
    EXPECT_EQ(counts.grades, grades);

    for (std::uint32_t id = 0; id < 35; ++id) {
        database.trophies[id].unlocked = true;
    }
    EXPECT_TRUE(app::CountTrophies(database).all_unlocked);
    // Both have to be locked: with id 40 still counted, the total would stay at 35 although a
    // known trophy is locked.
    database.trophies[40].unlocked = false;
    database.trophies[34].unlocked = false;
    EXPECT_FALSE(app::CountTrophies(database).all_unlocked);
}

TEST_F(MainWindow, TrophiesPageCountsAndGoesBack) {
    {
        // Held only for these two lines, because the page takes the same lock when it is drawn.
        const trophy::TrophyLock lock{*app->trophy_state};
        app->trophy_state->database.trophies[3].unlocked = true;
        app->trophy_state->database.trophies[77].unlocked = true;
    }
    app->page = LauncherPage::Trophies;
    Frame();
    // 2 of 35 is 5.7 percent, shown rounded. Id 77 is in that total but in no grade, so bronze
    // below shows one.
    EXPECT_NE(headless.FindText("6%  (2 / 35)"), nullptr);
    EXPECT_NE(headless.FindText("0/1"), nullptr);  // platinum
    EXPECT_NE(headless.FindText("1/19"), nullptr); // bronze
    const auto box = std::ranges::find_if(headless.items, [](const auto& item) {
        return item.kind == ItemKind::Fill && item.colour == Premultiplied(20, 21, 27, 230);
    });
    ASSERT_NE(box, headless.items.end());
    EXPECT_EQ(box->radius, 10.0f);

    // Read before the click, so that going back has to set a newer time.
    const auto before = app->page_changed_at;
    const auto* back = headless.FindText(app->ui_language == i18n::Language::Turkish ? "◀  Geri Dön"
                                                                                       : "◀  Back");
    ASSERT_NE(back, nullptr);
    headless.MoveTo(back->rect.Centre());
    Frame();
    headless.Press(true);
    Frame();
    headless.Press(false);
    Frame();
    EXPECT_EQ(app->page, LauncherPage::Main);
    EXPECT_GT(app->page_changed_at, before);
}

TEST_F(MainWindow, PoisonedTrophyLockLeavesOnlyTheBackground) {
    // The exception leaves the block while the lock is held, and that marks the trophy state as
    // poisoned for those who lock it later. Catching it lets the test go on with that state.
    try {
        const trophy::TrophyLock lock{*app->trophy_state};
        throw std::runtime_error{"holder failed"};
    } catch (const std::runtime_error&) {
    }
    app->page = LauncherPage::Trophies;
    app->show_first_launch = false; // no dialog over the page
    Frame();
    EXPECT_TRUE(headless.Of(ItemKind::Text).empty());
    ASSERT_EQ(headless.Of(ItemKind::Fill).size(), 1u);
    EXPECT_EQ(headless.items.back().colour, Premultiplied(9, 10, 15, 238));
    EXPECT_EQ(app->page, LauncherPage::Trophies);
}

TEST_F(MainWindow, ThemeIsWrittenIntoTheStyle) {
    // Spoils one colour first, so that the check below can only pass if the frame itself wrote the
    // theme.
    ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered] = {0, 0, 0, 0};
    Frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    const auto colour = [&](ImGuiCol which) {
        // Packed colours have 8 bits a channel and can be compared exactly, unlike the style's
        // floats.
        return ImGui::ColorConvertFloat4ToU32(style.Colors[which]);
    };
    EXPECT_EQ(colour(ImGuiCol_ButtonHovered), IM_COL32(45, 48, 66, 255));
    EXPECT_EQ(colour(ImGuiCol_ButtonActive), IM_COL32(220, 38, 38, 255));
    EXPECT_EQ(colour(ImGuiCol_Text), IM_COL32(240, 240, 245, 255));
    EXPECT_EQ(colour(ImGuiCol_PopupBg), IM_COL32(11, 12, 17, 255));
    EXPECT_EQ(colour(ImGuiCol_Border), IM_COL32(220, 38, 38, 80));
    EXPECT_EQ(style.WindowRounding, 12.0f);
    EXPECT_EQ(style.ScrollbarSize, 12.0f);
    EXPECT_EQ(style.GrabMinSize, 32.0f);
}

} // namespace
