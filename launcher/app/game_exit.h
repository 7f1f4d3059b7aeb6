// What the main window reads after the game has ended: the end of the game
// log and the crash diagnosis found in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crash_analyzer/crash_analyzer.h"

namespace Launcher::app {

// Lines of the game log that the diagnosis looks at.
inline constexpr std::size_t LogTailLines = 100;

// The last LogTailLines lines of the file in file order, joined with line
// feeds and without carriage returns; empty when the file is missing, not a
// regular file, unreadable or not UTF-8.
std::string read_log_tail(const std::filesystem::path& path);

// The first crash rule that holds for the tail and the exit code; nothing
// when none does.
std::optional<crash_analyzer::CrashDiagnosis> diagnose_crash(std::string_view tail,
                                                             std::int32_t exit_code);

} // namespace Launcher::app
