// The launcher started as users start it: copies of the built executable run
// from crafted folders, each run's banner and log lines read back from its
// output and from launcher_log.txt. `date -u` is the oracle of the banner's
// timestamps, the stand-in engine plays the game, and xwininfo/xprop look at
// the window from outside (the test runs under its own X server).
#include <csignal>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "entry/base_dir.h"
#include "entry/launcher_runs.h"
#include "fake_tools.h"
#include "runner/launch_base.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::RunCaptured;
using Launcher::Platform::RunOutput;
using LauncherTest::PlaceLauncher;
using LauncherTest::ReadText;
using LauncherTest::RunLauncher;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// What follows `label` on its line of `text`; nothing when it is absent.
std::optional<std::string> AfterLabel(const std::string& text, std::string_view label) {
    // Takes the first occurrence, so in text gathered from several runs this is the oldest one.
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + label.size();
    // On a last line without a newline, find gives npos and the length becomes huge; substr then
    // stops at the end of the text. "Base Directory: /x\n" gives "/x".
    return text.substr(start, text.find('\n', start) - start);
}

bool Contains(const std::string& text, std::string_view piece) {
    return text.find(piece) != std::string::npos;
}

// A temporary folder under its real name, so paths the launcher prints match.
struct Root {
    // Must stay before `path`, which is initialised from it. The folder has to exist by then,
    // because canonical() fails on a missing path.
    TempDir dir;
    fs::path path = fs::canonical(dir.Path());
};

// Each case runs a copy of the launcher with --apply-settings, which ends without opening a
// window, and expects the printed base folder as well as the log and the settings file inside it.
TEST(LauncherBaseDir, RealRunsFromCraftedFolders) {
    const Root root;
    const fs::path& r = root.path;
    struct Case {
        const char* name;
        fs::path executable;
        fs::path working_dir;
        std::optional<std::string> appimage;
        fs::path expected;
    };
    // The order of choice shows in the cases. APPIMAGE comes first and gives its parent folder,
    // unless it is not valid UTF-8, when it is passed over. Next, a working folder named exactly
    // "launcher" gives its parent. An executable directly in target/release or target/debug gives
    // the working folder. Otherwise it is the executable's own folder, as for target/release/bin,
    // where the direct parent is "bin".
    const Case cases[] = {
        {"working folder named launcher", r / "a/bin/zyrn-launcher", r / "x/launcher", {}, r / "x"},
        {"launcher folder before a development build", r / "b/target/release/zyrn-launcher",
         r / "y/launcher", {}, r / "y"},
        {"release build", r / "src/app/target/release/zyrn-launcher", r / "src/app", {}, r / "src/app"},
        {"debug build", r / "c/target/debug/zyrn-launcher", r / "w1", {}, r / "w1"},
        {"below target/release", r / "d/target/release/bin/zyrn-launcher", r / "w2", {},
         r / "d/target/release/bin"},
        {"folder merely ending in launcher", r / "e/zyrn-launcher", r / "mylauncher", {}, r / "e"},
        {"installed", r / "f/zyrn-launcher", r / "w3", {}, r / "f"},
        {"AppImage", r / "g/zyrn-launcher", r / "z/launcher", (r / "opt/games/L.AppImage").string(),
         r / "opt/games"},
        {"AppImage not UTF-8", r / "h/zyrn-launcher", r / "w4", (r / "h\xff/L.AppImage").string(),
         r / "h"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PlaceLauncher(test.executable);
        fs::create_directories(test.working_dir);
        LauncherTest::EnvChanges env;
        if (test.appimage) {
            // Only the folder is created, not the AppImage itself: the choice rests on the path,
            // but the launcher needs the folder to write its files.
            fs::create_directories(fs::path{*test.appimage}.parent_path());
            env.emplace_back("APPIMAGE", *test.appimage);
        }
        const RunOutput run =
            RunLauncher(test.executable, {"--apply-settings"}, test.working_dir, env);
        EXPECT_TRUE(run.Success()) << run.stderr_text;
        EXPECT_EQ(AfterLabel(run.stdout_text, "Base Directory: "), test.expected.string());
        EXPECT_TRUE(fs::is_regular_file(test.expected / "launcher_log.txt"));
        EXPECT_TRUE(fs::is_regular_file(test.expected / "launcher_config.json"));
    }
}

// Calls the choice directly, with an empty optional for each place that could not be determined.
TEST(LauncherBaseDir, PlacesThatCannotBeDetermined) {
    using Launcher::launcher::ChooseBaseDir;
    struct Case {
        std::optional<fs::path> appimage, executable, working_dir;
        fs::path expected;
    };
    // With no executable the working folder is used, and "." when that is unknown too. A bare file
    // name has no parent and gives ".", and a bare AppImage name does so even though the
    // executable's folder is known. The parent of "/launcher" is "/". A development build without
    // a working folder also gives ".".
    const Case cases[] = {
        {{}, {}, "/w", "/w"},
        {{}, {}, {}, "."},
        {"L.AppImage", "/e/zyrn-launcher", "/w", "."},
        {{}, "/e/zyrn-launcher", {}, "/e"},
        {{}, "zyrn-launcher", "/w", "."},
        {{}, "/e/zyrn-launcher", "/launcher", "/"},
        {{}, "/target/release/zyrn-launcher", {}, "."},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ChooseBaseDir(test.appimage, test.executable, test.working_dir), test.expected)
            << test.appimage.value_or("-") << " | " << test.executable.value_or("-") << " | "
            << test.working_dir.value_or("-");
    }
}

