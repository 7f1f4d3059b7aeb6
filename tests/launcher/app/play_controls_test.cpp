/*
 * Drives the launcher through starting a game, force quitting, its menu, the update control and
 * the status line, all on a headless UI. A test either calls the app directly or draws a frame,
 * looks up an item among those drawn and clicks its centre. It then checks the app's fields, the
 * window commands, the commands posted to the presence channel and what the launch jobs were
 * given. The fixture replaces the clocks, the kill function and the presence sender with ones it
 * holds, so times and pids can be compared exactly.
 */
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/main_page_sizes.h"
#include "app/page_content.h"
#include "app/recording_gui.h"
#include "app/started_app.h"
#include "i18n/i18n.h"
#include "test_files.h"

namespace {

using namespace Launcher;
using namespace std::chrono_literals;
using ui::ItemKind;

using Commands = std::vector<std::string>;

class PlayControls : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because every replacement below is written into app.
        StartedAppTest::SetUp();
        auto [sender, receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
        // The app gets the sending end and the fixture keeps the receiving end, so Posted() sees
        // what the app sends from here on.
        app->presence_tx = std::move(sender);
        presence = std::move(receiver);
        // The clock reads the member on each call, so a test moves time on just by changing
        // monotonic_now.
        app->clocks.monotonic = [this] { return monotonic_now; };
        // Only notes the pid, so a made-up one such as 4242 never reaches a real process.
        app->kill_game = [this](std::uint32_t pid) { killed.push_back(pid); };
        // The wall clock stands still at 1'700'000'000 seconds after the epoch, the number
        // expected later as started_at.
        app->clocks.wall = [] {
            return std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}};
        };
    }

    // Everything posted to the presence worker so far.
    std::vector<discord_rpc::PresenceCommand> Posted() {
        std::vector<discord_rpc::PresenceCommand> posted;
        // Receiving takes commands out of the channel, so a second call returns only what was
        // posted since the first. A call with its result dropped empties the channel.
        while (auto command = presence.TryReceive()) {
            posted.push_back(std::move(*command));
        }
        return posted;
    }

    void Frame() {
        headless.RawFrame([&] { app->Update(gui); });
    }

    // Frame() is handed over as the frame callback, so the app itself is updated while the click
    // is played through.
    void ClickAt(ImVec2 at) {
        headless.ClickThrough(at, [&] { Frame(); });
    }

    // Starts without a channel; SetUp() puts the real receiver in before a test body runs.
    Platform::ChannelReceiver<discord_rpc::PresenceCommand> presence{nullptr};
    std::vector<std::uint32_t> killed; // the pids force quit ended
    std::chrono::steady_clock::time_point monotonic_now = std::chrono::steady_clock::time_point{} + 100s;
    LauncherTest::HeadlessUi headless;
    LauncherTest::RecordingGui gui;
};

