// The GUI renderer on lavapipe under synchronisation validation: draw lists
// of a GUI context of the test's own recorded into an A2B10G10R10 image and
// read back (large meshes through vertex offsets, clip rectangles, textures,
// commands naming no texture of the renderer), and a hundred frames of
// growing draw data with a texture retired on the way, down to the device's
// destruction.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "video_core/renderer_vulkan/vk_colour_target.h"
#include "video_core/renderer_vulkan/vk_gui_renderer.h"
#include "video_core/renderer_vulkan/vk_host_buffer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

constexpr u32 Side = 64;

class GuiRendererTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DisplaySize = ImVec2(Side, Side);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        font.width = static_cast<u32>(width);
        font.height = static_cast<u32>(height);
        font.pixels.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
        io.Fonts->SetTexID(&font);
        scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), false);
    }
    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        renderer.reset();
        scheduler.reset();
        targets.clear();
        ImGui::DestroyContext(context);
        VulkanInstanceTest::TearDown();
    }

    void MakeRenderer(vk::Format format) {
        renderer = Vulkan::GuiRenderer::Create(GetInstance(), format);
        ASSERT_TRUE(renderer);
        renderer->Register(&font);
    }

    // A Side x Side target cleared to opaque black.
    const ZyrnTest::ColourTarget& MakeTarget(vk::Format format) {
        const ZyrnTest::ColourTarget& target =
            targets.emplace_back(GetInstance(), format, vk::Extent2D{Side, Side});
        target.RecordClear(scheduler->CommandBuffer());
        return target;
    }

    // Records the GUI frame begun with ImGui::NewFrame onto `target` and
    // submits it, waiting for `gate` to reach 1 when one is given.
    void RecordFrame(const ZyrnTest::ColourTarget& target, vk::Semaphore gate = {}) {
        ImGui::Render();
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        target.RecordDrawBarrier(cmd);
        renderer->Record(cmd, *scheduler, *ImGui::GetDrawData(),
                         {target.View(), target.Size(), target.Format()});
        Vulkan::SubmitInfo info{};
        if (gate) {
            info.wait_semas[0] = gate;
            info.wait_ticks[0] = 1;
            info.num_wait_semas = 1;
        }
        scheduler->Flush(info);
    }

    // The target's texels once the GPU is done.
    std::vector<u32> ReadTarget(const ZyrnTest::ColourTarget& target) {
        ZyrnTest::HostBuffer readback{GetInstance().GetAllocator(), u64{Side} * Side * 4};
        target.RecordCopy(scheduler->CommandBuffer(), readback);
        scheduler->Finish();
        return target.Texels(readback);
    }

    ImGuiContext* context = nullptr;
    Vulkan::GuiTexture font;
    // Registered by the tests; they outlive the renderer.
    Vulkan::GuiTexture picture;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::GuiRenderer> renderer;
    std::deque<ZyrnTest::ColourTarget> targets; // stable addresses
};

// A2B10G10R10: ten bits a channel, red lowest, two bits of alpha on top.
constexpr u32 A2B10G10R10(u32 red, u32 green, u32 blue) {
    return 3u << 30 | blue << 20 | green << 10 | red;
}

TEST_F(GuiRendererTest, DrawsMeshesClipsAndTexturesIntoA2B10G10R10) {
    constexpr vk::Format Format = vk::Format::eA2B10G10R10UnormPack32;
    MakeRenderer(Format);
    const ZyrnTest::ColourTarget& target = MakeTarget(Format);
    picture = {.width = 1, .height = 1, .pixels = {0, 0, 255, 255}};
    renderer->Register(&picture);

    ImGui::NewFrame();
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    // 16400 squares of four vertices at the corner: more vertices than
    // 16-bit indices reach, so the square after them needs a vertex offset.
    for (int i = 0; i < 16400; ++i) {
        list.AddRectFilled({0, 0}, {2, 2}, IM_COL32(255, 0, 0, 255));
    }
    list.AddRectFilled({40, 40}, {50, 50}, IM_COL32(0, 255, 0, 255));
    // Clipped to 10 <= x < 20.
    list.PushClipRect({10, 0}, {20, Side});
    list.AddRectFilled({0, 20}, {Side, 30}, IM_COL32(255, 255, 255, 255));
    list.PopClipRect();
    list.AddImage(&picture, {30, 0}, {34, 4});
    // Not a texture of the renderer: not drawn.
    int stranger = 0;
    list.AddImage(&stranger, {50, 0}, {54, 4});
    RecordFrame(target);
    EXPECT_EQ(picture.status, Vulkan::GuiTexture::Status::Ready);

    const std::vector<u32> texels = ReadTarget(target);
    const auto at = [&](u32 x, u32 y) { return texels[y * Side + x]; };
    constexpr u32 Black = A2B10G10R10(0, 0, 0);
    EXPECT_EQ(at(0, 0), A2B10G10R10(1023, 0, 0));
    EXPECT_EQ(at(45, 45), A2B10G10R10(0, 1023, 0));
    EXPECT_EQ(at(39, 45), Black);
    EXPECT_EQ(at(5, 25), Black);
    EXPECT_EQ(at(15, 25), A2B10G10R10(1023, 1023, 1023));
    EXPECT_EQ(at(25, 25), Black);
    EXPECT_EQ(at(32, 2), A2B10G10R10(0, 0, 1023));
    EXPECT_EQ(at(52, 2), Black);
}

