// The launcher's own cost of one launch beside starting as many child
// processes as that launch starts. Every child is a copy of `true` (the
// interpreter, the engine, lspci), so what the launch adds to the bare
// process starts is its own work: settings files, runtime folder, logs,
// staging, environment. Target: at most half again the bare starts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "config/launcher_config.h"
#include "launcher_log.h"
#include "platform/child_process.h"
#include "quiet_stdout.h"
#include "runner/launch_sequence.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;

constexpr const char* TrueProgram = "/bin/true";

// A base folder whose every child program lies in it; made once per run.
class Fixture {
public:
    Fixture() {
        fs::create_directories(game);
        std::ofstream{game / "eboot.bin"} << "eboot";
        fs::create_directories(base / "out");
        fs::create_directories(tools);
        config.game_dir = game.string();
        launcher_log::set_log_path(root.Path() / "launcher_log.txt");
        ::setenv("PATH", tools.string().c_str(), 1);
        children = CountChildren();
        InstallPrograms([](const fs::path& path) { fs::copy_file(TrueProgram, path); });
    }

    ZyrnTest::TempDir root;
    fs::path base = root.Path() / "base";
    fs::path game = root.Path() / "game";
    fs::path tools = root.Path() / "tools";
    config::LauncherConfig config;
    int children = 0;

private:
    template <typename Make>
    void InstallPrograms(Make make) {
        for (const fs::path& path : {base / ".runtime" / "python" / "bin" / "python3",
                                     base / "bin" / "zyrn-probe", tools / "lspci"}) {
            fs::create_directories(path.parent_path());
            fs::remove(path);
            make(path);
            ::chmod(path.c_str(), 0755);
        }
    }

    // One launch with programs that each append a line to a counter file.
    int CountChildren() {
        const fs::path counter = root.Path() / "children";
        InstallPrograms([&](const fs::path& path) {
            std::ofstream{path} << "#!/bin/sh\necho >> '" << counter.string() << "'\n";
        });
        runner::launch_game(base, config, false, nullptr);
        std::ifstream lines{counter};
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            ++count;
        }
        return count;
    }
};

const Fixture& Setup() {
    static const Fixture fixture = [] {
        const LauncherBench::QuietStdout quiet;
        return Fixture{};
    }();
    return fixture;
}

void BM_StartChildren(benchmark::State& state) {
    const Fixture& fixture = Setup();
    const Platform::Command command{.program = TrueProgram,
                                    .working_dir = fixture.base,
                                    .stdout_stream = Platform::Stream::Null(),
                                    .stderr_stream = Platform::Stream::Null()};
    for (auto _ : state) {
        for (int child = 0; child < fixture.children; ++child) {
            benchmark::DoNotOptimize(Platform::RunToEnd(command).Success());
        }
    }
    state.counters["children"] = fixture.children;
}
BENCHMARK(BM_StartChildren)->Unit(benchmark::kMillisecond);

void BM_LaunchGame(benchmark::State& state) {
    const Fixture& fixture = Setup();
    const LauncherBench::QuietStdout quiet;
    for (auto _ : state) {
        const runner::LaunchOutcome outcome =
            runner::launch_game(fixture.base, fixture.config, false, nullptr);
        if (outcome != runner::LaunchOutcome::Exited(0)) {
            state.SkipWithError(("launch failed: " + outcome.error).c_str());
            break;
        }
    }
    state.counters["children"] = fixture.children;
}
BENCHMARK(BM_LaunchGame)->Unit(benchmark::kMillisecond);

} // namespace
