/*
 * Runs a tool through Platform::RunCaptured and hands back its cleaned standard output, so callers
 * can split and search it as valid UTF-8; any unsuccessful run becomes nothing.
 */
#include "system/probe_tool.h"

#include "platform/child_process.h"
#include "text/unicode.h"

namespace Launcher::system {

std::optional<std::string> RunProbeTool(const std::string& program, std::vector<std::string> args,
                                        std::chrono::milliseconds time_limit) {
    const auto output = Platform::RunCaptured(
        Platform::Command{.program = program, .args = std::move(args)}, time_limit);
    if (!output.Success()) {
        return std::nullopt;
    }
    return Text::ReplaceInvalidUtf8(output.stdout_text);
}

} // namespace Launcher::system
