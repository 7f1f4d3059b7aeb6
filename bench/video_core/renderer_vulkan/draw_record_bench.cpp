// The CPU cost of the draw road per draw packet on the command-processor
// thread, all in one run over the same command stream (per draw, six
// register packets that write the state again, then DRAW_INDEX_AUTO):
//   - the command processor alone, no rasterizer attached: its own cost
//     per draw packet;
//   - with the rasterizer and no draw pipe: Draw through the recorded
//     command on this thread, with pipeline and render-state memo hits,
//     commands appended to chunks that the recorder thread replays, one
//     submission per stream (target: under 2 us per draw);
//   - with the draw pipe: what the thread spends per posted draw, the
//     recording being the pipe thread's.
// Each reports the command-processor thread's CPU time per draw (the
// benchmark time is that CPU time) and the wall time per draw; the ratio to
// the command processor's own cost is a counter. Run with VK_ICD_FILENAMES
// selecting the device (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <pthread.h>
#include <time.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "common/zyrn_stats.h"
#include "core/libraries/gnmdriver/embedded_shaders.h"
#include "core/platform.h"
#include "core/runtime.h"
#include "engine_state.h"
#include "frame_commands.h"
#include "frame_shader_words.h"
#include "guest_memory.h"
#include "shim/zyrn_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace {

using StandinEngine::FrameCommands::CommandWriter;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u64 VsCode = GuestStart + 0x1000;
constexpr u64 PsCode = GuestStart + 0x2000;
constexpr u64 TargetAddress = GuestStart + 1_MiB;
constexpr u32 Size = 64;
// Draws per stream: one submission each, and within the draw pipe's ring.
constexpr u32 DrawsPerStream = 4096;
constexpr u32 StreamDwords = 64 * DrawsPerStream;

// Register numbers, as the console's register reference gives them.
constexpr u32 PsProgram = 0x2C08; // LO, HI, RSRC1, RSRC2, then user data
constexpr u32 VsProgram = 0x2C48;
constexpr u32 PaScScreenScissorBr = 0xA00D;
constexpr u32 PaScWindowScissorBr = 0xA082;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 PaScGenericScissorTl = 0xA090;
constexpr u32 PaClVportXscale0 = 0xA10F;
constexpr u32 SpiVsOutConfig = 0xA1B1;
constexpr u32 SpiPsInputEna = 0xA1B3;
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 SpiShaderPosFormat = 0xA1C3;
constexpr u32 SpiShaderColFormat = 0xA1C5;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 PaClVteCntl = 0xA206;
constexpr u32 CbColor0Base = 0xA318; // base, pitch, slice, view, info, attrib
constexpr u32 VgtPrimitiveType = 0xC242;
constexpr u32 VgtNumInstances = 0xC24D;
constexpr u32 OpDrawIndexAuto = 0x2D;

// The programs' resources and the target's format (8_8_8_8 UNORM), as the
// frame scenario's clear binds them.
constexpr u32 VsRsrc1 = 0x000C0000;
constexpr u32 PsRsrc1 = 0xC0u << 12 | 1u << 6 | 1;
constexpr u32 TargetInfo = 10u << 2 | 1u << 11;
constexpr std::array<u32, 4> FillColor{0x3F800000, 0, 0, 0x3F800000};
constexpr std::array<u32, 6> Viewport{std::bit_cast<u32>(32.0f), std::bit_cast<u32>(32.0f),
                                      std::bit_cast<u32>(32.0f), std::bit_cast<u32>(32.0f),
                                      std::bit_cast<u32>(0.5f),  std::bit_cast<u32>(0.5f)};

// CPU time per draw of the command processor alone, for the ratios.
std::atomic<double> packet_ns{0.0};

void SetProgram(CommandWriter& cb, u32 block, u64 address, u32 rsrc1, u32 user_sgprs) {
    cb.SetRegs(block, {static_cast<u32>(address >> 8), static_cast<u32>(address >> 40), rsrc1,
                       user_sgprs << 1});
}

