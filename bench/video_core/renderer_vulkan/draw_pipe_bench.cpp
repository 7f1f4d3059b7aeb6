// The draw pipe's producer and hand-off costs.
// PostDraw/<bytes>: one draw packet of about that many bytes (register
// blocks), posted and executed by an empty consumer; MemcpyPacket/<bytes>
// copies the same bytes into a 16 MiB ring at advancing offsets, the floor
// a post cannot beat. Compare their bytes_per_second (target: PostDraw at
// least half of memcpy from 4 KiB up). EmptyDraws: 128-byte packets per
// second. DrainRoundTrip: one function packet posted and drained, beside
// CacheLineRoundTrip, a line bounced between two threads (target: at most
// 3x); HelperForkJoin: an empty task posted to the texture-bind helper and
// joined, beside the same. Run pinned to two CPUs so the two threads sit on
// different cores.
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

u32 BlocksForBytes(u64 bytes) {
    return static_cast<u32>(bytes / (Packet::BlockBytes + 2));
}

void PostDraw(benchmark::State& state) {
    DrawPipe pipe{&Ignore, nullptr};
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
    DrawPipe pipe{&Ignore, nullptr};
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
    DrawPipe pipe{&Ignore, nullptr};
    for (auto _ : state) {
        Vulkan::WriteFunctionPacket(pipe, &Nothing, nullptr, 0);
        pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "bench");
    }
}
BENCHMARK(DrainRoundTrip);

void EmptyTask(void*) {}

void HelperForkJoin(benchmark::State& state) {
    Vulkan::BindHelper helper;
    helper.Start();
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
    std::thread echo{[&] {
        u64 seen = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const u64 value = ping.load(std::memory_order_acquire);
            if (value != seen) {
                seen = value;
                pong.store(value, std::memory_order_release);
            }
        }
    }};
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
