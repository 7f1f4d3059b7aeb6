// The draw pipe's producer and hand-off costs.
// PostDraw/<bytes>: one draw packet of about that many bytes (register
// blocks), posted and executed by an empty consumer; MemcpyPacket/<bytes>
// copies the same bytes into a 16 MiB ring at advancing offsets, the floor
// a post cannot beat. Compare their bytes_per_second (target: PostDraw at
// least half of memcpy from 4 KiB up). EmptyDraws: 128-byte packets per
// second. DrainRoundTrip: one function packet posted and drained, beside
// CacheLineRoundTrip, a line bounced between two threads (target: at most
// 3x); HelperForkJoin: an empty task posted to the texture-bind helper and
// joined, beside the same. Run pinned to two CPUs (taskset -c A,B): the
// thread that measures runs on the first, the thread it hands work to on the
// second, so every hand-off crosses cores.
#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_texture_helper.h"

namespace {

using Vulkan::DrawPipe;
namespace Packet = Vulkan::DrawPacket;

void Ignore(void*, const u8*, u32) {}
void Nothing(Vulkan::Rasterizer&, const u8*) {}

// The first two CPUs of the process's mask; the same one twice with one.
std::array<int, 2> TwoCpus() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof(mask), &mask);
    std::array<int, 2> cpus{-1, -1};
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            cpus[found++] = cpu;
        }
    }
    if (cpus[1] < 0) {
        cpus[1] = cpus[0];
    }
    return cpus;
}

// The calling thread runs on one CPU while it lives (threads it starts
// meanwhile start there too), then on the mask it had.
class PinnedTo {
public:
    explicit PinnedTo(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    }
    ~PinnedTo() {
        pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
    }
    PinnedTo(const PinnedTo&) = delete;
    PinnedTo& operator=(const PinnedTo&) = delete;

private:
    cpu_set_t saved;
};

// What `make` builds, with the threads it starts on the second CPU; the
// caller then measures on the first.
template <typename Make>
auto OnPartnerCpu(Make&& make) {
    const PinnedTo partner{TwoCpus()[1]};
    return make();
}

std::unique_ptr<DrawPipe> PartnerPipe() {
    return OnPartnerCpu([] { return std::make_unique<DrawPipe>(&Ignore, nullptr); });
}

u32 BlocksForBytes(u64 bytes) {
    return static_cast<u32>(bytes / (Packet::BlockBytes + 2));
}

void PostDraw(benchmark::State& state) {
    const std::unique_ptr<DrawPipe> started = PartnerPipe();
    DrawPipe& pipe = *started;
    const PinnedTo measuring{TwoCpus()[0]};
    auto live = std::make_unique<AmdGpu::Regs>();
    auto mirror = std::make_unique<Vulkan::RegisterMirror>();
    AmdGpu::RegDirty dirty;
    Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, {}); // the baseline
    AmdGpu::RegDirty marked;
    const u32 blocks = BlocksForBytes(static_cast<u64>(state.range(0)));
    for (u32 b = 0; b < blocks; ++b) {
        const u32 block = b * 3 % Packet::NumBlocks; // spread over the file
        marked.bits[block / 64] |= u64{1} << (block % 64);
    }
    const u64 before = pipe.WritePosition();
    for (auto _ : state) {
        dirty.bits = marked.bits;
        Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, {});
    }
    const u64 bytes = pipe.WritePosition() - before;
    pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "bench");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["packet_bytes"] = static_cast<double>(bytes) / state.iterations();
}
BENCHMARK(PostDraw)->RangeMultiplier(4)->Range(256, 256 << 10);

void MemcpyPacket(benchmark::State& state) {
    const u64 bytes = Packet::PacketSizeForBody(
        88 + Packet::Align8(2 * BlocksForBytes(state.range(0))) +
        u64{Packet::BlockBytes} * BlocksForBytes(state.range(0)));
    std::unique_ptr<u8[]> ring{new u8[DrawPipe::RingBytes]()};
    std::vector<u8> source(bytes, 0x5A);
    u64 offset = 0;
    for (auto _ : state) {
        if (offset + bytes > DrawPipe::RingBytes) {
            offset = 0;
        }
        std::memcpy(ring.get() + offset, source.data(), bytes);
        benchmark::ClobberMemory();
        offset += bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["packet_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(MemcpyPacket)->RangeMultiplier(4)->Range(256, 256 << 10);

void EmptyDraws(benchmark::State& state) {
    const std::unique_ptr<DrawPipe> started = PartnerPipe();
    DrawPipe& pipe = *started;
    const PinnedTo measuring{TwoCpus()[0]};
    auto live = std::make_unique<AmdGpu::Regs>();
    auto mirror = std::make_unique<Vulkan::RegisterMirror>();
    AmdGpu::RegDirty dirty;
    for (auto _ : state) {
        Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, {});
    }
    pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "bench");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EmptyDraws);

void DrainRoundTrip(benchmark::State& state) {
    const std::unique_ptr<DrawPipe> started = PartnerPipe();
    DrawPipe& pipe = *started;
    const PinnedTo measuring{TwoCpus()[0]};
    for (auto _ : state) {
        Vulkan::WriteFunctionPacket(pipe, &Nothing, nullptr, 0);
        pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "bench");
    }
}
BENCHMARK(DrainRoundTrip);

void EmptyTask(void*) {}

void HelperForkJoin(benchmark::State& state) {
    Vulkan::BindHelper helper;
    OnPartnerCpu([&] {
        helper.Start();
        return 0;
    });
    const PinnedTo measuring{TwoCpus()[0]};
    for (auto _ : state) {
        helper.Post(&EmptyTask, nullptr);
        helper.Join();
    }
}
BENCHMARK(HelperForkJoin);

void CacheLineRoundTrip(benchmark::State& state) {
    alignas(64) std::atomic<u64> ping{0};
    alignas(64) std::atomic<u64> pong{0};
    std::atomic<bool> stop{false};
    std::thread echo = OnPartnerCpu([&] {
        return std::thread{[&] {
            u64 seen = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const u64 value = ping.load(std::memory_order_acquire);
                if (value != seen) {
                    seen = value;
                    pong.store(value, std::memory_order_release);
                }
            }
        }};
    });
    const PinnedTo measuring{TwoCpus()[0]};
    u64 round = 0;
    for (auto _ : state) {
        ping.store(++round, std::memory_order_release);
        while (pong.load(std::memory_order_acquire) != round) {
        }
    }
    stop = true;
    echo.join();
}
BENCHMARK(CacheLineRoundTrip);

} // namespace
