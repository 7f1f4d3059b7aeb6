// Camera motion, each figure beside its baseline:
// - OnConstants offered a buffer of 864 bytes that is not the camera block,
//   10^6 calls, beside a plain load of the buffer's first float (aim: under
//   5 ns a call); with the engine's range check alone and the same offer
//   after the frame's camera block was taken, to show where the time goes;
// - on the device VK_ICD_FILENAMES selects (lavapipe:
//   /usr/share/vulkan/icd.d/lvp_icd.x86_64.json), the motion pass at 1920 x
//   1080 beside a plain full-screen copy of that size, one fetch and one
//   store per pixel (aim: at most 2x). Each iteration records, submits and
//   waits for both alone; manual time is the pass's wall time, `copy_ms`
//   the copy's and `ratio` pass / copy.
#include <array>
#include <chrono>
#include <cstring>

#include <benchmark/benchmark.h>

#include "common/singleton.h"
#include "core/memory.h"
#include "rasterizer_rig.h"
#include "support/plain_copy_pass.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZyrnBench::RasterizerRig;

constexpr u64 CandidateAddress = ZyrnBench::RigGuestStart + 0x1000;
constexpr u32 Width = 1920;
constexpr u32 Height = 1080;
constexpr u64 Calls = 1'000'000;

RasterizerRig& Rig() {
    static RasterizerRig rig;
    return rig;
}

// A constant buffer of some other draw: its first float is not 3000.
void WriteCandidate() {
    std::array<float, 216> floats{};
    for (u32 i = 0; i < floats.size(); ++i) {
        floats[i] = 0.25f * static_cast<float>(i + 1);
    }
    std::memcpy(reinterpret_cast<void*>(CandidateAddress), floats.data(), sizeof(floats));
}

void BM_OnConstantsNotTheCamera(benchmark::State& state) {
    Vulkan::CameraMotion& camera = Rig().rasterizer.GetCameraMotion();
    WriteCandidate();
    u64 address = CandidateAddress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        camera.OnConstants(address);
    }
    if (camera.constants_seen) {
        state.SkipWithError("the candidate was taken for the camera block");
    }
}
BENCHMARK(BM_OnConstantsNotTheCamera)->Iterations(Calls);

// What the engine's range check costs alone: the cause of the figure above.
void BM_ClampRangeSize(benchmark::State& state) {
    const auto& memory = *Common::Singleton<Core::MemoryManager>::Instance();
    u64 address = CandidateAddress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(memory.ClampRangeSize(address, 864));
    }
}
BENCHMARK(BM_ClampRangeSize)->Iterations(Calls);

// The same candidates later in a frame whose camera block is already in.
void BM_OnConstantsAfterTheCamera(benchmark::State& state) {
    Vulkan::CameraMotion& camera = Rig().rasterizer.GetCameraMotion();
    WriteCandidate();
    camera.constants_seen = true;
    u64 address = CandidateAddress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        camera.OnConstants(address);
    }
    camera.constants_seen = false;
}
BENCHMARK(BM_OnConstantsAfterTheCamera)->Iterations(Calls);

void BM_LoadFirstFloat(benchmark::State& state) {
    WriteCandidate();
    u64 address = CandidateAddress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        float first;
        std::memcpy(&first, reinterpret_cast<const void*>(address), sizeof(first));
        benchmark::DoNotOptimize(first == 3000.0f);
    }
}
BENCHMARK(BM_LoadFirstFloat)->Iterations(Calls);

struct PassImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
};

