// The overlay's frames built without recording them, on an overlay set up on
// a headless lavapipe device: frame timing, UI scale, visibility, the loading
// screen and background indicator read back from the draw data, restart
// confirmation, the entry points' order, concurrent progress reports; and
// one frame recorded into a view of another format than Init's, under
// synchronisation validation.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "overlay_rig.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_frame.h"
#include "shim/zyrn_overlay_renderer.h"
#include "shim/zyrn_overlay_state.h"
#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/vk_colour_target.h"
#include "video_core/renderer_vulkan/vk_host_buffer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using ZyrnOverlay::BuildFrame;
using ZyrnOverlay::State;
using ZyrnTest::WithoutSpaces;

constexpr s64 Millisecond = 1'000'000;
constexpr s64 Start = 1'000'000 * Millisecond;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// What one built frame showed, taken while its lock was held.
struct Facts {
    bool drawn = false;
    int gui_frame = 0; // the GUI's frame counter after the build
    float delta_time = 0.0f;
    float ui_scale = 0.0f;
    float font_scale = 0.0f;
    ImVec2 window_padding;
    ImVec2 frame_padding;
    std::string loading;    // text of the loading screen, spaces left out
    std::string indicator;  // text of the background indicator, spaces left out
    std::optional<ZyrnTest::Box> bar_fill;
    std::optional<ZyrnTest::Box> bar_frame;
    ImVec2 indicator_pos;
    ImVec2 indicator_size;
};

class OverlayTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        ResetShownState();
        ZyrnOverlay::Init(GetInstance(), vk::Format::eB8G8R8A8Unorm, 3);
        ASSERT_TRUE(State().initialised.load());
    }
    void TearDown() override {
        ZyrnOverlay::ReleaseDevice();
        ResetShownState();
        VulkanInstanceTest::TearDown();
    }

    static void ResetShownState() {
        ZyrnOverlay::SetLoading(false, 0, 0);
        ZyrnOverlay::SetBackgroundLoading(0, 0);
        State().menu_visible.store(false);
        State().text_entry_open.store(false);
        State().choice_open.store(false);
        State().textures_retiring.store(false);
        ZyrnSettings::Get()->show_fps.store(false);
        ZyrnSettings::Get()->enemy_health_bar.store(false);
        ZyrnSettings::Get()->actor_hooked.store(false);
    }

    // Builds a 16:9 frame `height` pixels high at `now` (by default 16 ms
    // after the previous one).
    Facts Build(u32 height = 720, std::optional<s64> now = std::nullopt) {
        clock = now.value_or(clock + 16 * Millisecond);
        const ZyrnOverlay::BuiltFrame frame = BuildFrame(height * 16 / 9, height, clock);
        Facts facts;
        if (frame.draw_data == nullptr) {
            return facts;
        }
        const ImDrawData& data = *frame.draw_data;
        const ImGuiIO& io = ImGui::GetIO();
        const ImGuiStyle& style = ImGui::GetStyle();
        facts.drawn = true;
        facts.gui_frame = ImGui::GetFrameCount();
        facts.delta_time = io.DeltaTime;
        facts.ui_scale = State().ui_scale;
        facts.font_scale = io.FontGlobalScale;
        facts.window_padding = style.WindowPadding;
        facts.frame_padding = style.FramePadding;
        facts.loading = WithoutSpaces(ZyrnTest::DrawnText(data, "##loading"));
        facts.indicator = WithoutSpaces(ZyrnTest::DrawnText(data, "##background_loading"));
        facts.bar_fill =
            ZyrnTest::ColourBox(data, "##loading", ImGui::GetColorU32(ImGuiCol_PlotHistogram));
        facts.bar_frame =
            ZyrnTest::ColourBox(data, "##loading", ImGui::GetColorU32(ImGuiCol_FrameBg));
        if (const ImGuiWindow* window = ImGui::FindWindowByName("##background_loading")) {
            facts.indicator_pos = window->Pos;
            facts.indicator_size = window->Size;
        }
        return facts;
    }

    s64 clock = Start;
};

