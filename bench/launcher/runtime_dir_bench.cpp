// A warm refresh of the runtime folder (every file already in place) beside
// stat-ing the same files: the refresh should cost at most twice the stats.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "runner/carried_files.h"
#include "runner/runtime_dir.h"

namespace {

namespace fs = std::filesystem;

class WarmBase {
public:
    WarmBase() {
        std::string pattern = (fs::temp_directory_path() / "zyrn-runtime-bench-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        Launcher::runner::prepare_runtime_dir(base);
    }
    ~WarmBase() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // What a warm refresh looks at: both folders, every carried file and the icon.
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files{base / ".runtime/scripts", base / ".runtime/patches"};
        for (const auto& script : Launcher::runner::carried_scripts()) {
            files.push_back(base / ".runtime/scripts" / script.name);
        }
        files.push_back(base / ".runtime/patches" / Launcher::runner::MainPatchFileName);
        files.push_back(base / "zyrn.bmp");
        return files;
    }

    fs::path base;
};

void PrepareRuntimeDirWarm(benchmark::State& state) {
    const WarmBase warm;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Launcher::runner::prepare_runtime_dir(warm.base));
    }
}
BENCHMARK(PrepareRuntimeDirWarm)->Unit(benchmark::kMicrosecond);

void StatTheSameFiles(benchmark::State& state) {
    const WarmBase warm;
    const std::vector<fs::path> files = warm.Files();
    for (auto _ : state) {
        for (const fs::path& file : files) {
            struct stat info {};
            benchmark::DoNotOptimize(::stat(file.c_str(), &info));
        }
    }
}
BENCHMARK(StatTheSameFiles)->Unit(benchmark::kMicrosecond);

} // namespace
