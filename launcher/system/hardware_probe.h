// What machine the launcher runs on: GPU and its memory, system memory, the
// display's refresh rate, CPU name, cores and threads. Read from kernel files
// and common tools, each source with its fall-backs, so the record is always
// complete and nothing is reported as an error.
#pragma once

#include <chrono>
#include <filesystem>

#include "config/launcher_config.h"
#include "system/probe_tool.h"

namespace Launcher::system {

// Probes this machine. Never fails; blocks while the tools run (up to six,
// one after the other, each stopped after ProbeToolTimeLimit).
config::CachedHardware probe_hardware();

// The same with the kernel files (/proc, /sys) read under `root` in place of
// "/" and the given time limit per tool.
config::CachedHardware probe_hardware(const std::filesystem::path& root,
                                      std::chrono::milliseconds tool_time_limit = ProbeToolTimeLimit);

} // namespace Launcher::system
