// The stand-in engine placed in a launcher base folder as the engine the
// launcher starts: a copy of its own (never a link, so the process carries
// the engine's name), the two input files it checks, and its command line.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/tree_paths.h"

namespace StandinTest {

inline const std::filesystem::path StandinEngine = ZyrnTest::BuildPath(ZYRN_STANDIN_ENGINE);

// Copies the stand-in to <base>/bin/<name>, executable.
inline std::filesystem::path InstallEngine(const std::filesystem::path& base,
                                           std::string_view name = "zyrn-probe") {
    const auto engine = base / "bin" / name;
    std::filesystem::create_directories(engine.parent_path());
    std::filesystem::copy_file(StandinEngine, engine,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(engine, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    return engine;
}

// <base>/out/boot-linked.bin and <base>/out/patches.bin with the magics the
// engine expects, and the user folder.
inline void WriteProbeInputs(const std::filesystem::path& base) {
    std::filesystem::create_directories(base / "out");
    std::filesystem::create_directories(base / "user");
    std::ofstream{base / "out/boot-linked.bin", std::ios::binary} << "ZYPROBE5" << std::string(56, '\0');
    std::ofstream{base / "out/patches.bin", std::ios::binary} << "ZYPATCH2" << std::string(8, '\0');
}

// The arguments the launcher gives the engine.
inline std::vector<std::string> EngineArguments(const std::filesystem::path& base,
                                                const std::filesystem::path& app0) {
    return {(base / "out/boot-linked.bin").string(), "--patches", (base / "out/patches.bin").string(),
            "--app0", app0.string(), "--user", (base / "user").string(), "--timeout", "0"};
}

} // namespace StandinTest
