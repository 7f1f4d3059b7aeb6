// The trophies page on a started application without a window: progress
// texts, grade cards, the list's filters and search against a Python model,
// the secret trophies' reveal button, the test button and the back button,
// and the pop-up the main window paints.
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/recording_gui.h"
#include "app/started_app.h"
#include "app/trophies_page.h"
#include "app/trophy_popup.h"
#include "test_files.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "support/text_count.h"
#include "support/tree_paths.h"
#include "trophy/trophy_catalog.h"
#include "ui/colour.h"

namespace trophies_page_test {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace std::chrono_literals;
using trophy::TrophyFilter;
using ui::ItemKind;
using ui::Opaque;

// A window-less context whose pictures decode into fake textures, so the
// page's pictures are painted.
class PictureGui : public LauncherTest::RecordingGui {
public:
    std::unique_ptr<app::Texture> CreateTexture(std::string_view name, std::uint32_t width,
                                                std::uint32_t height,
                                                std::span<const std::uint8_t> rgba) override {
        return textures.CreateTexture(name, width, height, rgba);
    }

    LauncherTest::FakeTextures textures;
};

class TrophiesPage : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        StopTrophyWatcher();
        tools.Add("notify-send");
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        app->clocks.monotonic = [this] { return now; };
        app->clocks.wall = [this] { return wall; };
        app->page = app::LauncherPage::Trophies;
        app->ui_language = i18n::Language::English;
        headless.MoveTo({-100.0f, -100.0f});
        Frame();
    }

    void Frame() {
        headless.RawFrame([&] { app->Update(gui); });
    }

    // The app's watcher ends and starts popups by the real clock, which the
    // page's clock here is not, so it would take the popups the tests set up
    // at any round: it stops before they begin, and is waited for.
    void StopTrophyWatcher() {
        app->trophy_watcher->stop->store(true);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const std::string log = LauncherTest::ReadText(LauncherTest::TestLog());
            if (ZyrnTest::CountOf(log, "TrophyWatcherService background worker stopped.") >=
                ZyrnTest::CountOf(log, "TrophyWatcherService background worker thread started.")) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the trophy watcher never stopped";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Every trophy locked but `ids`, which are unlocked (ids outside the
    // catalogue get entries of their own).
    void Unlock(const std::set<std::uint32_t>& ids, bool with_time = true) {
        const std::lock_guard lock{app->trophy_state->mutex};
        auto& trophies = app->trophy_state->database.trophies;
        for (auto& [id, state] : trophies) {
            state = {};
        }
        for (const std::uint32_t id : ids) {
            trophies[id] = {.unlocked = true,
                            .unlocked_at = with_time ? std::optional<std::uint64_t>{1700000000}
                                                     : std::nullopt,
                            .unlocked_at_formatted = with_time ? std::optional<std::string>{
                                                                     "14.11.2023 - 22:13"}
                                                               : std::nullopt};
        }
    }

    trophy::SharedTrophyState& Shared() { return *app->trophy_state; }

    const ui::DrawnItem* Text(std::string_view text) const { return headless.FindText(text); }

    std::size_t TextCount(std::string_view text) const { return headless.CountText(text); }

    void ClickAt(ImVec2 at) {
        headless.ClickThrough(at, [&] { Frame(); });
    }

    void ClickText(std::string_view text) {
        const ui::DrawnItem* item = Text(text);
        ASSERT_NE(item, nullptr) << text;
        ClickAt(item->rect.Centre());
    }

    // The card titles the list shows, top to bottom: a trophy's name or the
    // secret placeholder, found as texts 15 or 15.5 points high.
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const ui::DrawnItem& item : headless.items) {
            if (item.kind == ItemKind::Text && (item.width == 15.0f || item.width == 15.5f)) {
                titles.push_back(item.text);
            }
        }
        return titles;
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100s;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{} + 86400s;
    LauncherTest::ScopedVariable runtime{"XDG_RUNTIME_DIR", (root / "run").string()};
    // Tall enough for every card to show without scrolling.
    LauncherTest::HeadlessUi headless{{1280.0f, 3600.0f}};
    PictureGui gui;
};

