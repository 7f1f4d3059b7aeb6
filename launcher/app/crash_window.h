// The crash diagnosis window's content: the recognised problem, its cause
// and remedy, the log lines that show it in a collapsible section, and the
// acknowledge button that discards the diagnosis.
#pragma once

#include <string_view>

#include "crash_analyzer/crash_analyzer.h"

namespace Launcher::app {

class LauncherApp;

// Draws `diagnosis` (a copy); the acknowledge button clears the
// application's diagnosis.
void crash_diagnosis_content(const crash_analyzer::CrashDiagnosis& diagnosis, LauncherApp& app);

// The log section's body: a scroll area at most 140 points high.
void crash_log_section(std::string_view excerpt);
// The excerpt in the monospace face at size 11.
void crash_log_text(std::string_view excerpt);

} // namespace Launcher::app
