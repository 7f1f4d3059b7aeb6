// The presenter on a game window under Xvfb on lavapipe, with the validation
// layer and synchronisation validation, and the test layer reporting debug
// names and labels: the frame pool, blank, presented and re-presented frames,
// frame recreation, a minimised window, display buffers from the texture
// cache or an upscaler's display image turned into frames and read back from
// the window, frame-fence failures and raw frame dumps.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/videoout/driver.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/display_buffer_rig.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "x11_window_reader.h"

namespace {

using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PixelFormat;
using ZyrnTest::FillHalves;
using ZyrnTest::LinearBuffer;

constexpr s32 WindowWidth = 320;
constexpr s32 WindowHeight = 240;
constexpr u64 GuestStart = ZyrnTest::DisplayBufferRig::GuestStart;
constexpr int AssertionExitStatus = 23;

// How often the test layer reported `line` (without its prefix and newline).
std::size_t TraceCount(const std::string& log, const std::string& line) {
    const std::string whole = "test layer: " + line + "\n";
    std::size_t count = 0;
    for (std::size_t at = log.find(whole); at != std::string::npos; at = log.find(whole, at + 1)) {
        ++count;
    }
    return count;
}

// A display image as the temporal upscaler leaves one: rendered as a colour
// attachment, in the general layout, of a format the frame may view as sRGB.
class UpscalerDisplayImage {
public:
    UpscalerDisplayImage(Vulkan::Presenter& presenter_, u32 width, u32 height,
                         std::array<float, 4> colour)
        : presenter{presenter_}, allocator{presenter.GetInstance().GetAllocator()} {
        const VkImageCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
            .flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
            .imageType = VK_IMAGE_TYPE_2D,
            .format = VK_FORMAT_R8G8B8A8_UNORM,
            .extent = {width, height, 1},
            .mipLevels = 1,
            .arrayLayers = 1,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .tiling = VK_IMAGE_TILING_OPTIMAL,
            .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        };
        ready = allocator->CreateImage(info, {.usage = Vulkan::MemoryUsage::AutoPreferDevice},
                                       &image, &allocation, nullptr) == VK_SUCCESS;
        if (!ready) {
            return;
        }
        const vk::Device device = presenter.GetInstance().GetDevice();
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        view = device
                   .createImageView({{}, image, vk::ImageViewType::e2D,
                                     vk::Format::eR8G8B8A8Unorm, {}, range})
                   .value;
        Vulkan::Scheduler& scheduler = presenter.GetDrawScheduler();
        scheduler.EndRendering();
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        const vk::ImageMemoryBarrier2 to_general{vk::PipelineStageFlagBits2::eNone,
                                                 vk::AccessFlagBits2::eNone,
                                                 vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                                 vk::AccessFlagBits2::eColorAttachmentWrite,
                                                 vk::ImageLayout::eUndefined,
                                                 vk::ImageLayout::eGeneral,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 image,
                                                 range};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
        const vk::RenderingAttachmentInfo attachment{view,
                                                     vk::ImageLayout::eGeneral,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eClear,
                                                     vk::AttachmentStoreOp::eStore,
                                                     vk::ClearColorValue{colour}};
        cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {width, height}}, 1, 0, attachment});
        cmdbuf.endRendering();
        display = {image, vk::Format::eR8G8B8A8Unorm, width, height};
    }
    ~UpscalerDisplayImage() {
        if (!ready) {
            return;
        }
        presenter.GetDrawScheduler().Finish();
        presenter.GetInstance().GetDevice().destroyImageView(view);
        allocator->DestroyImage(image, allocation);
    }
    UpscalerDisplayImage(const UpscalerDisplayImage&) = delete;
    UpscalerDisplayImage& operator=(const UpscalerDisplayImage&) = delete;

    bool ready = false;
    Vulkan::TemporalUpscaler::Display display{};

private:
    Vulkan::Presenter& presenter;
    Vulkan::MemoryAllocator* allocator;
    VkImage image = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
};

