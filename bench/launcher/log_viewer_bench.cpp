// The log viewer over logs of 1, 50 and 200 MB: indexing a new text's lines
// beside memchr counting the same text's line feeds in the same run (the
// index should reach at least half of memchr's rate), and one frame of the
// viewer's text area, which should stay under 1 ms at 200 MB since only the
// visible lines are touched.
#include <cstring>
#include <map>
#include <vector>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/headless_ui.h"
#include "app/log_text.h"
#include "app/log_viewer.h"

namespace {

using namespace Launcher;

constexpr std::size_t MiB = 1u << 20;

// A log of about `bytes` of engine-like lines of varying length.
const std::string& Log(std::size_t bytes) {
    static std::map<std::size_t, std::string> logs;
    std::string& text = logs[bytes];
    if (text.empty()) {
        text.reserve(bytes + 256);
        for (std::size_t line = 0; text.size() < bytes; ++line) {
            text.append("[Render.Vulkan] <Info> vk_pipeline_cache.cpp:")
                .append(std::to_string(line % 997))
                .append(": Compiling shader ")
                .append(std::to_string(line * 2654435761u % 1000000))
                .append(line % 7 == 0 ? " with a longer description of what happened" : "")
                .push_back('\n');
        }
    }
    return text;
}

void BM_IndexLines(benchmark::State& state) {
    const std::string& text = Log(static_cast<std::size_t>(state.range(0)) * MiB);
    std::size_t lines = 0;
    for (auto _ : state) {
        const app::LineIndex index = app::IndexLines(text);
        lines = index.lines;
        benchmark::DoNotOptimize(index.checkpoints.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_MemchrLineFeeds(benchmark::State& state) {
    const std::string& text = Log(static_cast<std::size_t>(state.range(0)) * MiB);
    for (auto _ : state) {
        std::size_t count = 0;
        const char* at = text.data();
        const char* const end = at + text.size();
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++count;
            at = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ViewerFrame(benchmark::State& state) {
    const app::LogText log{Log(static_cast<std::size_t>(state.range(0)) * MiB)};
    LauncherTest::HeadlessUi headless{{680.0f, 440.0f}};
    const auto frame = [&] {
        headless.RawFrame([&] {
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({680.0f, 440.0f});
            ImGui::Begin("viewer");
            app::game_log_body(log);
            ImGui::End();
        });
    };
    frame();
    for (auto _ : state) {
        frame();
    }
}

BENCHMARK(BM_IndexLines)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrLineFeeds)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerFrame)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
