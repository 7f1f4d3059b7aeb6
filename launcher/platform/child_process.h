// Child processes for the launcher: a program started without a shell, its
// arguments one by one, an explicit working folder, environment changes on
// top of the launcher's own, and per stream a choice of inheriting, nothing,
// capturing or a given file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Launcher::Platform {

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind { Inherit, Null, Capture, File };
    Kind kind = Kind::Inherit;
    int fd = -1; // Kind::File only: a descriptor the caller keeps owning

    static Stream Inherit() { return {Kind::Inherit, -1}; }
    static Stream Null() { return {Kind::Null, -1}; }
    // Collected into the run's output; input cannot be captured.
    static Stream Capture() { return {Kind::Capture, -1}; }
    static Stream File(int descriptor) { return {Kind::File, descriptor}; }
};

struct Command {
    // A path, or a bare name searched in the launcher's PATH.
    std::string program;
    std::vector<std::string> args;
    // Empty: the launcher's own working folder.
    std::filesystem::path working_dir;
    // Applied in order on top of the inherited environment: a value sets the
    // variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    Stream stdin_stream = Stream::Inherit();
    Stream stdout_stream = Stream::Inherit();
    Stream stderr_stream = Stream::Inherit();
};

// How a child ended.
struct ExitStatus {
    std::optional<int> code; // set when the child exited
    int signal = 0;          // the ending signal when it was killed

    bool Success() const { return code == 0; }
    // The exit code, or -1 when a signal ended the child.
    int CodeOrMinusOne() const { return code.value_or(-1); }
};

// A started child. The owner waits for it; one dropped without a wait is
// reaped in the background so it never lingers as a zombie.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid_) : pid{pid_} {}
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 for an empty process.
    pid_t Pid() const { return pid; }

    // Blocks until the child ends.
    std::pair<ExitStatus, std::error_code> Wait();

private:
    pid_t pid = -1;
};

// Starts the command without waiting. The error is set (and the process
// empty) when it could not be started, the program missing or not executable
// included. Captured streams are refused (EINVAL): use RunToEnd.
std::pair<ChildProcess, std::error_code> Start(const Command& command);

struct RunOutput {
    std::error_code start_error; // set when the program could not be started
    bool timed_out = false;      // the time limit passed and the child was killed
    ExitStatus status;
    std::string stdout_text; // what the captured streams carried
    std::string stderr_text;

    // Started and exited with status 0 within the time limit.
    bool Success() const { return !start_error && !timed_out && status.Success(); }
};

// Starts the command and waits for its end, collecting every captured stream
// as it comes so a child writing much to both never blocks on a full pipe.
// With a time limit the child runs in a process group of its own; when it has
// not ended in time the whole group is killed, the output read so far kept,
// and the run counts as failed.
RunOutput RunToEnd(const Command& command,
                   std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The usual captured run: input empty, both outputs collected.
RunOutput RunCaptured(Command command,
                      std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

} // namespace Launcher::Platform
