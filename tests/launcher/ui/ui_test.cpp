#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "platform/read_file.h"
#include "test_log.h"
#include "ui/colour.h"
#include "ui/emoji_text.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace {

using namespace Launcher::ui;
using LauncherTest::HeadlessUi;
using Launcher::ui::ItemKind;

TEST(Colours, MixPremultiplyAndUnmultiplyForTheToolkit) {
    struct Case {
        Colour colour;
        Colour expected;
    };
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
    EXPECT_EQ(ToToolkit(Premultiplied(25, 25, 25, 25)), IM_COL32(255, 255, 255, 25));
    EXPECT_EQ(ToToolkit(Premultiplied(69, 12, 12, 80)), IM_COL32(220, 38, 38, 80));
    EXPECT_EQ(ToToolkit(Premultiplied(9, 0, 0, 0)), 0u); // nothing to blend
}

TEST(Animation, RampsLinearlyOverTheAnimationTimeAndAsksForRepaints) {
    HeadlessUi headless;
    float value = -1.0f;
    const auto at = [&](bool on, float seconds) {
        headless.Frame([&] { value = AnimateBool(7, on); }, seconds);
        return value;
    };
    EXPECT_EQ(at(false, 0.016f), 0.0f); // starts at its value
    TakeRepaintRequest();
    EXPECT_NEAR(at(true, 0.05f), 0.5f, 1e-4f);
    EXPECT_TRUE(TakeRepaintRequest());
    EXPECT_NEAR(at(true, 0.025f), 0.75f, 1e-4f);
    EXPECT_TRUE(TakeRepaintRequest());
    EXPECT_EQ(at(true, 0.5f), 1.0f);
    EXPECT_FALSE(TakeRepaintRequest()); // at rest
    EXPECT_NEAR(at(false, 0.03f), 0.7f, 1e-4f);
}

TEST(ScrollAreas, ShrinkToContentUpToTheirLimit) {
    HeadlessUi headless;
    for (const auto& [lines, limit] : {std::pair{2, 300.0f}, std::pair{60, 300.0f}}) {
        float height = 0.0f;
        for (int frame = 0; frame < 3; ++frame) {
            headless.Frame([&] {
                {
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

TEST(Rows, PlacedAtTheRightOrCentredFromTheSecondFrame) {
    HeadlessUi headless;
    for (const auto align : {Row::Align::Right, Row::Align::Centre}) {
        Rect row;
        float left = 0.0f;
        float right = 0.0f;
        for (int frame = 0; frame < 2; ++frame) {
            headless.Frame([&] {
                left = ImGui::GetCursorScreenPos().x;
                right = left + ImGui::GetContentRegionAvail().x;
                {
                    const Row placed{align == Row::Align::Right ? "right" : "centre", align};
                    Label("Play", 14.0f, Opaque(255, 255, 255));
                    NextInRow(8.0f);
                    Label("Settings", 14.0f, Opaque(255, 255, 255));
                }
                row = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            });
        }
        if (align == Row::Align::Right) {
            EXPECT_NEAR(row.max.x, right, 1.0f);
        } else {
            EXPECT_NEAR(row.min.x - left, right - row.max.x, 1.0f);
        }
        EXPECT_GT(row.min.x, left + 100.0f);
    }
}

TEST(Spinners, TurnOnceASecondAndKeepRepainting) {
    HeadlessUi headless;
    const auto brightest = [&] {
        const auto dots = headless.Of(ItemKind::Disc);
        EXPECT_EQ(dots.size(), 8u);
        return std::ranges::max_element(dots, {}, [](const auto& d) { return d.colour.a; }) -
               dots.begin();
    };
    headless.Frame([] { Spinner(40.0f, Opaque(220, 38, 38)); }, 0.01f);
    EXPECT_TRUE(TakeRepaintRequest());
    const auto first = brightest();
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
    EXPECT_EQ(DrawableText(plain).data(), plain.data()); // untouched, not copied
    const std::string text = Launcher::Platform::ReadTextLossy(log).value_or("");
    const auto first = text.find("[WARN] Emoji without a colour glyph are left out");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("[WARN] Emoji", first + 1), std::string::npos);
}

} // namespace
