/*
 * Plays scripted frames through the application's loading screen and checks what each frame leaves
 * behind. A test builds a list of frames, starts the game with Play, and hands the list to Run,
 * which sets the clock, the progress messages and the window tool's answer before each Update and
 * records a FrameState after it. Model sends the same frames to a Python script, and ExpectModel
 * compares the two results frame by frame. Play has to come before Run, because it creates the
 * progress channel that Run sends into. The last tests draw the overlay directly or click its
 * button instead.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/main_page_sizes.h"
#include "app/recording_gui.h"
#include "app/started_app.h"
#include "i18n/i18n.h"
#include "support/tree_paths.h"
#include "test_files.h"

namespace {

using namespace Launcher;
using namespace std::chrono_literals;
using ui::ItemKind;
using Commands = std::vector<std::string>;

// The same number is written out in FocusCall and in SetWindow's answer, so the three have to
// change together.
constexpr std::uint32_t GamePid = 4242;
// Recorded calls have the tool's name and its arguments joined by bars. The tests compare whole
// strings, so a changed argument or order makes the counts zero.
const std::string FocusCall = "hyprctl|dispatch|focuswindow|pid:4242";
const std::string ProbeCall = "hyprctl|clients|-j";

// One step of a scripted run. `ns` is the absolute time the application's clock will show, while
// `dt` is the frame time handed to the toolkit; nothing ties them together except the code that
// fills them in.
struct ScenarioFrame {
    std::int64_t ns = 0; // since Play
    float dt = 0.0f;
    bool window = false; // the probe tools find the window
    std::vector<runner::LaunchProgress> messages;
    bool escape = false;
};

// What a frame left behind.
struct FrameState {
    float shown = 0.0f;
    float target = 0.0f;
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    bool finished = false;
    bool warmup = false;
    bool seen = false;
    // Set when the application has let go of its progress receiver, which is how the tests
    // recognise the end of the loading screen.
    bool ended = false;
    Commands commands;             // the window commands of the frame
    std::vector<std::string> calls; // the tools it ran
    std::size_t presence_posts = 0;
    std::vector<ui::DrawnItem> items;
};

// Frames of `step` ms up to `until` ms.
std::vector<ScenarioFrame> Steady(int step, int until) {
    // The first frame lies at `step`, not at zero, so index i is at (i + 1) * step. With a step of
    // 40, frames[11] is at 12 * 40 = 480 ms, and 6400 ms gives 160 frames.
    std::vector<ScenarioFrame> frames;
    for (int ms = step; ms <= until; ms += step) {
        // The LL suffix makes the product 64 bits wide: 6400 ms is 6,400,000,000 ns, more than a
        // 32-bit int holds.
        frames.push_back({.ns = ms * 1'000'000LL, .dt = static_cast<float>(step) / 1000.0f});
    }
    return frames;
}

class LoadingOverlay : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        // The test keeps the receiving end, so that Run can count what the application posts.
        auto [sender, receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
        app->presence_tx = std::move(sender);
        presence = std::move(receiver);
        // The clock reads `now` at each call, so assigning that member is all it takes to move the
        // application's time.
        app->clocks.monotonic = [this] { return now; };
        // Does nothing, because the force quit test would otherwise aim at whatever real process
        // has the number 4242.
        app->kill_game = [](std::uint32_t) {};
        app->config.launch_while_compiling_shaders = false;
        app->shader_cache_count = 500;
        // SetWindow replaces hyprctl's answer later; xdotool keeps this one in all the tests.
        tools.Add("hyprctl", "", 1);
        tools.Add("xdotool", "", 1);
    }

    // Brings the application to the point where the loading screen has just begun. The process
    // number is stored by hand after the start job has run, and zero stands for a game whose
    // number isn't known. Commands and presence posts from the start itself are thrown away, so
    // that the first frame is charged only with its own.
    void Play(std::uint32_t pid) {
        app->start_game(gui);
        ASSERT_TRUE(threads->Wait(true));
        app->game_pid->store(pid);
        gui.commands.clear();
        while (presence.TryReceive()) {
        }
    }

    // The negative answer is still a successful one that lists another process, 17. The probe
    // therefore has to compare numbers and can't take just any listed window for the game's.
    void SetWindow(bool present) {
        tools.Add("hyprctl", present ? "[{\"pid\": 4242}]" : "[{\"pid\": 17}]", 0);
    }

    // Runs the frames through the window's update until the screen ends.
    std::vector<FrameState> Run(const std::vector<ScenarioFrame>& frames) {
        std::vector<FrameState> states;
        bool window = false;
        SetWindow(false);
        for (const ScenarioFrame& frame : frames) {
            // The tool's answer is rewritten only when the window appears or goes away, not in
            // every frame.
            if (frame.window != window) {
                window = frame.window;
                SetWindow(window);
            }
            {
                const std::lock_guard lock{threads->mutex};
                for (const auto& message : frame.messages) {
                    threads->progress->Send(message);
                }
            }
            // Time and messages are both in place before Update, so a message of this frame is
            // already seen at this frame's time.
            now = start + std::chrono::nanoseconds{frame.ns};
            // The recorder adds to its command list, so without clearing it the commands of
            // earlier frames would show up again in this state.
            gui.commands.clear();
            gui.events.clear();
            if (frame.escape) {
                // 27 is the character code of Escape.
                gui.events.push_back({.kind = ui::InputEvent::Kind::Key, .pressed = true, .key = 27});
            }
            // The tools keep one list for the whole test. Its length before Update marks where
            // this frame's calls begin.
            const std::size_t calls_before = tools.Calls().size();
            headless.RawFrame([&] { app->Update(gui); }, frame.dt);
            FrameState state{.shown = app->loading_shown,
                             .target = app->loading_target,
                             .current = app->loading_current,
                             .total = app->loading_total,
                             .finished = app->loading_finished,
                             .warmup = app->warmup_done,
                             .seen = app->game_window_seen_at.has_value(),
                             .ended = !app->launch_progress_rx,
                             .commands = gui.commands,
                             .items = headless.items};
            const auto calls = tools.Calls();
            state.calls.assign(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end());
            // Empties the channel in every frame, so a post is counted in the frame that made it.
            // GameStarted is the only command accepted here.
            while (auto posted = presence.TryReceive()) {
                EXPECT_TRUE(std::holds_alternative<discord_rpc::GameStarted>(*posted));
                ++state.presence_posts;
            }
            states.push_back(std::move(state));
            // The ending frame is recorded before the loop stops. Hence states.size() - 1 is the
            // index of the frame that ended the screen, and a run that never ends returns as many
            // states as there were frames.
            if (states.back().ended) {
                break;
            }
        }
        return states;
    }

    // The model's states for the same frames.
    nlohmann::json Model(const std::vector<ScenarioFrame>& frames, std::uint32_t total,
                         std::uint32_t pid) {
        // Writes the frames as JSON into the test's folder, runs the Python model on that file and
        // parses what it prints. The `escape` flag isn't passed on, so a run that uses it can't be
        // compared with the model.
        nlohmann::json scenario{{"total", total}, {"pid", pid}, {"frames", nlohmann::json::array()}};
        for (const ScenarioFrame& frame : frames) {
            nlohmann::json messages = nlohmann::json::array();
            for (const auto& m : frame.messages) {
                messages.push_back({{"current", m.current}, {"total", m.total},
                                    {"progress", m.progress}, {"warming", m.warming},
                                    {"ready", m.ready}});
            }
            scenario["frames"].push_back(
                {{"ns", frame.ns}, {"dt", frame.dt}, {"found", frame.window}, {"messages", messages}});
        }
        const auto input = root / "scenario.json";
        LauncherTest::WriteText(input, scenario.dump());
        const auto run = Platform::RunCaptured(
            {.program = ZYRN_TEST_PYTHON,
             .args = {ZyrnTest::SourcePath("tests/launcher/app/loading_model.py"),
                      input.string()}});
        // A function that returns a value can't use ASSERT. If the script fails, its stderr is
        // reported here, and parsing output that isn't JSON then throws.
        EXPECT_TRUE(run.Success()) << run.stderr_text;
        return nlohmann::json::parse(run.stdout_text);
    }

    // The launcher's frames agree with the model's, frame by frame.
    void ExpectModel(const std::vector<FrameState>& states, const nlohmann::json& model) {
        // Equal lengths mean that both sides ended in the same frame. The check also has to stop
        // the function, because the loop indexes both lists.
        ASSERT_EQ(states.size(), model.size());
        for (std::size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& m = model[i];
            // The launcher counts in float and the model's number is read as double, so these two
            // are compared with a tolerance; the rest must match exactly.
            EXPECT_NEAR(states[i].shown, m["shown"].get<double>(), 1e-6);
            EXPECT_NEAR(states[i].target, m["target"].get<double>(), 1e-6);
            EXPECT_EQ(states[i].current, m["current"].get<std::uint32_t>());
            EXPECT_EQ(states[i].total, m["total"].get<std::uint32_t>());
            EXPECT_EQ(states[i].finished, m["finished"].get<bool>());
            EXPECT_EQ(states[i].warmup, m["warmup"].get<bool>());
            EXPECT_EQ(states[i].ended, m["ended"].get<bool>());
            // Ties the presence post to the one frame the model marks, so a post that comes early,
            // late or twice fails.
            EXPECT_EQ(states[i].presence_posts, m["just_finished"].get<bool>() ? 1u : 0u);
            EXPECT_EQ(std::ranges::count(states[i].calls, ProbeCall), m["probed"].get<bool>() ? 1 : 0);
        }
    }

    // Gives states.size() when no state matches, so callers check the result against the size
    // before they index with it.
    static std::size_t FirstWhere(const std::vector<FrameState>& states, auto predicate) {
        return static_cast<std::size_t>(std::ranges::find_if(states, predicate) - states.begin());
    }

    Platform::ChannelReceiver<discord_rpc::PresenceCommand> presence{nullptr};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::time_point{} + 1000s;
    // Members are initialised in the order they are declared, so `start` has to stay above this
    // one.
    std::chrono::steady_clock::time_point now = start;
    LauncherTest::HeadlessUi headless{{1280.0f, 720.0f}};
    LauncherTest::RecordingGui gui;
};

// Without a window the screen goes through both time limits. With 40 ms frames the one at exactly
// 4.00 s isn't finished yet and the one at 4.04 s is, while the end comes in the frame at exactly
// 6.00 s, index 149.
TEST_F(LoadingOverlay, NoWindowEndsAtSixSecondsWithFocus) {
    auto frames = Steady(40, 6400);
    frames[11].messages = {{.current = 10, .total = 800, .progress = 0.3f}}; // 0.48 s
    frames[24].messages = {{.current = 0, .total = 0, .progress = 0.1f}};    // smaller: no change
    Play(GamePid);
    const auto states = Run(frames);
    ExpectModel(states, Model(frames, 500, GamePid));

    // The target never falls; the counter never goes back nor past the total.
    for (std::size_t i = 1; i < states.size(); ++i) {
        EXPECT_GE(states[i].target, states[i - 1].target);
        EXPECT_GE(states[i].current, states[i - 1].current);
        EXPECT_LE(states[i].current, states[i].total);
    }
    EXPECT_EQ(states[11].total, 800u);
    EXPECT_EQ(states[24].target, states[23].target);

    // Finished just after 4 s: window level normal, the game-started command,
    // and the meter turns black.
    const std::size_t finish = FirstWhere(states, [](const auto& s) { return s.finished; });
    ASSERT_LT(finish, states.size());
    EXPECT_EQ(frames[finish].ns, 4'040'000'000);
    EXPECT_EQ(states[finish].commands, (Commands{"normal level"}));
    EXPECT_EQ(states[finish].current, 800u);
    // The frame after the finish holds a single item, the black fill, so neither the meter nor any
    // text is left.
    const auto& after = states[finish + 1].items;
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, ItemKind::Fill);
    EXPECT_EQ(after[0].colour, ui::Opaque(0, 0, 0));

    // No window: the end at 6 s focuses the game anyway.
    EXPECT_TRUE(states.back().ended);
    EXPECT_EQ(frames[states.size() - 1].ns, 6'000'000'000);
    EXPECT_EQ(states.back().commands, (Commands{"normal level", "windowed"}));
    EXPECT_EQ(std::ranges::count(states.back().calls, FocusCall), 1);
    EXPECT_FALSE(states.back().seen);
}

// The window appears at 2.0 s, index 39, and the screen ends 0.8 s later, at 2.8 s. The game is
// focused twice, once when its window is first seen and once more at the end.
TEST_F(LoadingOverlay, WindowAtTwoSecondsEndsEightTenthsLater) {
    auto frames = Steady(50, 4000);
    for (auto& frame : frames) {
        frame.window = frame.ns >= 2'000'000'000;
    }
    Play(GamePid);
    const auto states = Run(frames);
    ExpectModel(states, Model(frames, 500, GamePid));
    const std::size_t seen = FirstWhere(states, [](const auto& s) { return s.seen; });
    ASSERT_LT(seen, states.size());
    EXPECT_EQ(frames[seen].ns, 2'000'000'000);
    EXPECT_EQ(states[seen].commands, (Commands{"normal level"}));
    EXPECT_EQ(std::ranges::count(states[seen].calls, FocusCall), 1);
    EXPECT_EQ(frames[states.size() - 1].ns, 2'800'000'000);
    EXPECT_EQ(states.back().commands, (Commands{"normal level", "windowed"}));
    EXPECT_EQ(std::ranges::count(states.back().calls, FocusCall), 1);
    // The probe asks again in every frame, also after it found the window.
    EXPECT_EQ(std::ranges::count(states[seen + 1].calls, ProbeCall), 1);
}

// The tool goes on denying the window throughout, so only the message can have set `seen`. The
// message comes at 1.0 s and the end at 1.8 s, the same 0.8 s as after a window that was found by
// probing.
TEST_F(LoadingOverlay, ReadyMessageCountsAsAWindowWithoutProbing) {
    auto frames = Steady(100, 2000);
    frames[9].messages = {{.progress = 1.0f, .warming = true, .ready = true}}; // 1.0 s
    Play(GamePid);
    const auto states = Run(frames);
    ExpectModel(states, Model(frames, 500, GamePid));
    EXPECT_FALSE(states[8].seen);
    EXPECT_TRUE(states[9].seen);
    EXPECT_EQ(std::ranges::count(states[9].calls, ProbeCall), 0);
    EXPECT_EQ(std::ranges::count(states[9].calls, FocusCall), 1);
    EXPECT_TRUE(states[9].finished);
    EXPECT_EQ(frames[states.size() - 1].ns, 1'800'000'000);
}

TEST_F(LoadingOverlay, EscapeEndsWithoutFocus) {
    auto frames = Steady(100, 3000);
    frames[9].escape = true;
    Play(GamePid);
    const auto states = Run(frames);
    // Run stops in the frame that ends the screen, so ten states mean that the key in frames[9]
    // took effect at once.
    ASSERT_EQ(states.size(), 10u);
    EXPECT_EQ(states.back().commands, (Commands{"normal level", "windowed"}));
    EXPECT_EQ(std::ranges::count(states.back().calls, FocusCall), 0);
    // The same frame draws the normal window.
    EXPECT_TRUE(std::ranges::any_of(states.back().items, [&](const auto& item) {
        return item.kind == ItemKind::Text && item.text == i18n::tr(app->ui_language, "play_running");
    }));
}

// With process number zero there is nothing to look for: the probe never runs, and the end comes
// at 6 s as it does when no window is found.
TEST_F(LoadingOverlay, WithoutPidNothingIsProbedAndWarmupComesAtSixSeconds) {
    auto frames = Steady(100, 7000);
    Play(0);
    const auto states = Run(frames);
    ExpectModel(states, Model(frames, 500, 0));
    EXPECT_EQ(frames[states.size() - 1].ns, 6'000'000'000);
    for (const auto& state : states) {
        EXPECT_EQ(std::ranges::count(state.calls, ProbeCall), 0);
    }
}

TEST_F(LoadingOverlay, ScaleTable) {
    struct Case {
        float width;
        float scale;
    };
    // Up to a width of 800 the scale is 1; beyond that it is the width divided by 720, at most
    // 1.8. So it jumps at 801 to about 1.11, 1080 gives 1.5, and 1440 would give 2 but is held at
    // 1.8.
    for (const Case c : {Case{640.0f, 1.0f}, Case{800.0f, 1.0f}, Case{801.0f, 801.0f / 720.0f},
                         Case{1080.0f, 1.5f}, Case{1296.0f, 1.8f}, Case{1440.0f, 1.8f}}) {
        EXPECT_FLOAT_EQ(app::LoadingScale(c.width), c.scale) << c.width;
    }
}

TEST_F(LoadingOverlay, MeterNeedsBothTextures) {
    Play(GamePid);
    // The overlay is drawn without Update in this test, so no time step moves the value away from
    // one half.
    app->loading_shown = 0.5f;
    ASSERT_TRUE(app->meter_empty && app->meter_full);
    const float s = 1280.0f / 720.0f;
    // The scale is 1280 / 720, about 1.78, just under the limit. The meter is then 240 wide and
    // about 341 high, from x = 520 and y = 100.4 down to 441.8.
    const ui::Rect meter = ui::Rect::FromSize({640.0f - 67.5f * s, 360.0f - 50.0f * s - 96.0f * s},
                                              {135.0f * s, 192.0f * s});
    // Picks the meter's images by their bottom edge, which the empty and the full one share, so
    // other images on the screen aren't counted.
    const auto meter_images = [&] {
        std::vector<ui::DrawnItem> found;
        for (const auto& item : headless.items) {
            if (item.kind == ItemKind::Image && std::abs(item.rect.max.y - meter.max.y) < 1e-3f) {
                found.push_back(item);
            }
        }
        return found;
    };
    headless.RawFrame([&] { app->draw_loading_overlay(gui); });
    const auto both = meter_images();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NEAR(both[0].rect.min.x, meter.min.x, 1e-3f);
    EXPECT_NEAR(both[0].rect.min.y, meter.min.y, 1e-3f);
    EXPECT_NEAR(both[0].rect.max.x, meter.max.x, 1e-3f);
    // At one half, the full image covers the lower 170.7 of 341.3 units and takes the lower half
    // of its texture, so the picture is cut off, not squeezed.
    EXPECT_NEAR(both[1].rect.min.y, meter.max.y - 0.5f * meter.Height(), 1e-3f);
    EXPECT_EQ(both[1].uv, (ui::Rect{{0.0f, 0.5f}, {1.0f, 1.0f}}));

    // With one texture gone the other isn't drawn alone either. The overlay goes over to its look
    // with two discs and a percentage.
    app->meter_full.reset();
    headless.RawFrame([&] { app->draw_loading_overlay(gui); });
    EXPECT_TRUE(meter_images().empty());
    EXPECT_EQ(headless.Of(ItemKind::Disc).size(), 2u);
    EXPECT_TRUE(headless.FindText("50%"));
    EXPECT_TRUE(headless.FindText(i18n::tr(app->ui_language, "loading_shaders")));
    EXPECT_TRUE(headless.FindText("0 / 500 Boru Hattı"));
    EXPECT_TRUE(headless.FindText(i18n::tr(app->ui_language, "force_quit_btn")));
}

TEST_F(LoadingOverlay, ForceQuitButtonOfBothLooks) {
    for (const bool meter : {true, false}) {
        SCOPED_TRACE(meter);
        app->config.show_shader_compile_rage_meter = meter;
        Play(GamePid);
        const auto frame = [&] { headless.RawFrame([&] { app->Update(gui); }); };
        frame();
        const auto* label = headless.FindText(i18n::tr(app->ui_language, "force_quit_btn"));
        ASSERT_TRUE(label);
        EXPECT_FLOAT_EQ(label->width, (meter ? 14.0f : 13.0f) * 1.1f);
        // Hovering, pressing and releasing each get a frame of their own, since the toolkit
        // compares the button's state from one frame to the next.
        headless.MoveTo(label->rect.Centre());
        frame();
        headless.Press(true);
        frame();
        headless.Press(false);
        frame();
        EXPECT_FALSE(app->launch_progress_rx);
        EXPECT_FALSE(app->game_running);
        // Takes the pointer off the button, so that the second round doesn't begin with it already
        // hovered.
        headless.MoveTo({-100.0f, -100.0f});
    }
}

} // namespace
