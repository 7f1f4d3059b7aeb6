// The launch from settings to a running game, end to end: the stand-in engine
// installed as bin/zyrn-probe with libzyrngpu in bin/gpu and the input
// library in bin/lib, every carried script played by a recording fake in
// <base>/scripts, everything under an X server of its own. The stand-in's
// dump (arguments, working folder, environment) and the fakes' call records
// are the oracles of what the launch handed each child.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/game_exit.h"
#include "config/launcher_config.h"
#include "download_fixtures.h"
#include "fake_tools.h"
#include "file_tree.h"
#include "runner/launch_base.h"
#include "platform/one_shot_channel.h"
#include "runner/game_log_follower.h"
#include "runner/launch_sequence.h"
#include "runner/patch_list.h"
#include "support/child_process.h"
#include "support/tree_paths.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace Launcher::runner {

// Stays in the namespace of LaunchOutcome because googletest finds PrintTo through
// argument-dependent lookup; elsewhere a failed comparison would fall back to its generic
// printing. A game ended by signal 11 reads as "Exited(-1, signal 11)".
void PrintTo(const LaunchOutcome& outcome, std::ostream* os) {
    if (outcome.kind == LaunchOutcome::Kind::Exited) {
        *os << "Exited(" << outcome.exit_code << ", signal " << outcome.signal << ")";
    } else {
        *os << "Failed(" << outcome.error << ")";
    }
}

} // namespace Launcher::runner

namespace {

namespace fs = std::filesystem;
using Launcher::config::DisplayMode;
using Launcher::config::LauncherConfig;
using namespace Launcher::runner;
using LauncherTest::ReadText;
using LauncherTest::ScopedVariable;
using LauncherTest::TempDir;
using LauncherTest::TestLog;
using LauncherTest::WriteFile;
using LauncherTest::WriteText;

// Fixture for launches inside one temporary base folder. Its members are public because the row
// functions of FailureRow and helpers such as EbootMissing are not members, yet change the config,
// files and script behaviour through a LaunchSequence reference.
class LaunchSequence : public ::testing::Test {
public:
    void SetUp() override {
        TestLog();
        // The blank in the folder name is deliberate: a launch that split its arguments at blanks
        // would fail the argv comparisons.
        game = root.Path() / "game folder";
        base = root.Path() / "base";
        LauncherTest::PrepareLaunchBase(base, game);
        config.game_dir = game.string();
        config.display_mode = DisplayMode::Windowed;
        // Filled here rather than at construction, since PythonFirstPath creates the folder and
        // its python3 link inside the temporary root.
        path.emplace("PATH", LauncherTest::PythonFirstPath(root.Path() / "python"));
    }

    // Merges one script's behaviour into fake_scripts.json, so several scripts can be set up one
    // after another. A second call for the same name replaces that script's whole entry, which the
    // launch_env.py loop below relies on.
    void SetScript(const std::string& name, const nlohmann::json& behaviour) {
        nlohmann::json all = nlohmann::json::object();
        if (fs::exists(base / "fake_scripts.json")) {
            all = nlohmann::json::parse(ReadText(base / "fake_scripts.json"));
        }
        all[name] = behaviour;
        WriteText(base / "fake_scripts.json", all.dump());
    }

    // Runs launch_game on the calling thread, so the logs, the dump and the pid cell can be
    // checked as soon as it returns. The tests of launch_thread build a LaunchJob instead.
    LaunchOutcome Launch(bool use_gamemode = false) {
        return launch_game(base, config, use_gamemode, pid);
    }

    // Reads one JSON record per line, in the order the scripts ran; no file means no script was
    // called. Every record has to end in a newline, because the next one starts right after it:
    // with "{}\n{}\n" the ends are found at 2 and 5, and the loop stops when the position reaches
    // the size, 6.
    std::vector<nlohmann::json> ScriptCalls() const {
        std::vector<nlohmann::json> calls;
        if (!fs::exists(base / "script_calls.jsonl")) {
            return calls;
        }
        const std::string text = ReadText(base / "script_calls.jsonl");
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            calls.push_back(nlohmann::json::parse(text.substr(at, end - at)));
            at = end + 1;
        }
        return calls;
    }

