// The scheduler's recording path, with the recorder thread on (recorder:1)
// and off (recorder:0):
// - Record of 32-, 64- and 256-byte commands, beside a memcpy of as many
//   bytes into a chunk-sized ring; every megabyte of commands the recorder
//   is waited for (untimed), as a frame's submission does;
// - the latency from recording and kicking a command to its replay (manual
//   time; median_ns and p99_ns counters), back to back (idle_us:0, the
//   recorder still spinning) and after 1 ms without work (idle_us:1000, the
//   recorder asleep), beside a condition-variable ping-pong between two plain
//   threads.
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json) and at least two CPUs.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using Vulkan::RecordChunk;
using Vulkan::Scheduler;

// One device and two schedulers for the whole run, without validation.
struct Context {
    Vulkan::Instance instance{-1, false};
    Scheduler with_recorder{instance, true};
    Scheduler direct{instance, false};

    // The scheduler of the benchmark's first argument; null (and the
    // benchmark skipped) when ZYRN_VK_RECORD_THREAD keeps the recorder off.
    static Scheduler* Get(benchmark::State& state) {
        static Context context;
        Scheduler& scheduler = state.range(0) != 0 ? context.with_recorder : context.direct;
        if (state.range(0) != 0 && scheduler.IsRecordingDirect()) {
            state.SkipWithError("the recorder thread is off (ZYRN_VK_RECORD_THREAD)");
            return nullptr;
        }
        return &scheduler;
    }
};

// A typed command of `Bytes` bytes: the base (vtable pointer and link) and a
// callable that holds the rest.
template <std::size_t Bytes>
struct PayloadCommand {
    std::array<u8, Bytes - sizeof(RecordChunk::CommandBase)> payload;

    void operator()(vk::CommandBuffer) const {
        benchmark::DoNotOptimize(payload);
    }
};

// The rasterizer kicks once per draw, after a handful of commands.
constexpr u64 CommandsPerKick = 8;
// A frame's worth of command bytes: the submission at its end waits for the
// recorder, which hands every chunk back for the next frame. Without it the
// recorder, slower than Record here, falls behind for good and every record
// lands in freshly allocated memory.
constexpr u64 FrameBytes = 1_MiB;

template <std::size_t Bytes>
void BM_SchedulerRecord(benchmark::State& state) {
    static_assert(sizeof(RecordChunk::TypedCommand<PayloadCommand<Bytes>>) == Bytes);
    Scheduler* const scheduler = Context::Get(state);
    if (scheduler == nullptr) {
        return;
    }
    const PayloadCommand<Bytes> command{};
    u64 recorded = 0;
    for (auto _ : state) {
        scheduler->Record(PayloadCommand<Bytes>{command});
        if (++recorded % CommandsPerKick == 0) {
            scheduler->KickRecording(false);
        }
        if (recorded % (FrameBytes / Bytes) == 0) {
            state.PauseTiming();
            scheduler->SyncRecording();
            state.ResumeTiming();
        }
    }
    scheduler->SyncRecording();
    state.SetItemsProcessed(state.iterations());
}

template <std::size_t Bytes>
void BM_CommandMemcpy(benchmark::State& state) {
    static std::array<u8, RecordChunk::PayloadSize> ring;
    const std::array<u8, Bytes> command{};
    u64 offset = 0;
    for (auto _ : state) {
        if (offset + Bytes > ring.size()) {
            offset = 0;
        }
        std::memcpy(ring.data() + offset, command.data(), Bytes);
        offset += Bytes;
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_SchedulerRecord, 32)->ArgName("recorder")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_SchedulerRecord, 64)->ArgName("recorder")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_SchedulerRecord, 256)->ArgName("recorder")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_CommandMemcpy, 32);
BENCHMARK_TEMPLATE(BM_CommandMemcpy, 64);
BENCHMARK_TEMPLATE(BM_CommandMemcpy, 256);

using Clock = std::chrono::steady_clock;

s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// One-way latencies of a run. Each is its iteration's manual time; the median
// and the 99th percentile are reported as counters.
class Latencies {
public:
    explicit Latencies(const benchmark::State& state) {
        samples.reserve(static_cast<std::size_t>(state.max_iterations));
    }

