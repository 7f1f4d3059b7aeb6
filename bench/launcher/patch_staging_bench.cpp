// Staging the XML files of 100 mods, 1,000 files in all, beside copying the
// same files with plain copy_file calls: walking the mods, naming the copies
// and logging each one should cost at most half again as much as the copies.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "launcher_log.h"
#include "quiet_stdout.h"
#include "runner/patch_staging.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int Mods = 100;
constexpr int FilesPerMod = 10;
constexpr std::size_t PatchBytes = 2048;

// Mods of ten patch files each, half of them one folder down, beside some
// files that are no patches; made once per run and removed at exit.
class Fixture {
public:
    Fixture() {
        const std::string patch(PatchBytes, 'p');
        for (int mod = 0; mod < Mods; ++mod) {
            const fs::path folder = mods / ("Mod " + std::to_string(mod));
            fs::create_directories(folder / "patches");
            std::ofstream{folder / "readme.txt"} << "not a patch";
            for (int file = 0; file < FilesPerMod; ++file) {
                const fs::path path = (file % 2 == 0 ? folder : folder / "patches") /
                                      ("patch" + std::to_string(file) + ".xml");
                std::ofstream{path, std::ios::binary} << patch;
                sources.push_back(path);
            }
        }
        fs::create_directories(base / "out");
        Launcher::launcher_log::set_log_path(root.Path() / "launcher_log.txt");
    }
    ZyrnTest::TempDir root;
    fs::path base = root.Path() / "base";
    fs::path mods = base / "mods";
    std::vector<fs::path> sources;
};

const Fixture& Setup() {
    static const Fixture fixture;
    return fixture;
}

void BM_CopyFiles(benchmark::State& state) {
    const Fixture& fixture = Setup();
    const fs::path target = fixture.base / "out" / "copies";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        fs::create_directory(target);
        state.ResumeTiming();
        int index = 0;
        for (const fs::path& source : fixture.sources) {
            const bool copied = fs::copy_file(
                source, target / (std::to_string(index++) + ".xml"),
                fs::copy_options::overwrite_existing);
            benchmark::DoNotOptimize(copied);
        }
    }
}
BENCHMARK(BM_CopyFiles)->Unit(benchmark::kMillisecond);

void BM_StagePatchFiles(benchmark::State& state) {
    const Fixture& fixture = Setup();
    const fs::path staging = Launcher::runner::staging_folder(fixture.base);
    const LauncherBench::QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(staging);
        state.ResumeTiming();
        Launcher::runner::stage_patch_files(fixture.base, fixture.base / "patches", fixture.mods,
                                            {});
    }
    if (std::distance(fs::directory_iterator{staging}, fs::directory_iterator{}) !=
        static_cast<long>(fixture.sources.size())) {
        state.SkipWithError("not every file was staged");
    }
}
BENCHMARK(BM_StagePatchFiles)->Unit(benchmark::kMillisecond);

} // namespace