TEST_F(TrophiesPage, ProgressCountsAndBadge) {
    struct Case {
        std::set<std::uint32_t> unlocked;
        std::string_view progress;
        std::array<std::string_view, 4> grades; // platinum, gold, silver, bronze
    };
    std::set<std::uint32_t> all;
    for (std::uint32_t id = 0; id < 35; ++id) {
        all.insert(id);
    }
    const Case cases[] = {
        {{}, "0%  (0 / 35)", {"0/1", "0/5", "0/10", "0/19"}},
        {{3}, "3%  (1 / 35)", {"0/1", "0/5", "0/10", "1/19"}},
        // An id outside the catalogue counts towards the total only.
        {{0, 1, 2, 20, 30, 34, 99}, "20%  (7 / 35)", {"1/1", "2/5", "1/10", "2/19"}},
        {all, "100%  (35 / 35)", {"1/1", "5/5", "10/10", "19/19"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        Unlock(c.unlocked);
        Frame();
        const ui::DrawnItem* progress = Text(c.progress);
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->colour, Opaque(255, 215, 80));
        const bool complete = c.unlocked.size() == 35;
        EXPECT_EQ(Text("👑 100% PLATINUM MASTERY BADGE") != nullptr, complete);
        // The grade cards read the Turkish grade names in every language.
        const std::array<std::string_view, 4> labels{"Platin", "Altın", "Gümüş", "Bronz"};
        for (std::size_t grade = 0; grade < 4; ++grade) {
            const ui::DrawnItem* label = Text(labels[grade]);
            const ui::DrawnItem* count = Text(c.grades[grade]);
            ASSERT_NE(label, nullptr) << labels[grade];
            ASSERT_NE(count, nullptr) << c.grades[grade];
            EXPECT_LT(label->rect.max.x, count->rect.min.x);
            EXPECT_LT(std::abs(label->rect.Centre().y - count->rect.Centre().y), 2.0f);
        }
        // The bar: its 600-wide track, and the filled part in proportion.
        std::vector<ui::DrawnItem> bars;
        for (const ui::DrawnItem& item : headless.Of(ItemKind::Fill)) {
            if (item.radius == 6.0f && item.rect.Height() == 12.0f) {
                bars.push_back(item);
            }
        }
        ASSERT_EQ(bars.size(), c.unlocked.empty() ? 1u : 2u);
        EXPECT_EQ(bars[0].rect.Width(), 600.0f);
        EXPECT_EQ(bars[0].colour, Opaque(30, 32, 42));
        if (!c.unlocked.empty()) {
            EXPECT_FLOAT_EQ(bars[1].rect.Width(),
                            600.0f * std::min(1.0f, static_cast<float>(c.unlocked.size()) / 35.0f));
            EXPECT_EQ(bars[1].colour, complete ? Opaque(160, 220, 255) : Opaque(230, 180, 50));
        }
    }
}

TEST(TrophiesProgress, BarShrinksToANarrowRoom) {
    LauncherTest::HeadlessUi headless{{400.0f, 300.0f}};
    headless.Frame([] { app::trophies_overall_progress(false, 20.0f, 7, 35, false); });
    const float room = 400.0f - 2.0f * ImGui::GetStyle().WindowPadding.x;
    const auto fills = headless.Of(ItemKind::Fill);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].rect.Width(), room);
    EXPECT_FLOAT_EQ(fills[1].rect.Width(), room * 7.0f / 35.0f);
}

// The titles the Python model expects.
std::vector<std::string> ModelTitles(bool turkish, TrophyFilter filter, std::string_view needle,
                                     const std::set<std::uint32_t>& unlocked,
                                     const std::set<std::uint32_t>& revealed) {
    const auto join = [](const std::set<std::uint32_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); };
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {ZyrnTest::SourcePath("tests/launcher/app/trophy_list_model.py"),
                  ZyrnTest::SourcePath("launcher/assets/generate_trophy_content.py"),
                  turkish ? "tr" : "en", std::to_string(static_cast<int>(filter)),
                  std::string{needle}, join(unlocked), join(revealed)}});
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    std::vector<std::string> titles;
    std::istringstream lines{run.stdout_text};
    for (std::string line; std::getline(lines, line);) {
        titles.push_back(line);
    }
    return titles;
}