TEST_F(OverlayTest, FrameTimeIgnoresFramesOutsideOneSecond) {
    ZyrnOverlay::SetLoading(true, 0, 0);
    struct Case {
        s64 step_ms;
        float frame_time; // after the frame
        float delta_time;
    };
    // The first frame follows no frame: its time since steady-clock zero is
    // no frame time.
    const Case cases[] = {
        {0, 0.0f, 1.0f / 60.0f},       {16, 16.0f, 0.016f},  {0, 16.0f, 1.0f / 60.0f},
        {-5, 16.0f, 1.0f / 60.0f},     {1000, 16.0f, 1.0f / 60.0f},
        {20, 16.2f, 0.020f},           {1500, 16.2f, 1.0f / 60.0f},
    };
    s64 now = Start;
    for (const Case& step : cases) {
        now += step.step_ms * Millisecond;
        const Facts facts = Build(720, now);
        ASSERT_TRUE(facts.drawn);
        EXPECT_FLOAT_EQ(State().frame_time.load(), step.frame_time) << step.step_ms;
        EXPECT_NEAR(facts.delta_time, step.delta_time, 1e-6f) << step.step_ms;
    }
}

TEST_F(OverlayTest, UiScaleFollowsTheImageHeight) {
    ZyrnOverlay::SetLoading(true, 0, 0);
    struct Case {
        u32 height;
        float scale;
        ImVec2 window_padding;
    };
    // Sizes scale from 8 x 8 window padding, rounded down.
    const Case cases[] = {{720, 0.75f, {6, 6}},   {2160, 2.0f, {16, 16}}, {1080, 1.0f, {8, 8}},
                          {1085, 1.0f, {8, 8}},   {1000, 0.9259f, {7, 7}}, {900, 0.8333f, {6, 6}},
                          {1080, 1.0f, {8, 8}}};
    for (const Case& step : cases) {
        const Facts facts = Build(step.height);
        EXPECT_NEAR(facts.ui_scale, step.scale, 1e-4f) << step.height;
        EXPECT_NEAR(facts.font_scale, step.scale, 1e-4f) << step.height;
        EXPECT_EQ(facts.window_padding.x, step.window_padding.x) << step.height;
        EXPECT_EQ(facts.window_padding.y, step.window_padding.y) << step.height;
    }
    // Each scale starts from the unscaled style: 3 rows of frame padding at
    // scale 1 again, not what 0.93 and 0.83 rounded them down to.
    EXPECT_EQ(Build(1080).frame_padding.y, 3.0f);
}

TEST_F(OverlayTest, VisibleWhenAnythingIsShownOrWaitsToBeReleased) {
    ZyrnSettings& settings = *ZyrnSettings::Get();
    auto& state = State();
    struct Case {
        const char* what;
        std::function<void()> show;
        bool visible;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"loading screen", [] { ZyrnOverlay::SetLoading(true, 0, 0); }, true},
        {"background warm-up", [] { ZyrnOverlay::SetBackgroundLoading(0, 4); }, true},
        {"menu", [&] { state.menu_visible.store(true); }, true},
        {"text entry", [&] { state.text_entry_open.store(true); }, true},
        {"choice", [&] { state.choice_open.store(true); }, true},
        {"textures retiring", [&] { state.textures_retiring.store(true); }, true},
        {"performance line", [&] { settings.show_fps.store(true); }, true},
        {"health bar without the actor hook", [&] { settings.enemy_health_bar.store(true); },
         false},
        {"actor hook without the health bar", [&] { settings.actor_hooked.store(true); }, false},
        {"health bar with the actor hook",
         [&] {
             settings.enemy_health_bar.store(true);
             settings.actor_hooked.store(true);
         },
         true},
    };
    for (const Case& entry : cases) {
        ResetShownState();
        entry.show();
        EXPECT_EQ(ZyrnOverlay::Visible(), entry.visible) << entry.what;
        EXPECT_EQ(Build().drawn, entry.visible) << entry.what;
    }
    // Nothing is visible once the device is gone.
    ResetShownState();
    ZyrnOverlay::SetLoading(true, 0, 0);
    ZyrnOverlay::ReleaseDevice();
    EXPECT_FALSE(ZyrnOverlay::Visible());
}

TEST(OverlayUninitialised, RenderRecordsNothing) {
    ZyrnOverlay::SetLoading(true, 50, 200);
    EXPECT_FALSE(ZyrnOverlay::Visible());
    // Null handles: any recording would fail.
    ZyrnOverlay::Render(vk::CommandBuffer{}, vk::ImageView{}, vk::Extent2D{1280, 720});
    EXPECT_EQ(BuildFrame(1280, 720, Start).draw_data, nullptr);
    ZyrnOverlay::SetLoading(false, 0, 0);
}

