/*
 * Checks how the application reacts when a game run ends: back to idle, with a crash diagnosis
 * drawn from the exit code and the log's tail, or with an error shown when the launch failed. A
 * test writes the game log or lets a real program write it, then passes a launch outcome to Handle
 * and reads the state left in the application. The log has to be in place before Handle is called.
 * A diagnosis outlives a clean exit, so the order of the steps inside a test matters.
 */
#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/game_exit.h"
#include "app/recording_gui.h"
#include "app/started_app.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "test_files.h"

namespace {

using namespace Launcher;
namespace fs = std::filesystem;
using Commands = std::vector<std::string>;
using runner::LaunchOutcome;
using LauncherTest::WriteText;

std::string Lines(int first, int last, std::string_view eol = "\n") {
    std::string text;
    for (int line = first; line <= last; ++line) {
        text += "line " + std::to_string(line);
        text += eol;
    }
    return text;
}

// Puts the started application into the state of a running game before each test. Outcomes are
// handed over directly through Handle, so nothing is ever sent on the launch channel; its receiver
// is there to show that handling an outcome drops it.
class GameExit : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        auto [sender, receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
        // The application's own presence sender is replaced, so its commands arrive at the
        // receiver the test holds and can be read back in order.
        app->presence_tx = std::move(sender);
        presence = std::move(receiver);
        app->game_running = true;
        auto [launch_sender, launch_receiver] = Platform::MakeOneShotChannel<LaunchOutcome>();
        app->launch_rx.emplace(std::move(launch_receiver));
    }

    fs::path GameLog() const { return base / "zyrn_log.txt"; }

    // Runs a real program with both outputs going to the game log, as the
    // launch job runs the game; its outcome as the launch job reports it.
    LaunchOutcome RunIntoLog(Platform::Command command) {
        // Opening for append creates a missing log and keeps the lines a test wrote beforehand.
        // The open call below has no O_CREAT and relies on the file being there.
        std::ofstream{GameLog(), std::ios::app}.close();
        const int fd = ::open(GameLog().c_str(), O_WRONLY | O_APPEND);
        // Both outputs share one descriptor opened with O_APPEND, so they land behind the existing
        // text in the order written. It stays open until the child has been waited for and is then
        // closed here.
        command.stdout_stream = Platform::Stream::File(fd);
        command.stderr_stream = Platform::Stream::File(fd);
        command.stdin_stream = Platform::Stream::Null();
        auto [child, error] = Platform::Start(command);
        EXPECT_FALSE(error) << error.message();
        const auto [status, wait_error] = child.Wait();
        ::close(fd);
        // A signal is passed on just when there is no exit code. A program killed by SIGKILL gives
        // Exited(-1, SIGKILL), while a shell that reports 139 itself gives Exited(139) with signal
        // 0.
        return LaunchOutcome::Exited(status.CodeOrMinusOne(), status.code ? 0 : status.signal);
    }

    void Handle(const LaunchOutcome& outcome) { app->handle_launch_outcome(outcome, gui); }

    // Holds no channel until SetUp moves the real receiver in.
    Platform::ChannelReceiver<discord_rpc::PresenceCommand> presence{nullptr};
    LauncherTest::RecordingGui gui;
    // The tests start cc, bash and sh by bare name, so PATH has to name the system directories.
    LauncherTest::ScopedPath system_path{"/usr/bin:/bin"};
};

TEST_F(GameExit, ExitedGoesBackToIdleAndTheMainMenu) {
    // The activity text compared below is the English one.
    app->config.language = "en";
    Handle(LaunchOutcome::Exited(0));
    EXPECT_FALSE(app->game_running);
    EXPECT_FALSE(app->launch_rx);
    EXPECT_TRUE(gui.commands.empty()); // no loading screen was open
    // The order counts: the stop command has to come out of the channel before the activity for
    // the main menu.
    EXPECT_TRUE(std::holds_alternative<discord_rpc::GameStopped>(*presence.TryReceive()));
    const auto menu = presence.TryReceive();
    ASSERT_TRUE(menu && std::holds_alternative<discord_rpc::SetActivity>(*menu));
    EXPECT_EQ(std::get<discord_rpc::SetActivity>(*menu).activity.state, "In Main Menu");
    EXPECT_FALSE(app->crash_diagnosis);
    EXPECT_NE(LauncherTest::ReadText(LauncherTest::TestLog()).find(
                  "[INFO] Game process ended with exit code: 0"),
              std::string::npos);
}

TEST_F(GameExit, OpenLoadingScreenIsClosedWithTheWindowCommands) {
    auto [sender, receiver] = Platform::MakeChannel<runner::LaunchProgress>();
    app->launch_progress_rx.emplace(std::move(receiver));
    Handle(LaunchOutcome::Failed("x"));
    // Compares the whole list, so an extra command or a swapped order fails as well.
    EXPECT_EQ(gui.commands, (Commands{"normal level", "windowed"}));
    EXPECT_FALSE(app->launch_progress_rx);
}

