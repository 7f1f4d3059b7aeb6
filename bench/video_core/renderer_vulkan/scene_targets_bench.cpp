// Scene targets, each figure beside its baseline:
// - NativeAccess of an image without proxy (every runtime transition pays
//   it) beside a load and test of one byte (aim: within 2 ns of it);
// - Get answered from the recent slots beside one hash-map find of a u64
//   (aim: faster);
// - on the device, the fill and the resolve of a 1920 x 1080 RGBA8 target at
//   raster 1280 x 720 beside one 1920 x 1080 vkCmdCopyImage (aim: at most
//   2.5 times its time), and the fill of a D32S8 target by the resampling
//   draw, with stencil export and one bit per draw, beside the blits of the
//   same image (aims: at most 4 and 30 times).
// The device figures are wall-clock times of record, submit and wait; each
// iteration runs the operation and its baseline, and `times_baseline` is
// their ratio. Run with VK_ICD_FILENAMES selecting the device (lavapipe:
// /usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace {

using Clock = std::chrono::steady_clock;
using VideoCore::Image;
using VideoCore::ImageInfo;
using Vulkan::SceneTargets;

ImageInfo TargetInfo(u32 width, u32 height, vk::Format format, bool depth) {
    ImageInfo info{};
    info.pixel_format = format;
    info.size = {width, height, 1};
    info.pitch = width;
    info.mip_layout[0] = {0, width, height, 0};
    info.properties.depth = depth ? 1 : 0;
    info.properties.stencil = format == vk::Format::eD32SfloatS8Uint ? 1 : 0;
    return info;
}

// One device, scheduler and runtime for the run, without validation.
struct Device {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views;

    static Device& Get() {
        static Device device;
        return device;
    }
};

// Scene targets at raster 1280 x 720 over images in slots of their own.
struct Scene {
    Device& device = Device::Get();
    std::vector<std::unique_ptr<Image>> images;
    SceneTargets targets{device.instance, device.scheduler, device.runtime,
                         [this](Common::SlotId slot, u64 uid) -> Image* {
                             if (slot.index >= images.size()) {
                                 return nullptr;
                             }
                             Image* image = images[slot.index].get();
                             return uid == 0 || image->uid == uid ? image : nullptr;
                         }};