class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        check = std::make_unique<ZyrnTest::ValidationCheck>();
        window = std::make_unique<Frontend::WindowSDL>(WindowWidth, WindowHeight,
                                                       "zyrn presenter test");
        presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr);
    }
    void TearDown() override {
        display.reset();
        presenter.reset();
        window.reset();
        check.reset();
    }

    // Display buffers are found in a texture cache over guest memory.
    void AttachTextureCache() {
        display = std::make_unique<ZyrnTest::DisplayBufferRig>(*presenter);
        ASSERT_TRUE(display->Ready());
    }

    void WaitIdle() {
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        (void)presenter->GetInstance().GetDevice().waitIdle();
    }

    // The window's pixels as 0xRRGGBB once the GPU is idle.
    std::vector<u32> ReadWindow() {
        WaitIdle();
        return ZyrnTest::ReadX11Window(window->GetWindowInfo(), WindowWidth, WindowHeight);
    }

    std::unique_ptr<ZyrnTest::ValidationCheck> check;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::unique_ptr<ZyrnTest::DisplayBufferRig> display;
};

TEST_F(PresenterTest, PoolHasOneFreeFramePerSwapchainImage) {
    const auto frames = presenter->GetFrames();
    ASSERT_EQ(frames.size(), presenter->GetSwapchain().GetImageCount());
    EXPECT_EQ(presenter->NumFreeFrames(), frames.size());
    const vk::Device device = presenter->GetInstance().GetDevice();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, i);
        EXPECT_EQ(frames[i].image, VK_NULL_HANDLE);
        EXPECT_EQ(frames[i].width, 0u);
        EXPECT_EQ(device.getFenceStatus(frames[i].present_done), vk::Result::eSuccess);
    }
    EXPECT_EQ(presenter->GetExpectedWidth(), 1920u);
    EXPECT_EQ(presenter->GetExpectedHeight(), 1080u);
}

TEST_F(PresenterTest, TakingMoreFramesThanThePoolWaitsForAPresent) {
    const std::size_t pool = presenter->GetFrames().size();
    std::vector<Vulkan::Frame*> taken;
    for (std::size_t i = 0; i < pool; ++i) {
        taken.push_back(presenter->PrepareBlankFrame(false));
    }
    EXPECT_EQ(presenter->NumFreeFrames(), 0u);
    auto next = std::async(std::launch::async, [this] { return presenter->PrepareBlankFrame(false); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds{300}), std::future_status::timeout);
    presenter->Present(taken.front(), false);
    ASSERT_EQ(next.wait_for(std::chrono::seconds{10}), std::future_status::ready);
    EXPECT_EQ(next.get(), taken.front()); // the oldest free frame
    for (std::size_t i = 1; i < pool; ++i) {
        presenter->Present(taken[i], false);
    }
    presenter->Present(taken.front(), false);
    EXPECT_EQ(presenter->NumFreeFrames(), pool);
}

TEST_F(PresenterTest, LastFrameIsRepresentedWithoutRequeueing) {
    EXPECT_EQ(presenter->PrepareLastFrame(), nullptr);
    Vulkan::Frame* const frame = presenter->PrepareBlankFrame(true);
    presenter->Present(frame, false);
    const std::size_t free = presenter->NumFreeFrames();
    for (int i = 0; i < 3; ++i) {
        Vulkan::Frame* const again = presenter->PrepareLastFrame();
        ASSERT_EQ(again, frame);
        presenter->Present(again, true);
        EXPECT_EQ(presenter->NumFreeFrames(), free);
    }
}

// The present sets the expected size from the swapchain at the expected
// ratio; frames taken afterwards are recreated at that size.
TEST_F(PresenterTest, FramesFollowTheExpectedSize) {
    Vulkan::Frame* const first = presenter->PrepareBlankFrame(false);
    EXPECT_EQ(first->width, 1920u);
    EXPECT_EQ(first->height, 1080u);
    const std::string name = fmt::format("name Frame image #{}", first->id);
    EXPECT_EQ(TraceCount(check->Log(), name), 1u);
    presenter->Present(first, false);
    EXPECT_EQ(presenter->GetExpectedWidth(), 320u);
    EXPECT_EQ(presenter->GetExpectedHeight(), 180u);
    // Take frames until the first comes round again.
    std::vector<Vulkan::Frame*> taken;
    for (std::size_t i = 0; i < presenter->GetFrames().size(); ++i) {
        taken.push_back(presenter->PrepareBlankFrame(false));
    }
    EXPECT_EQ(taken.back(), first);
    for (Vulkan::Frame* frame : taken) {
        EXPECT_EQ(frame->width, 320u);
        EXPECT_EQ(frame->height, 180u);
        EXPECT_NE(frame->image, VK_NULL_HANDLE);
        presenter->Present(frame, false);
    }
    // Recreated under the same name.
    EXPECT_EQ(TraceCount(check->Log(), name), 2u);
    // At the expected size nothing is recreated.
    const auto frame_names = [this] {
        std::size_t count = 0;
        for (const Vulkan::Frame& frame : presenter->GetFrames()) {
            count += TraceCount(check->Log(), fmt::format("name Frame image #{}", frame.id));
        }
        return count;
    };
    const std::size_t names = frame_names();
    presenter->Present(presenter->PrepareBlankFrame(false), false);
    EXPECT_EQ(frame_names(), names);
}

