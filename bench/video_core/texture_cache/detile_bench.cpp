// Detiling guest surfaces on the CPU beside a memcpy of the same bytes.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "tile/cpu_tiling.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using AmdGpu::DataFormat;
using AmdGpu::TileMode;

struct Surface {
    TileMode tile_mode;
    DataFormat format;
    u32 width;
    u32 height;
    u32 depth; // 3D slices; 1 for a 2D texture
};

VideoCore::ImageInfo Describe(const Surface& s) {
    AmdGpu::Image image{};
    image.data_format = static_cast<u32>(s.format);
    image.num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
    image.width = s.width - 1;
    image.height = s.height - 1;
    image.pitch = s.width - 1;
    image.depth = s.depth - 1;
    image.tiling_index = static_cast<u32>(s.tile_mode);
    image.type = static_cast<u32>(s.depth > 1 ? AmdGpu::ImageType::Color3D
                                              : AmdGpu::ImageType::Color2D);
    return VideoCore::ImageInfo{image, Shader::ImageResource{}};
}

// 16 MiB and 64 MiB of each kind.
const Surface Surfaces[] = {
    {TileMode::Thin2DThin, DataFormat::Format8_8_8_8, 2048, 2048, 1},
    {TileMode::Thin2DThin, DataFormat::Format8_8_8_8, 4096, 4096, 1},
    {TileMode::Thin1DThin, DataFormat::Format8, 4096, 4096, 1},
    {TileMode::Thin1DThin, DataFormat::Format8, 8192, 8192, 1},
    {TileMode::Thick2DThick, DataFormat::Format32_32_32_32, 256, 256, 16},
    {TileMode::Thick2DThick, DataFormat::Format32_32_32_32, 512, 512, 16},
};

void SetLabel(benchmark::State& state, const VideoCore::ImageInfo& info) {
    state.SetLabel(fmt::format("{} {}-bit {} MiB", AmdGpu::NameOf(info.tile_mode),
                               info.bits_per_block, info.guest_size >> 20));
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * info.guest_size);
}

void BM_DetileCpu(benchmark::State& state) {
    const VideoCore::ImageInfo info = Describe(Surfaces[state.range(0)]);
    const TileTool::Tiling tiling = TileTool::TilingOf(info);
    std::vector<u8> guest(info.guest_size, 0x5a);
    std::vector<u8> linear(info.guest_size);
    for (auto _ : state) {
        TileTool::Detile(tiling, guest, linear);
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    SetLabel(state, info);
}
BENCHMARK(BM_DetileCpu)->DenseRange(0, std::size(Surfaces) - 1)->Unit(benchmark::kMillisecond);

void BM_DetileMemcpy(benchmark::State& state) {
    const VideoCore::ImageInfo info = Describe(Surfaces[state.range(0)]);
    std::vector<u8> guest(info.guest_size, 0x5a);
    std::vector<u8> linear(info.guest_size);
    for (auto _ : state) {
        std::memcpy(linear.data(), guest.data(), guest.size());
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    SetLabel(state, info);
}
BENCHMARK(BM_DetileMemcpy)->DenseRange(0, std::size(Surfaces) - 1)->Unit(benchmark::kMillisecond);

} // namespace
