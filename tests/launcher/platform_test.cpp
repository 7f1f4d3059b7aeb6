/*
 * Checks child processes, the one-shot channel between threads, and atomic file writes under a
 * race. RunCaptured runs a command to its end and returns its status and the text of both streams,
 * while Start returns a process to Wait for, or to drop. A channel's sender and receiver are moved
 * to their users, and dropping one end is noticed at the other. The file tests compare content and
 * count folder entries, so a leftover temporary file fails them.
 */
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/one_shot_channel.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using namespace Launcher::Platform;
using LauncherTest::ReadText;
using LauncherTest::Shell;
using LauncherTest::TempDir;

TEST(ChildProcess, PassesEachArgumentUnchangedWithoutShell) {
    // printf repeats its format for each remaining argument, so four arguments give four bars, the
    // last one for the empty string. A shell in between would have expanded $HOME and split at the
    // semicolon.
    const auto output =
        RunCaptured(Command{.program = "printf", .args = {"%s|", "two words", "$HOME", "a;b", ""}});
    ASSERT_TRUE(output.Success()) << output.start_error.message();
    EXPECT_EQ(output.stdout_text, "two words|$HOME|a;b||");
}

TEST(ChildProcess, AppliesEnvironmentChangesInOrder) {
    ASSERT_EQ(::setenv("ZYRN_TEST_INHERITED", "kept", 1), 0);
    ASSERT_EQ(::setenv("ZYRN_TEST_REMOVED", "present", 1), 0);
    // ${NAME-unset} prints "unset" when the variable is absent, not when it is empty, so this
    // tells removal from setting it to nothing.
    Command command = Shell("echo \"$ZYRN_TEST_INHERITED ${ZYRN_TEST_REMOVED-unset} $ZYRN_TEST_SET\"");
    // The same name appears twice and the later value must win; std::nullopt removes a variable.
    command.env_changes = {{"ZYRN_TEST_SET", "first"},
                           {"ZYRN_TEST_REMOVED", std::nullopt},
                           {"ZYRN_TEST_SET", "second"}};
    const auto output = RunCaptured(command);
    ASSERT_TRUE(output.Success());
    EXPECT_EQ(output.stdout_text, "kept unset second\n");
}

TEST(ChildProcess, RunsInTheGivenWorkingFolder) {
    const TempDir dir;
    // pwd -P prints the path with links resolved, which is why the expected side goes through
    // canonical: the temporary folder may itself be reached through a link.
    Command command{.program = "pwd", .args = {"-P"}, .working_dir = dir.Path()};
    const auto output = RunCaptured(command);
    ASSERT_TRUE(output.Success());
    EXPECT_EQ(output.stdout_text, std::filesystem::canonical(dir.Path()).string() + "\n");
}

