// The launcher log of a test process: set once, in a folder that lasts as
// long as the process.
#pragma once

#include <filesystem>

#include "launcher_log.h"
#include "temp_dir.h"

namespace LauncherTest {

inline const std::filesystem::path& TestLog() {
    static const TempDir dir;
    static const std::filesystem::path path = [] {
        const std::filesystem::path log = dir.Path() / "launcher_log.txt";
        Launcher::launcher_log::set_log_path(log);
        return log;
    }();
    return path;
}

} // namespace LauncherTest
