/*
 * Tests ending leftover processes, focusing the game window and looking for gamemoderun. Commands
 * are observed through FakeTools, whose folder replaces PATH and which records each call, while
 * other tests start real processes and check which of them die. The KillLeftoverProcesses tests
 * are wrappers: each reruns its KillLeftoverChild namesake in a child process, which gives up root
 * for a user id of its own before calling kill_leftover_processes. Helpers below start programs
 * under chosen names and users, wait until they really run, and report how they ended.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "runner/process_control.h"
#include "support/child_process.h"
#include "temp_dir.h"

namespace process_control_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Launcher::runner::kill_leftover_processes;
using LauncherTest::FakeTools;
using LauncherTest::ScopedPath;
using LauncherTest::TempDir;

// Ending engines by name reaches every process of the user, so those tests
// run in a child process under a user id of their own: the engines of other
// tests and of the people on the machine are out of their reach.
void ExpectPassedInChild(const std::string& test) {
    // Skipping returns from this helper alone, so a calling test should do nothing after it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run under a user id of its own";
    }
    const auto result = ZyrnTest::RunTestInChild(test);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Exit code 0 is not enough, since a run in which the filter matches no test, or the test is
    // skipped, can end with it too. This line shows that one test ran and passed.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Every process gets two neighbouring ids, one per offset, and no two live processes share them.
// For pid 1000 they are 2000002000 and 2000002001.
uid_t OwnUserId(int offset = 0) {
    return static_cast<uid_t>(2'000'000'000u + static_cast<unsigned>(::getpid()) * 2u +
                              static_cast<unsigned>(offset));
}

// The groups must change first, because the process loses the right to change them once it has
// given up root. Setting the real, effective and saved ids together makes the switch permanent.
bool BecomeUser(uid_t id) {
    const gid_t group = static_cast<gid_t>(id);
    return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
           ::setresuid(id, id, id) == 0;
}

TEST(KillLeftoverProcesses, KillsThePidsChildrenThenThePid) {
    ExpectPassedInChild("KillLeftoverChild.KillsThePidsChildrenThenThePid");
}

TEST(KillLeftoverChild, KillsThePidsChildrenThenThePid) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(BecomeUser(OwnUserId()));
    FakeTools tools;
    tools.Add("kill");
    tools.Add("pkill");
    const ScopedPath path{tools.Bin().string()};
    kill_leftover_processes(42);
    // The children go first: pkill finds them by their parent, and once pid 42 is dead they would
    // have a different one.
    EXPECT_EQ(tools.Calls(), (std::vector<std::string>{"pkill|-9|-P|42", "kill|-9|42"}));
    // The largest pid_t value, 2147483647, is still accepted and raises the count from two calls
    // to four. One more no longer fits a pid_t and must leave the count at four.
    const auto largest = static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
    kill_leftover_processes(largest);
    EXPECT_EQ(tools.Calls().size(), 4u);
    EXPECT_EQ(tools.Calls().back(), "kill|-9|" + std::to_string(largest));
    // No process, the launcher itself, and numbers "kill" could read as a
    // negative pid (a group, or every process) start no command.
    for (const std::uint32_t pid : {0u, static_cast<std::uint32_t>(::getpid()), largest + 1,
                                    std::numeric_limits<std::uint32_t>::max()}) {
        kill_leftover_processes(pid);
    }
    EXPECT_EQ(tools.Calls().size(), 4u);
}

TEST(KillLeftoverProcesses, EndsThePidWithItsChildren) {
    ExpectPassedInChild("KillLeftoverChild.EndsThePidWithItsChildren");
}

// Signal 0 merely tests whether the process exists. A killed process that nobody has waited for
// still exists as a zombie, so its state in /proc is read as well. ReadWholeFile gives a false
// value on success. If the process vanishes between the two steps this returns false, and the next
// poll settles it.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::string stat;
    return !Launcher::Platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat) &&
           stat.find(") Z ") != std::string::npos;
}

// Polls because the process may be a grandchild, which waitpid cannot wait for.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(KillLeftoverChild, EndsThePidWithItsChildren) {
    ZYRN_CHILD_ONLY();
    // The switch comes before the folder and the shell are created, so both belong to the new id.
    ASSERT_TRUE(BecomeUser(OwnUserId()));
    const TempDir dir;
    const fs::path pid_file = dir.Path() / "child.pid";
    // The shell starts a background sleep as its child and then becomes a sleep itself through
    // exec, keeping its pid. The child's pid is written to a temporary file and renamed, so the
    // test cannot read a half-written number.
    auto [parent, error] = Launcher::Platform::Start(
        {.program = "/bin/sh",
         .args = {"-c",
                  "/bin/sleep 60 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec /bin/sleep 60",
                  "sh", pid_file.string()}});
    ASSERT_FALSE(error);
    std::string text;
    // Waits up to about five seconds, 1000 tries 5 ms apart, for the shell to publish the pid.
    for (int attempt = 0; attempt < 1000 && Launcher::Platform::ReadWholeFile(pid_file, text); ++attempt) {
        std::this_thread::sleep_for(5ms);
    }
    const pid_t child = std::stoi(text);
    kill_leftover_processes(static_cast<std::uint32_t>(parent.Pid()));
    const auto [status, wait_error] = parent.Wait();
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(GoneWithin(child, 10s));
}

TEST(KillLeftoverProcesses, EndsEngineFilesOfItsUserOnly) {
    ExpectPassedInChild("KillLeftoverChild.EndsEngineFilesOfItsUserOnly");
}

// Starts `program` with `argv0` as its first argument, optionally under
// another user and with standard input from `input`.
pid_t StartAs(const fs::path& program, const std::string& argv0, std::vector<std::string> args,
              int input = -1, uid_t user = static_cast<uid_t>(-1)) {
    // The first argument is given apart from the program, so a process can show one name in its
    // executable path and another in its command line.
    std::vector<std::string> texts{argv0};
    texts.insert(texts.end(), args.begin(), args.end());
    // The pointers refer into the strings above, so that vector must not change before execv.
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    // The argument array is ready before the fork, leaving the child little more than system
    // calls. It leaves through _exit so that it does not run the test program's exit handlers: 126
    // for a failed user switch, 127 for a failed exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (input >= 0) {
            ::dup2(input, STDIN_FILENO);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (user != static_cast<uid_t>(-1) && !BecomeUser(user)) {
            ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Until the new program has replaced the test in the process, the process
// still looks like the test; its arguments appear a moment after its
// executable.
bool WaitForExec(pid_t pid, const fs::path& program, const std::string& argv0) {
    const fs::path process = "/proc/" + std::to_string(pid);
    for (int attempt = 0; attempt < 2000; ++attempt) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(process / "exe", error);
        std::string command_line;
        // The zero byte after the name makes the whole first argument match, not just its
        // beginning. Failed reads count as not ready yet and are retried, for about two seconds at
        // least.
        if (!error && exe.string().starts_with(program.string()) &&
            !Launcher::Platform::ReadWholeFile(process / "cmdline", command_line) &&
            command_line.starts_with(argv0 + '\0')) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Mode 0755 lets a process under another user id run the copy.
void CopyExecutable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Blocks until the child ends and collects it. Gives the signal that ended it, 0 for a normal
// exit, or -1 if it could not be waited for.
int EndSignal(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// True while the child has not ended. If it has, this call collects it, and a later EndSignal
// would give -1.
bool Running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(KillLeftoverChild, EndsEngineFilesOfItsUserOnly) {
    ZYRN_CHILD_ONLY();
    // Another user's engine, alive as long as this test holds its input open.
    char other_folder[] = "/tmp/zyrn-other-XXXXXX";
    // The folder comes from mkdtemp with access for its owner alone; the chmod lets the other user
    // reach the program inside.
    ASSERT_NE(::mkdtemp(other_folder), nullptr);
    ::chmod(other_folder, 0755);
    const fs::path other_engine = fs::path{other_folder} / "bin/zyrn-probe";
    CopyExecutable("/bin/cat", other_engine);
    int input[2];
    // Close-on-exec keeps the write end out of the started programs. If one of them held it, cat
    // would not see the end of its input when the test closes its own copy.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // Must start while this process is still root, since switching the new process to another user
    // needs that right.
    const pid_t others = StartAs(other_engine, other_engine.string(), {}, input[0], OwnUserId(1));
    ::close(input[0]);
    ASSERT_TRUE(WaitForExec(others, other_engine, other_engine.string()));

    ASSERT_TRUE(BecomeUser(OwnUserId()));
    const TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    for (const char* name : {"zyrn-probe", "brenvale-probe.exe", "helper", "brenvale-probe",
                             "zyrn-probe-old"}) {
        CopyExecutable("/bin/sleep", bin / name);
    }
    std::ofstream{dir.Path() / "zyrn-probe"} << "a log named like the engine\n";

    struct Decoy {
        fs::path program;
        std::string argv0;
        std::vector<std::string> args;
        pid_t pid = -1;
    };
    // The rows vary where an engine name appears: in both executable and first argument, in the
    // executable alone, or in the first argument alone. "brenvale-probe.exe" has 18 characters,
    // more than the 15 Linux keeps in a process's short name. The last two rows must survive: a
    // name that merely starts like an engine's, and a tail whose later argument names one.
    std::vector<Decoy> decoys{
        {bin / "zyrn-probe", (bin / "zyrn-probe").string(), {"60"}},
        {bin / "brenvale-probe.exe", "worker", {"60"}},
        {bin / "helper", "/opt/zyrn-probe.exe", {"60"}},
        {bin / "brenvale-probe", "worker", {"60"}},
        {bin / "zyrn-probe-old", "zyrn-probe-old", {"60"}},
        {"/usr/bin/tail", "tail", {"-f", (dir.Path() / "zyrn-probe").string()}},
    };
    for (Decoy& decoy : decoys) {
        decoy.pid = StartAs(decoy.program, decoy.argv0, decoy.args);
        ASSERT_TRUE(WaitForExec(decoy.pid, decoy.program, decoy.argv0)) << decoy.program;
    }
    const pid_t by_exe = decoys[0].pid;
    const pid_t by_long_exe = decoys[1].pid;
    const pid_t by_first_argument = decoys[2].pid;
    const pid_t by_deleted_exe = decoys[3].pid;
    const pid_t similar_name = decoys[4].pid;
    const pid_t naming_engine = decoys[5].pid;
    // Removed while running: Linux then adds " (deleted)" to the executable link in /proc. With
    // "worker" as first argument, that link is all that identifies the engine.
    fs::remove(bin / "brenvale-probe");

    // Pid 0 targets no particular process, but the search for engines by name still runs.
    kill_leftover_processes(0);

    // If the sleep had been spared, it would end by itself after 60 seconds and give 0, so a
    // failure here does not hang.
    EXPECT_EQ(EndSignal(by_exe), SIGKILL);
    EXPECT_EQ(EndSignal(by_long_exe), SIGKILL);
    EXPECT_EQ(EndSignal(by_first_argument), SIGKILL);
    EXPECT_EQ(EndSignal(by_deleted_exe), SIGKILL);
    EXPECT_TRUE(Running(similar_name));
    EXPECT_TRUE(Running(naming_engine));
    // Still a child of this process despite the different user ids, so it can be waited for.
    EXPECT_TRUE(Running(others));

    ::kill(similar_name, SIGKILL);
    ::kill(naming_engine, SIGKILL);
    EndSignal(similar_name);
    EndSignal(naming_engine);
    ::close(input[1]);
    // Closing the write end gives cat the end of its input. An exit without a signal confirms that
    // it was never killed.
    EXPECT_EQ(EndSignal(others), 0);
}

TEST(FocusGameWindow, AsksHyprlandThenXdotool) {
    FakeTools tools;
    // The fake hyprctl fails with exit code 1, which is what makes the code go on to xdotool.
    tools.Add("hyprctl", "", 1);
    tools.Add("xdotool");
    const ScopedPath path{tools.Bin().string()};
    // Without a pid there is no window to look for, so neither tool may be started.
    Launcher::runner::focus_game_window(0);
    EXPECT_TRUE(tools.Calls().empty());
    Launcher::runner::focus_game_window(4242);
    EXPECT_EQ(tools.Calls(), (std::vector<std::string>{"hyprctl|dispatch|focuswindow|pid:4242",
                                                       "xdotool|search|--pid|4242|windowactivate"}));
}

TEST(GamemodeAvailable, AsksWhichForGamemoderun) {
    {
        FakeTools tools;
        tools.Add("which", "/usr/bin/gamemoderun\n");
        const ScopedPath path{tools.Bin().string()};
        EXPECT_TRUE(Launcher::runner::gamemode_available());
        EXPECT_EQ(tools.Calls(), std::vector<std::string>{"which|gamemoderun"});
    }
    {
        FakeTools tools;
        tools.Add("which", "", 1);
        const ScopedPath path{tools.Bin().string()};
        EXPECT_FALSE(Launcher::runner::gamemode_available());
    }
    // With an empty folder as PATH, "which" itself cannot be found; that counts as gamemoderun
    // being unavailable, not as an error.
    FakeTools without_which;
    const ScopedPath path{without_which.Bin().string()};
    EXPECT_FALSE(Launcher::runner::gamemode_available());
}

} // namespace process_control_test