    // An empty result means the engine left no dump, which the failure tests take as proof that it
    // never started. An earlier dump is not removed here, so after repeated launches the file
    // speaks for the last engine that wrote it.
    std::optional<nlohmann::json> Dump() const {
        const fs::path path = base / "user" / "standin_dump.json";
        if (!fs::exists(path)) {
            return std::nullopt;
        }
        return nlohmann::json::parse(ReadText(path));
    }

    std::string GameLog() const { return ReadText(base / "zyrn_log.txt"); }

    // The launcher log from the current launch on.
    std::string LauncherLogSinceStart() const {
        // log_start is a byte offset into the launcher log. Until MarkLauncherLog has run it is 0
        // and the whole log is returned. The log must not shrink after the mark, as substr throws
        // when the offset lies past the end.
        const std::string log = ReadText(TestLog());
        return log.substr(log_start);
    }

    // Has to be called before the launch under test, or that launch's own lines fall ahead of the
    // mark. The read result is ignored so that a log that cannot be read does not stop the test
    // here.
    void MarkLauncherLog() {
        std::string log;
        static_cast<void>(Launcher::Platform::ReadWholeFile(TestLog(), log));
        log_start = log.size();
    }

    // Declared first and so destroyed last in this class: the paths below, and the PATH entry,
    // point into this folder.
    TempDir root;
    std::optional<ScopedVariable> path;
    fs::path game;
    fs::path base;
    LauncherConfig config;
    // Shared with the worker and follower threads, hence atomic behind a shared pointer. It holds
    // the running game's process id, and 0 while there is none; the tests check that it is back at
    // 0 after a launch, whether that ended or failed.
    GamePidCell pid = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::size_t log_start = 0;
};

// Each search starts behind the previous match, so other text may lie between pieces, but they
// cannot overlap or swap. In "a b a" the pieces "b", "a" pass: "b" is found at 2 and the search
// goes on from 3 to the "a" at 4. A miss leaves this helper only; the calling test carries on.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\nin:\n" << text;
        at = found + piece.size();
    }
}

