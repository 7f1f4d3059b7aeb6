// The launcher's own mod overlay over a game of 10k top-level entries,
// beside making as many symbolic links: an overlay is made of links, so it
// should cost at most one and a half times the links themselves.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "mods/mod_overlay.h"
#include "mods/overlay_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int GameEntries = 10'000;

// A game folder (eboot.bin, EXEC and empty files), one mod with one file,
// and an output folder; made once per run and removed at exit.
class Fixture {
public:
    Fixture() {
        fs::create_directories(game / "EXEC");
        names = {"EXEC", "eboot.bin"};
        for (int i = static_cast<int>(names.size()); i < GameEntries; ++i) {
            names.push_back("file" + std::to_string(i) + ".bin");
        }
        for (std::size_t i = 1; i < names.size(); ++i) {
            std::ofstream{game / names[i]};
        }
        fs::create_directories(mods / "mod" / "EXEC");
        std::ofstream{mods / "mod" / "EXEC" / "a.bin"} << "mod";
        fs::create_directories(out);
    }
    ZyrnTest::TempDir root;
    fs::path game = root.Path() / "game";
    fs::path mods = root.Path() / "mods";
    fs::path out = root.Path() / "out";
    std::vector<std::string> names;
};

const Fixture& Setup() {
    static const Fixture fixture;
    return fixture;
}

void BM_MakeSymlinks(benchmark::State& state) {
    const Fixture& fixture = Setup();
    const fs::path links = fixture.out / "links";
    for (auto _ : state) {
        state.PauseTiming();
        Launcher::mods::RemoveTreeNoFollow(links);
        fs::create_directory(links);
        state.ResumeTiming();
        for (const std::string& name : fixture.names) {
            const int made = ::symlink((fixture.game / name).c_str(), (links / name).c_str());
            benchmark::DoNotOptimize(made);
        }
    }
}
BENCHMARK(BM_MakeSymlinks)->Unit(benchmark::kMillisecond);

void BM_BuildModOverlay(benchmark::State& state) {
    const Fixture& fixture = Setup();
    for (auto _ : state) {
        state.PauseTiming();
        Launcher::mods::RemoveTreeNoFollow(fixture.out / Launcher::mods::OverlayFolderName);
        state.ResumeTiming();
        const auto overlay =
            Launcher::mods::build_mod_overlay(fixture.game, fixture.out, fixture.mods, {});
        if (!overlay) {
            state.SkipWithError("no overlay was built");
            break;
        }
    }
}
BENCHMARK(BM_BuildModOverlay)->Unit(benchmark::kMillisecond);

} // namespace