// Logs and exit codes made by the real programs.
TEST_F(GameExit, DiagnosesRealFailures) {
    const fs::path work = root / "work";
    fs::create_directories(work);

    // A program whose shared library is gone, started through the loader.
    WriteText(work / "lib.c", "int zyrn_missing(void) { return 3; }\n");
    WriteText(work / "main.c",
                            "int zyrn_missing(void);\nint main(void) { return zyrn_missing(); }\n");
    // The soname given here is recorded in the program linked next. It is the name the loader
    // looks for at start and puts in its error message, and so the name expected in the diagnosis
    // title.
    ASSERT_EQ(Platform::RunCaptured({.program = "cc",
                                     .args = {"-shared", "-fPIC", "-Wl,-soname,libzyrnmissing.so.1",
                                              "-o", (work / "libzyrnmissing.so.1").string(),
                                              (work / "lib.c").string()}})
                  .status.code,
              0);
    ASSERT_EQ(Platform::RunCaptured({.program = "cc",
                                     .args = {"-o", (work / "game").string(),
                                              (work / "main.c").string(),
                                              (work / "libzyrnmissing.so.1").string()}})
                  .status.code,
              0);
    // The library had to exist for linking; removing it afterwards makes the program fail at
    // start, before main runs.
    fs::remove(work / "libzyrnmissing.so.1");
    std::string loader;
    for (const char* candidate : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-x86-64.so.2"}) {
        if (fs::exists(candidate)) {
            loader = candidate;
            break;
        }
    }
    // Without a loader at one of the two paths the test stops here, as the steps below need it to
    // start the program.
    ASSERT_FALSE(loader.empty());
    WriteText(GameLog(), "");
    const LaunchOutcome missing =
        RunIntoLog({.program = loader, .args = {(work / "game").string()}});
    EXPECT_EQ(missing, LaunchOutcome::Exited(127));
    Handle(missing);
    ASSERT_TRUE(app->crash_diagnosis);
    EXPECT_EQ(app->crash_diagnosis->title,
              "💥 Eksik Dinamik Kütüphane Algılandı (libzyrnmissing.so.1)");
    EXPECT_NE(app->crash_diagnosis->description.find("'libzyrnmissing.so.1'"), std::string::npos);
    EXPECT_NE(app->crash_diagnosis->excerpt.find("error while loading shared libraries"),
              std::string::npos);

    // bash: a file without the execute bit (126), a missing command (127).
    WriteText(work / "not_executable", "true\n");
    WriteText(GameLog(), "");
    // The file is written without the execute bit, so bash finds it but cannot run it and exits
    // with 126.
    const LaunchOutcome denied = RunIntoLog(
        {.program = "bash", .args = {"-c", (work / "not_executable").string()}});
    EXPECT_EQ(denied, LaunchOutcome::Exited(126));
    Handle(denied);
    EXPECT_EQ(app->crash_diagnosis->title,
              "💥 Çalıştırma İzni Reddedildi (Permission Denied)");
    EXPECT_NE(app->crash_diagnosis->excerpt.find("Permission denied"), std::string::npos);

    WriteText(GameLog(), Lines(1, 11));
    const LaunchOutcome not_found =
        RunIntoLog({.program = "bash", .args = {"-c", "zyrn-no-such-command"}});
    EXPECT_EQ(not_found, LaunchOutcome::Exited(127));
    Handle(not_found);
    EXPECT_EQ(app->crash_diagnosis->title, "💥 Oyun Motoru Bulunamadı (Exit Code 127)");
    EXPECT_EQ(app->crash_diagnosis->excerpt, Lines(1, 9) + "line 10"); // the first 10 lines

    // A process ended by SIGSEGV, straight or through a shell (which exits
    // with 139), is a memory-access fault; another signal is judged by the
    // code a shell would give.
    for (const std::string script : {"kill -SEGV $$", "sh -c 'kill -SEGV $$'; exit $?"}) {
        // The first script kills bash itself, so the outcome carries signal 11 and no code. In the
        // second the single quotes leave $$ to the inner sh, which dies alone; bash then exits
        // with $?, which is 128 + 11 = 139.
        SCOPED_TRACE(script);
        WriteText(GameLog(), "");
        Handle(RunIntoLog({.program = "bash", .args = {"-c", script}}));
        EXPECT_EQ(app->crash_diagnosis->title,
                  "💥 Bellek Erişim Hatası (Segmentation Fault / Signal 11)");
    }
    WriteText(GameLog(), "");
    const LaunchOutcome killed = RunIntoLog({.program = "sh", .args = {"-c", "kill -KILL $$"}});
    EXPECT_EQ(killed, LaunchOutcome::Exited(-1, SIGKILL));
    Handle(killed);
    // The title shows the code a shell would give: 128 + 9 for SIGKILL is 137.
    EXPECT_EQ(app->crash_diagnosis->title,
              "💥 Oyun Beklenmedik Şekilde Kapandı (Çıkış Kodu: 137)");
}