// The state of the draws: a full-viewport triangle filled with one colour
// into a 64 x 64 RGBA8 target.
std::vector<u32> MakeSetup() {
    std::vector<u32> dwords(1024);
    CommandWriter cb{reinterpret_cast<u64>(dwords.data())};
    SetProgram(cb, VsProgram, VsCode, VsRsrc1, 0);
    SetProgram(cb, PsProgram, PsCode, PsRsrc1, static_cast<u32>(FillColor.size()));
    cb.SetRegs(PsProgram + 4, FillColor);
    cb.SetRegs(CbColor0Base, {static_cast<u32>(TargetAddress >> 8), Size / 8 - 1,
                              Size * Size / 64 - 1, 0, TargetInfo, 0});
    cb.SetRegs(CbColorControl, {1u << 4});
    cb.SetRegs(CbTargetMask, {0xF, 0xF}); // and the shader mask
    cb.SetRegs(SpiVsOutConfig, {0});
    cb.SetRegs(SpiPsInputEna, {2, 2}); // and the input address
    cb.SetRegs(SpiPsInControl, {0});
    cb.SetRegs(SpiShaderPosFormat, {4});
    cb.SetRegs(SpiShaderColFormat, {9});
    cb.SetRegs(PaScScreenScissorBr, {Size | Size << 16});
    cb.SetRegs(PaScWindowScissorBr, {0x7FFF7FFF});
    cb.SetRegs(PaScGenericScissorTl, {0, Size | Size << 16});
    cb.SetRegs(PaClVportXscale0, Viewport);
    cb.SetRegs(PaClVteCntl, {0x3F});
    cb.SetRegs(VgtPrimitiveType, {4});
    cb.SetRegs(VgtNumInstances, {1});
    dwords.resize(cb.Dwords());
    return dwords;
}

// Per draw, six packets that write the draw's state again, then the draw.
std::vector<u32> MakeDraws() {
    std::vector<u32> dwords(StreamDwords);
    CommandWriter cb{reinterpret_cast<u64>(dwords.data())};
    for (u32 draw = 0; draw < DrawsPerStream; ++draw) {
        cb.SetRegs(PsProgram + 4, FillColor);
        SetProgram(cb, PsProgram, PsCode, PsRsrc1, static_cast<u32>(FillColor.size()));
        cb.SetRegs(CbTargetMask, {0xF, 0xF});
        cb.SetRegs(PaClVportXscale0, Viewport);
        cb.SetRegs(PaScGenericScissorTl, {0, Size | Size << 16});
        cb.SetRegs(VgtPrimitiveType, {4});
        cb.Packet(OpDrawIndexAuto, {3, 2}); // three vertices, auto-index initiator
    }
    dwords.resize(cb.Dwords());
    return dwords;
}

void Place(u64 address, std::span<const u32> words) {
    std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
}

