// The launcher log of a test process: set once, in a folder that lasts as
// long as the process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "launcher_log.h"
#include "platform/read_file.h"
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

// The lines the test log gained while `body` ran.
inline std::string LogLinesOf(const std::function<void()>& body) {
    const auto log = [] { return Launcher::Platform::ReadUtf8File(TestLog()).value_or(""); };
    const std::size_t before = log().size();
    body();
    return log().substr(before);
}

} // namespace LauncherTest
