// The game log follower against plain reads of the same files.
//
// FollowerPassOverGrowingLog: after warm-up has been seen, the game log grows
// by 64 KiB appends to 128 MiB and the follower makes one pass after each
// append; ReadOfTheAppendedBytes reads each append with open, read and close.
// Compare their bytes_per_second. IdleFollowerPass (nothing new in either
// log) compares with OpenStatCloseOfBothLogs. Only the passes and the reads
// are timed, not the appends.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/channel.h"
#include "platform/unique_fd.h"
#include "runner/game_log_follower.h"
#include "support/temp_dir.h"

namespace {

using Launcher::Platform::UniqueFd;
using Launcher::runner::GameLogFollower;
using Launcher::runner::LaunchProgress;

constexpr std::size_t AppendBytes = 64 * 1024;
constexpr std::size_t GrownLogBytes = 128 * 1024 * 1024;
// 134,217,728 / 65,536 = 2048 appends, used as the fixed iteration count so that the prepared text
// is used up exactly once.
constexpr std::int64_t Appends = GrownLogBytes / AppendBytes;

// A base folder with both logs, removed at the end.
class LogFolder {
public:
    LogFolder() {
        // The engine log's folder has to exist first, because O_CREAT makes the file but not its
        // parent directories.
        std::filesystem::create_directories(EngineLog().parent_path());
        // This descriptor stays open for all later appends, and O_APPEND puts each write at the
        // end of the file. The engine log below gets one line and is closed again when the
        // constructor ends.
        game_log.Reset(::open(GameLog().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        const UniqueFd engine{::open(EngineLog().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
        Write(engine.Get(), "[Loader] engine log opened\n");
    }

    const std::filesystem::path& Base() const { return base.Path(); }
    std::filesystem::path GameLog() const { return Base() / "zyrn_log.txt"; }
    std::filesystem::path EngineLog() const { return Base() / "user" / "log" / "quarn_log.txt"; }

    void AppendGameLog(std::string_view text) const { Write(game_log.Get(), text); }

private:
    static void Write(int fd, std::string_view text) {
        // An error (-1) and a partial write both fail this comparison and abort, since the
        // benchmarks count on the file having grown by exactly the text's size.
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::abort();
        }
    }

    // Declared before the descriptor, so the log is closed before the folder is removed.
    ZyrnTest::TempDir base;
    UniqueFd game_log;
};

// Log text as the engine prints it while pipelines compile: renderer lines
// (which begin like "Vulkan presenter ready"), warm-up counts, kernel lines;
// no ready line. Appends cut it anywhere, mid-line too.
std::string LogText(std::size_t bytes) {
    std::string text;
    // The loop may overshoot by part of one line; the spare 256 bytes hold that without a
    // reallocation.
    text.reserve(bytes + 256);
    for (unsigned i = 0; text.size() < bytes; ++i) {
        const std::string number = std::to_string(i);
        switch (i % 4) {
        case 0:
            text += "GPU [Render.Vulkan] <Info> vk_pipeline_cache.cpp:412 CompileGraphicsPipeline: "
                    "compiled graphics pipeline 0x" +
                    number + "f3a in 3.2 ms\n";
            break;
        case 1:
            text += "[Render] <Info> Pipeline warm-up: " + number + " of 4000\n";
            break;
        case 2:
            text += "GPU [Render.Recompiler] <Debug> frontend/translate.cpp:88 Translate: vs " +
                    number + " uses 24 VGPRs, 3 user SGPRs\n";
            break;
        default:
            text += "[Kernel.Event] <Debug> sceKernelWaitEqueue: queue 0x" + number +
                    " woke after 16 us\n";
            break;
        }
    }
    // Cut to the exact size asked for, so slices of AppendBytes come out whole; the last line may
    // lose its end.
    text.resize(bytes);
    return text;
}

// A follower that has seen warm-up, with the channel's receiver kept.
struct WarmFollower {
    explicit WarmFollower(const LogFolder& folder) {
        auto [sender, receiver_] = Launcher::Platform::MakeChannel<LaunchProgress>();
        receiver = std::make_unique<Launcher::Platform::ChannelReceiver<LaunchProgress>>(
            std::move(receiver_));
        follower =
            std::make_unique<GameLogFollower>(std::move(sender), folder.Base(), pid, 2302, clock);
        // Written after the follower exists and followed by one pass. A message in the channel
        // then proves that the line was noticed; without one the benchmark would time a follower
        // in another state, so it aborts.
        folder.AppendGameLog("[Render] <Info> Pipeline warm-up: 0 of 4000\n");
        if (!follower->Pass() || !receiver->TryReceive()) {
            std::abort();
        }
    }

    // The clock, the pid and the receiver are declared ahead of the follower, so they exist before
    // it is made and outlive it on destruction.
    Launcher::runner::SteadyFollowerClock clock;
    std::shared_ptr<std::atomic<std::uint32_t>> pid =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::unique_ptr<Launcher::Platform::ChannelReceiver<LaunchProgress>> receiver;
    std::unique_ptr<GameLogFollower> follower;
};

void FollowerPassOverGrowingLog(benchmark::State& state) {
    // Declared before the follower so that the folder and its logs outlast it.
    const LogFolder folder;
    WarmFollower warm{folder};
    const std::string text = LogText(GrownLogBytes);
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The slice starts where the last one ended. The 2048th begins at 134,152,192 and ends
        // exactly at the end of the text; a higher iteration count would run past it.
        folder.AppendGameLog(std::string_view{text}.substr(written, AppendBytes));
        written += AppendBytes;
        state.ResumeTiming();
        if (!warm.follower->Pass()) {
            state.SkipWithError("the follower ended");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(FollowerPassOverGrowingLog)->Iterations(Appends)->Unit(benchmark::kMicrosecond);

void ReadOfTheAppendedBytes(benchmark::State& state) {
    // No warm-up line is written here, so the log starts empty and the count of bytes written is
    // also the file offset of the next append.
    const LogFolder folder;
    const std::string text = LogText(GrownLogBytes);
    const auto buffer = std::make_unique<char[]>(AppendBytes);
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folder.AppendGameLog(std::string_view{text}.substr(written, AppendBytes));
        state.ResumeTiming();
        // Opened inside the timed part and closed when the iteration's scope ends, so each append
        // pays for both.
        const UniqueFd file{::open(folder.GameLog().c_str(), O_RDONLY | O_CLOEXEC)};
        std::size_t got = 0;
        // Moves to the start of the newest append, 131,072 in the third iteration. If the open
        // failed, the seek fails too, got stays 0 and the check below reports a short read.
        if (::lseek(file.Get(), static_cast<off_t>(written), SEEK_SET) >= 0) {
            while (got < AppendBytes) {
                // A read may return less than asked, so the loop continues from what it has; end
                // of file (0) and an error (-1) both end it.
                const ssize_t n = ::read(file.Get(), buffer.get() + got, AppendBytes - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        }
        benchmark::DoNotOptimize(buffer.get());
        if (got != AppendBytes) {
            state.SkipWithError("short read");
            break;
        }
        // Advanced only after the read, because the seek above needs the offset where this append
        // began.
        written += AppendBytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(ReadOfTheAppendedBytes)->Iterations(Appends)->Unit(benchmark::kMicrosecond);

void IdleFollowerPass(benchmark::State& state) {
    const LogFolder folder;
    WarmFollower warm{folder};
    // The added newline completes the last line, which LogText may have cut, so the log does not
    // end in a partial line.
    folder.AppendGameLog(LogText(AppendBytes) + "\n");
    // Takes in the appended text before timing starts, leaving nothing new for the timed passes.
    warm.follower->Pass();
    for (auto _ : state) {
        if (!warm.follower->Pass()) {
            state.SkipWithError("the follower ended");
            break;
        }
    }
}
BENCHMARK(IdleFollowerPass)->Unit(benchmark::kMicrosecond);

void OpenStatCloseOfBothLogs(benchmark::State& state) {
    const LogFolder folder;
    folder.AppendGameLog(LogText(AppendBytes));
    const std::array paths{folder.GameLog(), folder.EngineLog()};
    for (auto _ : state) {
        for (const auto& path : paths) {
            // O_NONBLOCK changes nothing for regular files; it only matters for paths such as a
            // FIFO, where a plain open could wait. The descriptor closes at the end of each inner
            // round, so the close is timed.
            const UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
            struct stat status {};
            benchmark::DoNotOptimize(::fstat(file.Get(), &status));
        }
    }
}
BENCHMARK(OpenStatCloseOfBothLogs)->Unit(benchmark::kMicrosecond);

} // namespace
