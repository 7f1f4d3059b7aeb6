/*
 * Tests the launcher's drawing and layout helpers on top of Dear ImGui without opening a window.
 * Most tests run frames through HeadlessUi and then look at the items recorded, the rectangles the
 * toolkit reports or the vertices in its draw lists. Where the result has to match exactly, the
 * same content is also produced by plain toolkit calls or painted directly, and the two outputs
 * are compared value by value. Several tests need more than one frame, because animation,
 * selection and measured sizes carry over from one frame to the next.
 */
#include <array>
#include <cfloat>
#include <cstdint>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/headless_ui.h"
#include "platform/read_file.h"
#include "test_log.h"
#include "ui/colour.h"
#include "ui/emoji_text.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/selectable_text.h"

namespace {

using namespace Launcher::ui;
using LauncherTest::HeadlessUi;
using Launcher::ui::ItemKind;

// Straight takes channels that are not yet multiplied by alpha and yields the premultiplied form;
// ToToolkit goes the other way, since the toolkit's packed colours are not premultiplied.
TEST(Colours, MixPremultiplyAndUnmultiplyForTheToolkit) {
    struct Case {
        Colour colour;
        Colour expected;
    };
    // Channels are clamped and truncated first, while the product with alpha is rounded to
    // nearest: 239 * 70 / 255 is 65.6 and gives 66. Lerp truncates, so halfway between 46 and 215
    // is 130 and not 131.
    const Case cases[] = {
        {Straight(255, 255, 255, 25), Premultiplied(25, 25, 25, 25)},
        {Straight(239, 68, 68, 140.0f * 0.5f), Premultiplied(66, 19, 19, 70)},
        {Straight(255, 80, 70, 300), Opaque(255, 80, 70)},           // alpha clamped
        {Straight(20.0f, -4.0f, 30.9f, 255), Opaque(20, 0, 30)},     // channels clamped, truncated
        {Lerp(Opaque(46, 50, 62), Opaque(215, 45, 45), 0.5f), Opaque(130, 47, 53)},
        {Lerp(Opaque(28, 30, 42), Opaque(45, 40, 55), 1.0f), Opaque(45, 40, 55)},
        {WithAlpha(Opaque(105, 225, 110), 35), Premultiplied(14, 31, 15, 35)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.colour, c.expected) << int(c.expected.r) << "," << int(c.expected.a);
    }
    // Dividing by alpha restores the channel: 69 * 255 / 80 is 219.9 and becomes 220. With alpha 0
    // there is nothing to divide by, and the result has to be plain 0.
    EXPECT_EQ(ToToolkit(Premultiplied(25, 25, 25, 25)), IM_COL32(255, 255, 255, 25));
    EXPECT_EQ(ToToolkit(Premultiplied(69, 12, 12, 80)), IM_COL32(220, 38, 38, 80));
    EXPECT_EQ(ToToolkit(Premultiplied(9, 0, 0, 0)), 0u); // nothing to blend
}

// A full ramp takes a tenth of a second, so a frame of 0.05 s moves the value by 0.5 and one of
// 0.025 s by another 0.25.
TEST(Animation, RampsLinearlyOverTheAnimationTimeAndAsksForRepaints) {
    HeadlessUi headless;
    float value = -1.0f;
    // Runs one frame that lasts the given seconds and returns the value seen in it. The id 7 stays
    // the same, so the steps below continue one animation and their order matters.
    const auto at = [&](bool on, float seconds) {
        headless.Frame([&] { value = AnimateBool(7, on); }, seconds);
        return value;
    };
    EXPECT_EQ(at(false, 0.016f), 0.0f); // starts at its value
    // Taking a request clears it. This drops whatever the first frame left behind, so that the
    // next check speaks for the ramp alone.
    TakeRepaintRequest();
    EXPECT_NEAR(at(true, 0.05f), 0.5f, 1e-4f);
    EXPECT_TRUE(TakeRepaintRequest());
    EXPECT_NEAR(at(true, 0.025f), 0.75f, 1e-4f);
    EXPECT_TRUE(TakeRepaintRequest());
    // Half a second would carry the value far past the end, so it has to stop at exactly 1. Having
    // arrived, it must not ask for another repaint, or an idle window would keep drawing.
    EXPECT_EQ(at(true, 0.5f), 1.0f);
    EXPECT_FALSE(TakeRepaintRequest()); // at rest
    EXPECT_NEAR(at(false, 0.03f), 0.7f, 1e-4f);
}

// Two lines of 14 points need a little over 28 points and must not take the 300 allowed. Sixty
// lines need at least 840 and are cut to exactly the limit.
TEST(ScrollAreas, ShrinkToContentUpToTheirLimit) {
    HeadlessUi headless;
    for (const auto& [lines, limit] : {std::pair{2, 300.0f}, std::pair{60, 300.0f}}) {
        float height = 0.0f;
        // Only the height of the third frame is checked, which gives the area two frames to settle
        // on the size of its content.
        for (int frame = 0; frame < 3; ++frame) {
            headless.Frame([&] {
                {
                    // The area ends with this inner scope, and it has to end before
                    // GetItemRectSize, which reports on the last item finished.
                    const ScrollArea area{"list", limit};
                    for (int line = 0; line < lines; ++line) {
                        Label("line", 14.0f, Opaque(255, 255, 255));
                    }
                }
                height = ImGui::GetItemRectSize().y;
            });
        }
        if (lines == 2) {
            EXPECT_LT(height, 100.0f);
            EXPECT_GT(height, 2.0f * 14.0f);
        } else {
            EXPECT_EQ(height, limit);
        }
    }
}

// A row's width is known only once its labels have been laid out, so the first frame measures it
// and the second places it. Only the rectangle of the second frame is checked.
TEST(Rows, PlacedAtTheRightOrCentredFromTheSecondFrame) {
    HeadlessUi headless;
    for (const auto align : {Row::Align::Right, Row::Align::Centre}) {
        Rect row;
        float left = 0.0f;
        float right = 0.0f;
        for (int frame = 0; frame < 2; ++frame) {
            headless.Frame([&] {
                // The bounds of the free space are read before the row starts, because the row
                // moves the cursor.
                left = ImGui::GetCursorScreenPos().x;
                right = left + ImGui::GetContentRegionAvail().x;
                {
                    const Row placed{align == Row::Align::Right ? "right" : "centre", align};
                    Label("Play", 14.0f, Opaque(255, 255, 255));
                    NextInRow(8.0f);
                    Label("Settings", 14.0f, Opaque(255, 255, 255));
                }
                // Read after the row's scope has closed, when the last item is the row as a whole
                // and no longer its second label.
                row = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            });
        }
        if (align == Row::Align::Right) {
            EXPECT_NEAR(row.max.x, right, 1.0f);
        } else {
            EXPECT_NEAR(row.min.x - left, right - row.max.x, 1.0f);
        }
        // Equal gaps on both sides would also be found on a row as wide as the whole space. Asking
        // for 100 points on the left rules that out.
        EXPECT_GT(row.min.x, left + 100.0f);
    }
}

TEST(Spinners, TurnOnceASecondAndKeepRepainting) {
    HeadlessUi headless;
    // The index, in painting order, of the dot with the highest alpha. Of several equal ones
    // max_element returns the first.
    const auto brightest = [&] {
        const auto dots = headless.Of(ItemKind::Disc);
        EXPECT_EQ(dots.size(), 8u);
        return std::ranges::max_element(dots, {}, [](const auto& d) { return d.colour.a; }) -
               dots.begin();
    };
    headless.Frame([] { Spinner(40.0f, Opaque(220, 38, 38)); }, 0.01f);
    EXPECT_TRUE(TakeRepaintRequest());
    const auto first = brightest();
    // Eight dots to a turn of one second make half a second worth four dots. The remainder handles
    // the wrap: from dot 6 the brightest moves to dot 2.
    headless.Frame([] { Spinner(40.0f, Opaque(220, 38, 38)); }, 0.5f);
    EXPECT_EQ(brightest(), (first + 4) % 8);
    EXPECT_TRUE(TakeRepaintRequest());
}

TEST(EmojiText, SequencesAreLeftOutWithTheirBlankAndLoggedOnce) {
    const auto& log = LauncherTest::TestLog();
    struct Case {
        std::string_view text;
        std::string_view drawn;
    };
    // The blank after a left-out sequence goes with it and the one before it stays. So a text
    // loses its leading gap, "Tamam" keeps its trailing blank, and words on both sides of an emoji
    // remain one blank apart.
    const Case cases[] = {
        {"\U0001F4BE Kaydet ve Uygula", "Kaydet ve Uygula"},     // beyond 16 bits
        {"\u26A0\uFE0F Uyar\u0131", "Uyar\u0131"},             // made emoji by the selector
        {"Tamam \u2705", "Tamam "},                              // emoji by default
        {"G\u00FCncel \u23F3 bekle", "G\u00FCncel bekle"},
        {"1\uFE0F\u20E3 Bir", "Bir"},                           // keycap
        {"\U0001F468\u200D\U0001F4BB kod", "kod"},             // joined
        {"A\u2640 B", "A\u2640 B"},                            // a text symbol stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawableText(c.text), c.drawn) << c.text;
    }
    const std::string_view plain = "D\u00FCz metin \u011F\u00FC\u015F\u0131";
    // Equal pointers show that a text without emoji comes back as a view of the input itself.
    EXPECT_EQ(DrawableText(plain).data(), plain.data()); // untouched, not copied
    // A log that cannot be read counts as empty and fails the first check below. Six of the cases
    // above leave something out, yet the warning may appear once, so the second search starts just
    // behind the first hit.
    const std::string text = Launcher::Platform::ReadTextLossy(log).value_or("");
    const auto first = text.find("[WARN] Emoji without a colour glyph are left out");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("[WARN] Emoji", first + 1), std::string::npos);
}

