// The draw thread's execution of draw-pipe records, and the copy program's
// batching. ExecuteRecord/<bytes>: one draw record of about that many bytes
// (register blocks and one stage snapshot, as the packet writer makes it)
// executed with recording calls that do nothing; MemcpyRecord/<bytes> copies
// the same bytes into one line-aligned buffer, the floor execution cannot
// beat. Both read the record from the same eight places in turn (see
// RecordPlacements). Compare their bytes_per_second (target: ExecuteRecord
// at least half of memcpy for 1 KiB records). CopyBatching/<entries>:
// control entries turned into copies and split into batches; its
// ns_per_entry counter is the cost per control entry (target: under 20 ns).
#include <array>
#include <cstdint>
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

// Copies of one record at eight places spread over a page, 9 lines apart
// (mod 4 KiB), each 8 bytes past a line start as a record follows its
// packet's size words in the ring. A copy runs at up to twice its speed or
// half of it depending on where its source lies against its destination
// (loads that match an earlier store's address modulo 4 KiB wait for it);
// stepping through these places gives both benchmarks the same mix of
// placements, where one heap buffer against another gave each run its own.
class RecordPlacements {
public:
    static constexpr u32 Count = 8;

    explicit RecordPlacements(const std::vector<u8>& record) : size{record.size()} {
        constexpr std::size_t Page = 4096;
        constexpr std::size_t Spread = 9 * 64;
        const std::size_t stride = (8 + size + Page - 1) / Page * Page + Spread;
        storage.resize(Count * stride + Page);
        u8* const base = storage.data() + (Page - reinterpret_cast<std::uintptr_t>(
                                                      storage.data()) % Page);
        for (u32 i = 0; i < Count; ++i) {
            places[i] = base + i * stride + 8;
            std::memcpy(places[i], record.data(), size);
        }
    }

    // The place the i-th iteration reads from.
    const u8* operator[](u64 i) const {
        return places[i % Count];
    }

    const std::size_t size;

private:
    std::vector<u8> storage;
    std::array<u8*, Count> places{};
};

void ReportRecords(benchmark::State& state, const RecordPlacements& record) {
    state.SetBytesProcessed(static_cast<int64_t>(record.size * state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["record_bytes"] = static_cast<double>(record.size);
}

void ExecuteRecord(benchmark::State& state) {
    const RecordPlacements record{MakeRecord(static_cast<u64>(state.range(0)))};
    auto thread = std::make_unique<Vulkan::RegisterMirror>();
    NoRecording target;
    u64 i = 0;
    for (auto _ : state) {
        const Vulkan::RecordRingUse use = Vulkan::RunDrawPacket(
            *thread, target, record[i++], static_cast<u32>(record.size));
        benchmark::DoNotOptimize(use.position);
        benchmark::ClobberMemory();
    }
    ReportRecords(state, record);
}
BENCHMARK(ExecuteRecord)->Arg(256)->Arg(1 << 10)->Arg(4 << 10)->Arg(16 << 10);

void MemcpyRecord(benchmark::State& state) {
    const RecordPlacements record{MakeRecord(static_cast<u64>(state.range(0)))};
    // Where ExecuteRecord's blocks go: the register file of a mirror.
    auto copy = std::make_unique<Vulkan::RegisterMirror>();
    u32* const to = copy->regs.reg_array.data();
    u64 i = 0;
    for (auto _ : state) {
        std::memcpy(to, record[i++], record.size);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    ReportRecords(state, record);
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
