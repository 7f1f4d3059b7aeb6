// Running the system tools the hardware probe asks. Their output is any
// text: invalid UTF-8 is replaced, never trusted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Launcher::system {

// How long a tool may run before it is killed and counts as not answering.
// The probe runs on the window thread, which must not hang on a stuck tool.
inline constexpr std::chrono::milliseconds ProbeToolTimeLimit{10'000};

// Runs `program` (searched in PATH) with empty input. Its standard output
// when it answered: started, and exited with status 0 within the limit.
std::optional<std::string> RunProbeTool(const std::string& program,
                                        std::vector<std::string> args = {},
                                        std::chrono::milliseconds time_limit = ProbeToolTimeLimit);

} // namespace Launcher::system
