// Running the Python helpers of the presence tests: the frame oracle and the
// param.bin writer.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/tree_paths.h"

namespace PresenceTest {

// The bytes as lower-case hex, as Python's bytes.hex() writes them.
inline std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        hex += Digits[static_cast<unsigned char>(byte) >> 4];
        hex += Digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return hex;
}

inline std::string RunPython(const std::string& script, const nlohmann::json& argument) {
    const auto run = Launcher::Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON, .args = {script, argument.dump()}});
    EXPECT_TRUE(run.Success()) << script << ": " << run.stderr_text;
    return run.stdout_text;
}

// The hex of each frame that presence_frames.py builds for the descriptions.
inline std::vector<std::string> OracleFrames(const nlohmann::json& descriptions) {
    std::istringstream lines{RunPython(
        ZyrnTest::SourcePath("tests/launcher/discord_rpc/presence_frames.py"), descriptions)};
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);) {
        frames.push_back(line);
    }
    return frames;
}

// Writes the param.bin files that save_fixtures.py describes.
inline void WriteSaves(const std::vector<nlohmann::json>& saves) {
    RunPython(ZyrnTest::SourcePath("tests/launcher/discord_rpc/save_fixtures.py"),
              nlohmann::json(saves));
}

} // namespace PresenceTest