// The triangles of the last frame as a renderer draws them, in order: for
// each index, its command's clip rectangle and texture, and the vertex.
using DrawnVertex = std::tuple<std::array<float, 8>, ImTextureID, ImU32>;
// Following the indices makes two frames comparable even when their vertices lie in a different
// order in the buffer or their commands are split differently. What remains is what reaches the
// screen: corner, colour, texture and clip, in drawing order.
std::vector<DrawnVertex> DrawnTriangles() {
    std::vector<DrawnVertex> drawn;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            const ImVec4& clip = command.ClipRect;
            for (unsigned e = 0; e < command.ElemCount; ++e) {
                // A command's indices count from its own VtxOffset, so leaving the offset out
                // would pick vertices of an earlier command in a large list.
                const ImDrawVert& v =
                    list.VtxBuffer[command.VtxOffset + list.IdxBuffer[command.IdxOffset + e]];
                drawn.emplace_back(
                    std::array{clip.x, clip.y, clip.z, clip.w, v.pos.x, v.pos.y, v.uv.x, v.uv.y},
                    command.TextureId, v.col);
            }
        }
    }
    return drawn;
}

// A frame's fill and stroke are painted after its content but must be drawn
// under it, whatever commands the content opened (another texture, a clip
// rectangle, a frame of its own). Oracle: the same shapes painted straight
// in draw order.
TEST(Frames, AreDrawnUnderTheirContentWhateverCommandsItOpens) {
    constexpr FrameStyle Outer{.fill = Opaque(20, 30, 40),
                               .stroke_width = 2.0f,
                               .stroke = Opaque(200, 180, 40),
                               .radius = 8.0f,
                               .margins = {10.0f, 12.0f, 6.0f, 8.0f}};
    constexpr FrameStyle Inner{.fill = Premultiplied(40, 10, 10, 160),
                               .radius = 4.0f,
                               .margins = {4.0f, 4.0f, 4.0f, 4.0f}};
    // No stroke and a fill without alpha: the frame has to produce just what FillRect produces for
    // such a colour, with no leftover shape of its own.
    constexpr FrameStyle Invisible{.fill = Premultiplied(0, 0, 0, 0)};
    // No texture is loaded for this. The handle only has to differ from the font's texture,
    // because a change of texture makes the toolkit open a new draw command.
    const auto other_texture = reinterpret_cast<ImTextureID>(std::uintptr_t{0x5150});
    // Content taking 120 x 40 and painting at the cursor, in one of several
    // shapes of command.
    enum class Content { Shape, Texture, Clipped, Nested, Nothing };
    // The position is read before Dummy moves the cursor. Every kind reserves the same 120 x 40,
    // so the kinds differ in their draw commands and not in their layout; b ends at 110 x 40 and
    // stays inside. For nested content the inner frame's rectangle is handed back through inner.
    const auto content = [&](Content kind, std::vector<Rect>& inner) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const Rect a = Rect::FromSize(at, {50.0f, 20.0f});
        const Rect b = Rect::FromSize({at.x + 60.0f, at.y + 10.0f}, {50.0f, 30.0f});
        switch (kind) {
        case Content::Shape:
            ImGui::Dummy({120.0f, 40.0f});
            FillRect(a, 3.0f, Opaque(90, 200, 90));
            Text(b.min, 13.0f, Opaque(255, 255, 255), "Text");
            break;
        case Content::Texture:
            ImGui::Dummy({120.0f, 40.0f});
            FillRect(a, 0.0f, Opaque(90, 200, 90));
            Image(other_texture, b, Opaque(255, 255, 255));
            FillRect(b.Expand(-4.0f), 2.0f, Opaque(10, 20, 200));
            break;
        case Content::Clipped:
            ImGui::Dummy({120.0f, 40.0f});
            // The clip is 10 points narrower than the shape, so the fill runs in a command with a
            // clip of its own and the stroke after it returns to the former one.
            ImGui::PushClipRect(a.min, {a.max.x - 10.0f, a.max.y}, true);
            FillRect(a, 0.0f, Opaque(90, 200, 90));
            ImGui::PopClipRect();
            StrokeRect(b, 5.0f, 1.0f, Opaque(250, 250, 250));
            break;
        case Content::Nested: {
            {
                const Frame frame{Inner};
                ImGui::Dummy({120.0f, 40.0f});
                FillRect(a, 0.0f, Opaque(90, 200, 90));
                Image(other_texture, b, Opaque(255, 255, 255));
            }
            // LastRect gives the frame closed last, so it is read after the inner scope and before
            // the outer frame closes.
            inner.push_back(Frame::LastRect());
            break;
        }
        case Content::Nothing:
            ImGui::Dummy({120.0f, 40.0f});
            break;
        }
    };
    for (const Content kind : {Content::Shape, Content::Texture, Content::Clipped, Content::Nested,
                               Content::Nothing}) {
        for (const FrameStyle& style : {Outer, Invisible}) {
            // A fresh context for each combination keeps state of one kind of content from
            // reaching the next.
            HeadlessUi headless;
            std::vector<Rect> inner;
            Rect outer;
            ImVec2 content_at;
            // This frame has to run first: it goes through Frame and records outer, inner and
            // content_at, which the second frame needs to paint the same shapes by hand.
            headless.Frame([&] {
                ImGui::Dummy({5.0f, 5.0f});
                // A small mark before the frame and another after it pin the frame's place in the
                // order: its background must not slip under what was drawn earlier or over what
                // comes later.
                FillRect(Rect::FromSize({1.0f, 1.0f}, {3.0f, 3.0f}), 0.0f, Opaque(1, 2, 3));
                {
                    const Frame frame{style};
                    content_at = ImGui::GetCursorScreenPos();
                    content(kind, inner);
                }
                outer = Frame::LastRect();
                FillRect(Rect::FromSize(outer.max, {3.0f, 3.0f}), 0.0f, Opaque(4, 5, 6));
            });
            const auto through_frame = DrawnTriangles();

            headless.Frame([&] {
                ImGui::Dummy({5.0f, 5.0f});
                FillRect(Rect::FromSize({1.0f, 1.0f}, {3.0f, 3.0f}), 0.0f, Opaque(1, 2, 3));
                // Fill, then stroke, then content is the order the frame has to arrive at,
                // although it learns its size only after the content is laid out.
                FillRect(outer, style.radius, style.fill);
                if (style.stroke_width > 0.0f) {
                    StrokeRect(outer, style.radius, style.stroke_width, style.stroke);
                }
                std::vector<Rect> unused;
                if (kind == Content::Nested) {
                    // Running the content function here would open a Frame again and compare the
                    // code with itself, so the nested case is spelled out by hand. The at() throws
                    // if no inner rectangle was recorded.
                    FillRect(inner.at(0), Inner.radius, Inner.fill);
                    // The inner frame's content, painted straight.
                    const ImVec2 at = content_at;
                    FillRect(Rect::FromSize(at, {50.0f, 20.0f}), 0.0f, Opaque(90, 200, 90));
                    Image(other_texture, Rect::FromSize({at.x + 60.0f, at.y + 10.0f}, {50.0f, 30.0f}),
                          Opaque(255, 255, 255));
                } else {
                    // Puts the cursor where the frame had placed its content, inside the margins,
                    // so that the content paints at the same coordinates.
                    ImGui::SetCursorScreenPos(content_at);
                    content(kind, unused);
                }
                FillRect(Rect::FromSize(outer.max, {3.0f, 3.0f}), 0.0f, Opaque(4, 5, 6));
            });
            const auto straight = DrawnTriangles();
            // The counts are compared on their own first, so that a missing or extra shape shows
            // up as two numbers. The comparison below is exact, down to each float.
            EXPECT_EQ(through_frame.size(), straight.size()) << static_cast<int>(kind);
            EXPECT_TRUE(through_frame == straight) << static_cast<int>(kind);
        }
    }
}