TEST_F(GuiRendererTest, HundredGrowingFramesWithATextureRetired) {
    MakeRenderer(vk::Format::eR8G8B8A8Unorm);
    const ZyrnTest::ColourTarget& target = MakeTarget(vk::Format::eR8G8B8A8Unorm);
    picture = {.width = 8, .height = 8, .pixels = std::vector<u8>(8 * 8 * 4, 200)};
    renderer->Register(&picture);
    constexpr int RetiredAt = 50;
    int destroyed_at = -1;
    for (int frame = 0; frame < 100; ++frame) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetForegroundDrawList();
        for (int i = 0; i < 40 + 220 * frame; ++i) {
            const float x = static_cast<float>(i % Side);
            list.AddRectFilled({x, 0}, {x + 1, 1 + static_cast<float>(frame % 8)},
                               IM_COL32(i & 0xFF, frame, 128, 255));
        }
        if (frame < RetiredAt) {
            list.AddImage(&picture, {8, 8}, {24, 24});
        }
        if (frame == RetiredAt) {
            picture.status = Vulkan::GuiTexture::Status::Destroy;
        }
        RecordFrame(target);
        // Two frames in flight at most, as the presenter's frame fences allow.
        scheduler->Wait(scheduler->CurrentTick() - 2);
        if (destroyed_at < 0 && picture.status == Vulkan::GuiTexture::Status::Destroyed) {
            destroyed_at = frame;
            EXPECT_EQ(picture.view, VK_NULL_HANDLE);
            renderer->Unregister(&picture);
        }
    }
    // Released once the GPU has passed its last use, without a wait of the
    // renderer's own.
    EXPECT_GE(destroyed_at, RetiredAt);
    EXPECT_LE(destroyed_at, RetiredAt + 3);
}

TEST_F(GuiRendererTest, ReleasedTexturesAreUploadedAgainByTheNextRenderer) {
    MakeRenderer(vk::Format::eR8G8B8A8Unorm);
    const ZyrnTest::ColourTarget& target = MakeTarget(vk::Format::eR8G8B8A8Unorm);
    ImGui::NewFrame();
    RecordFrame(target);
    scheduler->Finish();
    EXPECT_EQ(font.status, Vulkan::GuiTexture::Status::Ready);
    renderer.reset();
    EXPECT_EQ(font.status, Vulkan::GuiTexture::Status::Create);
    EXPECT_EQ(font.image, VK_NULL_HANDLE);
    MakeRenderer(vk::Format::eR8G8B8A8Unorm);
    ImGui::NewFrame();
    RecordFrame(target);
    EXPECT_EQ(font.status, Vulkan::GuiTexture::Status::Ready);
}

// The second frame's vertices are written while the GPU has not yet run the
// first: they must not land in the buffer the first frame reads.
TEST_F(GuiRendererTest, BuffersWaitForTheGpuToPassThem) {
    MakeRenderer(vk::Format::eR8G8B8A8Unorm);
    const ZyrnTest::ColourTarget& first = MakeTarget(vk::Format::eR8G8B8A8Unorm);
    const ZyrnTest::ColourTarget& second = MakeTarget(vk::Format::eR8G8B8A8Unorm);
    scheduler->Flush();
    scheduler->Finish();
    const vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    const vk::Device device = GetInstance().GetDevice();
    const vk::UniqueSemaphore gate = device.createSemaphoreUnique({{}, &timeline}).value;
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled({10, 10}, {20, 20}, IM_COL32(0, 255, 0, 255));
    RecordFrame(first, *gate);
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled({40, 40}, {50, 50}, IM_COL32(255, 0, 0, 255));
    RecordFrame(second);
    ASSERT_EQ(device.signalSemaphore({*gate, 1}), vk::Result::eSuccess);
    const std::vector<u32> texels = ReadTarget(first);
    EXPECT_EQ(texels[15 * Side + 15], 0xFF00FF00u);
    EXPECT_EQ(texels[45 * Side + 45], 0xFF000000u);
}

} // namespace
