#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/disabled_optimizations.h"
#include "video_core/renderer_vulkan/vk_binding_fixture.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace ZyrnTest {
namespace vk_texture_helper_rasterizer_test {

class TextureHelperChild : public BindingTest {
protected:
    const Vulkan::Pipeline& Build(const std::array<Shader::Info*, 6>& infos) {
        RecordThroughPipeline(infos);
        return *pipeline;
    }
};

TEST_F(TextureHelperChild, EligibilityFollowsStagesAndSwitches) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(rasterizer->GetBindHelper().Enabled());
    Shader::Info vs = StageInfo(Shader::SwStage::Vertex, 1);
    Shader::Info fs = StageInfo(Shader::SwStage::Fragment, 2);
    ASSERT_TRUE(fs.buffers.push_back(InlineBuffer(BufferSharp(GuestStart, 0, 64))));
    ASSERT_TRUE(fs.images.push_back(InlineImage(GuestTexture(GuestStart + 0x1000))));
    EXPECT_TRUE(rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &vs, &fs, nullptr})));
    for (const auto bit : {Core::DisabledOptimization::TextureHelper,
                           Core::DisabledOptimization::RenderTargetMemo,
                           Core::DisabledOptimization::LockFreePreparationCheck}) {
        DisabledOptimizations off{Core::OptimizationMask(bit)};
        EXPECT_FALSE(rasterizer->HelperEligible(*pipeline)) << static_cast<u32>(bit);
    }
    // A written guest buffer, or a mip-fallback image, in any stage.
    Shader::Info written = fs;
    written.buffers[0].written = true;
    EXPECT_FALSE(
        rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &vs, &written, nullptr})));
    Shader::Info written_flat = fs;
    written_flat.buffers[0].kind = Shader::BufferKind::Flatbuf;
    written_flat.buffers[0].written = true;
    EXPECT_TRUE(rasterizer->HelperEligible(
        Build({nullptr, nullptr, nullptr, &vs, &written_flat, nullptr})));
    Shader::Info mips = fs;
    mips.images[0].mip_mode = Shader::MipMode::Immediate;
    EXPECT_FALSE(
        rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &mips, &fs, nullptr})));
    // A compute pipeline never forks.
    Shader::Info cs = StageInfo(Shader::SwStage::Compute, 3);
    EXPECT_FALSE(rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, nullptr, nullptr, &cs})));
}

struct Gate {
    std::atomic<bool> open{false};
    static void Run(void* argument) {
        while (!static_cast<Gate*>(argument)->open.load()) {
            std::this_thread::yield();
        }
    }
};

// The runtime's barrier flush on the recording thread waits for the helper.
TEST_F(TextureHelperChild, BarriersOfTheRecordingThreadWaitForTheHelper) {
    ZYRN_CHILD_ONLY();
    Vulkan::BindHelper& helper = rasterizer->GetBindHelper();
    Gate gate;
    helper.Post(&Gate::Run, &gate);
    std::atomic<bool> flushed{false};
    std::thread recording{[&] {
        runtime->FlushBarriers();
        flushed = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flushed.load());
    gate.open = true;
    recording.join();
    EXPECT_TRUE(flushed.load());
    EXPECT_FALSE(helper.Active());
}

TEST_F(TextureHelperChild, WithoutTheSwitchNoHelperAndEveryBindIsSerial) {
    ZYRN_CHILD_ONLY();
    EXPECT_FALSE(rasterizer->GetBindHelper().Enabled());
    Shader::Info cs = StageInfo(Shader::SwStage::Compute, 3);
    const Vulkan::Pipeline& compute = Build({nullptr, nullptr, nullptr, nullptr, nullptr, &cs});
    EXPECT_FALSE(rasterizer->HelperEligible(compute));
    const u64 before = rasterizer->GetBindHelperStats().serial;
    rasterizer->BindResources(compute);
    rasterizer->ResetBindings(true);
    EXPECT_EQ(rasterizer->GetBindHelperStats().serial, before + 1);
    EXPECT_EQ(rasterizer->GetBindHelperStats().parallel + rasterizer->GetBindHelperStats().partly,
              0u);
}

TEST(TextureHelper, EachCaseInAChild) {
    struct Case {
        const char* child;
        std::optional<std::string> value;
    };
    for (const Case& c : {Case{"EligibilityFollowsStagesAndSwitches", "1"},
                          Case{"BarriersOfTheRecordingThreadWaitForTheHelper", "1"},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", std::nullopt},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", "0"},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", "yes"}}) {
        const ChildResult result = RunTestInChild(std::string{"TextureHelperChild."} + c.child,
                                                  {{"ZYRN_TEXTURE_HELPER", c.value}});
        EXPECT_EQ(result.exit_code, 0) << c.child << " " << c.value.value_or("unset") << ":\n"
                                       << result.output;
    }
}

} // namespace vk_texture_helper_rasterizer_test
} // namespace ZyrnTest