// A child with HDR10 offered by the surface: the frames at the right size are
// recreated once HDR output is switched on, under the same names.
TEST(PresenterHdrChild, FramesFollowTheHdrState) {
    ZYRN_CHILD_ONLY();
    Frontend::WindowSDL window{WindowWidth, WindowHeight, "zyrn presenter test"};
    Vulkan::Presenter presenter{window, nullptr};
    ASSERT_TRUE(presenter.GetSwapchain().IsHDRSupported());
    // Every frame at the window's 16:9 size, returned to the pool.
    presenter.Present(presenter.PrepareBlankFrame(false), false);
    std::vector<Vulkan::Frame*> taken;
    for (std::size_t i = 0; i < presenter.GetFrames().size(); ++i) {
        taken.push_back(presenter.PrepareBlankFrame(false));
    }
    for (Vulkan::Frame* frame : taken) {
        ASSERT_FALSE(frame->is_hdr);
        presenter.Present(frame, false);
    }
    presenter.GetSwapchain().SetHDR(true);
    Vulkan::Frame* const frame = presenter.GetRenderFrame();
    EXPECT_TRUE(frame->is_hdr);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 180u);
    std::printf("recreated frame %u\n", frame->id);
}

TEST(PresenterHdr, FramesFollowTheHdrState) {
    const auto child = ZyrnTest::RunTestInChild(
        "PresenterHdrChild.FramesFollowTheHdrState",
        // The validation layer asks the driver, below the test layer, for the
        // surface's formats: the made-up HDR10 one is not among them.
        {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "44:0,64:1000104008"},
         {"ZYRN_HDR", "1"},
         {"VK_LAYER_MESSAGE_ID_FILTER", "VUID-VkSwapchainCreateInfoKHR-imageFormat-01273"}});
    ASSERT_EQ(child.exit_code, 0) << child.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(child.output, match, std::regex{"recreated frame (\\d+)"}))
        << child.output;
    // Once at 1920 x 1080 (frame 0 only), once at 320 x 180, once for HDR.
    const std::string name = "name Frame image #" + match[1].str();
    EXPECT_EQ(TraceCount(child.output, name), match[1].str() == "0" ? 3u : 2u) << child.output;
    EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
}

