// Installing a shader-cache archive (unpacked into a private staging folder,
// every member checked, then moved into the cache folder) beside plain
// `tar -xJf` of the same archive into an empty folder, in the same run: the
// install should keep at least 0.8 of tar's rate. Both run tar in child
// processes, so wall time is measured.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/child_process.h"
#include "updater/shader_archive.h"

namespace {

namespace fs = std::filesystem;

constexpr int TitleFiles = 3000;
constexpr std::uint64_t FileBytes = 8 << 10; // 3000 files of 8 KiB: about 23 MiB

// An archive of CUSA10000 with half-random, half-repetitive files, as shader
// binaries are; removed at exit.
class ShaderArchive {
public:
    ShaderArchive() {
        std::string pattern = (fs::temp_directory_path() / "zyrn-shader-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        const fs::path tree = folder / "tree";
        fs::create_directories(tree / "CUSA10000");
        std::mt19937_64 random{7};
        std::vector<std::uint64_t> words(FileBytes / sizeof(std::uint64_t));
        for (int i = 0; i < TitleFiles; ++i) {
            for (std::size_t w = 0; w < words.size(); ++w) {
                words[w] = w < words.size() / 2 ? random() : w;
            }
            const char* extension = i % 3 == 0 ? ".spv" : i % 3 == 1 ? ".key" : ".meta";
            std::ofstream out{tree / "CUSA10000" / (std::to_string(i) + extension), std::ios::binary};
            out.write(reinterpret_cast<const char*>(words.data()), FileBytes);
        }
        ready = Launcher::Platform::RunCaptured(
                    {.program = "tar",
                     .args = {"-cJf", Archive().string(), "-C", tree.string(), "CUSA10000"},
                     .env_changes = {{"XZ_OPT", "-1"}}})
                    .Success();
        std::error_code ignored;
        fs::remove_all(tree, ignored);
    }
    ~ShaderArchive() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path Archive() const { return folder / "zyrn-shader-cache.tar.xz"; }
    // A fresh, empty target folder.
    fs::path Target() const {
        std::error_code ignored;
        fs::remove_all(folder / "target", ignored);
        fs::create_directories(folder / "target");
        return folder / "target";
    }

    bool ready = false;

private:
    fs::path folder;
};

const ShaderArchive& Archive() {
    static const ShaderArchive archive;
    return archive;
}

void InstallShaderArchive(benchmark::State& state) {
    const ShaderArchive& archive = Archive();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path cache = archive.Target();
        state.ResumeTiming();
        if (!archive.ready || Launcher::updater::install_shader_archive(archive.Archive(), cache)) {
            state.SkipWithError("the archive did not install");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TitleFiles * FileBytes));
}
BENCHMARK(InstallShaderArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void TarExtractShaderArchive(benchmark::State& state) {
    const ShaderArchive& archive = Archive();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = archive.Target();
        state.ResumeTiming();
        if (!Launcher::Platform::RunCaptured(
                 {.program = "tar", .args = {"-xJf", archive.Archive().string(), "-C", target.string()}})
                 .Success()) {
            state.SkipWithError("tar failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TitleFiles * FileBytes));
}
BENCHMARK(TarExtractShaderArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
