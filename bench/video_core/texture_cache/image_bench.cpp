// Costs of the texture cache's per-draw image work, each beside a baseline
// measured in the same run:
//   - describing a 12-level texture (constructor and UpdateSize) beside an
//     XXH3-64 hash of its 32 descriptor bytes (aim: at most 4 times);
//   - a FindView hit beside a 64-byte memcmp (aim: at most 3 times);
//   - constructing an image beside a bare create-and-allocate of the same
//     Vulkan image (aim: at most 1.5 times).
// Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <bit>
#include <cstring>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace {

// A 2048 x 2048 RGBA8 texture of 12 levels, macro tiled.
AmdGpu::Image TwelveLevelTexture() {
    auto image = std::bit_cast<AmdGpu::Image>(std::array<u32, 8>{});
    image.base_address = 0x10'0000'0000 >> 8;
    image.data_format = static_cast<u32>(AmdGpu::DataFormat::Format8_8_8_8);
    image.num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
    image.width = 2047;
    image.height = 2047;
    image.pitch = 2047;
    image.last_level = 11;
    image.tiling_index = static_cast<u32>(AmdGpu::TileMode::Thin2DThin);
    image.type = static_cast<u32>(AmdGpu::ImageType::Color2D);
    image.dst_sel_x = 4;
    image.dst_sel_y = 5;
    image.dst_sel_z = 6;
    image.dst_sel_w = 7;
    return image;
}

void BM_DescribeTwelveLevelTexture(benchmark::State& state) {
    const AmdGpu::Image image = TwelveLevelTexture();
    const Shader::ImageResource resource{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(&image);
        const VideoCore::ImageInfo info{image, resource};
        benchmark::DoNotOptimize(info.guest_size);
    }
    if (VideoCore::ImageInfo{image, resource}.levels != 12) {
        state.SkipWithError("the texture does not have 12 levels");
    }
}

void BM_Xxh3OfDescriptor(benchmark::State& state) {
    const AmdGpu::Image image = TwelveLevelTexture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&image);
        benchmark::DoNotOptimize(XXH3_64bits(&image, sizeof(image)));
    }
}

// One device, scheduler, runtime and view store for the whole run, without
// validation.
struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views;

    static Context& Get() {
        static Context context;
        return context;
    }
};

VideoCore::ImageInfo ColorImage() {
    VideoCore::ImageInfo info{};
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.size = {256, 256, 1};
    info.pitch = 256;
    info.levels = 9;
    return info;
}

void BM_FindViewHit(benchmark::State& state) {
    Context& context = Context::Get();
    VideoCore::Image image{context.instance, context.runtime, context.views, ColorImage()};
    VideoCore::ImageViewInfo others{};
    others.base_level = 3;
    image.FindView(others, false);
    VideoCore::ImageViewInfo wanted{};
    wanted.level_count = 9;
    image.FindView(wanted, false);
    image.FindView(wanted, false); // now the last one found
    for (auto _ : state) {
        benchmark::DoNotOptimize(&wanted);
        benchmark::DoNotOptimize(&image.FindView(wanted, false));
    }
    context.scheduler.Finish();
}

void BM_Memcmp64(benchmark::State& state) {
    std::array<u8, 64> a{};
    std::array<u8, 64> b{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    }
}

void BM_ConstructImage(benchmark::State& state) {
    Context& context = Context::Get();
    const VideoCore::ImageInfo info = ColorImage();
    for (auto _ : state) {
        const VideoCore::Image image{context.instance, context.runtime, context.views, info};
        benchmark::DoNotOptimize(image.backing);
    }
}

void BM_BareCreateAndAllocate(benchmark::State& state) {
    Context& context = Context::Get();
    const VideoCore::Image reference{context.instance, context.runtime, context.views,
                                     ColorImage()};
    const auto& create =
        static_cast<const VkImageCreateInfo&>(reference.backing->image.CreateInfo());
    const Vulkan::AllocationCreateInfo memory{.usage = Vulkan::MemoryUsage::AutoPreferDevice};
    Vulkan::MemoryAllocator& allocator = *context.instance.GetAllocator();
    for (auto _ : state) {
        VkImage image = VK_NULL_HANDLE;
        Vulkan::Allocation* allocation = nullptr;
        if (allocator.CreateImage(create, memory, &image, &allocation, nullptr) != VK_SUCCESS) {
            state.SkipWithError("image creation failed");
            break;
        }
        benchmark::DoNotOptimize(image);
        allocator.DestroyImage(image, allocation);
    }
}

BENCHMARK(BM_DescribeTwelveLevelTexture);
BENCHMARK(BM_Xxh3OfDescriptor);
BENCHMARK(BM_FindViewHit);
BENCHMARK(BM_Memcmp64);
BENCHMARK(BM_ConstructImage);
BENCHMARK(BM_BareCreateAndAllocate);

} // namespace