    Scene() {
        targets.SetSize({1280, 720});
    }
    ~Scene() {
        device.scheduler.Finish();
    }
    Common::SlotId Add(const ImageInfo& info) {
        images.push_back(
            std::make_unique<Image>(device.instance, device.runtime, device.views, info));
        return {static_cast<u32>(images.size() - 1)};
    }
    Image& At(Common::SlotId slot) {
        return *images[slot.index];
    }
    // Records, submits and waits for `work`; its wall-clock time in seconds.
    template <typename F>
    double Timed(F&& work) {
        const Clock::time_point start = Clock::now();
        work();
        device.runtime.FlushBarriers();
        device.scheduler.Finish();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// The baseline's mean time and the operation's time as a multiple of it.
void Report(benchmark::State& state, double measured, double baseline, const char* name) {
    state.counters[name] = baseline / static_cast<double>(state.iterations()) * 1e3;
    state.counters["times_baseline"] = measured / baseline;
}

void BM_NativeAccessWithoutProxy(benchmark::State& state) {
    Scene scene;
    Image& image = scene.At(scene.Add(TargetInfo(64, 64, vk::Format::eR8G8B8A8Unorm, false)));
    SceneTargets* const targets = scene.device.runtime.scene_targets;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&image);
        targets->NativeAccess(image, vk::AccessFlagBits2::eShaderRead);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NativeAccessWithoutProxy);

void BM_LoadAndTestOneByte(benchmark::State& state) {
    Scene scene;
    Image& image = scene.At(scene.Add(TargetInfo(64, 64, vk::Format::eR8G8B8A8Unorm, false)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(&image);
        if (image.has_scene_proxy != 0) {
            benchmark::DoNotOptimize(image.uid);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LoadAndTestOneByte);

// The target asked for again, as a pass asks for its few targets.
void BM_GetRecentHit(benchmark::State& state) {
    Scene scene;
    const Common::SlotId slot = scene.Add(TargetInfo(1920, 1080, vk::Format::eR8G8B8A8Unorm, false));
    scene.targets.Get(slot, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&scene.targets.Get(slot, 0));
    }
}
BENCHMARK(BM_GetRecentHit);

void BM_HashMapFindU64(benchmark::State& state) {
    tsl::robin_map<u64, std::unique_ptr<int>> map;
    for (u64 uid = 1; uid <= 32; ++uid) {
        map.emplace(uid << 4, std::make_unique<int>(0));
    }
    u64 key = 7 << 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(map.find(key)->second.get());
    }
}
BENCHMARK(BM_HashMapFindU64);

// One iteration: the proxy filled, rendered into (marked ahead) and resolved
// by a native write, beside a whole copy of the native image. `driver_blits_ms`
// is the driver's time for the same two blits recorded bare, in GENERAL.
void BM_FillAndResolve1080pRgba8At720p(benchmark::State& state) {
    Scene scene;
    const ImageInfo info = TargetInfo(1920, 1080, vk::Format::eR8G8B8A8Unorm, false);
    const Common::SlotId slot = scene.Add(info);
    Image& copy = scene.At(scene.Add(info));
    Image& native = scene.At(slot);
    Vulkan::Runtime& runtime = scene.device.runtime;
    SceneTargets::Entry& entry = scene.targets.Get(slot, 0);

    const auto bare_blits = [&] {
        constexpr vk::AccessFlags2 Access =
            vk::AccessFlagBits2::eTransferRead | vk::AccessFlagBits2::eTransferWrite;
        runtime.Transit(&native, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eTransfer,
                        Access);
        runtime.FlushBarriers();
        scene.targets.Transition(entry, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
                                 vk::PipelineStageFlagBits2::eTransfer, Access);
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        const std::array full{vk::Offset3D{}, vk::Offset3D{1920, 1080, 1}};
        const std::array proxy{vk::Offset3D{}, vk::Offset3D{1280, 720, 1}};
        scene.device.scheduler.Record([native = native.backing->image.Handle(),
                                       target = entry.proxy.Handle(), layers, full,
                                       proxy](vk::CommandBuffer cmdbuf) {
            constexpr vk::ImageLayout General = vk::ImageLayout::eGeneral;
            cmdbuf.blitImage(native, General, target, General,
                             vk::ImageBlit{layers, full, layers, proxy}, vk::Filter::eNearest);
            const vk::MemoryBarrier2 between{
                vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, between});
            cmdbuf.blitImage(target, General, native, General,
                             vk::ImageBlit{layers, proxy, layers, full}, vk::Filter::eNearest);
        });
    };
    double measured = 0.0;
    double baseline = 0.0;
    double driver = 0.0;
    for (auto _ : state) {
        const double seconds = scene.Timed([&] {
            scene.targets.Attachment(slot, VideoCore::ImageViewInfo{});
            runtime.Transit(&native, vk::ImageLayout::eTransferDstOptimal,
                            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite);
        });
        baseline += scene.Timed([&] { runtime.CopyImage(&native, &copy); });
        driver += scene.Timed(bare_blits);
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    Report(state, measured, baseline, "copy_image_ms");
    state.counters["driver_blits_ms"] = driver / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_FillAndResolve1080pRgba8At720p)->UseManualTime()->Unit(benchmark::kMillisecond);

// The fill of a D32S8 1920 x 1080 target by the resampling draw beside its
// fill by two blits. `bits` sends stencil one bit per draw.
void ResampleBesideBlit(benchmark::State& state, bool bits) {
    if (bits) {
        setenv("ZYRN_SCENE_STENCIL_BITS", "1", 1);
    }
    Scene scene;
    unsetenv("ZYRN_SCENE_STENCIL_BITS");
    constexpr vk::Format Format = vk::Format::eD32SfloatS8Uint;
    const Common::SlotId slot = scene.Add(TargetInfo(1920, 1080, Format, true));
    Image& native = scene.At(slot);
    SceneTargets& targets = scene.targets;
    SceneTargets::Entry& entry = targets.Get(slot, 0);
    // The device blits D32S8. The draw is chosen by ZYRN_SCENE_STENCIL_BITS
    // for the bits way, and by features without blits for the export way.
    const auto value = static_cast<u32>(Format);
    targets.feature_cache[value] = static_cast<u32>(
        vk::FormatFeatureFlagBits::eSampledImage | vk::FormatFeatureFlagBits::eDepthStencilAttachment);
    const auto fill = [&](bool drawn) {
        targets.stencil_bits = drawn && bits;
        targets.feature_known[value] = drawn && !bits;
        return scene.Timed([&] { targets.Copy(entry, native, false); });
    };
    double measured = 0.0;
    double baseline = 0.0;
    for (auto _ : state) {
        const double seconds = fill(true);
        baseline += fill(false);
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    Report(state, measured, baseline, "blit_ms");
}

void BM_ResampleD32S8StencilExport(benchmark::State& state) {
    ResampleBesideBlit(state, false);
}
BENCHMARK(BM_ResampleD32S8StencilExport)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ResampleD32S8StencilBits(benchmark::State& state) {
    ResampleBesideBlit(state, true);
}
BENCHMARK(BM_ResampleD32S8StencilBits)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
