// Draw preparation: the scanner's replay of a submission in packets per
// second beside ApplyGraphicsRegisterPacket alone over the same stream
// (target: the scanner at least 0.8x), the command processor's NextDraw per
// draw (target: under 10 ns), and the draws one worker prepares per second
// (reported; the worker runs at idle priority, so a loaded machine slows it).
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline_cache_context.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"

namespace {

using AmdGpu::PM4ItOpcode;

constexpr u32 StreamPackets = 4096;

u32 Header(PM4ItOpcode opcode, u32 body_dwords) {
    return 3u << 30 | (body_dwords - 1) << 16 | static_cast<u32>(opcode) << 8;
}

// A frame-like stream: context and shader register runs of 1 to 4 values
// with a draw every eighth packet.
std::vector<u32> MakeStream(u32 packets) {
    std::mt19937 random{9};
    std::vector<u32> words;
    for (u32 i = 0; i < packets; ++i) {
        if (i % 8 == 7) {
            words.insert(words.end(), {Header(PM4ItOpcode::DrawIndexAuto, 2), 3, 2});
            continue;
        }
        const u32 values = 1 + random() % 4;
        const bool context = random() % 3 != 0;
        words.push_back(Header(context ? PM4ItOpcode::SetContextReg : PM4ItOpcode::SetShReg,
                               values + 1));
        words.push_back(context ? 0x200 + random() % 0x100 : 0x48 + random() % 12);
        for (u32 v = 0; v < values; ++v) {
            words.push_back(random());
        }
    }
    return words;
}

void BM_ScannerReplay(benchmark::State& state) {
    Vulkan::DrawPreparation::Submission submission;
    submission.words = MakeStream(StreamPackets);
    auto regs = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    u64 hash = 0;
    for (auto _ : state) {
        Vulkan::DrawPreparation::Scan(submission, *regs, hash, dirty);
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()) * StreamPackets);
}
BENCHMARK(BM_ScannerReplay);

// The command processor's register work over the same packets.
void BM_ApplyRegisterPackets(benchmark::State& state) {
    const std::vector<u32> words = MakeStream(StreamPackets);
    std::vector<const AmdGpu::PM4Header*> packets;
    Vulkan::WalkPackets(words, [&](const u32* packet) {
        packets.push_back(reinterpret_cast<const AmdGpu::PM4Header*>(packet));
    });
    auto regs = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    u64 hash = 0;
    for (auto _ : state) {
        for (const AmdGpu::PM4Header* packet : packets) {
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(*regs, packet, hash, &dirty);
        }
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()) * StreamPackets);
}
BENCHMARK(BM_ApplyRegisterPackets);

struct PreparationContext {
    ZyrnBench::Context& context = ZyrnBench::Context::Get();
    std::unique_ptr<Vulkan::DrawPreparation> preparation;

    explicit PreparationContext(const char* workers) {
        setenv("ZYRN_PREP_WORKERS", workers, 1);
        preparation = std::make_unique<Vulkan::DrawPreparation>(context.cache);
        unsetenv("ZYRN_PREP_WORKERS");
    }
};

// Per draw packet, with a re-begin of the same submission every 4096 draws.
void BM_NextDraw(benchmark::State& state) {
    PreparationContext p{"1"};
    constexpr u32 Draws = 4096;
    std::vector<u32> words;
    for (u32 i = 0; i < Draws; ++i) {
        words.insert(words.end(), {Header(PM4ItOpcode::DrawIndexAuto, 2), 3, 2});
    }
    p.preparation->Enqueue(0, p.preparation->Build(words));
    p.preparation->BeginSubmission(0, *p.context.regs, 0);
    for (auto _ : state) {
        const Vulkan::PreparedDraw* draw = p.preparation->NextDraw();
        if (draw == nullptr) {
            p.preparation->BeginSubmission(0, *p.context.regs, 0);
        }
        benchmark::DoNotOptimize(draw);
    }
    p.preparation->EndSubmission();
    state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}
BENCHMARK(BM_NextDraw);

// One worker preparing submissions of 256 draws, each after a ROP3 change,
// from the context's compiled vertex and pixel programs.
void BM_PreparedDrawsOneWorker(benchmark::State& state) {
    PreparationContext p{"1"};
    if (!p.context.ready) {
        state.SkipWithError("the context's programs could not be compiled");
        return;
    }
    constexpr u32 Draws = 256;
    std::vector<u32> words;
    for (u32 i = 0; i < Draws; ++i) {
        words.insert(words.end(), {Header(PM4ItOpcode::SetContextReg, 2),
                                   ZyrnBench::CbColorControl - 0xA000, 1u << 4 | (i % 256) << 16,
                                   Header(PM4ItOpcode::DrawIndexAuto, 2), 3, 2});
    }
    u64 id = 0;
    u64 ready = 0;
    // An empty first submission makes the base.
    p.preparation->Enqueue(id, p.preparation->Build({}));
    p.preparation->BeginSubmission(id, *p.context.regs, 0);
    p.preparation->EndSubmission();
    for (auto _ : state) {
        auto submission = p.preparation->Build(words);
        p.preparation->Enqueue(++id, submission);
        const Vulkan::PreparedDraw& last = submission->draws[Draws - 1];
        while (last.LoadStatus() == Vulkan::PreparedDraw::NotPrepared) {
            std::this_thread::yield();
        }
        ready += last.LoadStatus() == Vulkan::PreparedDraw::Ready;
        // Folds it, as the command processor would.
        p.preparation->BeginSubmission(id, *p.context.regs, 0);
        p.preparation->EndSubmission();
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations()) * Draws);
    state.counters["ready"] = benchmark::Counter(static_cast<double>(ready) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PreparedDrawsOneWorker)->UseRealTime();

} // namespace