PassImage MakeImage(RasterizerRig& rig, vk::Format format, vk::ImageUsageFlags usage,
                    vk::ImageAspectFlags aspect) {
    PassImage made{{rig.instance.GetDevice(), rig.instance.GetAllocator()}, {}};
    made.image.Create(vk::ImageCreateInfo{{},
                                          vk::ImageType::e2D,
                                          format,
                                          {Width, Height, 1},
                                          1,
                                          1,
                                          vk::SampleCountFlagBits::e1,
                                          vk::ImageTiling::eOptimal,
                                          usage});
    made.view = rig.instance.GetDevice()
                    .createImageViewUnique({{},
                                            made.image.Handle(),
                                            vk::ImageViewType::e2D,
                                            format,
                                            {},
                                            {aspect, 0, 1, 0, 1}})
                    .value;
    return made;
}

// Records `work` alone, submits it and waits; its wall-clock seconds.
template <typename F>
double Timed(RasterizerRig& rig, F&& work) {
    const Clock::time_point start = Clock::now();
    work(rig.scheduler.CommandBuffer());
    rig.scheduler.Finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MotionPass1080pBesideCopy(benchmark::State& state) {
    RasterizerRig& rig = Rig();
    Vulkan::CameraMotion& camera = rig.rasterizer.GetCameraMotion();
    if (!camera.motion_generation) {
        state.SkipWithError("ZYRN_UPSCALER is none: no motion pass");
        return;
    }
    // Two cameras a small step apart: the pass does its full arithmetic.
    camera.current_camera.view = {{{1, 0, 0, 0.1f}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    camera.current_camera.inverse_view = {{{1, 0, 0, -0.1f}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    camera.current_camera.proj = {1.0f, 1.78f, 1.0001f, -0.10001f};
    camera.previous_camera = camera.current_camera;
    camera.previous_camera.view[0][3] = 0.0f;
    PassImage depth = MakeImage(
        rig, vk::Format::eD32Sfloat,
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
        vk::ImageAspectFlagBits::eDepth);
    PassImage motion =
        MakeImage(rig, vk::Format::eR16G16Sfloat, vk::ImageUsageFlagBits::eStorage,
                  vk::ImageAspectFlagBits::eColor);
    ZyrnBench::PlainCopyPass copy{rig.instance.GetDevice()};
    // The camera's motion alone: no object-motion target to read.
    rig.rasterizer.GetObjectMotion().enabled = false;
    Timed(rig, [&](vk::CommandBuffer cmd) {
        const auto to_general = [](vk::Image image, vk::ImageAspectFlags aspect) {
            return vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eNone,
                                           vk::AccessFlagBits2::eNone,
                                           vk::PipelineStageFlagBits2::eAllCommands,
                                           vk::AccessFlagBits2::eMemoryRead |
                                               vk::AccessFlagBits2::eMemoryWrite,
                                           vk::ImageLayout::eUndefined,
                                           vk::ImageLayout::eGeneral,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           image,
                                           {aspect, 0, 1, 0, 1}};
        };
        const std::array barriers{
            to_general(depth.image.Handle(), vk::ImageAspectFlagBits::eDepth),
            to_general(motion.image.Handle(), vk::ImageAspectFlagBits::eColor)};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        cmd.clearDepthStencilImage(depth.image.Handle(), vk::ImageLayout::eGeneral,
                                   vk::ClearDepthStencilValue{0.98f, 0},
                                   vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0,
                                                             1, 0, 1});
        const vk::MemoryBarrier2 cleared{vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryWrite,
                                         vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, cleared});
    });
    double pass_seconds = 0.0;
    double copy_seconds = 0.0;
    for (auto _ : state) {
        const double pass = Timed(rig, [&](vk::CommandBuffer cmd) {
            camera.RecordMotion(cmd, *depth.view, *motion.view, Width, Height);
        });
        copy_seconds += Timed(rig, [&](vk::CommandBuffer cmd) {
            copy.Record(cmd, *depth.view, *motion.view, Width, Height);
        });
        pass_seconds += pass;
        state.SetIterationTime(pass);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copy_seconds / iterations * 1e3;
    state.counters["ratio"] = pass_seconds / copy_seconds;
}
BENCHMARK(BM_MotionPass1080pBesideCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