// One launcher in a base folder of its own, found through APPIMAGE.
class LauncherRun : public ::testing::Test {
protected:
    // The executable and the base folder are kept apart, so files found in `base` got there
    // through APPIMAGE and not through the executable's place.
    LauncherRun() {
        PlaceLauncher(executable);
        fs::create_directories(base);
    }

    // Adds APPIMAGE to the caller's changes and starts in the root folder, which is neither the
    // base nor the executable's folder. The AppImage file does not exist; its path is enough.
    RunOutput Run(std::vector<std::string> args, LauncherTest::EnvChanges env = {},
                  std::optional<std::chrono::milliseconds> time_limit = std::nullopt) {
        env.emplace_back("APPIMAGE", (base / "Skarvald.AppImage").string());
        return RunLauncher(executable, std::move(args), root.path, std::move(env), time_limit);
    }

    // Runs append to one log, so after several runs in a test this also holds the lines of the
    // earlier ones.
    std::string Log() const { return ReadText(base / "launcher_log.txt"); }

    // Declared first because the two paths below are built from it.
    Root root;
    fs::path base = root.path / "base";
    fs::path executable = root.path / "bin" / "zyrn-launcher";
};

// Runs without a display, so each mode ends quickly and in its own way: settings with status 0,
// play and window with status 1.
TEST_F(LauncherRun, ArgumentsChooseTheMode) {
    enum class Mode { Settings, Play, Window };
    struct Case {
        std::vector<std::string> args;
        Mode mode;
    };
    // --apply-settings wins over the play arguments wherever it stands. -p, --start and --play
    // must match exactly, including case, and are found after an unreadable argument too. Near
    // misses such as -P or --play=1 are not recognised and lead to the window.
    const Case cases[] = {
        {{"--apply-settings"}, Mode::Settings},
        {{"--start", "--apply-settings"}, Mode::Settings},
        {{"--play", "x", "--apply-settings"}, Mode::Settings},
        {{"-p"}, Mode::Play},
        {{"--start"}, Mode::Play},
        {{"--play"}, Mode::Play},
        {{"\xff", "--play"}, Mode::Play},
        {{}, Mode::Window},
        {{"-P"}, Mode::Window},
        {{"--PLAY"}, Mode::Window},
        {{"--play=1"}, Mode::Window},
        {{"--apply-settings\xff"}, Mode::Window},
    };
    // The X11 driver without a display: the window cannot open.
    const LauncherTest::EnvChanges no_display{{"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"SDL_VIDEODRIVER", "x11"}};
    for (const Case& test : cases) {
        std::string shown;
        for (const std::string& arg : test.args) {
            shown += "[" + arg + "]";
        }
        SCOPED_TRACE(shown);
        const RunOutput run = Run(test.args, no_display);
        // Separates a launcher that could not be started from one that ran and failed.
        ASSERT_FALSE(run.start_error);
        // Play and window mode both end with status 1 here, so this line in the output is what
        // tells them apart.
        const bool played = Contains(
            run.stdout_text, "[INFO] Command line argument '--play' detected. Launching game directly...");
        switch (test.mode) {
        case Mode::Settings:
            EXPECT_EQ(run.status.code, 0) << run.stderr_text;
            EXPECT_TRUE(Contains(run.stdout_text, "[INFO] Settings applied successfully.\n"));
            EXPECT_FALSE(played);
            break;
        case Mode::Play:
            // No game folder is configured: the launch fails.
            EXPECT_EQ(run.status.code, 1);
            EXPECT_TRUE(played) << run.stdout_text;
            EXPECT_TRUE(Contains(run.stderr_text, "[ERROR] Error launching Skarvald III via CLI: "))
                << run.stderr_text;
            break;
        case Mode::Window:
            // The message is the plain "Error: " at the very start of standard error, not an
            // "[ERROR]" log line as in play mode.
            EXPECT_EQ(run.status.code, 1);
            EXPECT_FALSE(played);
            EXPECT_FALSE(Contains(run.stdout_text, "Settings applied"));
            EXPECT_TRUE(run.stderr_text.starts_with("Error: ")) << run.stderr_text;
            EXPECT_TRUE(run.stderr_text.ends_with("\n"));
            // The window's failure goes to standard error only.
            EXPECT_TRUE(Log().ends_with(std::string(80, '=') + "\n"));
            break;
        }
    }
}

// Without a display SDL would fall back to drivers that show nothing, and
// the window would run unseen for ever.
TEST_F(LauncherRun, WithoutADisplayTheWindowFailsAtOnceWithStatusOne) {
    for (const std::optional<std::string> driver :
         {std::optional<std::string>{}, std::optional<std::string>{"offscreen"},
          std::optional<std::string>{"dummy"}}) {
        SCOPED_TRACE(driver.value_or("SDL's choice"));
        // The limit turns a launcher that keeps running unseen into a failed check instead of a
        // test that hangs.
        const RunOutput run = Run({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                       {"SDL_VIDEODRIVER", driver}},
                                  std::chrono::seconds{2});
        EXPECT_FALSE(run.timed_out) << "still running after 2 s";
        EXPECT_EQ(run.status.code, 1);
        // The last line; SDL's display probes may print their own before it.
        const std::string_view errors = run.stderr_text;
        // Starts the search before the final newline, so it finds the one in front of the last
        // line. For "a\nError: x\n", 11 characters long, it starts at 9 and finds 1, and the last
        // line begins at 2. If there is no such newline, the whole text is the last line.
        const std::size_t last = errors.rfind('\n', errors.size() - 2);
        EXPECT_TRUE(errors.substr(last == std::string_view::npos ? 0 : last + 1)
                        .starts_with("Error: Pencere açılamadı: "))
            << errors;
        EXPECT_TRUE(errors.ends_with("\n")) << errors;
    }
}

TEST_F(LauncherRun, SettingsModeWritesTheGameFilesOrFailsWithStatusOne) {
    const RunOutput applied = Run({"--apply-settings"});
    EXPECT_EQ(applied.status.code, 0);
    EXPECT_TRUE(fs::is_regular_file(base / "zyrn.ini"));
    EXPECT_TRUE(Contains(Log(), "[INFO] Settings applied successfully.\n"));

    // A folder in the file's place makes writing it fail. The file from the first run must go
    // first, as a folder cannot be created over it.
    fs::remove(base / "zyrn.ini");
    fs::create_directories(base / "zyrn.ini");
    const RunOutput failed = Run({"--apply-settings"});
    EXPECT_EQ(failed.status.code, 1);
    // The reason is taken from standard error and looked for in the log, so the test does not
    // depend on the system's wording and still checks that both say the same.
    const auto reason = AfterLabel(failed.stderr_text, "[ERROR] Settings could not be applied: ");
    ASSERT_TRUE(reason) << failed.stderr_text;
    EXPECT_FALSE(reason->empty());
    EXPECT_TRUE(Contains(Log(), "[ERROR] Settings could not be applied: " + *reason + "\n"));
    EXPECT_FALSE(Contains(failed.stdout_text, "Settings applied successfully."));
}

// A settings file that cannot be read must stop settings mode: the file is copied aside, the
// defaults replace it, and the game's files stay untouched for that run. The next run then
// succeeds with the defaults.
TEST_F(LauncherRun, SettingsModeRefusesUnusableSettingsAndKeepsThemAside) {
    const fs::path file = base / "launcher_config.json";
    const std::string trailing_comma =
        R"({"game_dir": "/games/Skarvald", "keyboard_bindings": {"triangle": "k", }})";
    // The first text is broken by the comma before a closing brace. The second is an empty object
    // behind a UTF-8 byte order mark, which is refused as well.
    for (const std::string& settings : {trailing_comma, std::string{"\xEF\xBB\xBF{}"}}) {
        SCOPED_TRACE(settings);
        // Clears the way for the check at the end of the round: a zyrn.ini found there could only
        // come from this run. Removing a missing file is no error.
        fs::remove(base / "zyrn.ini");
        WriteText(file, settings);
        const RunOutput run = Run({"--apply-settings"});
        EXPECT_EQ(run.status.code, 1);
        const auto message = AfterLabel(run.stderr_text, "[ERROR] Settings could not be applied: ");
        ASSERT_TRUE(message) << run.stderr_text;
        EXPECT_TRUE(message->starts_with(file.string() + " could not be read (")) << *message;
        EXPECT_TRUE(message->ends_with("); a copy was kept as " + file.string() + ".bad"))
            << *message;
        EXPECT_FALSE(Contains(run.stdout_text, "Settings applied successfully."));
        // The same words in the log, after the warning line.
        EXPECT_TRUE(Contains(Log(), "[WARN] " + *message + "\n")) << Log();
        // The copy has to match byte for byte. In the second round it must hold the new text, so
        // an older .bad file is replaced.
        EXPECT_EQ(ReadText(file.string() + ".bad"), settings);
        // The defaults were not applied to the game's files.
        EXPECT_FALSE(fs::exists(base / "zyrn.ini"));
    }
    // The file now holds the defaults, which apply.
    EXPECT_EQ(Run({"--apply-settings"}).status.code, 0);
}

// Whole seconds, like the timestamps in the log, so the two can be compared directly.
std::int64_t UnixNow() {
    const auto run = RunCaptured({.program = "date", .args = {"-u", "+%s"}});
    return std::stoll(run.stdout_text);
}

std::int64_t UnixOf(const std::string& utc_text) {
    const auto run = RunCaptured({.program = "date", .args = {"-u", "-d", utc_text + " UTC", "+%s"}});
    EXPECT_TRUE(run.Success()) << utc_text;
    // On failure there is no number to parse and stoll would throw. The -1 instead fails the
    // caller's lower bound.
    return run.Success() ? std::stoll(run.stdout_text) : -1;
}

// Two starts must add two complete blocks of lines behind the existing text, with nothing between
// or after them.
TEST_F(LauncherRun, EveryStartAppendsOneBanner) {
    WriteText(base / "launcher_log.txt", "earlier run\n");
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (int start = 0; start < 2; ++start) {
        // Taken before the start and again after the end, so every timestamp of that run must lie
        // between the two.
        const std::int64_t before = UnixNow();
        ASSERT_TRUE(Run({"--apply-settings"}).Success());
        windows.emplace_back(before, UnixNow());
    }

    const std::string log = Log();
    ASSERT_TRUE(log.starts_with("earlier run\n"));
    // Group 1 is the time, group 2 the level and group 3 the message. regex_match needs the whole
    // line to fit.
    const std::regex line{R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC\] \[(\w+)\] (.*))"};
    const std::string rule(80, '=');
    // The lines one run adds, in order: the four of the banner and then the result of
    // --apply-settings.
    const std::vector<std::string> banner{
        rule, "Skarvald III Launcher Log started (v2.2.1) | OS: linux | Arch: x86_64",
        "Base Directory: " + base.string(), rule, "Settings applied successfully."};
    // `at` is the start of the next unread line. It begins behind the text written beforehand and
    // moves past one newline per expected line, ten in total for the two runs.
    std::size_t at = std::string{"earlier run\n"}.size();
    for (const auto& [before, after] : windows) {
        for (const std::string& expected : banner) {
            const std::size_t end = log.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            std::smatch match;
            const std::string text = log.substr(at, end - at);
            ASSERT_TRUE(std::regex_match(text, match, line)) << text;
            EXPECT_EQ(match[2], "INFO");
            EXPECT_EQ(match[3], expected);
            const std::int64_t time = UnixOf(match[1]);
            // Both bounds are inclusive, because a run can begin and end within the same second;
            // then before, time and after are equal.
            EXPECT_LE(before, time);
            EXPECT_LE(time, after);
            at = end + 1;
        }
    }
    // Reaching exactly the end shows that the runs wrote no other lines.
    EXPECT_EQ(at, log.size());
}

// Play mode with the stand-in engine as the game.
class LauncherPlay : public LauncherRun {
protected:
    // The setup is here and not in a constructor because ASSERT_FALSE returns from the function it
    // is in, which a constructor does not allow.
    void SetUp() override {
        const fs::path game = root.path / "game";
        LauncherTest::PrepareLaunchBase(base, game);
        Launcher::config::LauncherConfig config;
        config.game_dir = game.string();
        config.display_mode = Launcher::config::DisplayMode::Windowed;
        // save() returns an error, so false means that the settings were written.
        ASSERT_FALSE(config.save(base));
        path = LauncherTest::PythonFirstPath(root.path / "python");
    }

    RunOutput Play(const std::string& script) {
        return Run({"--play"}, {{"PATH", path}, {"ZYRN_STANDIN_SCRIPT", script}});
    }

    // The dump stays in the folder after a run, so within one test it can only tell about the
    // first launch.
    bool GameRan() const { return fs::exists(base / "user" / "standin_dump.json"); }

    std::string path;
};

TEST_F(LauncherPlay, EndsWithTheGamesStatus) {
    const RunOutput exited = Play("exit:3");
    EXPECT_EQ(exited.status.code, 3) << exited.stdout_text << exited.stderr_text;
    EXPECT_TRUE(Contains(Log(), "[INFO] Game process exited with status code: 3\n"));
    EXPECT_TRUE(GameRan());

    // A game killed by a signal has no exit status and is logged as -1. A process can pass on just
    // the low 8 bits of its status, so the launcher's own -1 arrives as 255.
    const RunOutput killed = Play("signal:9");
    EXPECT_EQ(killed.status.code, 255) << killed.stdout_text << killed.stderr_text;
    EXPECT_TRUE(Contains(Log(), "[INFO] Game process exited with status code: -1\n"));
}

TEST_F(LauncherPlay, LaunchesWhenTheSettingsCannotBeApplied) {
    // The same obstacle that makes settings mode end with status 1. In play mode the game starts
    // all the same, and its own status 0 is the result.
    fs::create_directories(base / "zyrn.ini");
    const RunOutput run = Play("exit:0");
    EXPECT_EQ(run.status.code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_TRUE(GameRan());
    EXPECT_TRUE(Contains(Log(), "[INFO] Game process exited with status code: 0\n"));
}

// The window of a launcher started with no arguments, seen from outside.
std::string Tool(std::vector<std::string> args) {
    // Copied before the erase, which destroys the first element. The rest are the arguments.
    const std::string program = args.front();
    args.erase(args.begin());
    return RunCaptured({.program = program, .args = std::move(args)}).stdout_text;
}

// The id of the top-level window of the given X11 class, once it is mapped.
std::optional<std::string> WaitForWindow(std::string_view window_class) {
    // xwininfo prints a window's instance and class names as a pair in brackets, and this launcher
    // uses one name for both. Searching for the pair avoids a match on a window title.
    const std::string needle = fmt::format("(\"{0}\" \"{0}\")", window_class);
    // About 30 s in all, 600 times 50 ms, not counting the time the tool takes.
    for (int tries = 0; tries < 600; ++tries) {
        const std::string tree = Tool({"xwininfo", "-root", "-tree"});
        const std::size_t at = tree.find(needle);
        if (at != std::string::npos) {
            // Goes back to the start of the matching line; if that is the first line, npos + 1
            // wraps to 0. The id is the first "0x" word there: from a line beginning with
            // 0x1e00003 it takes "0x1e00003", up to the next space.
            const std::size_t line = tree.rfind('\n', at) + 1;
            const std::size_t id = tree.find("0x", line);
            return tree.substr(id, tree.find(' ', id) - id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return std::nullopt;
}

TEST_F(LauncherRun, WindowOpensWithItsSizeTitleClassAndIcon) {
    // Checked before anything is started, so a machine without an X server skips the test instead
    // of waiting for a window.
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
    }
    // Started without waiting for its end, as the launcher must still be running while the tools
    // look at its window.
    auto [child, error] = Launcher::Platform::Start(
        {.program = executable.string(),
         .working_dir = root.path,
         .env_changes = {{"APPIMAGE", (base / "Skarvald.AppImage").string()}},
         .stdout_stream = Launcher::Platform::Stream::Null()});
    ASSERT_FALSE(error) << error.message();

    const auto window = WaitForWindow("Skarvald III Launcher");
    std::string info, properties, icon;
    // The window shows in the tree before the launcher has set its size hints
    // and icon: read until both are there, or for as long as the window wait.
    for (int tries = 0; window && tries < 600; ++tries) {
        info = Tool({"xwininfo", "-id", *window});
        properties = Tool({"xprop", "-id", *window, "_NET_WM_NAME", "WM_CLASS", "WM_NORMAL_HINTS"});
        // The icon's width and height, its first two numbers.
        icon = Tool({"xprop", "-id", *window, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0, $1",
                     "_NET_WM_ICON"});
        // The size hints and the icon may arrive in either order, so both are needed. xprop
        // reports a property that is not set as "not found".
        if (Contains(properties, "program specified minimum size") && !Contains(icon, "not found")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    // SDL ends its loop on SIGTERM as on a closed window.
    ::kill(child.Pid(), SIGTERM);
    // The launcher is stopped and waited for before the window is asserted, so a missing window
    // does not leave it running.
    const auto [status, wait_error] = child.Wait();
    ASSERT_TRUE(window) << "no window";
    EXPECT_TRUE(Contains(info, "Width: 1024")) << info;
    EXPECT_TRUE(Contains(info, "Height: 576")) << info;
    EXPECT_TRUE(Contains(properties, "_NET_WM_NAME(UTF8_STRING) = \"Skarvald® III Remastered\""))
        << properties;
    EXPECT_TRUE(Contains(properties, "program specified minimum size: 854 by 480")) << properties;
    EXPECT_TRUE(Contains(properties, "WM_CLASS(STRING) = \"Skarvald III Launcher\", \"Skarvald III Launcher\""))
        << properties;
    EXPECT_EQ(icon, "_NET_WM_ICON = 256, 256");
    // Status 0 shows that the launcher left its loop in the normal way and was not killed by the
    // signal.
    EXPECT_EQ(status.code, 0);
    // The application was built with the base folder.
    EXPECT_TRUE(Contains(Log(), "[INFO] Launcher UI initialized successfully."));
}

} // namespace