// Text of a style is set in its font baked at the size asked for, else in
// the next larger one (the largest above them all), scaled; a style without
// fonts, and body text under a pushed font of its own, in the current font.
// The oracle: the toolkit's own AddText with the font expected.
TEST(TextStyles, SetInTheFontBakedAtTheirSize) {
    HeadlessUi headless;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Clearing drops the fonts the context came with, so three new ones are added, the atlas is
    // built again, and FontDefault is pointed at one of them before the next frame needs a font.
    atlas.Clear();
    const auto add = [&atlas](float size) {
        ImFontConfig config;
        config.SizePixels = size;
        return atlas.AddFontDefault(&config);
    };
    ImFont* current = add(16.0f);
    ImFont* small = add(10.0f);
    ImFont* large = add(20.0f);
    ASSERT_TRUE(atlas.Build());
    ImGui::GetIO().FontDefault = current;
    TextFonts fonts;
    fonts.atlas = &atlas;
    // Only Body gets baked sizes, listed from small to large. The other styles stay empty, which
    // is what the Strong case relies on.
    fonts.by_style[static_cast<std::size_t>(TextStyle::Body)] = {{10.0f, small}, {20.0f, large}};
    SetTextFonts(fonts);

    struct Case {
        TextStyle style;
        float size;
        bool push; // another font pushed over the default one
        ImFont* expected;
    };
    // Body at 13 finds no font of that size and takes the one of 20, scaled by 13/20. At 30 both
    // are too small, so the larger one is scaled up by 1.5. Strong has no fonts and falls back to
    // the one of 16. With small pushed, Body at 13 stays with small instead of moving to large.
    const Case cases[] = {
        {TextStyle::Body, 10.0f, false, small},  {TextStyle::Body, 13.0f, false, large},
        {TextStyle::Body, 20.0f, false, large},  {TextStyle::Body, 30.0f, false, large},
        {TextStyle::Strong, 13.0f, false, current}, {TextStyle::Body, 13.0f, true, small},
    };
    for (const Case& c : cases) {
        std::vector<ImDrawVert> painted;
        std::vector<ImDrawVert> expected;
        headless.Frame([&] {
            if (c.push) {
                ImGui::PushFont(small);
            }
            ImDrawList& list = *ImGui::GetForegroundDrawList();
            // Both texts go into one draw list, so the buffer's size before each call marks where
            // its vertices begin.
            const int first = list.VtxBuffer.Size;
            Paint(list, {.kind = ItemKind::Text,
                         .rect = {{10.0f, 10.0f}, {100.0f, 40.0f}},
                         .colour = Opaque(255, 255, 255),
                         .width = c.size,
                         .text = "Text",
                         .style = c.style});
            painted.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
            const int second = list.VtxBuffer.Size;
            list.AddText(c.expected, c.size, {10.0f, 10.0f}, IM_COL32_WHITE, "Text");
            expected.assign(list.VtxBuffer.begin() + second, list.VtxBuffer.end());
            if (c.push) {
                ImGui::PopFont();
            }
        });
        // Two empty lists would be equal and prove nothing. The size check after it is an ASSERT
        // too, because the loop indexes both lists by the same i.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(painted.size(), expected.size()) << c.size;
        for (std::size_t i = 0; i < painted.size(); ++i) {
            EXPECT_EQ(painted[i].pos.x, expected[i].pos.x) << c.size << " " << i;
            EXPECT_EQ(painted[i].pos.y, expected[i].pos.y) << c.size << " " << i;
            EXPECT_EQ(painted[i].uv.x, expected[i].uv.x) << c.size << " " << i;
            EXPECT_EQ(painted[i].uv.y, expected[i].uv.y) << c.size << " " << i;
        }
        EXPECT_EQ(TextSize(c.size, "Text", c.style).x,
                  c.expected->CalcTextSizeA(c.size, FLT_MAX, 0.0f, "Text").x);
    }
    // The fonts set here would otherwise stay in force after this test, with pointers into its
    // atlas.
    SetTextFonts({});
}