// With launch_while_compiling_shaders on, Play must skip the loading screen: no window commands,
// no progress channel, and the old log left where it is.
TEST_F(PlayControls, PlayWhileShadersCompileStartsOnlyTheLaunch) {
    app->config.launch_while_compiling_shaders = true;
    app->config.language = "de";
    app->config.target_fps = 144;
    app->config.use_gamemode = true;
    app->gamemode_found = false;
    // One enabled mod out of two is enough for the game to be reported as modded.
    app->mods = {{.folder = "a", .enabled = false}, {.folder = "b", .enabled = true}};
    LauncherTest::WriteText(base / "zyrn_log.txt", "old run\n");

    app->start_game(gui);

    EXPECT_TRUE(gui.commands.empty());
    EXPECT_TRUE(std::filesystem::exists(base / "zyrn_log.txt"));
    EXPECT_FALSE(app->launch_progress_rx);
    EXPECT_TRUE(app->game_running);
    EXPECT_TRUE(app->launch_rx);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u); // the settings' SetEnabled, then the game
    ASSERT_TRUE(std::holds_alternative<discord_rpc::GameStarted>(posted[1]));
    const auto& started = std::get<discord_rpc::GameStarted>(posted[1]);
    EXPECT_EQ(started.base_dir, base);
    EXPECT_EQ(started.language, "de");
    EXPECT_EQ(started.started_at, 1'700'000'000);
    EXPECT_EQ(started.target_fps, 144u);
    EXPECT_TRUE(started.modded);

    // The argument is false here, where no log follower is expected, and true in the loading
    // screen test, where one is.
    ASSERT_TRUE(threads->Wait(false));
    // What the launch was given is read with the mutex held, and it stays held until the test
    // ends.
    const std::lock_guard lock{threads->mutex};
    EXPECT_FALSE(threads->progress);
    EXPECT_EQ(threads->launch->base, base);
    EXPECT_EQ(threads->launch->config, app->config);
    EXPECT_FALSE(threads->launch->use_gamemode); // asked for, but not found at start
    // Compares the pointers, not the numbers: the launch has to write the pid into the same object
    // the app reads.
    EXPECT_EQ(threads->launch->game_pid, app->game_pid);
    // The running panel replaces the Play button at once.
    Frame();
    EXPECT_TRUE(headless.FindText(i18n::tr(app->ui_language, "play_running")));
}

// Each case presses Play with the loading screen on. An installed count from 1 to 4999 becomes the
// total, as 17 gives 17, while 0 and 5000 both fall back to 2302. The state text also covers where
// each language puts the percent sign.
TEST_F(PlayControls, PlayWithLoadingScreen) {
    struct Case {
        std::string language;
        std::string_view state;
        std::uint64_t installed;
        std::uint32_t total;
    };
    const Case cases[] = {
        {"tr", "Shader'lar Derleniyor (%0)", 0, 2302},
        {"en", "Compiling Shaders (0%)", 1, 1},
        {"de", "Shader werden kompiliert (%0)", 4999, 4999},
        {"es", "Compilando Sombreadores (%0)", 5000, 2302},
        {"xx", "Shader'lar Derleniyor (%0)", 17, 17}, // unknown code: the environment's language
    };
    // LC_ALL takes precedence over LANG in the usual locale rules, so it is unset to let LANG
    // decide the language of the "xx" case.
    LauncherTest::ScopedVariable lang{"LANG", "tr_TR.UTF-8"};
    LauncherTest::ScopedVariable lc_all{"LC_ALL", std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // One app serves all the cases, so the launch record, the window commands and the presence
        // channel are emptied before each.
        threads->Clear();
        gui.commands.clear();
        Posted();
        app->config.launch_while_compiling_shaders = false;
        app->config.language = c.language;
        app->shader_cache_count = c.installed;
        // Leftovers of an earlier run are planted here, so the checks below prove that start_game
        // resets them; loading_shown, for one, must go from 0.7 to 0.
        app->loading_shown = 0.7f;
        app->loading_finished = true;
        app->warmup_done = true;
        app->game_window_seen_at = monotonic_now;
        LauncherTest::WriteText(base / "zyrn_log.txt", "old run\n");
        app->game_pid->store(4242);

        app->start_game(gui);

        EXPECT_EQ(gui.commands, (Commands{"fullscreen", "on top"}));
        EXPECT_FALSE(std::filesystem::exists(base / "zyrn_log.txt"));
        const auto posted = Posted();
        // The first command is not examined; the stop must come before the new activity, or it
        // would be the last word on the presence.
        ASSERT_EQ(posted.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<discord_rpc::GameStopped>(posted[1]));
        ASSERT_TRUE(std::holds_alternative<discord_rpc::SetActivity>(posted[2]));
        const auto& activity = std::get<discord_rpc::SetActivity>(posted[2]).activity;
        EXPECT_EQ(activity.details, "Skarvald III: Remastered");
        EXPECT_EQ(activity.state, c.state);
        EXPECT_EQ(activity.large_text, "Vulkan Pipeline Shader Cache");
        EXPECT_EQ(activity.small_text, "Vulkan Shader Pre-warming");
        EXPECT_TRUE(activity.large_image && activity.small_image);
        EXPECT_FALSE(activity.start);

        EXPECT_TRUE(app->launch_progress_rx);
        EXPECT_EQ(app->launch_started_at, monotonic_now);
        EXPECT_FALSE(app->game_window_seen_at);
        EXPECT_EQ(app->loading_shown, 0.0f);
        EXPECT_EQ(app->loading_target, 0.06f);
        EXPECT_EQ(app->loading_current, 0u);
        EXPECT_EQ(app->loading_total, c.total);
        EXPECT_FALSE(app->loading_finished);
        EXPECT_FALSE(app->warmup_done);

        ASSERT_TRUE(threads->Wait(true));
        const std::lock_guard lock{threads->mutex};
        EXPECT_EQ(threads->follower_total, c.total);
        EXPECT_EQ(threads->follower_pid, app->game_pid);
        // The follower's messages reach the window.
        threads->progress->Send({.current = 3});
        EXPECT_EQ(app->launch_progress_rx->TryReceive()->current, 3u);
    }
}