TEST_F(TrophiesPage, FiltersAndSearchListWhatTheModelLists) {
    struct Case {
        i18n::Language language;
        TrophyFilter filter;
        std::string_view search;
        std::set<std::uint32_t> unlocked;
        std::set<std::uint32_t> revealed;
    };
    const Case cases[] = {
        {i18n::Language::English, TrophyFilter::All, "", {}, {}},
        {i18n::Language::English, TrophyFilter::Earned, "", {3, 5, 21}, {}},
        // Only blanks: no search, every locked trophy.
        {i18n::Language::English, TrophyFilter::Locked, " \t  ", {3, 5, 21}, {}},
        // Unlocked secret trophies are listed as well.
        {i18n::Language::English, TrophyFilter::Secret, "", {1, 3}, {2}},
        // Capitals, inside words, in the description, trimmed.
        {i18n::Language::English, TrophyFilter::All, "  WOLF ", {}, {}},
        {i18n::Language::English, TrophyFilter::All, "wolf", {}, {}},
        {i18n::Language::English, TrophyFilter::All, "ipwre", {}, {}},
        // A hidden secret trophy found by its own name stays hidden.
        {i18n::Language::English, TrophyFilter::All, "oathbreaker", {}, {}},
        // The page language's texts only.
        {i18n::Language::Turkish, TrophyFilter::All, "wolf", {}, {}},
        {i18n::Language::Turkish, TrophyFilter::All, "kurt", {}, {6}},
        {i18n::Language::Turkish, TrophyFilter::All, "İLK", {}, {1}},
        {i18n::Language::German, TrophyFilter::All, "kurt", {}, {}},
        {i18n::Language::Spanish, TrophyFilter::Earned, "the", {1, 4, 7, 8}, {}},
    };
    for (const Case& c : cases) {
        const bool turkish = c.language == i18n::Language::Turkish;
        SCOPED_TRACE(fmt::format("{} filter {} search '{}'", i18n::LanguageCode(c.language),
                                 static_cast<int>(c.filter), c.search));
        Unlock(c.unlocked);
        {
            const std::lock_guard lock{Shared().mutex};
            Shared().filter = c.filter;
            Shared().search_text = std::string{c.search};
            Shared().revealed_ids = c.revealed;
        }
        app->ui_language = c.language;
        Frame();
        const auto expected = ModelTitles(turkish, c.filter, c.search, c.unlocked, c.revealed);
        EXPECT_EQ(Titles(), expected);
    }
}

TEST_F(TrophiesPage, CardsShowTheirStateAndSecretsRevealAndHide) {
    Unlock({3, 21}); // 21 is a secret one
    {
        const std::lock_guard lock{Shared().mutex};
        Shared().database.trophies[30] = {.unlocked = true}; // no time recorded
    }
    Frame();
    const auto& catalog = trophy::TROPHY_CATALOG;
    // Unlocked: the name in white, the tick and the time as stored; without a
    // time only the tick.
    EXPECT_EQ(Text(catalog[3].name_en)->colour, Opaque(255, 255, 255));
    EXPECT_EQ(Text(catalog[21].name_en)->colour, Opaque(255, 255, 255));
    EXPECT_EQ(TextCount("✓  UNLOCKED"), 3u);
    EXPECT_EQ(TextCount("14.11.2023 - 22:13"), 2u);
    // Locked: dimmed name and description, "Locked" on the plain ones.
    EXPECT_EQ(Text(catalog[11].name_en)->colour, Opaque(180, 185, 200));
    EXPECT_EQ(Text(catalog[11].description_en)->colour, Opaque(130, 135, 145));
    EXPECT_EQ(TextCount("🔒  Locked"), 35u - 3u - 16u); // 16 locked secret ones
    EXPECT_EQ(TextCount("🔒  Secret Trophy"), 16u);
    EXPECT_EQ(TextCount("👁️ Show Details"), 16u);
    // Pictures: 56 x 56, tinted while locked.
    std::size_t tinted = 0;
    std::size_t plain = 0;
    for (const ui::DrawnItem& image : headless.Of(ItemKind::Image)) {
        if (image.rect.Width() == 56.0f && image.rect.Height() == 56.0f) {
            ++(image.colour == Opaque(255, 255, 255) ? plain : tinted);
            if (image.colour != Opaque(255, 255, 255)) {
                EXPECT_EQ(image.colour, ui::Premultiplied(71, 71, 77, 140));
            }
        }
    }
    EXPECT_EQ(plain, 3u);
    EXPECT_EQ(tinted, 32u);

    // The platinum trophy is the first locked secret one: its button is the
    // first.
    ASSERT_FALSE(Text(catalog[0].name_en));
    ClickText("👁️ Show Details");
    EXPECT_EQ(Shared().revealed_ids, std::set<std::uint32_t>{0});
    ASSERT_NE(Text(catalog[0].name_en), nullptr);
    EXPECT_NE(Text(catalog[0].description_en), nullptr);
    EXPECT_EQ(TextCount("Hide"), 1u);
    EXPECT_EQ(TextCount("🔒  Secret Trophy"), 15u);
    ClickText("Hide");
    EXPECT_TRUE(Shared().revealed_ids.empty());
    EXPECT_EQ(Text(catalog[0].name_en), nullptr);
    EXPECT_EQ(TextCount("🔒  Secret Trophy"), 16u);
    const ui::DrawnItem* secret = Text("This is a secret trophy. Progress further in the game to reveal it.");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->colour, Opaque(120, 125, 140));
}

