#include "runner/process_control.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/read_file.h"
#include "text/numbers.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DeletedSuffix = " (deleted)";

void RunIgnoringResult(std::string program, std::vector<std::string> args) {
    Platform::RunCaptured(Platform::Command{.program = std::move(program), .args = std::move(args)});
}

bool IsEngineName(const fs::path& path) {
    const std::string name = path.filename().string();
    return std::ranges::find(EngineProcessNames, name) != EngineProcessNames.end();
}

// The process runs an engine file: its executable (even one deleted or
// replaced since it started) or its first argument is named like the engine.
bool RunsEngine(const fs::path& process) {
    std::error_code error;
    std::string executable = fs::read_symlink(process / "exe", error).string();
    if (!error) {
        if (executable.ends_with(DeletedSuffix)) {
            executable.resize(executable.size() - DeletedSuffix.size());
        }
        if (IsEngineName(executable)) {
            return true;
        }
    }
    std::string command_line;
    if (Platform::ReadWholeFile(process / "cmdline", command_line)) {
        return false;
    }
    const std::string first_argument = command_line.substr(0, command_line.find('\0'));
    return !first_argument.empty() && IsEngineName(first_argument);
}

// Every process of the launcher's user but the launcher itself that runs an
// engine file.
std::vector<pid_t> LeftoverEngines() {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator entry{"/proc", error}, end; !error && entry != end;
         entry.increment(error)) {
        const auto pid = Text::ParseUnsigned<std::uint32_t>(entry->path().filename().native());
        if (!pid || *pid == 0 || static_cast<pid_t>(*pid) == ::getpid()) {
            continue;
        }
        struct stat info {};
        if (::stat(entry->path().c_str(), &info) != 0 || info.st_uid != ::getuid()) {
            continue;
        }
        if (RunsEngine(entry->path())) {
            found.push_back(static_cast<pid_t>(*pid));
        }
    }
    return found;
}

} // namespace

void kill_leftover_processes(std::uint32_t pid) {
    // A number past the largest pid names no process, and "kill" might read
    // it as a negative one, which stands for a whole group or everything.
    const bool real_pid = pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
    if (real_pid && static_cast<pid_t>(pid) != ::getpid()) {
        // Children first: once the parent is gone they belong to init and
        // "-P" no longer finds them.
        const std::string text = std::to_string(pid);
        RunIgnoringResult("pkill", {"-9", "-P", text});
        RunIgnoringResult("kill", {"-9", text});
    }
    for (const pid_t leftover : LeftoverEngines()) {
        ::kill(leftover, SIGKILL);
    }
}

void focus_game_window(std::uint32_t pid) {
    if (pid == 0) {
        return;
    }
    RunIgnoringResult("hyprctl", {"dispatch", "focuswindow", fmt::format("pid:{}", pid)});
    RunIgnoringResult("xdotool", {"search", "--pid", std::to_string(pid), "windowactivate"});
}

bool gamemode_available() {
    return Platform::RunCaptured(Platform::Command{.program = "which", .args = {"gamemoderun"}})
        .Success();
}

} // namespace Launcher::runner
