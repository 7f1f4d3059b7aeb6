// A started application in a base folder of its own, with fake tools only on
// PATH (no real program runs at start-up) and job bodies that send nothing.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/fake_textures.h"
#include "app/launcher_app.h"
#include "fake_tools.h"
#include "temp_dir.h"
#include "test_log.h"

namespace LauncherTest {

class StartedAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestLog();
        std::filesystem::create_directories(base);
        app = std::make_unique<Launcher::app::LauncherApp>(
            textures, base,
            Launcher::app::JobBodies{
                .game_scan = [](auto) {},
                .update_check = [](auto, auto, auto) {},
                .engine_download = [](auto) {},
                .release_fetch = [](auto) {},
            });
    }

    TempDir dir;
    std::filesystem::path root = std::filesystem::canonical(dir.Path());
    std::filesystem::path base = root / "base";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    FakeTextures textures;
    std::unique_ptr<Launcher::app::LauncherApp> app;
};

} // namespace LauncherTest