// A minimised window reports 0 x 0: nothing is acquired or presented, and the
// frame goes back to the pool as the last frame.
TEST_F(PresenterTest, MinimisedWindowPresentsNothing) {
    const auto resize = [this](s32 width, s32 height) {
        ZyrnTest::SendX11ResizeNotice(window->GetWindowInfo(), width, height);
        for (int i = 0; i < 500; ++i) {
            window->PollEvents();
            if (window->GetWidth() == width && window->GetHeight() == height) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return false;
    };
    const std::size_t pool = presenter->GetFrames().size();
    Vulkan::Frame* const frame = presenter->PrepareBlankFrame(true);
    // SDL reports sizes that differ from the last notice it had; without a
    // window manager it had none yet.
    ASSERT_TRUE(resize(WindowWidth, WindowHeight));
    ASSERT_TRUE(resize(0, 0));
    const u32 index = presenter->GetSwapchain().GetFrameIndex();
    presenter->Present(frame, false);
    EXPECT_EQ(presenter->NumFreeFrames(), pool);
    EXPECT_EQ(presenter->GetSwapchain().GetFrameIndex(), index);
    EXPECT_EQ(presenter->GetExpectedWidth(), 1920u) << "no swapchain extent was taken";
    Vulkan::Frame* const again = presenter->PrepareLastFrame();
    EXPECT_EQ(again, frame);
    presenter->Present(again, true);
    presenter->PresentLoadingFrame();
    EXPECT_EQ(presenter->NumFreeFrames(), pool);
    EXPECT_EQ(presenter->GetSwapchain().GetFrameIndex(), index);
    ASSERT_TRUE(resize(WindowWidth, WindowHeight));
    presenter->Present(presenter->PrepareBlankFrame(true), false);
    EXPECT_NE(presenter->GetSwapchain().GetFrameIndex(), index);
}

// The child presents twice; markers are read once per process.
TEST(PresenterMarkersChild, PresentTwice) {
    ZYRN_CHILD_ONLY();
    Frontend::WindowSDL window{WindowWidth, WindowHeight, "zyrn presenter test"};
    Vulkan::Presenter presenter{window, nullptr};
    for (int i = 0; i < 2; ++i) {
        presenter.Present(presenter.PrepareBlankFrame(true), false);
    }
}

TEST(PresenterMarkers, PresentIsLabelledWhenMarkersAreOn) {
    for (const char* markers : {"1", "0"}) {
        const auto child = ZyrnTest::RunTestInChild("PresenterMarkersChild.PresentTwice",
                                                    {{"ZYRN_VK_MARKERS", markers}});
        ASSERT_EQ(child.exit_code, 0) << child.output;
        EXPECT_EQ(TraceCount(child.output, "label Present"), markers[0] == '1' ? 2u : 0u)
            << markers << "\n"
            << child.output;
        EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
    }
}

// The child takes a frame: the first wait for a frame fence.
TEST(PresenterFenceChild, TakeAFrame) {
    ZYRN_CHILD_ONLY();
    Frontend::WindowSDL window{WindowWidth, WindowHeight, "zyrn presenter test"};
    Vulkan::Presenter presenter{window, nullptr};
    Vulkan::Frame* const frame = presenter.PrepareBlankFrame(false);
    presenter.Present(frame, false);
    std::printf("frame %u taken and presented\n", frame->id);
}

// Only a time-out is waited again; any other failure ends the process with
// its name.
TEST(PresenterFence, WaitResults) {
    struct Case {
        const char* name;
        ZyrnTest::EnvChanges env;
        int exit_code;
        const char* expected; // regular expression over the child's output
    };
    const std::vector<Case> cases{
        {"time-outs", {{"ZYRN_TEST_LAYER_FENCE_WAIT_TIMEOUTS", "3"}}, 0,
         "frame 0 taken and presented"},
        {"device lost", {{"ZYRN_TEST_LAYER_FENCE_WAIT_RESULT", "-4"}}, AssertionExitStatus,
         "Assertion Failed!\nDevice lost during waiting for a frame"},
        {"out of host memory", {{"ZYRN_TEST_LAYER_FENCE_WAIT_RESULT", "-1"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to wait for a frame: vk::Result=ErrorOutOfHostMemory"},
    };
    for (const Case& test : cases) {
        const auto child = ZyrnTest::RunTestInChild("PresenterFenceChild.TakeAFrame", test.env);
        EXPECT_EQ(child.exit_code, test.exit_code) << test.name << "\n" << child.output;
        EXPECT_TRUE(std::regex_search(child.output, std::regex{test.expected}))
            << test.name << "\n"
            << child.output;
        EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << test.name << "\n"
                                                                 << child.output;
    }
}

TEST_F(PresenterTest, DisplayBufferIsPresentedBetweenBlackBars) {
    AttachTextureCache();
    const u64 address = GuestStart;
    FillHalves(address, 256, 144);
    const auto group = LinearBuffer(PixelFormat::A8B8G8R8Srgb, 256, 144);
    // With FSR 1 upscaling on, the smaller source is upscaled and sharpened.
    ZyrnSettings::Get()->fsr1.store(true);
    // The first present brings the expected size to the window's 16:9 part.
    presenter->Present(presenter->PrepareFrame(group, address), false);
    Vulkan::Frame* const frame = presenter->PrepareFrame(group, address);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 180u);
    EXPECT_EQ(presenter->FramesQueuedAhead(), 1u); // frames_queued 1
    EXPECT_TRUE(Vulkan::HostPasses::DebugStateInstance.fsr_applied);
    presenter->Present(frame, false);
    ZyrnSettings::Get()->fsr1.store(false);

    const std::vector<u32> pixels = ReadWindow();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(WindowWidth * WindowHeight));
    const auto at = [&](s32 x, s32 y) { return pixels[y * WindowWidth + x]; };
    // 180 rows centred in 240: bars of 30 rows above and below.
    for (const s32 x : {0, 100, 319}) {
        EXPECT_EQ(at(x, 0), 0u) << x;
        EXPECT_EQ(at(x, 28), 0u) << x;
        EXPECT_EQ(at(x, 211), 0u) << x;
        EXPECT_EQ(at(x, 239), 0u) << x;
    }
    EXPECT_EQ(at(10, 32), 0xFF0000u);
    EXPECT_EQ(at(150, 120), 0xFF0000u);
    EXPECT_EQ(at(170, 120), 0x00FF00u);
    EXPECT_EQ(at(310, 208), 0x00FF00u);
}

// The video-out driver on this presenter as the process's own: a registered
// buffer flipped by the vblank thread and shown by the present thread, then a
// blank flip. No command processor: plain flips are prepared at once.
TEST_F(PresenterTest, VideoOutFlipsReachTheWindow) {
    AttachTextureCache();
    FillHalves(GuestStart, 256, 144);
    ::presenter = std::move(presenter);
    struct GiveBack {
        std::unique_ptr<Vulkan::Presenter>& owner;
        ~GiveBack() {
            owner = std::move(::presenter);
        }
    } give_back{presenter};

    using namespace Libraries::VideoOut;
    auto driver = std::make_unique<VideoOutDriver>(1920, 1080);
    VideoOutPort* const port = driver->GetPort(MainPortHandle);
    ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
    void* addresses[] = {reinterpret_cast<void*>(GuestStart)};
    const BufferAttribute attribute = LinearBuffer(PixelFormat::A8B8G8R8Srgb, 256, 144).attribute;
    ASSERT_EQ(driver->RegisterBuffers(port, 0, addresses, 1, &attribute), 0);
    // Flipped, and every frame back in the pool: presented.
    const std::size_t pool = ::presenter->GetFrames().size();
    const auto shown = [port, pool](u64 count) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::scoped_lock lock{port->status_mutex};
                if (port->flip_status.count >= count && ::presenter->NumFreeFrames() == pool) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        return false;
    };
    // The fixture reads the window through its own pointer; nothing is being
    // presented meanwhile.
    const auto read_window = [this] {
        presenter = std::move(::presenter);
        std::vector<u32> pixels = ReadWindow();
        ::presenter = std::move(presenter);
        return pixels;
    };
    // The first present brings the expected size to the window's 16:9 part.
    ASSERT_TRUE(driver->SubmitFlip(port, 0, 1, false));
    ASSERT_TRUE(driver->SubmitFlip(port, 0, 2, false));
    ASSERT_TRUE(shown(2));
    std::vector<u32> pixels = read_window();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(WindowWidth * WindowHeight));
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0xFF0000u);
    EXPECT_EQ(pixels[120 * WindowWidth + 220], 0x00FF00u);

    ASSERT_TRUE(driver->SubmitFlip(port, -1, 3, false));
    ASSERT_TRUE(shown(3));
    pixels = read_window();
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0u);
    EXPECT_EQ(pixels[120 * WindowWidth + 220], 0u);
    driver.reset();
}