// The pid is 0 here, yet force quit must still undo the loading screen. The pid is passed to
// kill_game even so, which is why one 0 is expected in killed.
TEST_F(PlayControls, ForceQuitWithoutAGameStillResetsTheWindow) {
    app->config.launch_while_compiling_shaders = false;
    app->start_game(gui);
    // Drops the commands start_game gave, so only those of force quit are compared.
    gui.commands.clear();
    app->game_pid->store(0);

    app::force_quit(*app, gui);

    EXPECT_EQ(gui.commands, (Commands{"normal level", "windowed"}));
    EXPECT_EQ(killed, (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(app->game_running);
    EXPECT_FALSE(app->launch_rx);
    EXPECT_FALSE(app->launch_progress_rx);
    EXPECT_EQ(app->game_pid->load(), 0u);
    EXPECT_EQ(app->status_message, std::string{i18n::tr(app->ui_language, "force_quit_status")});
    EXPECT_FALSE(app->status_is_error);
}

TEST_F(PlayControls, ForceQuitEndsTheGameOfThePidAndClearsIt) {
    app->game_pid->store(4242);
    app->game_running = true;
    app::force_quit(*app, gui);
    EXPECT_EQ(killed, (std::vector<std::uint32_t>{4242}));
    EXPECT_EQ(app->game_pid->load(), 0u);
}

TEST_F(PlayControls, PlayButtonIsAtLeast210Wide) {
    EXPECT_EQ(app::PlayButtonWidth(100.0f), 210.0f);
    EXPECT_EQ(app::PlayButtonWidth(161.9f), 210.0f);
    EXPECT_EQ(app::PlayButtonWidth(200.0f), 248.0f);

    app->ui_language = i18n::Language::English;
    // Parks the pointer outside the window, so no control is drawn as hovered.
    headless.MoveTo({-100.0f, -100.0f});
    Frame();
    const auto* label = headless.FindText("▶  PLAY");
    ASSERT_TRUE(label);
    // Makes sure the English label is short enough for the minimum to apply, which the rectangle
    // below relies on.
    EXPECT_LT(label->rect.Width() + 48.0f, 210.0f);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const auto fills = headless.Of(ItemKind::Fill);
    const auto button = std::ranges::find_if(fills, [](const auto& item) { return item.radius == 10.0f; });
    ASSERT_NE(button, fills.end());
    // 105 on either side of the middle makes 210 wide; 72 and 22 above the bottom edge make 50
    // high.
    EXPECT_EQ(button->rect, (ui::Rect{{size.x / 2 - 105.0f, size.y - 72.0f},
                                     {size.x / 2 + 105.0f, size.y - 22.0f}}));
}

TEST_F(PlayControls, UpdateControlStates) {
    app->ui_language = i18n::Language::English;
    headless.MoveTo({-100.0f, -100.0f});
    app->update_check_running = true;
    Frame();
    EXPECT_TRUE(headless.FindText("🔄 Checking..."));

    app->update_check_running = false;
    // The receiver goes along with the flag, so no earlier check is left pending when the click
    // starts a new one.
    app->update_check_rx.reset();
    Frame();
    const auto* update = headless.FindText("🔄 Update");
    ASSERT_TRUE(update);
    ClickAt(update->rect.Centre());
    EXPECT_TRUE(app->update_check_running);
    EXPECT_FALSE(app->update_check_silent);

    // The badge without a known update record checks again; with one it opens
    // the notice.
    for (const bool known : {false, true}) {
        app->update_check_running = false;
        app->update_check_rx.reset();
        app->update_available = true;
        app->update_notice.reset();
        // latest_update is not cleared between the passes, so the pass without a record has to
        // come first.
        if (known) {
            app->latest_update = updater::UpdateInfo{.latest_commit = "abc", .is_new = true};
        }
        headless.MoveTo({-100.0f, -100.0f});
        Frame();
        const auto* badge = headless.FindText(i18n::tr(app->ui_language, "update_available_badge"));
        ASSERT_TRUE(badge);
        ClickAt(badge->rect.Centre());
        // Exactly one of the two happens: a new check without a record, or the notice holding that
        // record.
        EXPECT_EQ(app->update_check_running, !known);
        EXPECT_EQ(app->update_notice, known ? app->latest_update : std::nullopt);
    }
}

// Trophies must leave the settings tab alone, so its expected tab is the 2 set before each click;
// the other two entries choose their own.
TEST_F(PlayControls, MenuOpensPagesAndTabs) {
    struct Case {
        std::string_view key;
        app::LauncherPage page;
        std::uint8_t tab;
    };
    const Case cases[] = {{"menu_trophies", app::LauncherPage::Trophies, 2},
                          {"nav_mods", app::LauncherPage::Settings, app::SettingsTabMods},
                          {"menu_options", app::LauncherPage::Settings, app::SettingsTabGraphics}};
    app->ui_language = i18n::Language::English;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        app->page = app::LauncherPage::Main;
        app->settings_tab = 2;
        // Moves the clock on for each case, so a page_changed_at left from the case before cannot
        // pass.
        monotonic_now += 1s;
        headless.MoveTo({-100.0f, -100.0f});
        Frame();
        // Compares only the end of the drawn text, so whatever stands before the label does not
        // matter.
        const auto found = std::ranges::find_if(headless.items, [&](const auto& item) {
            return item.kind == ItemKind::Text && item.text.ends_with(i18n::tr(app->ui_language, c.key));
        });
        ASSERT_NE(found, headless.items.end());
        ClickAt(found->rect.Centre());
        EXPECT_EQ(app->page, c.page);
        EXPECT_EQ(app->settings_tab, c.tab);
        EXPECT_EQ(app->page_changed_at, monotonic_now);
    }
}

TEST_F(PlayControls, StatusLineLooks) {
    for (const bool error : {false, true}) {
        app->status_message = "done";
        app->status_is_error = error;
        Frame();
        const auto* text = headless.FindText(error ? "⚠️ done" : "✅ done");
        ASSERT_TRUE(text);
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const auto strokes = headless.Of(ItemKind::Stroke);
        // The frame is found by its exact rectangle, 480 wide around the middle and from 44 to 76
        // down, so a moved status line fails here before its colours are compared.
        const auto frame = std::ranges::find_if(strokes, [&](const auto& item) {
            return item.rect == ui::Rect{{size.x / 2 - 240.0f, 44.0f}, {size.x / 2 + 240.0f, 76.0f}};
        });
        ASSERT_NE(frame, strokes.end());
        EXPECT_EQ(frame->colour, error ? ui::Opaque(239, 68, 68) : ui::Opaque(34, 197, 94));
        EXPECT_EQ(text->colour, error ? ui::Opaque(255, 140, 140) : ui::Opaque(134, 239, 172));
    }
}

} // namespace