// Equal columns lay out and clip their cells as the toolkit's stretched
// tables do (the oracle): where each cell starts, the room it reports, the
// clip, and where the layout goes on after the row and how far it reached,
// for contents that change from frame to frame; and every triangle corner
// drawn ends in the same clip as after a table merged its columns, for
// cells that stay inside their column, reach past it, clip within it or
// draw nothing.
TEST(ColumnsLayout, MatchTheToolkitsStretchedTables) {
    // Cursor, how far the layout reached, the room, the clip and the last
    // item's rectangle.
    using Snapshot = std::array<float, 13>;
    // Gathers thirteen values: cursor, furthest extent, room left, clip and last item. The extent
    // and the last item come from the toolkit's internal state. They are later compared exactly,
    // so a difference in rounding counts as a failure.
    const auto snapshot = [] {
        const ImGuiWindow& window = *ImGui::GetCurrentWindow();
        const ImGuiLastItemData& last = GImGui->LastItemData;
        return Snapshot{window.DC.CursorPos.x,    window.DC.CursorPos.y,
                        window.DC.CursorMaxPos.x, window.DC.CursorMaxPos.y,
                        ImGui::GetContentRegionAvail().x,
                        window.ClipRect.Min.x,    window.ClipRect.Min.y,
                        window.ClipRect.Max.x,    window.ClipRect.Max.y,
                        last.Rect.Min.x,          last.Rect.Min.y,
                        last.Rect.Max.x,          last.Rect.Max.y};
    };
    // Widths that do not split evenly bring out any difference in how column edges are rounded, as
    // does the fractional start position below.
    for (const float width : {1024.0f, 517.0f, 333.3f}) {
        for (const int count : {2, 3}) {
            for (const float height : {1.0f, 44.5f}) {
                // Both arrays are indexed by ours: 0 holds the toolkit's table, 1 the launcher's
                // columns.
                std::vector<Snapshot> seen[2];
                std::vector<std::array<float, 6>> drawn[2]; // corner and clip
                // Each side gets a context of its own and runs all its frames there, so what a
                // table remembers between frames cannot influence the columns.
                for (const bool ours : {false, true}) {
                    HeadlessUi headless{{width, 600.0f}};
                    // Cell widths grow by 17 points a frame and by 10 a column, so column 1 of
                    // frame 1 is 77 wide. Frame 2 makes the first cell 600 wide, and in frame 3
                    // the cells draw nothing. The layout thus has to follow content that changes
                    // and draw lists that have gaps.
                    for (int frame = 0; frame < 4; ++frame) {
                        headless.Frame([&] {
                            ImGui::SetCursorScreenPos({13.25f, 37.5f});
                            ImGui::BeginGroup();
                            // Something drawn ahead of the columns shows whether the clip outside
                            // them is left as it was.
                            ImGui::Dummy({30.0f, 5.0f});
                            ImGui::GetWindowDrawList()->AddRectFilled(
                                ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                IM_COL32_WHITE);
                            // Shared by both sides, so the content cannot differ between them. It
                            // takes one snapshot on entering the cell and another after its item.
                            const auto cell = [&](int column) {
                                seen[ours].push_back(snapshot());
                                // The last frame's first cell reaches past its column.
                                const ImVec2 size{frame == 2 && column == 0
                                                      ? 600.0f
                                                      : 50.0f + 10.0f * column + 17.0f * frame,
                                                  height + 7.5f * column};
                                const ImVec2 at = ImGui::GetCursorScreenPos();
                                ImDrawList& list = *ImGui::GetWindowDrawList();
                                // Starting half a point left, as a glyph's edge may;
                                // the first cell of the first frame and every cell
                                // of the last draw nothing.
                                if ((frame != 0 || column != 0) && frame != 3) {
                                    list.AddRectFilled({at.x - 0.5f, at.y},
                                                       {at.x + size.x, at.y + size.y},
                                                       IM_COL32_WHITE);
                                }
                                if (frame == 1 && column == 1) {
                                    // The clip is half as wide and high as the black square, so
                                    // this command's clip differs from its column's and has to
                                    // survive the merging of draw commands.
                                    ImGui::PushClipRect(at, {at.x + 10.0f, at.y + 10.0f}, true);
                                    list.AddRectFilled(at, {at.x + 20.0f, at.y + 20.0f},
                                                       IM_COL32_BLACK);
                                    ImGui::PopClipRect();
                                }
                                ImGui::Dummy(size);
                                seen[ours].push_back(snapshot());
                            };
                            if (ours) {
                                // Closing the columns is left to the end of this scope, while the
                                // table needs EndTable, and that only when BeginTable returned
                                // true.
                                Columns columns{"columns", count};
                                for (int column = 0; column < count; ++column) {
                                    // Needed before the first cell too, just like TableNextColumn:
                                    // it is what enters a column and sets its clip.
                                    columns.Next();
                                    cell(column);
                                }
                            } else if (ImGui::BeginTable("columns", count,
                                                         ImGuiTableFlags_SizingStretchSame)) {
                                for (int column = 0; column < count; ++column) {
                                    ImGui::TableNextColumn();
                                    cell(column);
                                }
                                ImGui::EndTable();
                            }
                            // The snapshot after the row shows where the layout goes on. The one
                            // after EndGroup shows how much space the row claimed, since a group's
                            // rectangle covers what was laid out in it.
                            seen[ours].push_back(snapshot());
                            ImGui::EndGroup();
                            seen[ours].push_back(snapshot());
                            // Read after the row is closed, when the table has already merged the
                            // draw commands of its columns, and before the next frame resets the
                            // list.
                            const ImDrawList& list = *ImGui::GetWindowDrawList();
                            for (const ImDrawCmd& command : list.CmdBuffer) {
                                for (unsigned i = 0; i < command.ElemCount; ++i) {
                                    const ImVec2 corner =
                                        list.VtxBuffer[static_cast<int>(
                                                           command.VtxOffset +
                                                           list.IdxBuffer[static_cast<int>(
                                                               command.IdxOffset + i)])]
                                            .pos;
                                    drawn[ours].push_back(
                                        {corner.x, corner.y, command.ClipRect.x,
                                         command.ClipRect.y, command.ClipRect.z,
                                         command.ClipRect.w});
                                }
                            }
                        });
                    }
                }
                // Equal sizes keep the indexing below in range. A frame adds two snapshots per
                // column and two more, so with two columns step 7 is frame 1, just after the first
                // cell's item.
                ASSERT_EQ(seen[0].size(), seen[1].size());
                for (std::size_t i = 0; i < seen[0].size(); ++i) {
                    EXPECT_EQ(seen[0][i], seen[1][i])
                        << "width " << width << ", " << count << " columns, height " << height
                        << ", step " << i;
                }
                // Corners are compared along with their clip rectangle and not command by command,
                // so the columns may split their commands differently as long as the same corners
                // end up under the same clip.
                ASSERT_EQ(drawn[0].size(), drawn[1].size());
                for (std::size_t i = 0; i < drawn[0].size(); ++i) {
                    EXPECT_EQ(drawn[0][i], drawn[1][i])
                        << "width " << width << ", " << count << " columns, height " << height
                        << ", corner " << i;
                }
            }
        }
    }
}

