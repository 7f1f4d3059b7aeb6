// A launcher test in real windows: skipped without an X display, openbox as
// the window manager, the fake tools first on PATH and a base folder of its
// own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "app/window_manager.h"
#include "fake_tools.h"
#include "temp_dir.h"
#include "test_log.h"

namespace LauncherTest {

class WindowedAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
        }
        TestLog();
        const std::error_code error = window_manager.Start();
        ASSERT_FALSE(error) << error.message();
        std::filesystem::create_directories(base);
    }

    TempDir dir;
    std::filesystem::path base = dir.Path() / "base";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    WindowManager window_manager;
};

} // namespace LauncherTest
