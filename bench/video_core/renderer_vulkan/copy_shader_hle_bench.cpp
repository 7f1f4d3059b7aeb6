// The copy program's replacement on the device: one dispatch of <copies>
// copies of <bytes> bytes each, all in one batch, recorded as a dispatch of
// the copy kernel (CopyKernel) or, with the kernel switched off, as one
// transfer copy (CopyTransfer), and waited for; beside memcpy of the same
// bytes on the CPU (CopyMemcpy). Compare bytes_per_second. Run with
// VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <bit>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/runtime.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u64 Control = GuestStart;
constexpr u64 Source = GuestStart + 4_MiB;
constexpr u64 Destination = GuestStart + 8_MiB;

// One device and rasterizer for the whole run, without validation.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};

    Context() {
        StandinEngine::Hooks().map(GuestStart, GuestBytes);
    }
    static Context& Get() {
        static Context context;
        return context;
    }
};

Shader::BufferResource Descriptor(u64 address, u32 stride) {
    auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
    sharp.base_address = address;
    sharp.stride = stride;
    sharp.num_records = 1;
    Shader::BufferResource resource{};
    resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
    resource.kind = Shader::BufferKind::Guest;
    return resource;
}

void Replace(benchmark::State& state, bool kernel) {
    Context& context = Context::Get();
    const u32 copies = static_cast<u32>(state.range(0));
    const u32 bytes = static_cast<u32>(state.range(1));
    // Copies side by side, so that the batch spans copies * bytes.
    for (u32 i = 0; i < copies; ++i) {
        const u32 entry[3] = {i * bytes / 4, i * bytes / 4, bytes / 4 - 1};
        std::memcpy(reinterpret_cast<void*>(Control + 12 * u64{i}), entry, sizeof(entry));
    }
    Shader::Info info{};
    info.pgm_hash = Vulkan::CopyShader::ProgramHash;
    for (const Shader::BufferResource& buffer :
         {Descriptor(Control, 12), Descriptor(Source, 4), Descriptor(Destination, 4)}) {
        if (!info.buffers.push_back(buffer)) {
            state.SkipWithError("the copy program's buffers do not fit");
            return;
        }
    }
    AmdGpu::Regs regs{};
    AmdGpu::ComputeProgram program{};
    program.dim_x = copies;
    const u64 off = Core::OptimizationMask(Core::DisabledOptimization::CopyKernel);
    if (!kernel) {
        __atomic_fetch_or(&runtime_disabled_optimizations, off, __ATOMIC_RELAXED);
    }
    // Outside the timing: the kernel's first use makes its pipeline, and the
    // first obtain uploads both sides.
    Vulkan::ExecuteShaderHLE(info, regs, program, context.rasterizer);
    context.runtime.FlushBarriers();
    context.scheduler.Finish();
    for (auto _ : state) {
        Vulkan::ExecuteShaderHLE(info, regs, program, context.rasterizer);
        context.runtime.FlushBarriers();
        context.scheduler.Finish();
    }
    __atomic_fetch_and(&runtime_disabled_optimizations, ~off, __ATOMIC_RELAXED);
    state.SetBytesProcessed(static_cast<int64_t>(u64{copies} * bytes * state.iterations()));
}

void CopyKernel(benchmark::State& state) {
    Replace(state, true);
}
void CopyTransfer(benchmark::State& state) {
    Replace(state, false);
}
void CopyMemcpy(benchmark::State& state) {
    const u64 bytes = static_cast<u64>(state.range(0)) * static_cast<u64>(state.range(1));
    std::vector<u8> src(bytes, 7);
    std::vector<u8> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// 64 KiB batches: many small copies, or a few larger ones.
// Wall time: lavapipe runs the GPU work on threads of its own.
#define COPY_SHAPES(bench)                                                                         \
    BENCHMARK(bench)->Args({256, 256})->Args({16, 4096})->Args({8, 8192})->UseRealTime()
COPY_SHAPES(CopyKernel);
COPY_SHAPES(CopyTransfer);
COPY_SHAPES(CopyMemcpy);

} // namespace
