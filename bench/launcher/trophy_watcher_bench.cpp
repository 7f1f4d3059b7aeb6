// The trophy watcher against plain reads of the same bytes.
//
// WatcherCycleOverLog: one watcher round over a 100 MB game log that is new
// to it, 1 % of its lines trophy unlocks (of trophies already recorded, as
// in a long run); ReadOfTheSameLog reads the file with open, read and close
// in 1 MiB pieces. Compare their bytes_per_second. IdleWatcherCycle is a
// round with nothing new. RecordUnlockUnderLock is how long record_unlock
// holds the trophy lock (what a window frame may wait for), with its worst
// case as the counter worst_us, queueing only (/0) or also starting the
// pop-up's sound and notification threads (/1); StateFileWrite is the write of both state
// files that happens after the lock is released.
// The folders are made under TMPDIR (default /tmp).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/unique_fd.h"
#include "trophy/popup_queue.h"
#include "trophy/trophy_state.h"
#include "trophy/watcher.h"

namespace {

namespace fs = std::filesystem;
using Launcher::trophy::SharedTrophyState;
using Launcher::trophy::TrophyStateDatabase;
using Launcher::trophy::TrophyWatcher;

constexpr std::size_t LogBytes = 100 * 1000 * 1000;
constexpr std::size_t ReadPieceBytes = 1024 * 1024;

class BaseFolder {
public:
    BaseFolder() {
        std::string name = (fs::temp_directory_path() / "zyrn-trophy-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        path = name;
        fs::create_directories(path / "user");
    }
    ~BaseFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const fs::path& Path() const { return path; }

private:
    fs::path path;
};

// Engine log text; every hundredth line reports a trophy unlock.
void WriteLog(const fs::path& path) {
    std::ofstream out{path, std::ios::binary};
    std::size_t written = 0;
    for (unsigned i = 0; written < LogBytes; ++i) {
        std::string line;
        if (i % 100 == 0) {
            line = "[Lib.NpTrophy] <Info> np_trophy.cpp:512 Unlocked trophy " +
                   std::to_string(1 + i % 34) + "\n";
        } else if (i % 2 == 0) {
            line = "GPU [Render.Vulkan] <Info> vk_pipeline_cache.cpp:412 CompileGraphicsPipeline: "
                   "compiled graphics pipeline 0x" + std::to_string(i) + "f3a in 3.2 ms\n";
        } else {
            line = "[Kernel.Event] <Debug> sceKernelWaitEqueue: queue 0x" + std::to_string(i) +
                   " woke after 16 us\n";
        }
        out << line;
        written += line.size();
    }
}

std::shared_ptr<SharedTrophyState> AllUnlocked(const fs::path& base) {
    auto state = std::make_shared<SharedTrophyState>();
    state->base_dir = base;
    state->database = TrophyStateDatabase::Default(1);
    for (std::uint32_t id = 0; id < Launcher::trophy::TrophyCount; ++id) {
        state->database.MarkUnlocked(id, 1);
    }
    return state;
}

void WatcherCycleOverLog(benchmark::State& state) {
    const BaseFolder folder;
    const fs::path data = folder.Path() / "log.data";
    WriteLog(data);
    const fs::path log = folder.Path() / "out/zyrn_log.txt";
    fs::create_directories(log.parent_path());
    const auto shared = AllUnlocked(folder.Path());
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A watcher made before the log appears reads all of it.
        fs::remove(log);
        auto watcher = std::make_unique<TrophyWatcher>(folder.Path(), shared);
        fs::create_hard_link(data, log);
        state.ResumeTiming();
        watcher->Cycle("en");
        bytes += fs::file_size(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(WatcherCycleOverLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadOfTheSameLog(benchmark::State& state) {
    const BaseFolder folder;
    const fs::path data = folder.Path() / "log.data";
    WriteLog(data);
    const auto buffer = std::make_unique<char[]>(ReadPieceBytes);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Launcher::Platform::UniqueFd file{::open(data.c_str(), O_RDONLY | O_CLOEXEC)};
        for (ssize_t got; (got = ::read(file.Get(), buffer.get(), ReadPieceBytes)) > 0;) {
            bytes += static_cast<std::size_t>(got);
            benchmark::DoNotOptimize(buffer.get());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(ReadOfTheSameLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleWatcherCycle(benchmark::State& state) {
    const BaseFolder folder;
    std::ofstream{folder.Path() / "zyrn_log.txt"} << "[Trophy] Unlocked trophy 3\n";
    TrophyWatcher watcher{folder.Path(), AllUnlocked(folder.Path())};
    for (auto _ : state) {
        watcher.Cycle("en");
    }
}
BENCHMARK(IdleWatcherCycle)->Unit(benchmark::kMicrosecond);

void RecordUnlockUnderLock(benchmark::State& state) {
    const BaseFolder folder;
    SharedTrophyState shared;
    shared.base_dir = folder.Path();
    double worst = 0;
    std::uint32_t id = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (id == 1) {
            shared.database = TrophyStateDatabase::Default(1);
        }
        // Arg 1: each unlock starts its pop-up with two announcing threads;
        // arg 0: a pop-up is showing, so it only queues.
        shared.active_popup.reset();
        if (state.range(0) == 0) {
            shared.active_popup = Launcher::trophy::ActivePopup{
                "", std::chrono::steady_clock::now() + std::chrono::hours{1}, 0, {}};
        } else {
            // Unlocks come seconds apart: the last ones' threads have ended.
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            const std::lock_guard lock{shared.mutex};
            benchmark::DoNotOptimize(Launcher::trophy::record_unlock(
                shared, id, "en", 1'700'000'000, std::chrono::steady_clock::now()));
        }
        const std::chrono::duration<double, std::micro> held = std::chrono::steady_clock::now() - start;
        worst = std::max(worst, held.count());
        id = id % 33 + 1;
    }
    state.counters["worst_us"] = worst;
}
BENCHMARK(RecordUnlockUnderLock)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecordUnlockUnderLock)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

void StateFileWrite(benchmark::State& state) {
    const BaseFolder folder;
    const std::string text = TrophyStateDatabase::Default(1).Serialize();
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TrophyStateDatabase::WriteStateFiles(folder.Path(), text);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        worst = std::max(worst, took.count());
    }
    state.counters["worst_us"] = worst;
}
BENCHMARK(StateFileWrite)->Unit(benchmark::kMicrosecond);

} // namespace
