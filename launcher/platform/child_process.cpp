#include "platform/child_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

extern char** environ;

namespace Launcher::Platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ReadChunkBytes = 64 * 1024;
// How often a wait without a process descriptor looks at the child again.
constexpr auto ExitPollInterval = std::chrono::milliseconds(1);

std::error_code LastError() {
    return {errno, std::system_category()};
}

std::error_code SpawnError(int code) {
    return {code, std::system_category()};
}

// posix_spawn's attribute and file-action objects, destroyed with the scope.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

std::vector<std::string> BuildEnvironment(const Command& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : command.env_changes) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) {
            entries.push_back(prefix + *value);
        }
    }
    return entries;
}

std::vector<char*> PointerList(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Sets up one standard stream of the child. A captured stream gets a pipe
// whose read end goes to `capture_read`; the write end is kept in
// `child_ends` until the child has started.
int AddStream(SpawnSetup& setup, const Stream& stream, int target, UniqueFd* capture_read,
              std::vector<UniqueFd>& child_ends) {
    switch (stream.kind) {
    case Stream::Kind::Inherit:
        return 0;
    case Stream::Kind::Null:
        return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stream::Kind::File:
        return posix_spawn_file_actions_adddup2(&setup.actions, stream.fd, target);
    case Stream::Kind::Capture: {
        if (capture_read == nullptr) {
            return EINVAL;
        }
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            return errno;
        }
        capture_read->Reset(ends[0]);
        child_ends.emplace_back(ends[1]);
        return posix_spawn_file_actions_adddup2(&setup.actions, ends[1], target);
    }
    }
    return EINVAL;
}

// Starts the command; captured streams are allowed when their read-end slot
// is given.
std::pair<pid_t, std::error_code> Spawn(const Command& command, UniqueFd* stdout_read,
                                        UniqueFd* stderr_read, bool own_process_group) {
    SpawnSetup setup;
    std::vector<UniqueFd> child_ends;

    // The child starts with no blocked signals and with the default action
    // for SIGPIPE, whatever this process set for itself.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_process_group) {
        // Its process group is then its own pid, so the whole group can be
        // killed, helpers the program started included.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    if (int error = AddStream(setup, command.stdin_stream, STDIN_FILENO, nullptr, child_ends)) {
        return {-1, SpawnError(error)};
    }
    if (int error = AddStream(setup, command.stdout_stream, STDOUT_FILENO, stdout_read, child_ends)) {
        return {-1, SpawnError(error)};
    }
    if (int error = AddStream(setup, command.stderr_stream, STDERR_FILENO, stderr_read, child_ends)) {
        return {-1, SpawnError(error)};
    }
    if (!command.working_dir.empty()) {
        if (int error = posix_spawn_file_actions_addchdir_np(&setup.actions,
                                                             command.working_dir.c_str())) {
            return {-1, SpawnError(error)};
        }
    }
    // Descriptors another thread opened without close-on-exec (or a pipe of a
    // concurrent spawn) must not leak into the child: a leaked write end would
    // keep a capturing reader waiting for an end of file.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1)) {
        return {-1, SpawnError(error)};
    }

    std::vector<std::string> arguments;
    arguments.reserve(command.args.size() + 1);
    arguments.push_back(command.program);
    arguments.insert(arguments.end(), command.args.begin(), command.args.end());
    std::vector<std::string> environment = BuildEnvironment(command);
    std::vector<char*> argv = PointerList(arguments);
    std::vector<char*> envp = PointerList(environment);

    const bool search_path = command.program.find('/') == std::string::npos;
    pid_t pid = -1;
    const int error = search_path ? posix_spawnp(&pid, command.program.c_str(), &setup.actions,
                                                 &setup.attributes, argv.data(), envp.data())
                                  : posix_spawn(&pid, command.program.c_str(), &setup.actions,
                                                &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
        if (stdout_read != nullptr) {
            stdout_read->Reset();
        }
        if (stderr_read != nullptr) {
            stderr_read->Reset();
        }
        return {-1, SpawnError(error)};
    }
    return {pid, {}};
}

ExitStatus DecodeStatus(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::pair<ExitStatus, std::error_code> WaitForPid(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return {{}, LastError()};
        }
    }
    return {DecodeStatus(status), {}};
}

// Milliseconds left until the deadline for poll: none for no deadline (-1),
// rounded up so a poll never wakes just before it.
int PollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool Passed(std::optional<Clock::time_point> deadline) {
    return deadline && Clock::now() >= *deadline;
}

