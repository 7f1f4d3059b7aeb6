// The standard output of a shell command run by a test (a Python model, an
// external tool).
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace ZyrnTest {

// Runs `command` and returns what it printed; a failure to start or a
// non-zero exit status fails the calling test.
inline std::string CommandOutput(const std::string& command) {
    std::FILE* const pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) {
        text.append(chunk, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return text;
}

} // namespace ZyrnTest
