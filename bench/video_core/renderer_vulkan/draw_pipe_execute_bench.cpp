// The draw thread's execution of draw-pipe records, and the copy program's
// batching. ExecuteRecord/<bytes>: one draw record of about that many bytes
// (register blocks and one stage snapshot, as the packet writer makes it)
// executed with recording calls that do nothing; MemcpyRecord/<bytes> copies
// the same bytes, the floor execution cannot beat. Compare their
// bytes_per_second (target: ExecuteRecord at least half of memcpy for 1 KiB
// records). CopyBatching/<entries>: control entries turned into copies and
// split into batches; its ns_per_entry counter is the cost per control entry
// (target: under 20 ns).
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_execute.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"

namespace {

using Vulkan::DrawPipe;
namespace Packet = Vulkan::DrawPacket;

class NoRecording final : public Vulkan::DrawRecordTarget {
public:
    void CallInOrder(Packet::Function, const u8*) override {}
    void Draw(const Vulkan::Pipeline*, const Vulkan::PreparedDraw*, bool, u32) override {}
    void DrawIndirect(const Vulkan::Pipeline*, bool, const Packet::IndirectDraw&) override {}
    void Dispatch(const Vulkan::Pipeline*) override {}
    void DispatchIndirect(const Vulkan::Pipeline*, u64, u32) override {}
    void PopPendingOperations() override {}
    void FilterDraw() override {}
};

void Keep(void* context, const u8* data, u32 size) {
    static_cast<std::vector<u8>*>(context)->assign(data, data + size);
}

// A draw record of about `bytes` bytes as the packet writer makes it.
std::vector<u8> MakeRecord(u64 bytes) {
    std::vector<u8> record;
    DrawPipe pipe{&Keep, &record};
    auto live = std::make_unique<AmdGpu::Regs>();
    auto mirror = std::make_unique<Vulkan::RegisterMirror>();
    AmdGpu::RegDirty dirty;
    Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, {}); // the baseline
    const std::vector<u32> user(16, 3);
    const std::vector<u32> flat(32, 4);
    const std::array<Vulkan::PostedStage, 1> stages{{{nullptr, 0, user, flat, {}}}};
    const u64 fixed = Vulkan::DrawPacketBodySize(0, stages, false, false, false);
    const u64 blocks = bytes > fixed ? (bytes - fixed) / (Packet::BlockBytes + 2) : 0;
    for (u32 b = 0; b < blocks; ++b) {
        dirty.Mark(b * 3 % Packet::NumBlocks * Packet::RegsPerBlock);
    }
    Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror,
                            {.pipeline = reinterpret_cast<const Vulkan::Pipeline*>(8),
                             .stages = stages});
    pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "bench");
    return record;
}

void ExecuteRecord(benchmark::State& state) {
    const std::vector<u8> record = MakeRecord(static_cast<u64>(state.range(0)));
    auto thread = std::make_unique<Vulkan::RegisterMirror>();
    NoRecording target;
    for (auto _ : state) {
        const Vulkan::RecordRingUse use =
            Vulkan::RunDrawPacket(*thread, target, record.data(), static_cast<u32>(record.size()));
        benchmark::DoNotOptimize(use.position);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(record.size() * state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(ExecuteRecord)->Arg(256)->Arg(1 << 10)->Arg(4 << 10)->Arg(16 << 10);

void MemcpyRecord(benchmark::State& state) {
    const std::vector<u8> record = MakeRecord(static_cast<u64>(state.range(0)));
    std::vector<u8> copy(record.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), record.data(), record.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(record.size() * state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(MemcpyRecord)->Arg(256)->Arg(1 << 10)->Arg(4 << 10)->Arg(16 << 10);

// Runs of eight neighbouring entries, each run 1 MiB past the last: one
// batch per run under the default limit.
void CopyBatching(benchmark::State& state) {
    const u32 entries = static_cast<u32>(state.range(0));
    std::vector<u8> control(u64{entries} * 12);
    for (u32 i = 0; i < entries; ++i) {
        const u32 element = i / 8 * 262144 + i % 8 * 16;
        const u32 words[3] = {element, element + 4, 15};
        std::memcpy(control.data() + 12 * u64{i}, words, sizeof(words));
    }
    std::vector<vk::BufferCopy> copies;
    copies.reserve(entries);
    u64 batches = 0;
    for (auto _ : state) {
        copies.clear();
        Vulkan::CopyShader::AppendCopies(control, 4, copies);
        std::span<const vk::BufferCopy> rest{copies};
        while (!rest.empty()) {
            const auto batch = Vulkan::CopyShader::NextBatch(rest, Vulkan::CopyShader::DefaultMergeLimit);
            rest = rest.subspan(batch.count);
            ++batches;
        }
        benchmark::DoNotOptimize(batches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(entries) * state.iterations());
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(entries) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["entries_per_batch"] =
        static_cast<double>(entries) * state.iterations() / static_cast<double>(batches);
}
BENCHMARK(CopyBatching)->Arg(64)->Arg(4096);

} // namespace
