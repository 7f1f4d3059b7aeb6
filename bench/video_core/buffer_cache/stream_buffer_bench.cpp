// Map, copy and Commit of one span of a 128 MiB stream buffer, beside a
// memcpy of the same span into ordinary memory. The ring wraps during the
// run; a wrap waits for the GPU, so the cost of waiting is part of the
// figure. Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <cstring>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/allocation_counter.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using VideoCore::MemoryType;

constexpr u64 StreamBytes = 128_MiB;
constexpr u64 SpanAlignment = 256;

// One device, scheduler and stream buffer for the whole run, without validation.
struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    VideoCore::StreamBuffer stream{instance, scheduler, MemoryType::Stream, StreamBytes};

    // First touches of the ring's pages would otherwise dominate the first pass.
    Context() {
        const std::span<u8> mapping = stream.MappedData();
        std::memset(mapping.data(), 0, mapping.size());
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * state.range(0));
}

void BM_MemcpySpan(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<u8> src(size, 1);
    // As large as the ring, so that the copies leave the caches as theirs do.
    std::vector<u8> dst(StreamBytes);
    std::size_t offset = 0;
    for (auto _ : state) {
        if (offset + size > dst.size()) {
            offset = 0;
        }
        std::memcpy(dst.data() + offset, src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        offset += (size + SpanAlignment - 1) / SpanAlignment * SpanAlignment;
    }
    SetBytes(state);
}

void BM_MapCommitSpan(benchmark::State& state) {
    Context& context = Context::Get();
    const auto size = static_cast<u64>(state.range(0));
    const std::vector<u8> src(size, 1);
    const u64 allocations = ZyrnBench::Allocations();
    for (auto _ : state) {
        const auto [pointer, offset] = context.stream.Map(size, SpanAlignment, true);
        std::memcpy(pointer, src.data(), size);
        context.stream.Commit();
        benchmark::DoNotOptimize(offset);
        benchmark::ClobberMemory();
    }
    ZyrnBench::ReportAllocations(state, allocations);
    SetBytes(state);
}

BENCHMARK(BM_MemcpySpan)->Arg(64)->Arg(1_KiB)->Arg(64_KiB)->Arg(1_MiB);
BENCHMARK(BM_MapCommitSpan)->Arg(64)->Arg(1_KiB)->Arg(64_KiB)->Arg(1_MiB);

} // namespace
