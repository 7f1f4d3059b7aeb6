// Bash as the oracle of what a written run.sh exports.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace LauncherTest {

// The variables a shell has after sourcing the script, with exec made a
// no-op, from an empty environment.
inline std::map<std::string, std::string> SourcedVariables(const std::filesystem::path& script) {
    const auto output = Launcher::Platform::RunCaptured(
        {.program = "/usr/bin/env",
         .args = {"-i", "/bin/bash", "-c", "exec() { :; }; . \"$1\"; env -0", "bash",
                  script.string()}});
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    std::map<std::string, std::string> variables;
    for (std::size_t start = 0; start < output.stdout_text.size();) {
        const std::size_t end = output.stdout_text.find('\0', start);
        const std::string entry = output.stdout_text.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        start = end + 1;
    }
    return variables;
}

} // namespace LauncherTest