TEST_F(TrophiesPage, FilterButtonsAndSearchFieldEditTheSharedState) {
    Unlock({3});
    app->ui_language = i18n::Language::Turkish;
    Frame();
    ClickText("Kazanılanlar (Earned)");
    EXPECT_EQ(Shared().filter, TrophyFilter::Earned);
    EXPECT_EQ(Titles(), std::vector<std::string>{std::string{trophy::TROPHY_CATALOG[3].name_tr}});
    EXPECT_EQ(Text("Kazanılanlar (Earned)")->colour, Opaque(255, 215, 80));
    EXPECT_EQ(Text("Tümü (All)")->colour, Opaque(180, 185, 200));
    ClickText("Tümü (All)");
    EXPECT_EQ(Shared().filter, TrophyFilter::All);

    // The field sits at the row's right end, 200 wide; typing edits the
    // search text and the list follows in the same frame.
    const ui::DrawnItem* all = Text("Tümü (All)");
    ASSERT_NE(all, nullptr);
    ClickAt({1280.0f - ImGui::GetStyle().WindowPadding.x - 100.0f, all->rect.Centre().y});
    headless.MoveTo({-100.0f, -100.0f});
    ImGui::GetIO().AddInputCharactersUTF8("KURT");
    Frame();
    Frame();
    EXPECT_EQ(Shared().search_text, "KURT");
    EXPECT_EQ(Titles(), ModelTitles(true, TrophyFilter::All, "KURT", {3}, {}));
}

TEST(TrophyTestButton, PicksTheMillisecondModulo35) {
    using std::chrono::system_clock;
    const std::pair<system_clock::duration, std::uint32_t> cases[] = {
        {0ms, 0},    {70ms, 0},   {36ms, 1},     {999ms, 19},
        {1234567s + 36ms, 1},     {1234567s + 999ms + 999us, 19},
        {-1ms, 0},   {-3s - 500ms, 0},
    };
    for (const auto& [since_epoch, index] : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
        EXPECT_EQ(app::test_trophy_index(system_clock::time_point{since_epoch}), index);
    }
}

