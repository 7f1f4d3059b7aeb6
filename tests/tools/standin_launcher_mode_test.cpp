#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "launcher/test_files.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "tools/standin_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Launcher::Platform::Command;
using Launcher::Platform::ExitStatus;
using Launcher::Platform::Stream;
using Launcher::Platform::UniqueFd;
using LauncherTest::ReadText;

constexpr std::array<unsigned char, 22> LinuxStickPattern{
    0xf6, 0xc4, 0x01, 0x74, 0x06, 0x41, 0xc6, 0x44, 0x24, 0x08, 0xff,
    0xf6, 0xc4, 0x02, 0x74, 0x06, 0x41, 0xc6, 0x44, 0x24, 0x09, 0xff};
// Positions of the eight key bytes, counted from the end of the pattern. They come in pairs 24
// bytes apart: 0+3 and 0+7, then 24+3 and 24+7, up to 72+7 = 79.
constexpr std::array<std::size_t, 8> ScancodeOffsets{3, 7, 27, 31, 51, 55, 75, 79};

// A base folder with the engine installed and its inputs written.
class StandinLauncherMode : public testing::Test {
protected:
    StandinLauncherMode() {
        engine = StandinTest::InstallEngine(base.Path());
        StandinTest::WriteProbeInputs(base.Path());
        fs::create_directories(game);
    }

    // The script travels in the environment, so a test can still change the arguments, program or
    // streams of the returned command.
    Command EngineCommand(const std::string& script) const {
        Command command{.program = engine.string(),
                        .args = StandinTest::EngineArguments(base.Path(), game),
                        .working_dir = base.Path(),
                        .env_changes = {{"ZYRN_STANDIN_SCRIPT", script}}};
        return command;
    }

