#include "launcher_log.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/xdg_open.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "text/unicode.h"

namespace Launcher::launcher_log {
namespace {

constexpr std::string_view LogFileName = "launcher_log.txt";
constexpr std::string_view NewFileHeader = "Skarvald III Launcher Log\n";
constexpr std::string_view ErrorLevel = "ERROR";
constexpr std::string_view NotCreatedText = "Launcher log dosyası henüz oluşturulmadı.";
constexpr std::string_view ReadErrorTemplate = "Log dosyası okunamadı: {}";
constexpr std::string_view InvalidUtf8Text = "stream did not contain valid UTF-8";
constexpr mode_t NewFileMode = 0666;

struct LogState {
    std::mutex path_mutex;
    std::optional<std::filesystem::path> path; // guarded by path_mutex, set once
    std::mutex file_mutex;                     // serialises open-append-close
};

// Never destroyed: detached threads (the presence worker, the trophy
// watcher) may still write a line while the process runs its exit handlers.
LogState& State() {
    static LogState& state = *new LogState;
    return state;
}

// Writes the whole text with as few calls as the descriptor allows; gives up
// silently on an error (a closed pipe on the console, a full disk).
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Echoes to a console stream that may be a closed pipe: SIGPIPE is held back
// for this thread during the write and a SIGPIPE the write raised is taken
// off again, so a vanished console never ends the launcher.
void WriteConsole(int fd, std::string_view text) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    if (!WriteAll(fd, text) && errno == EPIPE && !was_pending) {
        const timespec no_wait{};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

std::string ReadLogError(const std::error_code& error) {
    return fmt::format(ReadErrorTemplate, error.message());
}

} // namespace

std::string FormatLogLine(std::int64_t unix_seconds, std::string_view level,
                          std::string_view message) {
    using namespace std::chrono;
    const sys_seconds time{seconds{unix_seconds < 0 ? 0 : unix_seconds}};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC] [{}] {}", int{date.year()},
                       unsigned{date.month()}, unsigned{date.day()}, clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), level, message);
}

void set_log_path(const std::filesystem::path& path) {
    LogState& state = State();
    std::scoped_lock lock{state.path_mutex};
    if (!state.path) {
        state.path = path;
    }
}

void write_log_line(std::string_view level, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = FormatLogLine(seconds, level, message);
    line += '\n';

    // One write per echo keeps lines of different threads apart on the console.
    WriteConsole(level == ErrorLevel ? STDERR_FILENO : STDOUT_FILENO, line);

    LogState& state = State();
    std::optional<std::filesystem::path> path;
    {
        std::scoped_lock lock{state.path_mutex};
        path = state.path;
    }
    if (!path) {
        return;
    }
    std::scoped_lock lock{state.file_mutex};
    const Platform::UniqueFd file{
        ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, NewFileMode)};
    if (file.Valid()) {
        WriteAll(file.Get(), line);
    }
}

std::string read_log(const std::filesystem::path& base_dir) {
    const std::filesystem::path path = base_dir / LogFileName;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return std::string{NotCreatedText};
    }
    std::string content;
    if (const std::error_code read_error = Platform::ReadWholeFile(path, content)) {
        return ReadLogError(read_error);
    }
    if (!Text::IsValidUtf8(content)) {
        return fmt::format(ReadErrorTemplate, InvalidUtf8Text);
    }
    return content;
}

void open_in_editor(const std::filesystem::path& base_dir) {
    const std::filesystem::path path = base_dir / LogFileName;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(path, error))) {
        const Platform::UniqueFd file{
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode)};
        if (file.Valid()) {
            WriteAll(file.Get(), NewFileHeader);
        }
    }
    app::xdg_open(path);
}

} // namespace Launcher::launcher_log