// One unit per character, so that widths count characters.
float CharacterCount(std::string_view text) {
    // In UTF-8 the bytes after a character's first have 10 as their top two bits. Skipping them
    // counts "çğı" as 3 although it takes 6 bytes.
    return static_cast<float>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// With CharacterCount as the measure a width of 7 means seven characters, so the expected lines
// can be counted by hand.
TEST(WrapLines, BreakAtLineFeedsBetweenWordsAndInsideWordsTooLong) {
    struct Case {
        std::string_view text;
        float width;
        std::vector<std::string_view> lines;
    };
    // A line may fill the width exactly: "one two" fits in 7. The path has 19 characters and no
    // blank, so at 8 it splits into 8, 8 and 3. A line feed at the end opens one more, empty line,
    // and an empty text still gives one line, so a caller gets at least one line in these cases.
    const Case cases[] = {
        {"one two three", 13.0f, {"one two three"}},
        {"one two three", 7.0f, {"one two", "three"}},
        {"one   two", 4.0f, {"one", "two"}},              // the blanks at a break go
        {"  indented line", 11.0f, {"  indented", "line"}}, // a paragraph's own start stays
        {"/opt/games/Skarvald", 8.0f, {"/opt/gam", "es/Skarv", "ald"}},
        {"key çğışöüçğ", 3.0f, {"key", "çğı", "şöü", "çğ"}}, // never inside a character
        {"first\n\nthird\n", 10.0f, {"first", "", "third", ""}},
        {"", 5.0f, {""}},
        {"xy", 0.5f, {"x", "y"}}, // one character at least
    };
    for (const Case& test : cases) {
        std::vector<std::string_view> lines;
        // The bounds of a line are byte offsets into the text and not character counts, which is
        // why substr can cut with them directly.
        for (const TextLine& line : WrapLines(test.text, test.width, CharacterCount)) {
            lines.push_back(test.text.substr(line.begin, line.end - line.begin));
        }
        EXPECT_EQ(lines, test.lines) << test.text << " at " << test.width;
    }
}

// Selecting with the pointer and the keys as a hand does, over frames, and
// what lands on the toolkit's clipboard.
TEST(SelectableText, DraggingSelectsAcrossLinesAndCtrlCCopiesItAsWritten) {
    HeadlessUi headless{{260.0f, 300.0f}};
    ImGuiIO& io = ImGui::GetIO();
    // The toolkit looks up A and C through this map, whose entries are indices into KeysDown.
    // Without it the keys pressed below would mean nothing to it.
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    const std::string text = "the first paragraph is far too long for one line\nsecond one";
    constexpr Colour Selection = Opaque(0, 0, 200);
    // Runs the widget once with whatever pointer and keys are set at that moment, so input has to
    // be changed before the call and takes effect in it.
    const auto frame = [&] {
        headless.Frame(
            [&] { SelectableText("text", text, 13.0f, Opaque(255, 255, 255), Selection, 2); });
    };
    // The key is down for one frame and up for the next. Without the frame after the release, a
    // second press of the same key would look like one that is still held.
    const auto press_key = [&](int key) {
        io.KeyCtrl = true;
        io.KeysDown[key] = true;
        frame();
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frame();
    };
    // This frame serves to find out where the lines lie, since the pointer positions below are
    // taken from their rectangles.
    frame();
    const std::vector<DrawnItem> lines = headless.Of(ItemKind::Text);
    // The first paragraph has to wrap into at least two lines, with "second one" after them, or
    // the drag would not cross a wrapped break.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_LT(lines.front().rect.max.x, 260.0f);

    // From the first character to the end of "second", held over frames.
    headless.MoveTo({lines.front().rect.min.x + 1.0f, lines.front().rect.Centre().y});
    // The pointer rests on the text for a frame before the button goes down, so the press falls on
    // something already under it.
    frame();
    headless.Press(true);
    frame();
    // The drag ends at the measured width of "second", right between that word and the blank after
    // it.
    headless.MoveTo({lines.back().rect.min.x + TextSize(13.0f, "second").x,
                     lines.back().rect.Centre().y});
    frame();
    // One more frame without movement: the selection has to hold while the button stays down.
    frame();
    headless.Press(false);
    frame();
    // Every line it runs over is shown selected.
    EXPECT_EQ(std::ranges::count(headless.Of(ItemKind::Fill), Selection, &DrawnItem::colour),
              static_cast<std::ptrdiff_t>(lines.size()));
    // The copy comes from the source text and not from the lines as drawn. The places where the
    // paragraph was wrapped therefore hold their blank, and the one line feed is the one written
    // in the text.
    press_key('C');
    EXPECT_STREQ(ImGui::GetClipboardText(),
                 "the first paragraph is far too long for one line\nsecond");

    // Ctrl+A takes all of it.
    press_key('A');
    press_key('C');
    EXPECT_EQ(ImGui::GetClipboardText(), text);

    // A press elsewhere: the keys are no longer the text's.
    ImGui::SetClipboardText("kept");
    headless.MoveTo({250.0f, 290.0f});
    // The point lies near the lower right corner of the 260 x 300 window, away from the text. The
    // click is completed over several frames before Ctrl+C follows, and a copy made by mistake
    // would overwrite "kept".
    frame();
    headless.Press(true);
    frame();
    headless.Press(false);
    frame();
    press_key('C');
    EXPECT_STREQ(ImGui::GetClipboardText(), "kept");
}

} // namespace