TEST_F(OverlayTest, InitTwiceChangesNothing) {
    ImGuiContext* const context = State().context;
    ZyrnOverlay::Init(GetInstance(), vk::Format::eR8G8B8A8Unorm, 2);
    EXPECT_EQ(State().context, context);
    EXPECT_EQ(Occurrences(Log(), "Overlay: menu ready (Insert or R3+L2)\n"), 1u);
    // After the device went, Init makes the device side again on the same context.
    ZyrnOverlay::ReleaseDevice();
    ZyrnOverlay::Init(GetInstance(), vk::Format::eB8G8R8A8Unorm, 3);
    EXPECT_TRUE(State().initialised.load());
    EXPECT_EQ(State().context, context);
}

TEST_F(OverlayTest, LoadingScreenWithoutATotalHasNoBar) {
    ZyrnOverlay::SetLoading(true, 0, 0);
    // The screen's first frame shows it already.
    const Facts facts = Build();
    EXPECT_EQ(facts.loading,
              WithoutSpaces("Preparing graphics...\nThe first start after an update takes longer."));
    EXPECT_FALSE(facts.bar_fill);
    EXPECT_FALSE(facts.bar_frame);
}

TEST_F(OverlayTest, LoadingScreenShowsAQuarterOfTheBar) {
    ZyrnOverlay::SetLoading(true, 50, 200);
    const Facts facts = Build(1080);
    EXPECT_EQ(facts.loading, WithoutSpaces("Loading shader cache...\n50 / 200 (25%)\nThe first "
                                           "start after an update takes longer."));
    ASSERT_TRUE(facts.bar_fill);
    ASSERT_TRUE(facts.bar_frame);
    const float width = facts.bar_frame->right - facts.bar_frame->left;
    EXPECT_NEAR(facts.bar_fill->left, facts.bar_frame->left, 0.5f);
    EXPECT_NEAR(facts.bar_fill->right - facts.bar_fill->left, 0.25f * width, 1.0f);
    // As wide as the window's 0.4 of 1920 less its padding and one pixel.
    EXPECT_NEAR(width, 0.4f * 1920 - 2 * 8 - 1, 1.0f);
    // A frame like the one before is built once; one whose screen grew is
    // built twice, so that the screen is centred on its new size.
    const int before = facts.gui_frame;
    EXPECT_EQ(Build(1080).gui_frame, before + 1);
    ZyrnOverlay::SetLoading(true, 0, 0);
    EXPECT_EQ(Build(1080).gui_frame, before + 3);
    ZyrnOverlay::SetLoading(true, 50, 200);
    // The percentage is computed without overflow.
    ZyrnOverlay::SetLoading(true, 4'000'000'000u, 4'000'000'000u);
    EXPECT_NE(Build(1080).loading.find("4000000000/4000000000(100%)"), std::string::npos);
}

TEST_F(OverlayTest, BackgroundIndicatorAtTheBottomLeftUnlessCovered) {
    ZyrnOverlay::SetBackgroundLoading(3, 4);
    Facts facts = Build(720);
    EXPECT_EQ(facts.indicator, WithoutSpaces("Loading shader cache 75%"));
    // Bottom-left corner 12 * 0.75 pixels in from the viewport's.
    EXPECT_EQ(facts.indicator_pos.x, 9.0f);
    EXPECT_NEAR(facts.indicator_pos.y + facts.indicator_size.y, 720 - 9, 1.0f);

    ZyrnOverlay::SetLoading(true, 0, 4);
    facts = Build(720);
    EXPECT_TRUE(facts.indicator.empty());
    EXPECT_FALSE(facts.loading.empty());
    ZyrnOverlay::SetLoading(false, 0, 0);
    State().menu_visible.store(true);
    EXPECT_TRUE(Build(720).indicator.empty());
    State().menu_visible.store(false);
    EXPECT_EQ(Build(720).indicator, WithoutSpaces("Loading shader cache 75%"));
    ZyrnOverlay::SetBackgroundLoading(0, 0);
    EXPECT_FALSE(Build(720).drawn);
}

