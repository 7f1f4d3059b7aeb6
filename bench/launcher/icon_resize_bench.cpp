// The window icon's Lanczos resize of a 512 x 512 picture to 256 x 256 beside
// stb_image_resize's default filter on the same picture (alpha weighted as
// ours): the Lanczos resize should cost at most twice as much.
#include <benchmark/benchmark.h>
#include <stb_image_resize.h>

#include "image/lanczos_resize.h"
#include "image/rgba_image.h"
#include "runner/carried_files.h"

namespace {

using Launcher::Image::RgbaImage;

const RgbaImage& Source() {
    static const RgbaImage image = *Launcher::Image::DecodeRgba(Launcher::runner::carried_icon_png());
    return image;
}

void BM_Lanczos3_512To256(benchmark::State& state) {
    for (auto _ : state) {
        RgbaImage icon = Launcher::Image::ResizeLanczos3(Source(), 256, 256);
        benchmark::DoNotOptimize(icon.pixels.data());
    }
}
BENCHMARK(BM_Lanczos3_512To256)->Unit(benchmark::kMicrosecond);

void BM_StbDefault_512To256(benchmark::State& state) {
    const RgbaImage& source = Source();
    std::vector<std::uint8_t> icon(256 * 256 * 4);
    for (auto _ : state) {
        stbir_resize_uint8_generic(source.pixels.data(), static_cast<int>(source.width),
                                   static_cast<int>(source.height), 0, icon.data(), 256, 256, 0,
                                   4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(icon.data());
    }
}
BENCHMARK(BM_StbDefault_512To256)->Unit(benchmark::kMicrosecond);

} // namespace
