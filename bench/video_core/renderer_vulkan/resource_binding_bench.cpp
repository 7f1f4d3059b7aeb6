// Resource binding with warm caches: one bound texture replayed from a
// texture set and one answered by the image-description cache (per texture,
// from a stage of eight), beside a mutex lock and unlock; and the whole bind
// of a draw with 8 buffers, 8 textures and 4 samplers. Each iteration also
// settles the draw's bindings, as every draw does. Run with VK_ICD_FILENAMES
// selecting the device (lavapipe: /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <bit>

#include <benchmark/benchmark.h>

#include "support/mutex_baseline.h"

#include "core/runtime.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "video_core/texture_cache/guest_descriptors.h"

namespace {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 16_MiB;
constexpr u32 Textures = 8;
constexpr u32 Buffers = 8;
constexpr u32 Samplers = 4;
constexpr u64 TextureSetsOff = u64{1} << 45;
// Recorded barriers and accesses are submitted this often.
constexpr u64 FlushEvery = 4096;

AmdGpu::Image LinearTexture(u64 address) {
    ZyrnTest::TextureFields fields;
    fields.address = address;
    fields.width = 64;
    fields.height = 64;
    fields.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    fields.swizzle = {AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                      AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};
    return ZyrnTest::Texture(fields);
}

// One device and rasterizer for the whole run, without validation, over
// guest memory the engine's map hook handed it; a vertex stage reading
// eight guest buffers and a fragment stage sampling eight textures with
// four samplers, prepared as draw preparation would.
struct Context {
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Vulkan::VulkanRasterizer rasterizer{instance, scheduler, runtime, nullptr};
    AmdGpu::Regs regs{};
    Shader::Info vertex{};
    Shader::Info fragment{};
    std::array<AmdGpu::Image, Textures> images{};
    std::array<u64, Textures> hashes{};
    std::array<AmdGpu::Sampler, Samplers> samplers{};
    std::array<AmdGpu::Buffer, Buffers> buffers{};
    Vulkan::PreparedDraw draw{};
    u64 binds = 0;

    Context() {
        StandinEngine::Hooks().map(GuestStart, GuestBytes);
        vertex.sw_stage = Shader::SwStage::Vertex;
        fragment.sw_stage = Shader::SwStage::Fragment;
        for (u32 i = 0; i < Buffers; ++i) {
            auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
            sharp.base_address = GuestStart + 8_MiB + i * 4_KiB;
            sharp.stride = 16;
            sharp.num_records = 64;
            buffers[i] = sharp;
            Shader::BufferResource resource{};
            resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
            (void)vertex.buffers.push_back(resource);
        }
        for (u32 i = 0; i < Textures; ++i) {
            images[i] = LinearTexture(GuestStart + i * 64_KiB);
            Shader::ImageResource resource{};
            resource.sharp_dwords = std::bit_cast<std::array<u32, 8>>(images[i]);
            (void)fragment.images.push_back(resource);
            hashes[i] = Vulkan::ImageDescriptorHash(images[i], resource);
        }
        for (u32 i = 0; i < Samplers; ++i) {
            samplers[i].clamp_x = i;
            Shader::SamplerResource resource{};
            resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(samplers[i]);
            (void)fragment.samplers.push_back(resource);
        }
        draw.num_stages = 2;
        draw.stages[0] = {.info = &fragment, .images = images.data(),
                          .image_hashes = hashes.data(), .samplers = samplers.data(),
                          .num_images = Textures, .num_samplers = Samplers};
        draw.stages[1] = {.info = &vertex, .buffers = buffers.data(), .num_buffers = Buffers};
    }
    static Context& Get() {
        static Context context;
        return context;
    }

    // Binds and settles one draw of the given stages.
    void BindDraw(const std::array<const Shader::Info*, 6>& stages) {
        Vulkan::VulkanRasterizer::stage_regs = &regs;
        rasterizer.SetPreparedDraw(&draw);
        benchmark::DoNotOptimize(rasterizer.BindStages(stages, false, 1));
        rasterizer.ResetBindings(false);
        if (++binds % FlushEvery == 0) {
            runtime.FlushBarriers();
            scheduler.Flush();
        }
    }
};

void TextureStage(benchmark::State& state, u64 disabled) {
    Context& context = Context::Get();
    const std::array<const Shader::Info*, 6> stages{&context.fragment};
    __atomic_store_n(&runtime_disabled_optimizations, disabled, __ATOMIC_RELAXED);
    // Warm: the images exist, are uploaded and (with sets on) recorded.
    for (int i = 0; i < 4; ++i) {
        context.BindDraw(stages);
    }
    for (auto _ : state) {
        context.BindDraw(stages);
    }
    __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
    // Seconds per bound texture.
    state.counters["per_texture"] = benchmark::Counter(
        Textures, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BindTexturesFromSet(benchmark::State& state) {
    TextureStage(state, 0);
}
BENCHMARK(BM_BindTexturesFromSet);

void BM_BindTexturesFromDescCache(benchmark::State& state) {
    TextureStage(state, TextureSetsOff);
}
BENCHMARK(BM_BindTexturesFromDescCache);

BENCHMARK(ZyrnBench::BM_MutexLockUnlock);

void BM_BindResources8Buffers8Textures4Samplers(benchmark::State& state) {
    Context& context = Context::Get();
    const std::array<const Shader::Info*, 6> stages{&context.fragment, nullptr, nullptr,
                                                    &context.vertex};
    for (int i = 0; i < 4; ++i) {
        context.BindDraw(stages);
    }
    for (auto _ : state) {
        context.BindDraw(stages);
    }
}
BENCHMARK(BM_BindResources8Buffers8Textures4Samplers);

} // namespace