// An upscaler's display image for the buffer's address is shown in place of
// the buffer; once it is gone the buffer is shown again.
TEST_F(PresenterTest, UpscalerDisplayImageStandsInForTheBuffer) {
    AttachTextureCache();
    FillHalves(GuestStart, 64, 36);
    const auto group = LinearBuffer(PixelFormat::A8B8G8R8Srgb, 64, 36);
    UpscalerDisplayImage blue{*presenter, 32, 18, {0.0f, 0.0f, 1.0f, 1.0f}};
    ASSERT_TRUE(blue.ready);
    Vulkan::TemporalUpscaler& upscaler = presenter->GetRasterizer().GetUpscaler();
    upscaler.SetDisplayOverride(GuestStart, blue.display);
    presenter->Present(presenter->PrepareFrame(group, GuestStart), false);
    upscaler.SetDisplayOverride(GuestStart, std::nullopt);
    // The source's ratio was the image's, 16:9 as the buffer's.
    EXPECT_EQ(ZyrnSettings::Get()->game_image_width.load(), 32);
    std::vector<u32> pixels = ReadWindow();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(WindowWidth * WindowHeight));
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0x0000FFu);
    EXPECT_EQ(pixels[120 * WindowWidth + 220], 0x0000FFu);

    presenter->Present(presenter->PrepareFrame(group, GuestStart), false);
    pixels = ReadWindow();
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0xFF0000u);
    EXPECT_EQ(pixels[120 * WindowWidth + 220], 0x00FF00u);
}