TEST_F(GameExit, LogTailWindow) {
    // The marker only before the last 100 lines is not seen; one line later
    // it is.
    WriteText(GameLog(), "Readback failed\n" + Lines(2, 101));
    Handle(LaunchOutcome::Exited(0));
    EXPECT_FALSE(app->crash_diagnosis);
    WriteText(GameLog(), "line 1\nReadback failed\n" + Lines(3, 101));
    Handle(LaunchOutcome::Exited(0));
    ASSERT_TRUE(app->crash_diagnosis);
    EXPECT_EQ(app->crash_diagnosis->title, "⚠️ Doku (Texture) Okuma Hatası Algılandı");

    // The first 15 lines of the window, not of the file.
    WriteText(GameLog(), Lines(1, 130));
    Handle(LaunchOutcome::Exited(139));
    // Of 130 lines the last 100 are 31 to 130, and the first 15 of those are 31 to 45.
    EXPECT_EQ(app->crash_diagnosis->excerpt, Lines(31, 44) + "line 45");
    WriteText(GameLog(), Lines(1, 12, "\r\n"));
    Handle(LaunchOutcome::Exited(11));
    // Twelve lines are fewer than 15, so the excerpt holds them all, with the carriage returns
    // gone.
    EXPECT_EQ(app->crash_diagnosis->excerpt, Lines(1, 11) + "line 12");
}

TEST_F(GameExit, CarriageReturnsAreDropped) {
    WriteText(GameLog(), "start\r\nwarming up\r\nReadback failed here\r\nend\r\n");
    // The ending of the last line is dropped too, so the tail does not end in a newline.
    EXPECT_EQ(app::read_log_tail(GameLog()), "start\nwarming up\nReadback failed here\nend");
    Handle(LaunchOutcome::Exited(0));
    ASSERT_TRUE(app->crash_diagnosis);
    EXPECT_EQ(app->crash_diagnosis->excerpt, "start\nwarming up\nReadback failed here\nend");
}

TEST_F(GameExit, UnreadableLogsGiveAnEmptyTail) {
    const fs::path folder = root / "folder";
    fs::create_directories(folder);
    const fs::path invalid = root / "invalid.txt";
    WriteText(invalid, "fine\n\xff\xfe broken\n");
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The paths stand for a file that does not exist, one that is a directory, bytes that are not
    // UTF-8 and a pipe. Nobody writes to the pipe, so a plain blocking open for reading would hang
    // the test.
    for (const fs::path& path : {root / "missing.txt", folder, invalid, fifo}) {
        EXPECT_EQ(app::read_log_tail(path), "") << path;
    }
    // Only the exit code speaks then, and the context is empty.
    fs::create_directories(GameLog());
    Handle(LaunchOutcome::Exited(126));
    ASSERT_TRUE(app->crash_diagnosis);
    EXPECT_EQ(app->crash_diagnosis->title, "💥 Çalıştırma İzni Reddedildi (Permission Denied)");
    EXPECT_EQ(app->crash_diagnosis->excerpt, "");
}

TEST_F(GameExit, CleanExitKeepsAnEarlierDiagnosis) {
    const crash_analyzer::CrashDiagnosis earlier{.title = "earlier"};
    app->crash_diagnosis = earlier;
    WriteText(GameLog(), "all good\n");
    Handle(LaunchOutcome::Exited(0));
    // The whole diagnosis is compared, so a change to a field other than the title would show as
    // well.
    EXPECT_EQ(app->crash_diagnosis, earlier);
}

TEST_F(GameExit, FailedFillsTheStatusAndTheErrorModal) {
    const crash_analyzer::CrashDiagnosis earlier{.title = "earlier"};
    app->crash_diagnosis = earlier;
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English}) {
        app->ui_language = language;
        // Two texts in a row show that a second failure replaces the status and the dialog of the
        // first.
        for (const std::string text : {"first error", "second error"}) {
            Handle(LaunchOutcome::Failed(text));
            // This prefix is expected in Turkish for both languages, while the dialog's texts
            // follow ui_language.
            EXPECT_EQ(app->status_message, "Başlatma hatası: " + text);
            EXPECT_TRUE(app->status_is_error);
            ASSERT_TRUE(app->error_modal);
            EXPECT_EQ(app->error_modal->details, text);
            EXPECT_EQ(app->error_modal->title, i18n::tr(language, "err_game_launch_title"));
            EXPECT_EQ(app->error_modal->summary, i18n::tr(language, "err_game_launch_summary"));
            EXPECT_EQ(app->error_modal->hint, i18n::tr(language, "err_game_launch_hint"));
            EXPECT_NE(LauncherTest::ReadText(LauncherTest::TestLog())
                          .find("[ERROR] Game failed to run: " + text),
                      std::string::npos);
        }
    }
    // The loop compares one lookup with another, which would also pass if both gave the same wrong
    // text. This pins one title to its literal wording.
    EXPECT_EQ(i18n::tr(i18n::Language::English, "err_game_launch_title"), "❌ Game Launch Error");
    // A launch that failed leaves the diagnosis of an earlier run alone.
    EXPECT_EQ(app->crash_diagnosis, earlier);
}

} // namespace
