// Reading the presence texts from the game's files against the raw work the
// reading cannot avoid, on the same tree in the same run: 1,000 saves and a
// 100 MB game log.
//
// ReadPresenceState: discord_rpc::read_presence_state over the tree, as the
// worker runs it every 2.5 s. RawSaveStatsAndLogTail: a stat of each of the
// 1,000 param.bin files and a read of the log's last 2 MiB. Compare their
// times; the reading's aim is at most 1.5 times the raw work and under 10 ms.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "discord_rpc/game_files.h"
#include "discord_rpc/game_presence.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::UniqueFd;

constexpr int Saves = 1000;
constexpr int Users = 2;
constexpr std::size_t LogBytes = 100 * 1000 * 1000;

void WriteAll(int fd, std::string_view bytes) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
}

// One line of a running game's log; one in 64 names an archive it loads.
std::string LogLine(unsigned i) {
    const std::string number = std::to_string(i);
    switch (i % 64) {
    case 0:
        return "[Loader] <Info> WAD_STATS: WAD HLD" + std::to_string(i % 9 + 1) +
               "_STREAM loaded 4096 KiB in 3 ms\n";
    case 32:
        return "[FileSystem] <Debug> open /app0/WAD/PS4_LE/FJR" + std::to_string(i % 7 + 1) +
               "_COAST.wad\n";
    default:
        return "GPU [Render.Vulkan] <Debug> vk_rasterizer.cpp:318 Draw: draw " + number +
               " with 3 vertex buffers, pipeline 0x" + number + "ab\n";
    }
}

// The game's base folder with its saves and log; built once.
class GameTree {
public:
    GameTree() {
        for (int i = 0; i < Saves; ++i) {
            const fs::path folder = Base() / "user/savedata" /
                                    ("user" + std::to_string(i % Users)) / "CUSA10000" /
                                    ("SAVE" + std::to_string(i) + ".sce_sys");
            fs::create_directories(folder);
            params.push_back(folder / "param.bin");
            const UniqueFd file{
                ::open(params.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
            std::string record(384, '\0');
            record.replace(128, 15, "Hollowdale Köy");
            record.replace(256, 16, "Difficulty: Hard");
            WriteAll(file.Get(), record);
            const timeval times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
            ::futimes(file.Get(), times);
        }
        const UniqueFd log{::open(Log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        std::string chunk;
        std::size_t written = 0;
        for (unsigned i = 0; written < LogBytes; ++i) {
            chunk += LogLine(i);
            if (chunk.size() >= (1 << 20)) {
                WriteAll(log.Get(), chunk);
                written += chunk.size();
                chunk.clear();
            }
        }
    }

    fs::path Base() const { return root.Path() / "game"; }
    fs::path Log() const { return Base() / "zyrn_log.txt"; }
    const std::vector<fs::path>& Params() const { return params; }

private:
    ZyrnTest::TempDir root;
    std::vector<fs::path> params;
};

const GameTree& Tree() {
    static const GameTree tree;
    return tree;
}

void ReadPresenceState(benchmark::State& state) {
    const GameTree& tree = Tree();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Launcher::discord_rpc::read_presence_state(tree.Base(), 60, true, "en"));
    }
}
BENCHMARK(ReadPresenceState)->Unit(benchmark::kMillisecond);

void RawSaveStatsAndLogTail(benchmark::State& state) {
    const GameTree& tree = Tree();
    std::string tail(Launcher::discord_rpc::LogTailBytes, '\0');
    for (auto _ : state) {
        for (const fs::path& param : tree.Params()) {
            struct stat info {};
            benchmark::DoNotOptimize(::stat(param.c_str(), &info));
        }
        const UniqueFd log{::open(tree.Log().c_str(), O_RDONLY | O_CLOEXEC)};
        struct stat info {};
        ::fstat(log.Get(), &info);
        const off_t start = info.st_size - static_cast<off_t>(tail.size());
        benchmark::DoNotOptimize(::pread(log.Get(), tail.data(), tail.size(), start));
    }
}
BENCHMARK(RawSaveStatsAndLogTail)->Unit(benchmark::kMillisecond);

} // namespace