TEST_F(TrophiesPage, TestButtonShowsAPopupAndUnlocksNothing) {
    // A player that starts, so that each click's sound thread is done with
    // the environment once its call is seen, before the test restores PATH.
    tools.Add("pw-play");
    const fs::path state_file = base / "trophies_state.json";
    std::string before;
    ASSERT_FALSE(Platform::ReadWholeFile(state_file, before));
    const trophy::TrophyStateDatabase database = Shared().database;
    app->ui_language = i18n::Language::Turkish;
    Frame();
    for (const auto& [millisecond, index] : {std::pair{999, 19u}, std::pair{36, 1u}}) {
        SCOPED_TRACE(index);
        wall = std::chrono::system_clock::time_point{} + 86400s + std::chrono::milliseconds{millisecond};
        now += 1s;
        ClickText("🔔 Test Bildirimi");
        const std::lock_guard lock{Shared().mutex};
        // The new pop-up replaces the one on show.
        ASSERT_TRUE(Shared().active_popup);
        EXPECT_EQ(Shared().active_popup->index, index);
        EXPECT_EQ(Shared().active_popup->name, trophy::TROPHY_CATALOG[index].name_tr);
        EXPECT_EQ(Shared().active_popup->grade, trophy::TROPHY_CATALOG[index].grade);
        EXPECT_EQ(Shared().active_popup->shown_at, now);
        EXPECT_TRUE(Shared().popup_queue.empty());
        EXPECT_EQ(Shared().database, database);
    }
    std::string after;
    ASSERT_FALSE(Platform::ReadWholeFile(state_file, after));
    EXPECT_EQ(after, before);
    // The notification and the sound of each click, the notification in the
    // page language.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t shown = 0;
    std::size_t played = 0;
    while ((shown < 2 || played < 2) && std::chrono::steady_clock::now() < deadline) {
        const auto calls = tools.Calls();
        shown = static_cast<std::size_t>(std::ranges::count_if(calls, [](const std::string& call) {
            return call.starts_with("notify-send|") &&
                   call.find("🏆 Kupa Kazanıldı!") != std::string::npos;
        }));
        played = static_cast<std::size_t>(std::ranges::count_if(
            calls, [](const std::string& call) { return call.starts_with("pw-play|"); }));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(shown, 2u);
    EXPECT_EQ(played, 2u);
}

TEST_F(TrophiesPage, BackButtonReturnsToTheMainPage) {
    now += 5s;
    ClickText("◀  Back");
    EXPECT_EQ(app->page, app::LauncherPage::Main);
    EXPECT_EQ(app->page_changed_at, now);
}

// The vertices the frame painted over every window.
int ForegroundVertices() {
    return ImGui::GetForegroundDrawList()->VtxBuffer.Size;
}

TEST_F(TrophiesPage, MainWindowPaintsThePopupUntilItEnds) {
    app->page = app::LauncherPage::Main;
    Frame();
    EXPECT_EQ(ForegroundVertices(), 0);
    {
        const std::lock_guard lock{Shared().mutex};
        Shared().active_popup = trophy::ActivePopup{"Wolf Pack", now - 1s, 6, trophy::TrophyGrade::Bronze};
    }
    Frame();
    EXPECT_GT(ForegroundVertices(), 0);
    // Not over the game.
    app->game_running = true;
    Frame();
    EXPECT_EQ(ForegroundVertices(), 0);
    app->game_running = false;
    // A frame after 4.8 s ends it.
    now += 3900ms;
    Frame();
    EXPECT_EQ(ForegroundVertices(), 0);
    const std::lock_guard lock{Shared().mutex};
    EXPECT_FALSE(Shared().active_popup);
}

TEST(TrophyPopupWindow, BodyFillsTheWindowFromItsCorner) {
    LauncherTest::HeadlessUi headless{{1280.0f, 720.0f}};
    LauncherTest::HeadlessGui gui;
    const auto now = std::chrono::steady_clock::time_point{} + 100s;
    const trophy::ActivePopup popup{"Wolf Pack", now - 1s, 6, trophy::TrophyGrade::Bronze};
    headless.RawFrame([&] {
        ImGui::SetNextWindowPos({900.0f, 24.0f});
        ImGui::SetNextWindowSize({380.0f, 88.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::Begin("toast", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        app::trophy_popup_window_body(gui, popup, i18n::Language::German, now);
        ImGui::End();
    });
    // The body's child window holds the card: 360 x 72 at 10, 8 from the
    // window's corner (the fill of its body is the first 36-radius pill).
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    float min_x = 1e9f;
    float min_y = 1e9f;
    float max_x = -1e9f;
    float max_y = -1e9f;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        for (const ImDrawVert& vertex : data->CmdLists[n]->VtxBuffer) {
            if (vertex.col == IM_COL32(18, 18, 18, 235)) {
                min_x = std::min(min_x, vertex.pos.x);
                min_y = std::min(min_y, vertex.pos.y);
                max_x = std::max(max_x, vertex.pos.x);
                max_y = std::max(max_y, vertex.pos.y);
            }
        }
    }
    EXPECT_NEAR(min_x, 910.0f, 0.5f);
    EXPECT_NEAR(min_y, 32.0f, 0.5f);
    EXPECT_NEAR(max_x, 1270.0f, 0.5f);
    EXPECT_NEAR(max_y, 104.0f, 0.5f);
}

} // namespace trophies_page_test
