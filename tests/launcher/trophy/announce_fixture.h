// A base folder for trophy tests, with recording stand-ins for the sound
// players and notify-send as the whole PATH and a runtime folder of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "temp_dir.h"

namespace LauncherTest {

class AnnounceFixture : public ::testing::Test {
protected:
    AnnounceFixture() { tools.Add("notify-send"); }

    const std::filesystem::path& Base() const { return base.Path(); }
    const std::filesystem::path& Runtime() const { return runtime.Path(); }

    // The recorded calls once there are `count` of them (a notification
    // body's line break splits its call in two), or what came within 10 s.
    std::vector<std::string> CallsWhenThere(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        auto calls = tools.Calls();
        while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
            calls = tools.Calls();
        }
        return calls;
    }

    TempDir base;
    TempDir runtime;
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    ScopedVariable runtime_variable{"XDG_RUNTIME_DIR", runtime.Path().string()};
};

} // namespace LauncherTest
