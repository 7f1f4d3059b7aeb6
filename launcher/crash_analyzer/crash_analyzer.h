// Explaining a failed game run: the last lines of the game log and the game
// process's exit code are matched against a fixed, ordered catalogue of known
// failures, and the first match gives the diagnosis shown to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher::crash_analyzer {

struct CrashDiagnosis {
    std::string title;
    std::string description; // the cause
    std::string solution;
    std::string excerpt; // the log lines that show it

    bool operator==(const CrashDiagnosis&) const = default;
};

// The diagnosis for the whole text of zyrn_log.txt (empty when it cannot be
// read) and the exit code (-1 when a signal ended the game). Only the last
// 100 lines count. Nothing when no rule holds and the game exited with 0.
std::optional<CrashDiagnosis> analyze_crash_log(std::string_view log, std::int32_t exit_code);

// Up to two lines before and three after the first line that contains the
// needle, ignoring case; without such a line, the last 8 lines, newest first.
std::string context_around(std::string_view text, std::string_view needle);

// The shared library the dynamic loader could not find, from the first line
// of the text that names one.
std::optional<std::string> missing_library_name(std::string_view text);

} // namespace Launcher::crash_analyzer
