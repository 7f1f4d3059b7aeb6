// A base folder a launch can run in: the stand-in engine installed as
// bin/zyrn-probe with libzyrngpu in bin/gpu and the input library in bin/lib,
// every carried script played by the recording fake in <base>/scripts, and a
// game folder with its executable. Needs the ZYRN_STANDIN_ENGINE,
// ZYRN_GPU_LIBRARY and ZYRN_INPUT_LIBRARY paths (in the build folder) and
// ZYRN_TEST_PYTHON of the test target.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tree_paths.h"
#include "test_files.h"

namespace LauncherTest {

inline constexpr const char* LaunchScriptNames[]{"mods.py",       "prepare.py", "link_libc.py",
                                                 "link_modules.py", "launch_env.py", "patches.py"};

inline void PrepareLaunchBase(const std::filesystem::path& base, const std::filesystem::path& game) {
    namespace fs = std::filesystem;
    WriteText(game / "eboot.bin", "eboot");
    fs::create_directories(base / "bin" / "gpu");
    fs::create_directories(base / "bin" / "lib");
    fs::copy_file(ZyrnTest::BuildPath(ZYRN_STANDIN_ENGINE), base / "bin" / "zyrn-probe");
    fs::copy_file(ZyrnTest::BuildPath(ZYRN_GPU_LIBRARY),
                  base / "bin" / "gpu" / fs::path{ZYRN_GPU_LIBRARY}.filename());
    fs::copy_file(ZyrnTest::BuildPath(ZYRN_INPUT_LIBRARY),
                  base / "bin" / "lib" / "libzyrninput.so");
    fs::create_directories(base / "scripts");
    const std::string fake_script =
        ZyrnTest::SourcePath("tests/launcher/runner/fake_launch_script.py");
    for (const char* name : LaunchScriptNames) {
        fs::copy_file(fake_script, base / "scripts" / name);
    }
}

// A PATH with the test's interpreter itself first, linked into `folder`: a
// version manager's wrapper would cost seconds on every script run.
inline std::string PythonFirstPath(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(ZYRN_TEST_PYTHON, folder / "python3");
    const char* inherited = std::getenv("PATH");
    return folder.string() + ":" + (inherited != nullptr ? inherited : "");
}

} // namespace LauncherTest