// Waits for the child's end until the deadline and reaps it; nothing when the
// deadline came first (the child is then still unreaped).
std::optional<ExitStatus> WaitUntil(pid_t pid, Clock::time_point deadline) {
    // A process descriptor wakes the wait the moment the child ends; kernels
    // without one get a short polling interval instead.
    const UniqueFd process{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    while (true) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return DecodeStatus(status);
        }
        if (reaped < 0 && errno != EINTR) {
            return ExitStatus{};
        }
        const int timeout = PollTimeout(deadline);
        if (timeout == 0) {
            return std::nullopt;
        }
        if (process.Valid()) {
            pollfd polled{process.Get(), POLLIN, 0};
            ::poll(&polled, 1, timeout);
        } else {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(ExitPollInterval, deadline - Clock::now()));
        }
    }
}

// Reads every open capture pipe until each reaches its end, or until the
// deadline; false when the deadline came first.
bool CollectOutput(UniqueFd& stdout_read, UniqueFd& stderr_read, RunOutput& output,
                   std::optional<Clock::time_point> deadline) {
    std::array<char, ReadChunkBytes> chunk{};
    std::array<std::pair<UniqueFd*, std::string*>, 2> streams{
        std::pair{&stdout_read, &output.stdout_text}, std::pair{&stderr_read, &output.stderr_text}};
    while (stdout_read.Valid() || stderr_read.Valid()) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        for (const auto& [fd, text] : streams) {
            if (fd->Valid()) {
                polled[count++] = pollfd{fd->Get(), POLLIN, 0};
            }
        }
        if (Passed(deadline)) {
            return false;
        }
        const int ready = ::poll(polled.data(), count, PollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            stdout_read.Reset();
            stderr_read.Reset();
            return true;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            for (const auto& [fd, text] : streams) {
                if (fd->Get() != polled[i].fd) {
                    continue;
                }
                const ssize_t got = ::read(fd->Get(), chunk.data(), chunk.size());
                if (got > 0) {
                    text->append(chunk.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    fd->Reset();
                }
            }
        }
    }
    return true;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (pid <= 0) {
        return;
    }
    try {
        std::thread([pid = pid] { WaitForPid(pid); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the child stays a zombie until the launcher ends,
        // which is better than ending the launcher here.
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid{std::exchange(other.pid, -1)} {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess dropped{std::exchange(pid, std::exchange(other.pid, -1))};
    }
    return *this;
}

std::pair<ExitStatus, std::error_code> ChildProcess::Wait() {
    if (pid <= 0) {
        return {{}, std::make_error_code(std::errc::no_child_process)};
    }
    return WaitForPid(std::exchange(pid, -1));
}

std::pair<ChildProcess, std::error_code> Start(const Command& command) {
    const auto [pid, error] = Spawn(command, nullptr, nullptr, false);
    if (error) {
        return {ChildProcess{}, error};
    }
    return {ChildProcess{pid}, std::error_code{}};
}

RunOutput RunToEnd(const Command& command, std::optional<std::chrono::milliseconds> time_limit) {
    RunOutput output;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
    const auto [pid, error] = Spawn(command, &stdout_read, &stderr_read, time_limit.has_value());
    if (error) {
        output.start_error = error;
        return output;
    }
    if (!time_limit) {
        CollectOutput(stdout_read, stderr_read, output, std::nullopt);
        output.status = WaitForPid(pid).first;
        return output;
    }
    const Clock::time_point deadline = Clock::now() + *time_limit;
    if (CollectOutput(stdout_read, stderr_read, output, deadline)) {
        if (const auto ended = WaitUntil(pid, deadline)) {
            output.status = *ended;
            return output;
        }
    }
    // Still unreaped, so the group id cannot belong to anyone else yet. A
    // helper outside the group that holds a pipe open no longer matters: the
    // pipes close with this scope.
    ::kill(-pid, SIGKILL);
    output.timed_out = true;
    output.status = WaitForPid(pid).first;
    return output;
}

RunOutput RunCaptured(Command command, std::optional<std::chrono::milliseconds> time_limit) {
    command.stdin_stream = Stream::Null();
    command.stdout_stream = Stream::Capture();
    command.stderr_stream = Stream::Capture();
    return RunToEnd(command, time_limit);
}

} // namespace Launcher::Platform