TEST_F(PresenterTest, SrgbInputFollowsThePixelFormat) {
    AttachTextureCache();
    FillHalves(GuestStart, 64, 36);
    presenter->Present(
        presenter->PrepareFrame(LinearBuffer(PixelFormat::A2R10G10B10Srgb, 64, 36), GuestStart),
        false);
    EXPECT_EQ(presenter->PostProcessingSettings().srgb_input, 1u);
    presenter->Present(
        presenter->PrepareFrame(LinearBuffer(PixelFormat::A8R8G8B8Srgb, 64, 36), GuestStart),
        false);
    EXPECT_EQ(presenter->PostProcessingSettings().srgb_input, 0u);
}

// A display buffer the texture cache refuses (past the guest address space)
// has nothing to show: a blank frame replaces the last picture.
TEST_F(PresenterTest, RefusedBufferGivesABlankFrame) {
    AttachTextureCache();
    FillHalves(GuestStart, 64, 36);
    const auto group = LinearBuffer(PixelFormat::A8B8G8R8Srgb, 64, 36);
    presenter->Present(presenter->PrepareFrame(group, GuestStart), false);
    std::vector<u32> pixels = ReadWindow();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(WindowWidth * WindowHeight));
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0xFF0000u);
    presenter->Present(presenter->PrepareFrame(group, u64{1} << 48), false);
    pixels = ReadWindow();
    EXPECT_EQ(pixels[120 * WindowWidth + 100], 0u);
    EXPECT_EQ(pixels[120 * WindowWidth + 220], 0u);
}