// A command processor and, with `attach`, the rasterizer on one device
// without validation. Set before the first of them is made: the draw pipe is
// wanted (on every machine), no draw-preparation workers (they would compete
// for the core), shaders compile at their first draw, no pipeline store.
struct Road {
    explicit Road(bool attach) {
        if (attach) {
            instance = std::make_unique<Vulkan::Instance>(-1, false);
            scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
            runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
            rasterizer = std::make_unique<Vulkan::VulkanRasterizer>(*instance, *scheduler,
                                                                    *runtime, &liverpool);
            // The rasterizer's memory hooks exist from here on.
            StandinEngine::Hooks().map(GuestStart, GuestBytes);
        }
        auto* irqs = Common::Singleton<Platform::IrqController>::Instance();
        irqs->Register(
            Platform::InterruptId::GpuIdle,
            [this](Platform::InterruptId) {
                passes.fetch_add(1);
                passes.notify_all();
            },
            this);
        while (liverpool.GetWorkerTid() == 0) {
            std::this_thread::yield();
        }
        pthread_getcpuclockid(liverpool.GetWorkerHandle(), &cp_clock);
        Submit(MakeSetup());
    }
    ~Road() {
        Common::Singleton<Platform::IrqController>::Instance()->Unregister(
            Platform::InterruptId::GpuIdle, this);
        if (scheduler != nullptr) {
            scheduler->Finish();
        }
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // The process's switches and guest memory, set once before the first
    // command processor is made.
    static bool PrepareProcess() {
        static const bool prepared = [] {
            setenv("ZYRN_DRAW_PIPE", "1", 1);
            setenv("ZYRN_PREP_WORKERS", "0", 1);
            setenv("ZYRN_PIPELINE_CACHE", "0", 1);
            ZyrnSettings::Get()->async_shaders.store(false);
            auto* game = Common::Singleton<Common::ElfInfo>::Instance();
            game->serial = "CUSA00001";
            game->initialized = true;
            if (!StandinEngine::MapGuest(GuestStart, GuestBytes, true)) {
                return false;
            }
            using namespace Libraries::GnmDriver;
            Place(VsCode, EmbeddedShaderWords(EmbeddedShader::FullViewportVs));
            Place(PsCode, StandinEngine::FrameFillPsWords);
            return true;
        }();
        if (!prepared) {
            std::abort();
        }
        return true;
    }

    double CpSeconds() const {
        timespec now{};
        clock_gettime(cp_clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    // Submits `dwords` and waits until the command processor is idle.
    void Submit(std::span<const u32> dwords) {
        liverpool.SubmitGfx(dwords, {});
        while (!liverpool.IsGpuIdle()) {
            const u32 seen = passes.load();
            if (liverpool.IsGpuIdle()) {
                break;
            }
            passes.wait(seen);
        }
    }
    // Ends the submission: the recorded draws go to the GPU, which finishes them.
    void EndSubmission() {
        liverpool.NotifySubmitDone();
        Submit({});
        scheduler->Finish();
    }

    bool process_prepared = PrepareProcess();
    AmdGpu::Liverpool liverpool;
    std::unique_ptr<Vulkan::Instance> instance;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::VulkanRasterizer> rasterizer;
    std::atomic<u32> passes{0};
    clockid_t cp_clock{};
};

// Runs the draw stream once per iteration; the iteration's time is the
// command-processor thread's CPU time. With the rasterizer, every draw but
// the first of each stream (a submission ended its pass) must be a
// render-state memo hit. Reports the CPU and wall time per draw and, once
// the command processor's own cost is known, the ratio to it.
void RunStreams(benchmark::State& state, Road& road) {
    const std::vector<u32> draws = MakeDraws();
    Vulkan::VulkanRasterizer* const rasterizer = road.rasterizer.get();
    if (rasterizer != nullptr) {
        // The pipeline is built and the target made by the first stream.
        road.Submit(draws);
        road.EndSubmission();
    }
    const u64 counted = ZyrnStats::draws.load();
    const u64 hits = rasterizer != nullptr ? rasterizer->memo_hits : 0;
    double wall = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = road.CpSeconds();
        road.Submit(draws);
        const double seconds = road.CpSeconds() - cpu_start;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += seconds;
        state.SetIterationTime(seconds);
        if (rasterizer != nullptr) {
            state.PauseTiming();
            road.EndSubmission();
            state.ResumeTiming();
        }
    }
    const u64 count = state.iterations() * u64{DrawsPerStream};
    if (rasterizer != nullptr) {
        if (ZyrnStats::draws.load() - counted != count) {
            state.SkipWithError("not every draw packet reached the rasterizer");
        } else if (rasterizer->memo_hits - hits < count - state.iterations()) {
            state.SkipWithError("draws missed the render-state memo");
        }
    }
    state.SetItemsProcessed(static_cast<s64>(count));
    const double cpu_ns = cpu * 1e9 / static_cast<double>(count);
    state.counters["cp_cpu_ns_per_draw"] = cpu_ns;
    state.counters["wall_ns_per_draw"] = wall * 1e9 / static_cast<double>(count);
    if (rasterizer == nullptr) {
        packet_ns.store(cpu_ns);
    } else if (packet_ns.load() > 0.0) {
        state.counters["ratio_to_draw_packet"] = cpu_ns / packet_ns.load();
    }
}

void BM_CommandProcessorDrawPacket(benchmark::State& state) {
    Road road{false};
    RunStreams(state, road);
}
BENCHMARK(BM_CommandProcessorDrawPacket)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DrawRoadRecorded(benchmark::State& state) {
    Road road{true};
    const u64 no_pipe = Core::OptimizationMask(Core::DisabledOptimization::DrawPipe);
    __atomic_fetch_or(&runtime_disabled_optimizations, no_pipe, __ATOMIC_RELAXED);
    RunStreams(state, road);
    __atomic_fetch_and(&runtime_disabled_optimizations, ~no_pipe, __ATOMIC_RELAXED);
}
BENCHMARK(BM_DrawRoadRecorded)->UseManualTime()->Unit(benchmark::kMicrosecond);

// With the pipe the command-processor thread looks the pipeline up and posts
// each draw; the pipe thread records. Its end-of-stream wait for the pipe
// to drain is in the time too.
void BM_DrawRoadPosted(benchmark::State& state) {
    Road road{true};
    if (!road.rasterizer->UseDrawPipe()) {
        state.SkipWithError("no draw pipe");
        return;
    }
    RunStreams(state, road);
}
BENCHMARK(BM_DrawRoadPosted)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
