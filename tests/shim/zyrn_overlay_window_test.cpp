// The overlay drawn by the presenter on a game window under Xvfb on
// lavapipe, with the validation layer and synchronisation validation: the
// loading screen and the background indicator read back from the window and
// checked by the Python model of their geometry, a second presenter, and a
// failed set-up that leaves the game's frames presented.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "overlay_rig.h"
#include "shim/window.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_state.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/display_buffer_rig.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"
#include "x11_window_reader.h"

namespace {

constexpr s32 Width = 640;
constexpr s32 Height = 360;

class OverlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        check = std::make_unique<ZyrnTest::ValidationCheck>();
        window = std::make_unique<Frontend::WindowSDL>(Width, Height, "zyrn overlay test");
        presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr);
    }
    void TearDown() override {
        ZyrnOverlay::SetLoading(false, 0, 0);
        ZyrnOverlay::SetBackgroundLoading(0, 0);
        display.reset();
        presenter.reset();
        window.reset();
        check.reset();
    }

    std::vector<u32> ReadWindow() {
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            (void)presenter->GetInstance().GetDevice().waitIdle();
        }
        return ZyrnTest::ReadX11Window(window->GetWindowInfo(), Width, Height);
    }

    // Reads the window until the model accepts it or 10 s pass (the X server
    // may show a present late); the model's last verdict.
    std::string AwaitModel(const std::string& mode, const std::string& arguments = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        std::string verdict;
        do {
            verdict = ZyrnTest::ModelVerdict(ReadWindow(), Width, Height, mode, arguments);
            if (verdict.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        } while (std::chrono::steady_clock::now() < deadline);
        return verdict;
    }

    std::unique_ptr<ZyrnTest::ValidationCheck> check;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::unique_ptr<ZyrnTest::DisplayBufferRig> display;
};

TEST_F(OverlayWindowTest, LoadingFrameShowsAQuarterFullBar) {
    ZyrnOverlay::SetLoading(true, 50, 200);
    presenter->PresentLoadingFrame();
    EXPECT_EQ(AwaitModel("loading", "50 200"), "");
    // The model tells a half-full bar from this one.
    EXPECT_NE(ZyrnTest::ModelVerdict(ReadWindow(), Width, Height, "loading", "100 200"), "");
}

TEST_F(OverlayWindowTest, BackgroundIndicatorSitsAtTheBottomLeft) {
    ZyrnOverlay::SetBackgroundLoading(3, 4);
    presenter->Present(presenter->PrepareBlankFrame(true), false);
    EXPECT_EQ(AwaitModel("indicator"), "");
}

// Registering the graphics driver again replaces the presenter: the new one's
// device gets the overlay's objects anew.
TEST_F(OverlayWindowTest, SecondPresenterDrawsTheOverlay) {
    presenter.reset();
    EXPECT_FALSE(ZyrnOverlay::Visible());
    presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr);
    ZyrnOverlay::SetLoading(true, 50, 200);
    presenter->PresentLoadingFrame();
    EXPECT_EQ(AwaitModel("loading", "50 200"), "");
}

TEST(OverlayWindow, FailedSetUpLeavesTheFramesPresented) {
    // Neither of the swapchain's possible formats can be blended into.
    const ZyrnTest::ChildResult child = ZyrnTest::RunTestInChild(
        "OverlayWindowChild.FailedSetUp", ZyrnTest::WithTestLayer({{"ZYRN_TEST_LAYER_NO_BLEND",
                                                                    "37,44"}}));
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

class OverlayWindowChild : public OverlayWindowTest {};

TEST_F(OverlayWindowChild, FailedSetUp) {
    ZYRN_CHILD_ONLY();
    const std::string log = check->Log();
    EXPECT_NE(log.find("Overlay: ImGui Vulkan backend init failed\n"), std::string::npos);
    EXPECT_EQ(log.find("Overlay: menu ready"), std::string::npos);
    EXPECT_EQ(ZyrnOverlay::State().context, nullptr);
    ZyrnOverlay::SetLoading(true, 50, 200);
    EXPECT_FALSE(ZyrnOverlay::Visible());

    display = std::make_unique<ZyrnTest::DisplayBufferRig>(*presenter);
    ASSERT_TRUE(display->Ready());
    constexpr u32 BufferWidth = 256;
    constexpr u32 BufferHeight = 144;
    ZyrnTest::FillHalves(ZyrnTest::DisplayBufferRig::GuestStart, BufferWidth, BufferHeight);
    const auto group = ZyrnTest::LinearBuffer(Libraries::VideoOut::PixelFormat::A8B8G8R8Srgb,
                                              BufferWidth, BufferHeight);
    presenter->Present(presenter->PrepareFrame(group, ZyrnTest::DisplayBufferRig::GuestStart),
                       false);
    const auto shows_the_frame = [](const std::vector<u32>& pixels) {
        return pixels.size() == std::size_t{Width} * Height &&
               pixels[Height / 2 * Width + Width / 4] == 0xFF0000u &&
               pixels[Height / 2 * Width + 3 * Width / 4] == 0x00FF00u;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    std::vector<u32> pixels = ReadWindow();
    while (!shows_the_frame(pixels) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        pixels = ReadWindow();
    }
    EXPECT_TRUE(shows_the_frame(pixels));
}

} // namespace