TEST_F(LaunchSequence, ExitCodeComesBackWithEveryChildRunAsAsked) {
    // Makes the engine write one line to each of its three outputs and end with status 3. The
    // "log:" line is expected in user/log/quarn_log.txt, the other two in the game log.
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "out:engine ready\nlog:scripted\nerr:engine warn\nexit:3"};
    // Two string values and a number: the strings must reach the engine's environment, the number
    // must be dropped without spoiling its neighbours.
    SetScript("launch_env.py",
              {{"stdout", R"({"updates": {"ZYRN_TEST_B": "2", "ZYRN_TEST_A": "1", "ZYRN_TEST_N": 5}})"}});
    MarkLauncherLog();

    EXPECT_EQ(Launch(), LaunchOutcome::Exited(3));
    EXPECT_EQ(pid->load(), 0u);

    const auto dump = Dump();
    ASSERT_TRUE(dump);
    const fs::path engine = base / "bin" / "zyrn-probe";
    // The order matters to other tests too: the mod tests read index 5, the folder that follows
    // --app0.
    EXPECT_EQ((*dump)["argv"], nlohmann::json::array({engine.string(),
                                                     (base / "out" / "boot-linked.bin").string(),
                                                     "--patches", (base / "out" / "patches.bin").string(),
                                                     "--app0", game.string(), "--user",
                                                     (base / "user").string(), "--timeout", "0"}));
    EXPECT_EQ((*dump)["cwd"], base.string());
    const nlohmann::json& env = (*dump)["env"];
    // The same list travels two ways: to the engine in this variable, and to patches.py as its
    // --extra argument.
    EXPECT_EQ(env.value("ZYRN_PATCHES", ""), build_patch_list(config));
    EXPECT_EQ(env.value("ZYRN_TEST_A", ""), "1");
    EXPECT_EQ(env.value("ZYRN_TEST_B", ""), "2");
    EXPECT_FALSE(env.contains("ZYRN_TEST_N"));
    EXPECT_EQ(env.value("ZYRN_CONFIG", ""), (base / "zyrn.ini").string());
    // Searched for rather than compared, since the variable may hold further folders.
    EXPECT_NE(env.value("LD_LIBRARY_PATH", "").find((base / "bin" / "gpu").string()), std::string::npos);
    EXPECT_NE(ReadText(base / "user" / "log" / "quarn_log.txt").find("scripted"), std::string::npos);

    const auto calls = ScriptCalls();
    // Must stop the test on a mismatch, because the loop below uses the call's index for both
    // expected_args and LaunchScriptNames, which hold six entries each.
    ASSERT_EQ(calls.size(), 6u);
    const std::string out = (base / "out").string();
    // The rows follow LaunchScriptNames: mods.py, prepare.py, link_libc.py, link_modules.py,
    // launch_env.py, patches.py. A new script needs its entry at the same place in both lists.
    const std::vector<std::vector<std::string>> expected_args{
        {game.string(), "--out", out, "--mods-dir", (base / "mods").string(), "--enabled", "1",
         "--config", (base / "mods_config.json").string()},
        {game.string(), "--out", out},
        {game.string(), "--out", out},
        {game.string(), "--out", out},
        {"--game", game.string(), "--config", (base / "zyrn.ini").string(), "--state",
         (base / "out" / "graphics_state.json").string()},
        {"--out", out, "--extra", build_patch_list(config), "--game-dir", game.string(),
         "--patches-dir", (base / "out" / "active_patches").string()},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(LauncherTest::LaunchScriptNames[i]);
        EXPECT_EQ(calls[i]["name"], LauncherTest::LaunchScriptNames[i]);
        EXPECT_EQ(calls[i]["args"], nlohmann::json(expected_args[i]));
        EXPECT_EQ(calls[i]["cwd"], base.string());
        EXPECT_EQ(calls[i]["env"]["PYTHONPATH"], (base / "scripts").string());
        const bool compiler = std::string{LauncherTest::LaunchScriptNames[i]} == "patches.py";
        // A default-constructed json is null, which is how the record has to show a variable the
        // script was not given. Both switches are meant for patches.py and must not leak into the
        // other five scripts.
        EXPECT_EQ(calls[i]["env"]["ZYRN_FORCE_PATCHES"], compiler ? nlohmann::json("1") : nlohmann::json());
        EXPECT_EQ(calls[i]["env"]["ZYRN_PATCHES_ONLY"], compiler ? nlohmann::json("1") : nlohmann::json());
    }
    // The scripts' module path is for the Python children; the engine must not be started with it.
    EXPECT_NE(env.value("PYTHONPATH", ""), (base / "scripts").string());

    // Captured mod-script output first, then every writer in the order it wrote.
    ExpectInOrder(GameLog(), {"mods.py out\nmods.py err\n", "prepare.py out", "prepare.py err",
                              "link_libc.py out", "link_modules.py err", "patches.py out",
                              "patches.py err", "engine ready\n", "engine warn\n"});
    // The output of launch_env.py is data for the launch, so it is read and kept out of the game
    // log.
    EXPECT_EQ(GameLog().find("launch_env.py"), std::string::npos);

    ExpectInOrder(LauncherLogSinceStart(),
                  {"Initiating Skarvald III launch sequence...",
                   "Game directory verified: " + game.string(),
                   "Game engine binary found: " + engine.string(),
                   "Spawning game process (use_gamemode: false, display_mode: Windowed)...",
                   "Game process running with PID: ", "Game process exited with status code: 3"});
}

// A process ended by a signal has no exit status of its own, so the outcome carries -1 and the
// signal apart. DiagnosedCode joins them the way a shell does: 128 + 11 = 139.
TEST_F(LaunchSequence, SignalEndGivesMinusOneAndTheSignal) {
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "signal:11"};
    MarkLauncherLog();
    const LaunchOutcome outcome = Launch();
    EXPECT_EQ(outcome, LaunchOutcome::Exited(-1, 11));
    EXPECT_EQ(outcome.DiagnosedCode(), 139);
    EXPECT_EQ(pid->load(), 0u);
    ExpectInOrder(LauncherLogSinceStart(),
                  {"[INFO] Game process exited with status code: -1\n",
                   "[INFO] Game process was ended by signal 11 (SIGSEGV)\n"});
}