    void Add(benchmark::State& state, s64 ns) {
        samples.push_back(ns);
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    }

    void Report(benchmark::State& state) {
        if (samples.empty()) {
            return;
        }
        state.counters["median_ns"] = Percentile(0.5);
        state.counters["p99_ns"] = Percentile(0.99);
    }

private:
    double Percentile(double fraction) {
        const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(
                                               fraction * static_cast<double>(samples.size() - 1));
        std::nth_element(samples.begin(), nth, samples.end());
        return static_cast<double>(*nth);
    }

    std::vector<s64> samples;
};

// Sleeps for the benchmark's idle_us argument, the pause between hand-offs.
void IdleBefore(const benchmark::State& state, int argument) {
    if (state.range(argument) != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds{state.range(argument)});
    }
}

void BM_KickToReplay(benchmark::State& state) {
    Scheduler* const scheduler = Context::Get(state);
    if (scheduler == nullptr) {
        return;
    }
    Latencies latencies{state};
    std::atomic<s64> replayed_at{0};
    for (auto _ : state) {
        IdleBefore(state, 1);
        replayed_at.store(0, std::memory_order_relaxed);
        const s64 recorded_at = NowNs();
        scheduler->Record([&replayed_at](vk::CommandBuffer) {
            replayed_at.store(NowNs(), std::memory_order_release);
        });
        scheduler->KickRecording(true);
        s64 at;
        while ((at = replayed_at.load(std::memory_order_acquire)) == 0) {
            __builtin_ia32_pause();
        }
        latencies.Add(state, at - recorded_at);
    }
    latencies.Report(state);
}

// The partner sleeps on a condition variable until pinged and stamps the time
// it woke; the pinging thread spins for the stamp as BM_KickToReplay spins
// for the replay, so that both keep one CPU busy.
void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable ping_cv;
    u64 pings = 0;     // guarded by mutex
    bool stop = false; // guarded by mutex
    std::atomic<s64> woke_at{0};
    std::thread partner{[&] {
        u64 seen = 0;
        std::unique_lock lock{mutex};
        while (true) {
            ping_cv.wait(lock, [&] { return stop || pings != seen; });
            if (stop) {
                return;
            }
            woke_at.store(NowNs(), std::memory_order_release);
            seen = pings;
        }
    }};
    Latencies latencies{state};
    for (auto _ : state) {
        IdleBefore(state, 0);
        woke_at.store(0, std::memory_order_relaxed);
        const s64 pinged_at = NowNs();
        {
            std::scoped_lock lock{mutex};
            ++pings;
        }
        ping_cv.notify_one();
        s64 at;
        while ((at = woke_at.load(std::memory_order_acquire)) == 0) {
            __builtin_ia32_pause();
        }
        latencies.Add(state, at - pinged_at);
    }
    {
        std::scoped_lock lock{mutex};
        stop = true;
    }
    ping_cv.notify_one();
    partner.join();
    latencies.Report(state);
}

// Fixed iteration counts: manual time would otherwise ask for many thousands
// of idle pauses.
constexpr s64 BackToBackHandOffs = 200'000;
constexpr s64 IdleHandOffs = 2'000;
constexpr s64 IdleMicroseconds = 1'000;

BENCHMARK(BM_KickToReplay)
    ->ArgNames({"recorder", "idle_us"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(BackToBackHandOffs)
    ->UseManualTime();
BENCHMARK(BM_KickToReplay)
    ->ArgNames({"recorder", "idle_us"})
    ->Args({1, IdleMicroseconds})
    ->Args({0, IdleMicroseconds})
    ->Iterations(IdleHandOffs)
    ->UseManualTime();
BENCHMARK(BM_ConditionVariablePingPong)
    ->ArgName("idle_us")
    ->Arg(0)
    ->Iterations(BackToBackHandOffs)
    ->UseManualTime();
BENCHMARK(BM_ConditionVariablePingPong)
    ->ArgName("idle_us")
    ->Arg(IdleMicroseconds)
    ->Iterations(IdleHandOffs)
    ->UseManualTime();

} // namespace