std::vector<u8> ReadFile(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// The dump files are written off the calling thread once the GPU is done.
bool WaitForFile(const std::filesystem::path& path, u64 size) {
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (std::filesystem::file_size(path, error) == size && !error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

void TouchFile(const std::filesystem::path& path) {
    std::ofstream{path} << "dump";
}

class PresenterDumpChild : public PresenterTest {};

TEST_F(PresenterDumpChild, WritesTheBufferAndTheFrame) {
    ZYRN_CHILD_ONLY();
    const std::filesystem::path dir = std::getenv("ZYRN_DUMP_DIR");
    const std::filesystem::path trigger = std::getenv("ZYRN_FRAME_DUMP_TRIGGER");
    AttachTextureCache();
    FillHalves(GuestStart, 1920, 1080);
    auto* const texels = reinterpret_cast<u8*>(GuestStart);
    for (u32 i = 0; i < 1920 * 1080 * 4; i += 97) {
        texels[i] = static_cast<u8>(i); // not just two colours
    }
    const auto group = LinearBuffer(PixelFormat::A8B8G8R8Srgb, 1920, 1080);
    constexpr u64 Bytes = 8'294'400;

    TouchFile(trigger);
    Vulkan::Frame* const frame = presenter->PrepareFrame(group, GuestStart);
    EXPECT_FALSE(std::filesystem::exists(trigger));
    presenter->GetDrawScheduler().Finish();
    const auto display = dir / "display_000_1920x1080.raw";
    const auto output = dir / "output_000_1920x1080.raw";
    ASSERT_TRUE(WaitForFile(display, Bytes));
    ASSERT_TRUE(WaitForFile(output, Bytes));
    const std::vector<u8> guest(texels, texels + Bytes);
    EXPECT_TRUE(ReadFile(display) == guest);
    presenter->Present(frame, false);

    // No trigger: no dump. The next trigger dumps with index 1.
    presenter->Present(presenter->PrepareFrame(group, GuestStart), false);
    TouchFile(trigger);
    presenter->Present(presenter->PrepareFrame(group, GuestStart), false);
    presenter->GetDrawScheduler().Finish();
    // The frame now has the window's 16:9 size.
    EXPECT_TRUE(WaitForFile(dir / "display_001_1920x1080.raw", Bytes));
    EXPECT_TRUE(WaitForFile(dir / "output_001_320x180.raw", 320 * 180 * 4));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator{dir}) {
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

TEST_F(PresenterDumpChild, IntoOutDumpWhenTheDirectoryIsEmpty) {
    ZYRN_CHILD_ONLY();
    const std::filesystem::path trigger = std::getenv("ZYRN_FRAME_DUMP_TRIGGER");
    const std::filesystem::path work = std::filesystem::current_path();
    AttachTextureCache();
    FillHalves(GuestStart, 64, 36);
    TouchFile(trigger);
    presenter->Present(
        presenter->PrepareFrame(LinearBuffer(PixelFormat::A8B8G8R8Srgb, 64, 36), GuestStart),
        false);
    presenter->GetDrawScheduler().Finish();
    EXPECT_TRUE(WaitForFile(work / "out/dump/display_000_64x36.raw", 64 * 36 * 4));
    EXPECT_TRUE(WaitForFile(work / "out/dump/output_000_1920x1080.raw", 8'294'400));
}

// With an upscaler's display image only the finished frame is dumped.
TEST_F(PresenterDumpChild, OnlyTheFrameWithAnOverride) {
    ZYRN_CHILD_ONLY();
    const std::filesystem::path dir = std::getenv("ZYRN_DUMP_DIR");
    const std::filesystem::path trigger = std::getenv("ZYRN_FRAME_DUMP_TRIGGER");
    UpscalerDisplayImage image{*presenter, 64, 36, {1.0f, 0.0f, 0.0f, 1.0f}};
    ASSERT_TRUE(image.ready);
    presenter->GetRasterizer().GetUpscaler().SetDisplayOverride(GuestStart, image.display);
    TouchFile(trigger);
    presenter->Present(
        presenter->PrepareFrame(LinearBuffer(PixelFormat::A8B8G8R8Srgb, 64, 36), GuestStart),
        false);
    presenter->GetDrawScheduler().Finish();
    EXPECT_FALSE(std::filesystem::exists(trigger));
    EXPECT_TRUE(WaitForFile(dir / "output_000_1920x1080.raw", 8'294'400));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator{dir}) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(PresenterDumps, WrittenOnTrigger) {
    ZyrnTest::TempDir dir;
    const auto trigger = (dir.Path() / "trigger").string();
    const auto dumps = dir.Path() / "dumps";
    std::filesystem::create_directories(dumps);
    const auto result =
        ZyrnTest::RunTestInChild("PresenterDumpChild.WritesTheBufferAndTheFrame",
                                 {{"ZYRN_FRAME_DUMP_TRIGGER", trigger},
                                  {"ZYRN_DUMP_DIR", dumps.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;

    // Relative to the working directory, which must hold out/dump already.
    std::filesystem::create_directories(dir.Path() / "out/dump");
    const auto empty = ZyrnTest::RunTestInChild(
        "PresenterDumpChild.IntoOutDumpWhenTheDirectoryIsEmpty",
        {{"ZYRN_FRAME_DUMP_TRIGGER", trigger}, {"ZYRN_DUMP_DIR", ""}}, dir.Path().string());
    EXPECT_EQ(empty.exit_code, 0) << empty.output;

    const auto override_dumps = dir.Path() / "override";
    std::filesystem::create_directories(override_dumps);
    const auto overridden =
        ZyrnTest::RunTestInChild("PresenterDumpChild.OnlyTheFrameWithAnOverride",
                                 {{"ZYRN_FRAME_DUMP_TRIGGER", trigger},
                                  {"ZYRN_DUMP_DIR", override_dumps.string()}});
    EXPECT_EQ(overridden.exit_code, 0) << overridden.output;
}

} // namespace