TEST_F(LaunchSequence, ThreadSendsOneOutcomeAndForceQuitThroughTheCellGivesMinusOne) {
    // The long sleep keeps the engine alive until the test kills it.
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "out:waiting\nsleep:60000"};
    auto [sender, receiver] = Launcher::Platform::MakeOneShotChannel<LaunchOutcome>();
    std::thread worker{launch_thread, LaunchJob{std::move(sender), base, config, pid, false}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The worker fills the cell some time after the thread starts, so it is polled every 10 ms.
    // The deadline of 60 seconds keeps a launch that never starts a process from hanging the test.
    while (pid->load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::uint32_t running = pid->load();
    // Must hold before the kill: with 0 as its target, kill would signal the test's whole process
    // group.
    ASSERT_NE(running, 0u);
    // Only the process the launch started is ended.
    ::kill(static_cast<pid_t>(running), SIGKILL);
    // Waits until the worker has sent its outcome, so the join that follows is short.
    EXPECT_EQ(receiver.Receive(), LaunchOutcome::Exited(-1, SIGKILL));
    worker.join();
    EXPECT_EQ(pid->load(), 0u);
    // The channel carries a single outcome; a second receive finds the sender gone and gives
    // nothing.
    EXPECT_EQ(receiver.Receive(), std::nullopt);
    // A killed game is still a launch that worked, so the error text for failed launches must not
    // appear.
    EXPECT_EQ(GameLog().find("[LAUNCH ERROR]"), std::string::npos);
}

// A press of Play as the main window makes it: the follower and the launch
// worker together, then the crash analyser over the game log, judging a game
// that a real SIGSEGV ended.
TEST_F(LaunchSequence, FollowerSeesWarmupAndReadyThenTheCrashIsDiagnosed) {
    // The pauses leave the follower time to see the warm-up line and the ready line while the game
    // still runs, before the signal ends it.
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT",
                          "out:Pipeline warm-up: 10 of 40\nsleep:300\nout:Vulkan presenter ready\n"
                          "sleep:300\nsignal:11"};
    auto [progress_sender, progress] = Launcher::Platform::MakeChannel<LaunchProgress>();
    auto [sender, receiver] = Launcher::Platform::MakeOneShotChannel<LaunchOutcome>();
    // The sender is moved into the thread and from there into follow_game_log, which is why the
    // lambda is mutable. base and pid are captured by reference, so the thread has to be joined
    // before the test body ends.
    std::thread follower{[&, progress_sender = std::move(progress_sender)]() mutable {
        follow_game_log(std::move(progress_sender), base, pid, 2302);
    }};
    std::thread worker{launch_thread, LaunchJob{std::move(sender), base, config, pid, false}};
    const auto outcome = receiver.Receive();
    EXPECT_EQ(outcome, LaunchOutcome::Exited(-1, 11));
    worker.join();
    follower.join();
    // Checked after both joins on purpose: leaving the test with a joinable std::thread would
    // terminate the whole program.
    ASSERT_TRUE(outcome);

    std::vector<LaunchProgress> messages;
    // The follower has finished by now, so draining the channel until it is empty yields its
    // complete set of messages.
    while (auto message = progress.TryReceive()) {
        messages.push_back(*message);
    }
    // Needed for the checks below: all_of holds for an empty range, and back() needs an element.
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::all_of(messages.begin(), messages.end(),
                            [](const LaunchProgress& m) { return m.warming; }));
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const LaunchProgress& m) {
        return m.current == 10 && m.total == 40;
    }));
    // Readiness is the last thing reported; the crash afterwards adds no further progress message.
    EXPECT_TRUE(messages.back().ready);

    // As the window's outcome handler diagnoses it.
    const auto diagnosis = Launcher::app::diagnose_crash(
        Launcher::app::read_log_tail(base / "zyrn_log.txt"), outcome->DiagnosedCode());
    ASSERT_TRUE(diagnosis);
    EXPECT_EQ(diagnosis->title, "💥 Bellek Erişim Hatası (Segmentation Fault / Signal 11)");
}