// A reader that drained standard output before standard error would wait
// forever here: the child fills the error pipe first.
TEST(ChildProcess, CollectsMuchOutputOnBothStreams) {
    // 1 MiB is far more than a pipe holds by default on Linux. The letters differ and the lengths
    // differ by one byte, so swapped streams would show.
    const auto output = RunCaptured(
        Shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048577 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(output.Success());
    EXPECT_EQ(output.stderr_text, std::string(1048576, 'e'));
    EXPECT_EQ(output.stdout_text, std::string(1048577, 'o'));
}

TEST(ChildProcess, ReportsExitCodeOrEndingSignal) {
    const auto exited = RunCaptured(Shell("exit 3"));
    EXPECT_FALSE(exited.start_error);
    EXPECT_EQ(exited.status.code, 3);
    EXPECT_EQ(exited.status.CodeOrMinusOne(), 3);
    EXPECT_FALSE(exited.Success());

    // $$ is the shell's own process id, so the shell itself dies by the signal. There is then no
    // exit code, and CodeOrMinusOne gives -1.
    const auto killed = RunCaptured(Shell("kill -9 $$"));
    EXPECT_FALSE(killed.start_error);
    EXPECT_FALSE(killed.status.code.has_value());
    EXPECT_EQ(killed.status.signal, SIGKILL);
    EXPECT_EQ(killed.status.CodeOrMinusOne(), -1);
    EXPECT_FALSE(killed.Success());
}

TEST(ChildProcess, ProgramThatCannotStartIsAStartError) {
    // A program that cannot be executed is reported as start_error with the system's reason, not
    // as an exit code of the child.
    const auto missing = RunCaptured(Command{.program = "/nonexistent/zyrn-tool"});
    EXPECT_EQ(missing.start_error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(missing.Success());
    // Searched in PATH; which error depends on the folders there.
    const auto unknown = RunCaptured(Command{.program = "zyrn-no-such-program"});
    EXPECT_TRUE(unknown.start_error);
    EXPECT_FALSE(unknown.Success());
    const auto [process, error] = Start(Command{.program = "/nonexistent/zyrn-tool"});
    EXPECT_TRUE(error);
    EXPECT_EQ(process.Pid(), -1);
}

TEST(ChildProcess, CapturedRunReadsEmptyInput) {
    // Without arguments cat copies standard input until it ends, so this would hang if the input
    // were left open with nobody writing.
    const auto output = RunCaptured(Command{.program = "cat"});
    ASSERT_TRUE(output.Success());
    EXPECT_EQ(output.stdout_text, "");
}

TEST(ChildProcess, StartedChildWritesIntoGivenFilesAndIsWaitedFor) {
    const TempDir dir;
    const auto log_path = dir.Path() / "game.log";
    // Both streams share this one open file, and appending keeps "err" from overwriting "out".
    // Close-on-exec keeps the original descriptor out of the child, which needs just its two
    // standard streams.
    const UniqueFd log{::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
    ASSERT_TRUE(log.Valid());
    Command command = Shell("echo out; echo err >&2; exit 7");
    command.stdout_stream = Stream::File(log.Get());
    command.stderr_stream = Stream::File(log.Get());
    auto [process, start_error] = Start(command);
    ASSERT_FALSE(start_error);
    EXPECT_GT(process.Pid(), 0);
    const auto [status, wait_error] = process.Wait();
    EXPECT_FALSE(wait_error);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(ReadText(log_path), "out\nerr\n");
}

TEST(ChildProcess, StartRefusesCapturedStreams) {
    Command command{.program = "true"};
    // Collecting output is RunCaptured's work; Start answers such a request with invalid_argument.
    command.stdout_stream = Stream::Capture();
    const auto [process, error] = Start(command);
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(ChildProcess, InheritsNoDescriptorBeyondTheStandardThree) {
    const TempDir dir;
    // Opened without close-on-exec, as another thread's careless code might.
    const UniqueFd stray{::open((dir.Path() / "stray").c_str(), O_WRONLY | O_CREAT, 0644)};
    ASSERT_TRUE(stray.Valid());
    // A descriptor keeps its number across fork, so the shell looks for that same number in its
    // own table and prints only if it is there.
    const auto output = RunCaptured(
        Shell("if [ -e /proc/$$/fd/" + std::to_string(stray.Get()) + " ]; then echo leaked; fi"));
    ASSERT_TRUE(output.Success());
    EXPECT_EQ(output.stdout_text, "");
}

TEST(ChildProcess, ChildDroppedWithoutWaitIsReaped) {
    pid_t pid = -1;
    {
        // The inner block destroys the process object without a Wait, leaving just the pid to ask
        // about.
        auto [process, error] = Start(Shell("exit 0"));
        ASSERT_FALSE(error);
        pid = process.Pid();
    }
    // The background reaper collects it; until then the child is still ours.
    bool reaped = false;
    // At most 500 rounds of 10 ms, about 5 seconds, before the test gives up.
    for (int attempt = 0; attempt < 500 && !reaped; ++attempt) {
        // Signal 0 sends nothing and only tests whether the process exists. An exited child that
        // nobody has waited for still exists, so ESRCH means it was reaped. errno is read only
        // after kill has failed, as it means nothing otherwise.
        reaped = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!reaped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(reaped);
}

TEST(OneShotChannel, CarriesOneMessageAcrossThreads) {
    auto [sender, receiver] = MakeOneShotChannel<std::string>();
    // Asking too early returns at once with nothing and leaves the channel usable, as the Receive
    // below shows.
    EXPECT_EQ(receiver.TryReceive(), std::nullopt);
    // Sending uses up the sender, hence the move; the lambda must be mutable because its captures
    // would otherwise be const.
    std::thread worker{[sender = std::move(sender)]() mutable {
        EXPECT_TRUE(std::move(sender).Send("done"));
    }};
    EXPECT_EQ(receiver.Receive(), "done");
    worker.join();
    EXPECT_EQ(receiver.TryReceive(), std::nullopt);
}

TEST(OneShotChannel, TryReceiveTakesADeliveredMessageOnce) {
    auto [sender, receiver] = MakeOneShotChannel<int>();
    EXPECT_TRUE(std::move(sender).Send(5));
    EXPECT_EQ(receiver.TryReceive(), 5);
    EXPECT_EQ(receiver.TryReceive(), std::nullopt);
}

TEST(OneShotChannel, SendIntoDroppedReceiverFails) {
    auto [sender, receiver] = MakeOneShotChannel<int>();
    { const auto dropped = std::move(receiver); }
    EXPECT_FALSE(std::move(sender).Send(1));
}

TEST(OneShotChannel, ReceiveEndsWhenSenderDropsWithoutSending) {
    auto [sender, receiver] = MakeOneShotChannel<int>();
    // The sender lives in the thread's function object and goes away with it unsent. Receive must
    // then return empty instead of waiting for a message that cannot come.
    std::thread worker{[sender = std::move(sender)] {}};
    EXPECT_EQ(receiver.Receive(), std::nullopt);
    worker.join();
}

TEST(AtomicFile, ReplacesContentWholeAndLeavesNoTemporaryFile) {
    const TempDir dir;
    const auto path = dir.Path() / "settings.json";
    // The first text is longer on purpose: writing "second" over it in place would leave "second
    // longer content".
    ASSERT_FALSE(WriteFileAtomically(path, "first, longer content"));
    ASSERT_FALSE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(ReadText(path), "second");
    const auto entries = std::distance(std::filesystem::directory_iterator{dir.Path()},
                                       std::filesystem::directory_iterator{});
    EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, NewFileGetsModeLessUmask) {
    const TempDir dir;
    const auto path = dir.Path() / "settings.json";
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    const mode_t previous = ::umask(027);
    const auto error = WriteFileAtomically(path, "x");
    ::umask(previous);
    ASSERT_FALSE(error);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640: the group loses writing and others lose everything.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(AtomicFile, FailureReportsErrorAndKeepsWhatWasThere) {
    const TempDir dir;
    EXPECT_EQ(WriteFileAtomically(dir.Path() / "missing" / "settings.json", "x"),
              std::errc::no_such_file_or_directory);

    // A folder in the file's place cannot be replaced: it stays, and no
    // temporary file is left behind.
    const auto occupied = dir.Path() / "occupied";
    std::filesystem::create_directory(occupied);
    // The content makes the folder non-empty and shows afterwards that it was not touched. The
    // unnamed stream closes at the end of this statement, so the text is on file before the write
    // is tried.
    std::ofstream{occupied / "inside"} << "kept";
    EXPECT_TRUE(WriteFileAtomically(occupied, "x"));
    EXPECT_EQ(ReadText(occupied / "inside"), "kept");
    const auto entries = std::distance(std::filesystem::directory_iterator{dir.Path()},
                                       std::filesystem::directory_iterator{});
    EXPECT_EQ(entries, 1);
}

// Writers race and a reader watches: every read sees one writer's content
// whole, never a mixture, a cut-short file or an empty one.
TEST(AtomicFile, ConcurrentWritersNeverLeaveAPartialFile) {
    constexpr int Writers = 4;
    constexpr int WritesEach = 25;
    constexpr std::size_t ContentBytes = 256 * 1024;
    const TempDir dir;
    const auto path = dir.Path() / "settings.json";
    // The file exists before the reader starts, so a failed read later cannot be blamed on a file
    // not yet made.
    ASSERT_FALSE(WriteFileAtomically(path, std::string(ContentBytes, 'a')));

    std::atomic<bool> writing{true};
    std::atomic<int> bad_reads{0};
    std::thread reader{[&] {
        std::string content;
        while (writing) {
            // The order matters: front() may not be called on an empty string, and the size test
            // before it rules that out. Writers use one letter each, so a second letter in the
            // content means two writes were mixed.
            if (ReadWholeFile(path, content) || content.size() != ContentBytes ||
                content.find_first_not_of(content.front()) != std::string::npos) {
                ++bad_reads;
            }
        }
    }};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < Writers; ++writer) {
        // writer is captured by value because the loop goes on changing it while the threads run;
        // the rest outlives them, since they are joined below.
        writers.emplace_back([&, writer] {
            const std::string content(ContentBytes, static_cast<char>('b' + writer));
            for (int i = 0; i < WritesEach; ++i) {
                EXPECT_FALSE(WriteFileAtomically(path, content));
            }
        });
    }
    // The writers finish before the flag is cleared, so the reader keeps checking throughout the
    // race. Joining the reader then makes bad_reads final before it is compared.
    for (auto& thread : writers) {
        thread.join();
    }
    writing = false;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
    const auto entries = std::distance(std::filesystem::directory_iterator{dir.Path()},
                                       std::filesystem::directory_iterator{});
    EXPECT_EQ(entries, 1);
}

} // namespace