TEST_F(OverlayTest, CharactersBeyondSixteenBitsShowTheReplacementGlyph) {
    ZyrnOverlay::SetLoading(true, 0, 0);
    const ZyrnOverlay::BuiltFrame frame = BuildFrame(1280, 720, Start);
    ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_EQ(font.FallbackChar, IM_UNICODE_CODEPOINT_INVALID);
    EXPECT_NE(font.FindGlyphNoFallback(IM_UNICODE_CODEPOINT_INVALID), nullptr);
    unsigned codepoint = 0;
    const char* const emoji = "\xF0\x9F\x98\x80";
    ImTextCharFromUtf8(&codepoint, emoji, emoji + 4);
    EXPECT_EQ(codepoint, IM_UNICODE_CODEPOINT_INVALID);
    EXPECT_EQ(font.FindGlyph(static_cast<ImWchar>(codepoint)),
              font.FindGlyphNoFallback(IM_UNICODE_CODEPOINT_INVALID));
}

TEST_F(OverlayTest, TotalsResetByAnotherThreadDivideNothingByZero) {
    std::atomic<bool> stop{false};
    std::thread reporter{[&] {
        for (u32 i = 0; !stop.load(); ++i) {
            ZyrnOverlay::SetLoading(true, i % 7, (i & 1) != 0 ? 7 : 0);
            ZyrnOverlay::SetBackgroundLoading(i % 3, (i & 2) != 0 ? 3 : 0);
        }
    }};
    for (int frame = 0; frame < 300; ++frame) {
        (void)Build(720);
    }
    stop.store(true);
    reporter.join();
}

// The settings file is chosen once per process: each run gets its own.
TEST(OverlayRestart, ConfirmedByThe600thFrameOutsideLoading) {
    const ZyrnTest::TempDir dir;
    const std::string config = (dir.Path() / "zyrn.ini").string();
    const ZyrnTest::ChildResult child =
        ZyrnTest::RunTestInChild("OverlayRestartChild.Count", {{"ZYRN_CONFIG", config}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    std::ifstream file{config};
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("restart_unconfirmed=0"), std::string::npos) << text.str();
}

class OverlayRestartChild : public OverlayTest {};

TEST_F(OverlayRestartChild, Count) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings& settings = *ZyrnSettings::Get();
    settings.restart_unconfirmed.store(true);
    // Frames the overlay draws and frames it does not draw count; loading
    // frames do not.
    for (int i = 0; i < 300; ++i) {
        (void)Build();
    }
    ZyrnOverlay::SetLoading(true, 0, 0);
    for (int i = 0; i < 100; ++i) {
        (void)Build();
    }
    ZyrnOverlay::SetLoading(false, 0, 0);
    settings.show_fps.store(true);
    for (int i = 0; i < 298; ++i) {
        EXPECT_TRUE(Build().drawn);
    }
    // The presenter counts the frames it shows without the overlay.
    ZyrnOverlay::ConfirmRestart();
    EXPECT_TRUE(settings.restart_unconfirmed.load());
    EXPECT_EQ(Occurrences(Log(), "Settings: graphics options confirmed after restart\n"), 0u);
    (void)Build();
    EXPECT_FALSE(settings.restart_unconfirmed.load());
    (void)Build();
    ZyrnOverlay::ConfirmRestart();
    EXPECT_EQ(Occurrences(Log(), "Settings: graphics options confirmed after restart\n"), 1u);
}

// An HDR swapchain's views are A2B10G10R10 while Init was given the SDR
// format: the frame is drawn with the views' format.
TEST_F(OverlayTest, DrawsWithTheFormatOfTheViews) {
    constexpr vk::Extent2D Size{640, 360};
    const ZyrnTest::ColourTarget target{GetInstance(), vk::Format::eA2B10G10R10UnormPack32, Size};
    ZyrnTest::HostBuffer readback{GetInstance().GetAllocator(), u64{Size.width} * Size.height * 4};
    {
        Vulkan::Scheduler scheduler{GetInstance(), false};
        ZyrnOverlay::SetTarget(scheduler, target.Format());
        ZyrnOverlay::SetLoading(true, 50, 200);
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        target.RecordClear(cmd);
        ZyrnOverlay::Render(cmd, target.View(), Size);
        target.RecordCopy(cmd, readback);
        scheduler.Finish();
        ZyrnOverlay::ReleaseDevice();
    }
    // Ten bits a channel, red lowest, kept to their top eight.
    std::vector<u32> pixels;
    for (const u32 texel : target.Texels(readback)) {
        const u32 red = (texel >> 2) & 0xFF;
        const u32 green = (texel >> 12) & 0xFF;
        const u32 blue = (texel >> 22) & 0xFF;
        pixels.push_back(red << 16 | green << 8 | blue);
    }
    EXPECT_EQ(ZyrnTest::ModelVerdict(pixels, Size.width, Size.height, "loading", "50 200"), "");
}

} // namespace