// One way for a launch to fail before the engine starts. setup runs first and message second, so
// the expected text can use the config that setup changed. The name becomes part of the test's
// name and must be unique and free of blanks and punctuation.
struct FailureRow {
    const char* name;
    std::function<void(LaunchSequence&)> setup;
    std::string (*message)(const LaunchSequence&);
    bool before_game_log; // the previous launch's game log stays
    // True where the launch itself logs the bare message too, on top of the "Launch error: " line
    // that is expected for all rows.
    bool logged_by_sequence;
};

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

class LaunchFailures : public LaunchSequence, public ::testing::WithParamInterface<FailureRow> {};

// Runs launch_thread directly on the test's thread, so the outcome is already waiting and both
// logs are written when the checks begin. The stale game log written first shows whether the
// failure came before or after the launch began a new one.
TEST_P(LaunchFailures, EndWithTheirMessageInBothLogs) {
    const FailureRow& row = GetParam();
    WriteText(base / "zyrn_log.txt", "previous launch\n");
    row.setup(*this);
    const std::string message = row.message(*this);
    MarkLauncherLog();

    auto [sender, receiver] = Launcher::Platform::MakeOneShotChannel<LaunchOutcome>();
    launch_thread(LaunchJob{std::move(sender), base, config, pid, false});
    EXPECT_EQ(receiver.Receive(), LaunchOutcome::Failed(message));

    const std::string appended = "\n[LAUNCH ERROR] " + message + "\n";
    const std::string log = GameLog();
    // The message must be the very end of the log, with its line break, whatever the scripts wrote
    // before it.
    ASSERT_TRUE(log.ends_with(appended)) << log;
    EXPECT_EQ(log.starts_with("previous launch\n"), row.before_game_log) << log;
    EXPECT_FALSE(Dump()) << "the engine must not start";
    EXPECT_EQ(pid->load(), 0u);

    const std::string launcher_log = LauncherLogSinceStart();
    EXPECT_NE(launcher_log.find("[ERROR] Launch error: " + message), std::string::npos);
    // The two searches cannot match the same line: after "[ERROR] " one expects "Launch error: "
    // and the other the message at once.
    const bool logged_twice =
        launcher_log.find("[ERROR] " + message) != std::string::npos;
    EXPECT_EQ(logged_twice, row.logged_by_sequence);
}

// Built from the config at the time of the call, so the row with an empty folder text expects
// empty quotes: ('').
std::string EbootMissing(const LaunchSequence& t) {
    return "Oyun klasöründe ('" + t.config.game_dir + "') 'eboot.bin' bulunamadı!";
}

