// The loading screen's frame with its game-window probe (two tools run per
// frame) beside the same frame without a game pid plus two runs of `true`:
// the probe should cost at most 1.2 times that. And the game log's tail read
// after an exit from a 100 MB log beside a plain read of the same file: at
// least half the read's rate.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/game_exit.h"
#include "app/headless_ui.h"
#include "app/launcher_app.h"
#include "fake_tools.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "quiet_stdout.h"
#include "temp_dir.h"

namespace {

using namespace Launcher;
namespace fs = std::filesystem;

constexpr std::uint32_t GamePid = 4242;

// A launcher with its loading screen open one second after Play, the clock
// held there; the probe's tools stand for a desktop without the game window.
struct LoadingLauncher {
    LoadingLauncher() {
        fs::create_directories(base);
        fs::create_symlink("/bin/false", tools.Bin() / "hyprctl");
        fs::create_symlink("/bin/false", tools.Bin() / "xdotool");
        fs::create_symlink("/bin/true", tools.Bin() / "true");
        const LauncherBench::QuietStdout quiet;
        app = std::make_unique<app::LauncherApp>(
            gui, base,
            app::JobBodies{.game_scan = [](auto) {},
                           .update_check = [](auto, auto, auto) {},
                           .engine_download = [](auto) {},
                           .release_fetch = [](auto) {},
                           .launch = [](auto) {},
                           .follow_game_log = [](auto, auto, auto, auto) {}});
        const auto start = std::chrono::steady_clock::now();
        app->clocks.monotonic = [start] { return start + std::chrono::seconds{1}; };
        app->config.launch_while_compiling_shaders = false;
        app->start_game(gui);
        app->clocks.monotonic = [start] { return start + std::chrono::seconds{1}; };
        app->launch_started_at = start;
    }

    void Frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        app->Update(gui);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }

    LauncherTest::TempDir dir;
    fs::path base = dir.Path() / "base";
    LauncherTest::FakeTools tools;
    LauncherTest::ScopedPath path{tools.Bin().string()};
    LauncherTest::HeadlessGui gui;
    LauncherTest::HeadlessUi headless;
    std::unique_ptr<app::LauncherApp> app;
};

void OverlayFrameWithProbe(benchmark::State& state) {
    LoadingLauncher launcher;
    launcher.app->game_pid->store(GamePid);
    for (auto _ : state) {
        launcher.Frame();
    }
    if (!launcher.app->launch_progress_rx) {
        state.SkipWithError("the loading screen ended");
    }
}

void OverlayFrameAndTwoTrueRuns(benchmark::State& state) {
    LoadingLauncher launcher;
    for (auto _ : state) {
        launcher.Frame();
        for (int run = 0; run < 2; ++run) {
            benchmark::DoNotOptimize(Platform::RunCaptured({.program = "true"}).Success());
        }
    }
    if (!launcher.app->launch_progress_rx) {
        state.SkipWithError("the loading screen ended");
    }
}

// A 100 MB game log of engine lines, some of them not ASCII.
const fs::path& LargeLog() {
    static const LauncherTest::TempDir dir;
    static const fs::path path = [] {
        const fs::path log = dir.Path() / "zyrn_log.txt";
        std::ofstream out{log, std::ios::binary};
        constexpr std::size_t Bytes = 100u << 20;
        std::size_t written = 0;
        for (std::size_t line = 0; written < Bytes; ++line) {
            const std::string text =
                line % 7 == 0 ? "[Render.Vulkan] <Info> Pipeline derlendi: önbellek " +
                                    std::to_string(line) + "\n"
                              : "[Core] <Debug> submit " + std::to_string(line) +
                                    " packets=128 size=4096 queue=graphics\n";
            out << text;
            written += text.size();
        }
        return log;
    }();
    return path;
}

void ReadLogTail(benchmark::State& state) {
    const fs::path& log = LargeLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::read_log_tail(log).size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(log)));
}

void PlainRead(benchmark::State& state) {
    const fs::path& log = LargeLog();
    std::string content;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::ReadWholeFile(log, content));
        benchmark::DoNotOptimize(content.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(log)));
}

BENCHMARK(OverlayFrameWithProbe)->Unit(benchmark::kMicrosecond);
BENCHMARK(OverlayFrameAndTwoTrueRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadLogTail)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

} // namespace
