// The launcher's one log: "launcher_log.txt" in the base folder, one line per
// call, each also echoed to the console. Callable from any thread; writing
// never fails towards the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Launcher::launcher_log {

// Sets the process-wide log path once; later calls change nothing. Until it
// is set, lines are only echoed.
void set_log_path(const std::filesystem::path& path);

// Writes "[timestamp] [level] message" with the current UTC time: echoed to
// standard error for the level "ERROR", to standard output otherwise, then
// appended to the log file. A line that cannot reach the file is dropped.
void write_log_line(std::string_view level, std::string_view message);

// The whole log in the base folder, or a message saying why there is none.
std::string read_log(const std::filesystem::path& base_dir);

// Creates the log with its header when it does not exist, then hands it to
// the desktop's default program.
void open_in_editor(const std::filesystem::path& base_dir);

// One log line without its line break, at the given Unix time in seconds
// (a time before the epoch counts as the epoch).
std::string FormatLogLine(std::int64_t unix_seconds, std::string_view level,
                          std::string_view message);

} // namespace Launcher::launcher_log
