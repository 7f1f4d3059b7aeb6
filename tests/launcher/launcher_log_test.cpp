/*
 * Exercises the launcher's log: the line format, the echo to the console, the log file, reading it
 * back and opening it in a program. Tests of the writer come in pairs: a LauncherLog test starts
 * this executable again through RunChildTest, with a filter naming its LauncherLogChild partner,
 * and judges the exit status and captured streams. The child process matters because the first log
 * path set stays for the life of the process, and because the echoed lines can then be captured
 * apart. Where a file is needed, the parent owns the folder and hands it over in
 * ZYRN_TEST_LOG_DIR.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher_log.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "support/child_process.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace launcher_log = Launcher::launcher_log;
using LauncherTest::ReadText;
using LauncherTest::TempDir;

std::string ThreadLine(int thread, int line, const std::string& padding) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " + padding;
}

// Runs one test of this executable in a child with its standard output and
// error kept apart.
Launcher::Platform::RunOutput RunChildTest(const std::string& test_name,
                                           const std::string& log_dir = {}) {
    // On Linux /proc/self/exe leads to the running binary, so no path has to be passed in. The
    // filter must equal the full Suite.Test name: gtest runs nothing for a name it does not find,
    // so rename a child test and its caller together.
    return Launcher::Platform::RunCaptured(Launcher::Platform::Command{
        .program = "/proc/self/exe",
        .args = {"--gtest_filter=" + test_name},
        .env_changes = {{"ZYRN_TEST_IN_CHILD", "1"}, {"ZYRN_TEST_LOG_DIR", log_dir}},
    });
}

TEST(LauncherLog, LineFormatHasUtcTimestampLevelAndMessage) {
    struct Case {
        std::int64_t seconds;
        std::string_view expected;
    };
    // The second and third rows are one second apart and cross the end of a leap February. 2000 is
    // a leap year although it is divisible by 100, since 400 divides it as well. A time before the
    // epoch is shown as the epoch itself, so -86400 does not give 1969-12-31.
    constexpr Case cases[] = {
        {0, "[1970-01-01 00:00:00 UTC] [INFO] started"},
        {1709251199, "[2024-02-29 23:59:59 UTC] [INFO] started"},
        {1709251200, "[2024-03-01 00:00:00 UTC] [INFO] started"},
        {951782400, "[2000-02-29 00:00:00 UTC] [INFO] started"},
        {-86400, "[1970-01-01 00:00:00 UTC] [INFO] started"}, // before the epoch
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(launcher_log::FormatLogLine(seconds, "INFO", "started"), expected) << seconds;
    }
    // The message goes in unchanged, line breaks and non-ASCII included.
    EXPECT_EQ(launcher_log::FormatLogLine(0, "WARN", "a\nb ü {}"),
              "[1970-01-01 00:00:00 UTC] [WARN] a\nb ü {}");
}

TEST(LauncherLogChild, EchoesEachLevelToItsStream) {
    ZYRN_CHILD_ONLY();
    launcher_log::write_log_line("INFO", "to stdout");
    launcher_log::write_log_line("ERROR", "to stderr");
    // Upper and lower case count when the stream is chosen: "error" is not taken for "ERROR", and
    // the level is printed as it was given.
    launcher_log::write_log_line("error", "lower case to stdout");
    launcher_log::write_log_line("WARN", "warning to stdout");
}

TEST(LauncherLog, EchoesErrorToStandardErrorAndOtherLevelsToStandardOutput) {
    const auto output = RunChildTest("LauncherLogChild.EchoesEachLevelToItsStream");
    ASSERT_TRUE(output.Success()) << output.stdout_text << output.stderr_text;
    // The adjacent literals join into one pattern, so the three lines must follow each other
    // directly and in this order. It is searched for, not matched whole, because gtest's own
    // progress text shares standard output.
    const std::regex stdout_lines{R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] \[INFO\] to stdout\n)"
                                  R"([^\n]*\[error\] lower case to stdout\n)"
                                  R"([^\n]*\[WARN\] warning to stdout\n)"};
    EXPECT_TRUE(std::regex_search(output.stdout_text, stdout_lines)) << output.stdout_text;
    EXPECT_EQ(output.stdout_text.find("to stderr"), std::string::npos);
    // Anchored at both ends: the child's standard error must hold this one line and nothing else.
    const std::regex stderr_line{R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] \[ERROR\] to stderr\n$)"};
    EXPECT_TRUE(std::regex_search(output.stderr_text, stderr_line)) << output.stderr_text;
}

TEST(LauncherLogChild, SurvivesAConsoleThatWasClosed) {
    ZYRN_CHILD_ONLY();
    // Standard output becomes a pipe nobody reads any more, as when the
    // terminal that started the launcher has gone.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // The real standard output is kept aside and put back before the expectation below, so that
    // gtest can still report through it.
    const int saved_stdout = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    // A write to a pipe without a reader fails with EPIPE and raises SIGPIPE, whose default action
    // ends the process. Getting past this call is the first half of the test.
    launcher_log::write_log_line("INFO", "into a closed pipe");
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    sigset_t pending;
    // A signal raised while it is blocked stays pending and strikes once it is unblocked. The
    // logger must therefore leave none behind, not merely hold it off during the write.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(LauncherLog, SurvivesAConsoleThatWasClosed) {
    // The child starts with the default action for SIGPIPE, which would end it.
    const auto output = RunChildTest("LauncherLogChild.SurvivesAConsoleThatWasClosed");
    EXPECT_TRUE(output.Success()) << output.stdout_text << output.stderr_text;
    EXPECT_EQ(output.status.signal, 0);
}

TEST(LauncherLogChild, WritesToTheFileOnlyOnceThePathIsSet) {
    ZYRN_CHILD_ONLY();
    const std::filesystem::path dir = std::getenv("ZYRN_TEST_LOG_DIR");
    const auto path = dir / "launcher_log.txt";
    launcher_log::write_log_line("INFO", "before the path");
    EXPECT_FALSE(std::filesystem::exists(path));

    launcher_log::set_log_path(path);
    launcher_log::set_log_path(dir / "other.txt"); // the first path stays
    // From here on lines reach the file. The one logged before the path was set is not caught up
    // on, which the whole-text match below would reveal.
    launcher_log::write_log_line("INFO", "first");
    // The line break inside the message is written as it is, so one call gives two lines in the
    // file and the second has no timestamp.
    launcher_log::write_log_line("ERROR", "two\nlines");
    EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
    std::string text = ReadText(path);
    EXPECT_TRUE(std::regex_match(text, std::regex{R"(\[[^\]]+ UTC\] \[INFO\] first\n)"
                                                  R"(\[[^\]]+ UTC\] \[ERROR\] two\nlines\n)"}))
        << text;

    // Removed while running: the next line starts a new file.
    std::filesystem::remove(path);
    // A file handle kept from the earlier writes would still point at the removed file, and the
    // new line would be lost with it.
    launcher_log::write_log_line("WARN", "after removal");
    text = ReadText(path);
    EXPECT_TRUE(std::regex_match(text, std::regex{R"(\[[^\]]+ UTC\] \[WARN\] after removal\n)"}))
        << text;
}

TEST(LauncherLog, WritesToTheFileOnlyOnceThePathIsSet) {
    // Lives in the parent so that the folder outlasts the child's whole run.
    const TempDir dir;
    const auto output = RunChildTest("LauncherLogChild.WritesToTheFileOnlyOnceThePathIsSet",
                                     dir.Path().string());
    EXPECT_TRUE(output.Success()) << output.stdout_text << output.stderr_text;
}

TEST(LauncherLogChild, KeepsLinesOfConcurrentThreadsWhole) {
    ZYRN_CHILD_ONLY();
    constexpr int Threads = 8;
    constexpr int LinesEach = 200;
    const std::filesystem::path dir = std::getenv("ZYRN_TEST_LOG_DIR");
    const auto path = dir / "launcher_log.txt";
    // An earlier run's lines stay in front.
    std::ofstream{path} << "earlier run\n";
    launcher_log::set_log_path(path);

    // Makes each line more than 300 bytes long, which gives a line written in pieces more chance
    // to be torn by another thread.
    const std::string padding(300, 'x');
    std::vector<std::thread> threads;
    for (int thread = 0; thread < Threads; ++thread) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, thread] {
            for (int line = 0; line < LinesEach; ++line) {
                launcher_log::write_log_line("INFO", ThreadLine(thread, line, padding));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::ifstream file{path};
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "earlier run");
    const std::regex whole{R"(\[[^\]]+ UTC\] \[INFO\] thread (\d+) line (\d+) x{300})"};
    std::set<std::pair<int, int>> seen;
    std::vector<int> last_line(Threads, -1);
    while (std::getline(file, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int thread = std::stoi(match[1]);
        const int number = std::stoi(match[2]);
        EXPECT_GT(number, last_line[thread]); // each thread's lines stay in order
        last_line[thread] = number;
        seen.emplace(thread, number);
    }
    // 8 threads with 200 lines each must give 1600 different pairs, so no line was lost. A
    // repeated line would not enlarge the set, but it fails the order check above.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Threads * LinesEach));
}

TEST(LauncherLog, KeepsLinesOfConcurrentThreadsWhole) {
    const TempDir dir;
    const auto output =
        RunChildTest("LauncherLogChild.KeepsLinesOfConcurrentThreadsWhole", dir.Path().string());
    EXPECT_TRUE(output.Success()) << output.stderr_text;
}

TEST(LauncherLog, ReadLogGivesContentOrAReason) {
    const TempDir dir;
    // The Turkish text says that the log has not been created yet; a missing file is a normal
    // state here and gives a message to show.
    EXPECT_EQ(launcher_log::read_log(dir.Path()), "Launcher log dosyası henüz oluşturulmadı.");

    std::ofstream{dir.Path() / "launcher_log.txt"} << "[x] [INFO] ü\n";
    EXPECT_EQ(launcher_log::read_log(dir.Path()), "[x] [INFO] ü\n");

    // The byte 0xFF cannot occur in UTF-8. The whole content is then withheld in favour of the
    // reason, with no partial text.
    std::ofstream{dir.Path() / "launcher_log.txt"} << "bad \xff byte";
    EXPECT_EQ(launcher_log::read_log(dir.Path()),
              "Log dosyası okunamadı: stream did not contain valid UTF-8");

    // A folder in the log's place is reported like a missing file.
    const TempDir folder_case;
    std::filesystem::create_directory(folder_case.Path() / "launcher_log.txt");
    EXPECT_EQ(launcher_log::read_log(folder_case.Path()),
              "Launcher log dosyası henüz oluşturulmadı.");
}

// "xdg-open" is replaced by a script on PATH that records its argument.
class OpenInEditor : public ::testing::Test {
protected:
    void SetUp() override {
        const auto script = tools.Path() / "xdg-open";
        // The script writes to a temporary name and then renames it, so "opened" appears with its
        // full content and OpenedPath cannot read it half written.
        std::ofstream{script} << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (tools.Path() / "opened").string()
                              << ".tmp\"\nmv \"" << (tools.Path() / "opened").string()
                              << ".tmp\" \"" << (tools.Path() / "opened").string() << "\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The old PATH stays behind the fake folder because the script itself needs mv from it.
        const char* path = std::getenv("PATH");
        saved_path = path == nullptr ? "" : path;
        ::setenv("PATH", (tools.Path().string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

    // The argument the fake program got, once it has run.
    std::string OpenedPath() {
        const auto marker = tools.Path() / "opened";
        // Polls, as the program may still be running when open_in_editor returns. After 500 waits
        // of 10 ms, about 5 seconds, it gives up and returns an empty string, which fails the
        // caller's comparison.
        for (int attempt = 0; attempt < 500 && !std::filesystem::exists(marker); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::filesystem::exists(marker) ? ReadText(marker) : std::string{};
    }

    TempDir tools;
    TempDir base;
    std::string saved_path;
};

TEST_F(OpenInEditor, CreatesTheLogWithItsHeaderThenOpensIt) {
    launcher_log::open_in_editor(base.Path());
    const auto log = base.Path() / "launcher_log.txt";
    EXPECT_EQ(ReadText(log), "Skarvald III Launcher Log\n");
    EXPECT_EQ(OpenedPath(), log.string());
}

TEST_F(OpenInEditor, LeavesAnExistingLogAlone) {
    const auto log = base.Path() / "launcher_log.txt";
    std::ofstream{log} << "[x] [INFO] old line\n";
    launcher_log::open_in_editor(base.Path());
    // Waiting for the program first means the content below is compared after the whole opening
    // has run.
    EXPECT_EQ(OpenedPath(), log.string());
    EXPECT_EQ(ReadText(log), "[x] [INFO] old line\n");
}

} // namespace