void FailScript(LaunchSequence& t, const char* name) {
    t.SetScript(name, {{"exit", 1}});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchFailures,
    ::testing::Values(
        FailureRow{"EbootIsAFolder",
                   [](LaunchSequence& t) {
                       // The name exists but is a folder, which must count as a missing executable
                       // just like no entry at all.
                       fs::remove(t.game / "eboot.bin");
                       fs::create_directory(t.game / "eboot.bin");
                   },
                   EbootMissing, true, true},
        FailureRow{"GameFolderMissing",
                   [](LaunchSequence& t) { t.config.game_dir = (t.game / "nowhere").string(); },
                   EbootMissing, true, true},
        FailureRow{"GameFolderEmptyText", [](LaunchSequence& t) { t.config.game_dir = ""; },
                   EbootMissing, true, true},
        FailureRow{"OutIsAFile", [](LaunchSequence& t) { WriteText(t.base / "out", "file"); },
                   [](const LaunchSequence&) {
                       // A plain file stands where the output folder belongs, so creating it fails
                       // with "not a directory". The text is taken from strerror to match the
                       // system's own wording.
                       return std::string{"'out' klasörü oluşturulamadı: "} +
                              std::strerror(ENOTDIR);
                   },
                   true, true},
        FailureRow{"PrepareFails", [](LaunchSequence& t) { FailScript(t, "prepare.py"); },
                   [](const LaunchSequence&) {
                       // From this row on the failures come from scripts. The game log has been
                       // started anew by then, so the previous launch's text is gone, and the
                       // message is logged once.
                       return std::string{
                           "Oyun ikili dosyaları hazırlanamadı (prepare.py başarısız oldu)."};
                   },
                   false, false},
        FailureRow{"LinkLibcFails", [](LaunchSequence& t) { FailScript(t, "link_libc.py"); },
                   [](const LaunchSequence&) {
                       return std::string{
                           "Sistem kitaplığı bağlanamadı (link_libc.py başarısız oldu)."};
                   },
                   false, false},
        FailureRow{"LinkModulesFails", [](LaunchSequence& t) { FailScript(t, "link_modules.py"); },
                   [](const LaunchSequence&) {
                       return std::string{
                           "Oyun modülleri bağlanamadı (link_modules.py başarısız oldu)."};
                   },
                   false, false},
        FailureRow{"PatchCompileFailsBeforeTheEngine",
                   [](LaunchSequence& t) { FailScript(t, "patches.py"); },
                   [](const LaunchSequence&) {
                       // patches.py is the last of the six scripts, so this row shows that even
                       // the final step can still keep the engine from starting.
                       return std::string{
                           "Oyun yamaları derlenemedi (patches.py başarısız oldu)."};
                   },
                   false, false}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(LaunchSequence, ModScriptFolderBecomesApp0) {
    const fs::path overlay = root.Path() / "overlay";
    fs::create_directories(overlay);
    // The last line that is not blank counts, trimmed.
    SetScript("mods.py", {{"stdout", "building\n  " + overlay.string() + "  \n\n   \n"}});
    MarkLauncherLog();
    ASSERT_EQ(Launch(), LaunchOutcome::Exited(0));
    const auto dump = Dump();
    ASSERT_TRUE(dump);
    // The script printed "building", then the folder between blanks, then two blank lines. The
    // engine must get the bare path: trailing blank lines are passed over and the spaces around it
    // are cut.
    EXPECT_EQ((*dump)["argv"][5], overlay.string());
    EXPECT_TRUE((*dump)["env"].contains("ZYRN_MODS_DIR"));
    EXPECT_NE(LauncherLogSinceStart().find("Mods active. Mounting overlay directory: " +
                                          overlay.string()),
              std::string::npos);
}

TEST_F(LaunchSequence, FailedModScriptFallsBackToTheOwnOverlay) {
    fs::create_directories(game / "EXEC");
    WriteFile(base / "mods" / "Brighter" / "dvdroot_ps4" / "tex.bin", "mod");
    // The printed folder does exist, so the exit status alone must make the launch distrust it and
    // build its own overlay.
    SetScript("mods.py", {{"exit", 1}, {"stdout", (root.Path()).string() + "\n"}});
    ASSERT_EQ(Launch(), LaunchOutcome::Exited(0));
    const auto dump = Dump();
    ASSERT_TRUE(dump);
    const fs::path overlay = base / "out" / "mod-game-launcher-overlay";
    EXPECT_EQ((*dump)["argv"][5], overlay.string());
    // The mod's content folder is stripped: mods/Brighter/dvdroot_ps4/tex.bin appears as tex.bin
    // at the top of the overlay.
    EXPECT_EQ(ReadText(overlay / "tex.bin"), "mod");
    EXPECT_TRUE((*dump)["env"].contains("ZYRN_MODS_DIR"));
}

TEST_F(LaunchSequence, ModScriptNamingNoFolderWithoutModsBootsTheGameFolder) {
    // The script succeeds but names a folder that does not exist. With no mods installed there is
    // nothing to overlay either, so the game folder itself is mounted and no mods variable is set.
    SetScript("mods.py", {{"stdout", (root.Path() / "not there").string() + "\n"}});
    ASSERT_EQ(Launch(), LaunchOutcome::Exited(0));
    const auto dump = Dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["argv"][5], game.string());
    EXPECT_FALSE((*dump)["env"].contains("ZYRN_MODS_DIR"));
}

TEST_F(LaunchSequence, LaunchEnvironmentOutputThatIsNoUpdatesObjectAddsNothing) {
    // The cases in turn: text that is no JSON, updates as a list, no updates key, a list at the
    // top, and a null value. The script also exits with 1 each time, yet the launch must go on,
    // unlike a failure of prepare.py or patches.py.
    for (const std::string stdout_text :
         {"not json", R"({"updates": ["ZYRN_TEST_A"]})", R"({"other": {"ZYRN_TEST_A": "1"}})",
          R"([1, 2])", R"({"updates": {"ZYRN_TEST_A": null}})"}) {
        SCOPED_TRACE(stdout_text);
        SetScript("launch_env.py", {{"stdout", stdout_text}, {"exit", 1}});
        ASSERT_EQ(Launch(), LaunchOutcome::Exited(0));
        const auto dump = Dump();
        ASSERT_TRUE(dump);
        EXPECT_FALSE((*dump)["env"].contains("ZYRN_TEST_A"));
    }
}

class LaunchGamemode : public LaunchSequence {
protected:
    // Reads PATH at the time of the call, after SetUp has put the Python folder in front. The
    // result is the tools folder, then the Python folder, then the inherited entries.
    std::string PathWith(const fs::path& folder) {
        const char* path = std::getenv("PATH");
        return folder.string() + ":" + (path != nullptr ? path : "");
    }
    LauncherTest::FakeTools tools;
};

TEST_F(LaunchGamemode, PresentWrapperRunsTheEngine) {
    // The fake wrapper records its call and then replaces itself with the command it was given, so
    // the engine's status 4 comes back as the wrapper's own.
    tools.Add("gamemoderun", "", 0, "exec \"$@\"");
    // Hides the fixture's member of the same name and is gone again when the test body ends,
    // before that member.
    ScopedVariable path{"PATH", PathWith(tools.Bin())};
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "exit:4"};
    MarkLauncherLog();
    EXPECT_EQ(Launch(true), LaunchOutcome::Exited(4));
    const auto calls = tools.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The record joins the tool's name and its arguments with bars. The engine's path must come
    // first among the arguments, followed by the usual engine arguments.
    EXPECT_TRUE(calls[0].starts_with("gamemoderun|" + (base / "bin" / "zyrn-probe").string() + "|" +
                                     (base / "out" / "boot-linked.bin").string() + "|--patches|"))
        << calls[0];
    EXPECT_NE(LauncherLogSinceStart().find("use_gamemode: true"), std::string::npos);
}