    // Runs the engine as the launch does: both output streams into the game
    // log through one shared file offset.
    ExitStatus RunIntoLog(Command command) {
        const UniqueFd log{::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
        // A duplicated descriptor shares the file offset with the first, so writes to stdout and
        // stderr follow each other. Opening the path twice would give two offsets starting at 0,
        // and the streams would overwrite one another.
        const UniqueFd second{::fcntl(log.Get(), F_DUPFD_CLOEXEC, 0)};
        command.stdin_stream = Stream::Null();
        command.stdout_stream = Stream::File(log.Get());
        command.stderr_stream = Stream::File(second.Get());
        auto [process, error] = Launcher::Platform::Start(command);
        EXPECT_FALSE(error) << error.message();
        return process.Wait().first;
    }

    fs::path LogPath() const { return base.Path() / "zyrn_log.txt"; }

    ZyrnTest::TempDir base;
    fs::path game = base.Path() / "game dir";
    fs::path engine;
};

TEST_F(StandinLauncherMode, DumpsArgumentsWorkingFolderAndEnvironment) {
    Command command = EngineCommand("");
    command.env_changes.emplace_back("ZYRN_PREBUILT", "1");
    command.env_changes.emplace_back("BRENVALE_KEY_MAP", "triangle=u,square=t");
    // A newline and a byte that is not valid UTF-8. JSON text cannot hold the latter, so the dump
    // is expected to carry U+FFFD, bytes EF BF BD, in its place.
    command.env_changes.emplace_back("ZYRN_ODD", "two\nlines \xff");
    const auto output = Launcher::Platform::RunCaptured(command);
    ASSERT_TRUE(output.Success()) << output.stderr_text;

    const auto dump = nlohmann::json::parse(ReadText(base.Path() / "user/standin_dump.json"));
    std::vector<std::string> argv{engine.string()};
    for (const auto& argument : StandinTest::EngineArguments(base.Path(), game)) {
        argv.push_back(argument);
    }
    EXPECT_EQ(dump["argv"].get<std::vector<std::string>>(), argv);
    // The engine reports a resolved working folder, so a temporary path that goes through a
    // symbolic link must be resolved too.
    EXPECT_EQ(fs::path{dump["cwd"].get<std::string>()}, fs::canonical(base.Path()));
    EXPECT_EQ(dump["env"]["ZYRN_PREBUILT"], "1");
    EXPECT_EQ(dump["env"]["BRENVALE_KEY_MAP"], "triangle=u,square=t");
    EXPECT_EQ(dump["env"]["ZYRN_ODD"], "two\nlines \xEF\xBF\xBD");
    EXPECT_EQ(ReadText(base.Path() / "user/log/quarn_log.txt"),
              "engine: started " + (base.Path() / "out/boot-linked.bin").string() + "\n");
}

TEST_F(StandinLauncherMode, PlaysItsScriptIntoTheLogs) {
    // One step per line, with the verb ending at the first colon, so later colons stay part of the
    // text. Both out and err reach the same file in script order; log goes to the engine's own
    // log.
    const ExitStatus status = RunIntoLog(EngineCommand(
        "out:Pipeline warm-up: 3 of 10\nerr:Swapchain: VSync on\nsleep:20\n"
        "log:OPENINGCREDITS\nout:a; line: with colons\n"));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(ReadText(LogPath()), "engine: stick scancodes 79 80 81 82 15 13 14 12\n"
                                   "Pipeline warm-up: 3 of 10\n"
                                   "Swapchain: VSync on\n"
                                   "a; line: with colons\n");
    EXPECT_EQ(ReadText(base.Path() / "user/log/quarn_log.txt"),
              "engine: started " + (base.Path() / "out/boot-linked.bin").string() +
                  "\nOPENINGCREDITS\n");
}

// Expected end of one script: code is empty when a signal ended the process, and signal is 0 when
// it exited by itself.
struct EndCase {
    const char* script;
    std::optional<int> code;
    int signal;
};

TEST_F(StandinLauncherMode, EndsWithTheChosenCodeOrSignal) {
    // Code 4 answers a script that cannot be carried out: an unknown verb, a missing or malformed
    // number, or signal 0, which would kill nothing.
    const std::vector<EndCase> cases{
        {"", 0, 0},
        {"out:x\nexit:7\nout:never", 7, 0},
        {"exit:0", 0, 0},
        {"signal:9", std::nullopt, SIGKILL},
        {"signal:11", std::nullopt, SIGSEGV},
        {"signal:6", std::nullopt, SIGABRT},
        {"bogus", 4, 0},
        {"sleep:soon", 4, 0},
        {"exit:", 4, 0},
        {"signal:0", 4, 0},
    };
    for (const EndCase& test : cases) {
        SCOPED_TRACE(test.script);
        const auto output = Launcher::Platform::RunCaptured(EngineCommand(test.script));
        EXPECT_EQ(output.status.code, test.code);
        EXPECT_EQ(output.status.signal, test.signal);
        EXPECT_EQ(output.status.code.has_value(), output.status.signal == 0) << output.stderr_text;
    }
}

TEST_F(StandinLauncherMode, RefusesBadInputs) {
    Command wrong_line = EngineCommand("");
    // Drops the 0 that follows --timeout and so leaves the option without its value.
    wrong_line.args.pop_back();
    EXPECT_EQ(Launcher::Platform::RunCaptured(wrong_line).status.code, 2);

    // Seven bytes, one short of the magic. The temporary stream closes at the end of the
    // statement, so the data is in the file before the engine starts.
    std::ofstream{base.Path() / "out/patches.bin", std::ios::binary} << "ZYPATCH";
    auto output = Launcher::Platform::RunCaptured(EngineCommand(""));
    EXPECT_EQ(output.status.code, 3);
    EXPECT_NE(output.stderr_text.find("ZYPATCH2"), std::string::npos) << output.stderr_text;

    // Restores patches.bin first: both files fail with code 3, so the old patch file could
    // otherwise still be the one refused.
    StandinTest::WriteProbeInputs(base.Path());
    std::ofstream{base.Path() / "out/boot-linked.bin", std::ios::binary} << "ZYPROBE4" << std::string(8, 'x');
    output = Launcher::Platform::RunCaptured(EngineCommand(""));
    EXPECT_EQ(output.status.code, 3);
    EXPECT_NE(output.stderr_text.find("ZYPROBE5"), std::string::npos) << output.stderr_text;
}

// The force quit matches the engine by its process name.
TEST_F(StandinLauncherMode, RunsUnderItsFilesName) {
    for (const char* name : {"zyrn-probe", "brenvale-probe"}) {
        const fs::path copy = StandinTest::InstallEngine(base.Path(), name);
        Command command = EngineCommand("sleep:30000");
        command.program = copy.string();
        command.stdout_stream = Stream::Null();
        auto [process, error] = Launcher::Platform::Start(command);
        ASSERT_FALSE(error);
        std::string comm;
        // The child may still carry its earlier name right after the start, so the name is polled
        // for about 5 s (1000 times 5 ms). The kernel ends comm with a newline and cuts names at
        // 15 characters, which both names fit.
        for (int attempt = 0; attempt < 1000 && comm != std::string{name} + "\n"; ++attempt) {
            std::this_thread::sleep_for(5ms);
            Launcher::Platform::ReadWholeFile("/proc/" + std::to_string(process.Pid()) + "/comm", comm);
        }
        // Not fatal, so that a wrong name still leads to the kill and the wait.
        EXPECT_EQ(comm, std::string{name} + "\n");
        ::kill(process.Pid(), SIGKILL);
        EXPECT_EQ(process.Wait().first.CodeOrMinusOne(), -1);
    }
}

// The stick code stands once in the file, and the engine reports what its
// file holds at start, so a patched file shows its new keys.
TEST_F(StandinLauncherMode, CarriesTheStickCodeOnceAndReportsItsKeys) {
    std::string bytes = ReadText(engine);
    const std::string pattern(LinuxStickPattern.begin(), LinuxStickPattern.end());
    const std::size_t found = bytes.find(pattern);
    ASSERT_NE(found, std::string::npos);
    EXPECT_EQ(bytes.find(pattern, found + 1), std::string::npos);
    const std::size_t p = found + pattern.size();
    // Each block has three fixed bytes before each of its two key bytes, at +3 and +7. They must
    // match for ScancodeOffsets to point at keys.
    for (const std::size_t load : {0, 24, 48, 72}) {
        EXPECT_EQ(bytes.substr(p + load, 3), "\x0f\xb6\x55");
        EXPECT_EQ(bytes.substr(p + load + 4, 3), "\x0f\xb6\x45");
    }

    const std::array<unsigned char, 8> keys{7, 4, 22, 26, 94, 92, 90, 96};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bytes[p + ScancodeOffsets[i]] = static_cast<char>(keys[i]);
    }
    // Rewriting in place keeps the file's execute permission. The stream must be closed before the
    // start, because Linux refuses to run a file still open for writing.
    std::ofstream{engine, std::ios::binary | std::ios::trunc} << bytes;
    const auto output = Launcher::Platform::RunCaptured(EngineCommand(""));
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    EXPECT_EQ(output.stdout_text, "engine: stick scancodes 7 4 22 26 94 92 90 96\n");
}

// Under an X server the script can open the game window through libzyrngpu.
TEST_F(StandinLauncherMode, OpensTheGameWindow) {
    Command command = EngineCommand("window\nout:after the window\nexit:5");
    // The wrapper script becomes the program, so the engine's path moves to the front of its
    // arguments.
    command.args.insert(command.args.begin(), engine.string());
    command.program = ZyrnTest::SourcePath("tests/support/with_xvfb.sh");
    command.env_changes.emplace_back(
        "LSAN_OPTIONS", "suppressions=" + ZyrnTest::SourcePath("tests/support/lsan.supp"));
    const auto output = Launcher::Platform::RunCaptured(command, 120s);
    EXPECT_EQ(output.status.code, 5) << output.stderr_text;
    EXPECT_NE(output.stdout_text.find("engine: window open\nafter the window\n"), std::string::npos)
        << output.stdout_text;
}

} // namespace
