// Files and shell commands in launcher tests: reading, writing and comparing
// whole files, and short shell scripts.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/read_file.h"

namespace LauncherTest {

// The file's bytes; a file that cannot be read fails the test.
inline std::string ReadText(const std::filesystem::path& path) {
    std::string content;
    EXPECT_FALSE(Launcher::Platform::ReadWholeFile(path, content)) << path;
    return content;
}

// Replaces the file, making its folder first.
inline void WriteText(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary | std::ios::trunc} << content;
}

// `script` run by /bin/sh, with no arguments of its own.
inline Launcher::Platform::Command Shell(std::string script) {
    return {.program = "/bin/sh", .args = {"-c", std::move(script), "sh"}};
}

// The two files hold the same bytes, as cmp sees them.
inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    return Launcher::Platform::RunCaptured({.program = "cmp", .args = {a.string(), b.string()}})
        .Success();
}

} // namespace LauncherTest