TEST_F(LaunchGamemode, MissingWrapperStartsTheEngineDirectly) {
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "exit:4"};
    MarkLauncherLog();
    EXPECT_EQ(Launch(true), LaunchOutcome::Exited(4));
    const auto dump = Dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["argv"][0], (base / "bin" / "zyrn-probe").string());
    // The log states what was asked for, so it says true even though the engine was started
    // without the wrapper.
    EXPECT_NE(LauncherLogSinceStart().find(
                  "Spawning game process (use_gamemode: true, display_mode: Windowed)..."),
              std::string::npos);
}

TEST_F(LaunchSequence, CarriedScriptsBuildWhatTheEngineBoots) {
    // No <base>/scripts: the runtime folder's carried copies run.
    fs::remove_all(base / "scripts");
    // The stub executable from SetUp would be no input for the real scripts, so the fixture script
    // builds the game folder from nothing.
    fs::remove_all(game);
    const auto fixture = Launcher::Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {ZyrnTest::SourcePath("tests/launcher/runner/launch_game_fixture.py"),
                  game.string()}});
    ASSERT_TRUE(fixture.Success()) << fixture.stderr_text;
    ScopedVariable script{"ZYRN_STANDIN_SCRIPT", "out:engine up"};

    // The stand-in ends with status 3 when either input lacks its magic.
    ASSERT_EQ(Launch(), LaunchOutcome::Exited(0)) << GameLog();
    EXPECT_EQ(ReadText(base / "out" / "boot-linked.bin").substr(0, 8), "ZYPROBE5");
    EXPECT_EQ(ReadText(base / "out" / "patches.bin").substr(0, 8), "ZYPATCH2");
    // The wide format keeps a program header on one line, which the text search needs. The
    // expected one starts at 0x10000, given as virtual and physical address, with file size 0 and
    // memory size 0x1000000: 16 MiB of address space with no bytes in the file.
    const auto readelf = Launcher::Platform::RunCaptured(
        {.program = "readelf", .args = {"-lW", (base / "out" / "eboot.elf").string()}});
    ASSERT_TRUE(readelf.Success()) << readelf.stderr_text;
    // The segment that spans the patched addresses.
    EXPECT_NE(readelf.stdout_text.find("0x0000000000010000 0x0000000000010000 0x000000 0x1000000"),
              std::string::npos)
        << readelf.stdout_text;
    ExpectInOrder(GameLog(), {"Output: ", "Linked native libc",
                              "Linked modules", "Patches: CUSA20000", "engine: stick scancodes",
                              "engine up"});
}

