/*
 * Checks how a trophy pop-up looks at a given age, first as plain numbers and then as painted
 * vertices. The painter draws into ImGui's foreground list inside an open frame without a window
 * or GPU, and the tests read position, colour and texture coordinates back from that list. Time is
 * passed in as a value, so no test sleeps. The opacity ends up in the alpha of the painted
 * colours, which is how the painting tests recognise a moment of the animation.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/fake_textures.h"
#include "app/headless_ui.h"
#include "trophy/popup_painter.h"

namespace {

using namespace std::chrono_literals;
using Launcher::trophy::ActivePopup;
using Launcher::trophy::DrawingArea;
using Launcher::trophy::popup_look;
using Launcher::trophy::popup_name;
using Launcher::trophy::TrophyGrade;

// The slide takes 0.4 s and slows down as a cube: halfway, at 0.2 s, the remaining part is 0.5^3 =
// 0.125, so the opacity is 0.875 and the offset 380 * 0.125 = 47.5. The pop-up then rests until
// 4.4 s and fades evenly, half gone at 4.6 s. At exactly 4.8 s there is no look any more.
TEST(TrophyPopupLook, SlidesInHoldsAndFadesOut) {
    struct Case {
        float seconds;
        std::optional<std::pair<float, float>> look; // opacity, offset
    };
    const Case cases[] = {
        {0.0f, std::pair{0.0f, 380.0f}}, {0.2f, std::pair{0.875f, 47.5f}},
        {0.4f, std::pair{1.0f, 0.0f}},   {4.4f, std::pair{1.0f, 0.0f}},
        {4.6f, std::pair{0.5f, 0.0f}},   {4.8f, std::nullopt},
        {60.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto look = popup_look(c.seconds);
        // Has to end the test on a mismatch, because the expected pair is dereferenced whenever a
        // look came back.
        ASSERT_EQ(look.has_value(), c.look.has_value()) << c.seconds;
        if (look) {
            EXPECT_NEAR(look->opacity, c.look->first, 1e-4) << c.seconds;
            EXPECT_NEAR(look->offset, c.look->second, 1e-3) << c.seconds;
        }
    }
}

TEST(TrophyPopupLook, LongNamesAreCutByCharacters) {
    EXPECT_EQ(popup_name(std::string(28, 'n')), std::string(28, 'n'));
    // 28 characters still fit; a longer name keeps its first 26 and gets three dots.
    EXPECT_EQ(popup_name(std::string(30, 'n')), std::string(26, 'n') + "...");
    std::string turkish;
    for (int i = 0; i < 30; ++i) {
        turkish += "ğ";
    }
    // Each "ğ" takes two bytes in UTF-8, so 26 characters are 52 bytes. The 56-byte name below is
    // 28 characters and stays whole; a count of bytes would cut it.
    EXPECT_EQ(popup_name(turkish), turkish.substr(0, 52) + "...");
    EXPECT_EQ(popup_name(turkish.substr(0, 56)), turkish.substr(0, 56));
    EXPECT_EQ(Launcher::trophy::popup_header("de"), "TROPHÄE ERHALTEN!");
    EXPECT_EQ(Launcher::trophy::popup_header("tr"), "KUPA KAZANILDI!");
    EXPECT_EQ(Launcher::trophy::popup_header("es"), "¡TROFEO CONSEGUIDO!");
    EXPECT_EQ(Launcher::trophy::popup_header("t"), "TROPHY EARNED!");
}

// A window-less GUI: a CPU-built font atlas and textures without a GPU.
class FakeGui : public Launcher::app::GuiContext {
public:
    void SetFonts(Launcher::app::FontDefinitions) override {}
    ImFont* Family(std::string_view) const override { return nullptr; }
    void Close() override {}
    void SetFullscreen(bool) override {}
    void SetAlwaysOnTop(bool) override {}
    std::span<const Launcher::ui::InputEvent> FrameEvents() const override { return {}; }
    std::pair<int, int> MonitorSize() const override { return {1920, 1080}; }
    void CaptureFrame(std::function<void(const Launcher::app::CapturedFrame&)>) override {}
    Launcher::app::BytesImageLoader& Images() override { return images; }
    std::unique_ptr<Launcher::app::Texture> CreateTexture(std::string_view name, std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::span<const std::uint8_t> rgba) override {
        // Passed on to the fake textures, whose count of created textures the tests read.
        return textures.CreateTexture(name, width, height, rgba);
    }

    Launcher::app::BytesImageLoader images;
    LauncherTest::FakeTextures textures;
};

class TrophyPopupPainter : public ::testing::Test {
protected:
    // The members are built before this body runs and destroyed after the destructor's, so the
    // headless UI is there for the whole frame. The frame is ended without rendering, as the
    // vertices are read straight from the list.
    TrophyPopupPainter() { ImGui::NewFrame(); }
    ~TrophyPopupPainter() override { ImGui::EndFrame(); }

    // The vertices painted for a pop-up `shown` ago.
    std::vector<ImDrawVert> Paint(std::chrono::nanoseconds shown, bool compact) {
        // The list keeps growing within a frame, so the size before painting marks where this
        // pop-up's vertices begin. They are returned as a copy, and the result is empty if nothing
        // was painted.
        ImDrawList* list = ImGui::GetForegroundDrawList();
        const int before = list->VtxBuffer.Size;
        const ActivePopup popup{"Wolf Pack", now - shown, 6, TrophyGrade::Gold};
        Launcher::trophy::draw_trophy_popup(gui, DrawingArea{list, {0, 0}, {1280, 720}}, popup,
                                            "en", compact, now);
        return {list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size};
    }

    // The bounds of the vertices of one colour.
    static std::pair<ImVec2, ImVec2> Bounds(const std::vector<ImDrawVert>& vertices, ImU32 colour) {
        // The colour must match with its alpha, which picks out one shape at one opacity and skips
        // fringe vertices of alpha 0. If nothing matches, the minimum stays at 1e9, and the tests
        // take a smaller value as proof that the colour was painted.
        ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
        for (const ImDrawVert& v : vertices) {
            if (v.col == colour) {
                min = {std::min(min.x, v.pos.x), std::min(min.y, v.pos.y)};
                max = {std::max(max.x, v.pos.x), std::max(max.y, v.pos.y)};
            }
        }
        return {min, max};
    }

    LauncherTest::HeadlessUi headless{{1280.0f, 720.0f}};
    FakeGui gui;
    // Read once, so a pop-up's age is exactly the duration given to Paint, however long the test
    // takes.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(TrophyPopupPainter, CardSlidesInFromTheTopRightCorner) {
    // 0.2 s: opacity 0.875, 47.5 px right of its place 24 px from the top
    // and right edges. The body's inner vertices sit half a pixel inside its
    // edge (the anti-aliased fringe fades out around them).
    const auto vertices = Paint(200ms, false);
    const auto [min, max] = Bounds(vertices, IM_COL32(18, 18, 18, 205));
    // The body runs from x = 944 to 1303, past the area's right edge at 1280: part of the card is
    // still outside.
    EXPECT_NEAR(min.x, 1280 - 384 + 47.5 + 0.5, 0.01);
    EXPECT_NEAR(min.y, 24 + 0.5, 0.01);
    EXPECT_NEAR(max.x, 1280 - 24 + 47.5 - 0.5, 0.01);
    EXPECT_NEAR(max.y, 24 + 72 - 0.5, 0.01);
    // The gold border and the grade image, whole-texture, at 12 px inside.
    EXPECT_LT(Bounds(vertices, IM_COL32(240, 200, 80, 192)).first.x, 1e9f);
    // Looks for the picture's top left corner: texture coordinate (0, 0), white at alpha 255 *
    // 0.875 = 223, at x = 955.5 and y = 24 + 12 = 36.
    bool image = false;
    for (const ImDrawVert& v : vertices) {
        image |= v.uv.x == 0 && v.uv.y == 0 && v.col == IM_COL32(255, 255, 255, 223) &&
                 std::abs(v.pos.x - (1280 - 384 + 47.5 + 12)) < 0.01 && std::abs(v.pos.y - 36) < 0.01;
    }
    EXPECT_TRUE(image);
    EXPECT_EQ(gui.textures.created, 1);
}

TEST_F(TrophyPopupPainter, FadesOutAndEndsAt4_8Seconds) {
    const auto compact = Paint(4600ms, true);
    // Half opacity at 4.6 s, with no offset left. The compact card sits 10 px from the left and 8
    // px from the top.
    const auto [min, max] = Bounds(compact, IM_COL32(18, 18, 18, 117));
    EXPECT_NEAR(min.x, 10 + 0.5, 0.01);
    EXPECT_NEAR(min.y, 8 + 0.5, 0.01);
    EXPECT_LT(Bounds(compact, IM_COL32(0, 0, 0, 70)).first.x, 1e9f) << "shadow at half its alpha";
    // The end is exact in both layouts: at 4.8 s not a single vertex is added.
    EXPECT_TRUE(Paint(4800ms, true).empty());
    EXPECT_TRUE(Paint(4800ms, false).empty());
}

} // namespace