// Everything of a launch but the engine, which a signed package on a
// loopback server provides.
class LaunchEngineDownload : public LaunchSequence {
protected:
    // The base class goes first, because it installs the engine that is then taken away.
    void SetUp() override {
        LaunchSequence::SetUp();
        fs::remove(base / "bin" / "zyrn-probe");
        WriteText(trusted, publisher.AllowedSignersLine());
        // This tree becomes squashfs-root when the fake package unpacks itself, so the engine has
        // to lie in it under bin, as in an installed base.
        fs::create_directories(work.Path() / "tree" / "bin");
        fs::copy_file(ZyrnTest::BuildPath(ZYRN_STANDIN_ENGINE),
                      work.Path() / "tree" / "bin" / "zyrn-probe");
        const fs::path package = server.File(EngineMainRepository);
        LauncherTest::WriteExecutable(
            package, LauncherTest::FakeAppImage(work.Path() / "marker",
                                                "cp -R '" + (work.Path() / "tree").string() +
                                                    "' squashfs-root"));
        // Signed last: the signature covers the package's bytes, so any later change to the file
        // would break it.
        publisher.Sign(package);
    }

    // Declared ahead of the server, the key and the signers path, which are all initialised from
    // this folder.
    TempDir work;
    LauncherTest::FixtureServer server{work.Path()};
    LauncherTest::SigningKey publisher{work.Path() / "keys", "publisher@zyrn"};
    fs::path trusted = work.Path() / "trusted_signers";
};

// The launch runs in a child process so that the server's address, the accepted keys and the
// temporary folder are set for it alone. Base and game folder are handed over in variables, and
// the dump is then read from the same base.
TEST_F(LaunchEngineDownload, MissingEngineIsInstalledAndTheLaunchGoesOn) {
    fs::create_directories(work.Path() / "tmp");
    const ZyrnTest::ChildResult child = ZyrnTest::RunTestInChild(
        "LaunchEngineDownloadChild.Launch",
        {{"ZYRN_ENGINE_DOWNLOAD_HOST", server.Host()},
         {"ZYRN_UPDATE_TRUSTED_KEYS", trusted.string()},
         {"TMPDIR", (work.Path() / "tmp").string()},
         {"TEST_BASE", base.string()},
         {"TEST_GAME", game.string()}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    const std::string main{EngineMainRepository.path};
    // Exactly two requests, the package and then its signature; a retry or another lookup would
    // fail here.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{main, main + ".sig"}));
    EXPECT_TRUE(Dump()) << "the installed engine ran";
}

// The child's half of the test above, started by its name. TEST_BASE and TEST_GAME must be set,
// since a null getenv result cannot become a string or a path.
TEST(LaunchEngineDownloadChild, Launch) {
    ZYRN_CHILD_ONLY();
    TestLog();
    LauncherConfig config;
    config.game_dir = std::getenv("TEST_GAME");
    // No pid cell is passed, so this also covers a launch whose caller does not follow the process
    // id.
    EXPECT_EQ(launch_game(std::getenv("TEST_BASE"), config, false, nullptr),
              LaunchOutcome::Exited(0));
}

} // namespace
