/*
 * Works out how a trophy pop-up looks at a given moment and paints it. The time since the pop-up
 * started becomes an opacity and an offset; the offset places the card and the opacity scales the
 * alpha of its colours. Nothing is stored here between frames, so a late frame still lands at the
 * right point of the animation. Ending a pop-up and starting the next is left to next_popup.
 */
#include "trophy/popup_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/font_families.h"
#include "text/unicode.h"
#include "trophy/popup_queue.h"
#include "ui/interaction.h"

namespace Launcher::trophy {

namespace {

constexpr float FadeSeconds = 0.4f;
constexpr float FadeOutStart = PopupSeconds - FadeSeconds;
// In the wide layout the card rests with its left side 384 from the area's right edge, so the
// slide starts with that side just 4 inside the edge.
constexpr float SlideDistance = 380.0f;
constexpr float CardWidth = 360.0f;
constexpr float CardHeight = 72.0f;
constexpr std::size_t NameLimit = 28;
constexpr std::size_t NameCutTo = 26;

struct Colour {
    std::uint8_t r, g, b, base_alpha;
};

ImU32 Faded(Colour colour, float opacity) {
    // The clamp matters because IM_COL32 shifts the alpha without masking it: 256 would come out
    // as 0. The cast cuts off the fraction, so 235 at half opacity gives 117.
    const float alpha = std::clamp(static_cast<float>(colour.base_alpha) * opacity, 0.0f, 255.0f);
    return IM_COL32(colour.r, colour.g, colour.b, static_cast<int>(alpha));
}

struct GradeStyle {
    std::string_view image_uri;
    Colour border;
    Colour header;
};

GradeStyle StyleOf(TrophyGrade grade) {
    switch (grade) {
    case TrophyGrade::Platinum:
        return {"bytes://platinum.png", {160, 215, 255, 220}, {190, 230, 255, 255}};
    case TrophyGrade::Gold:
        return {"bytes://gold.png", {240, 200, 80, 220}, {255, 215, 80, 255}};
    case TrophyGrade::Silver:
        return {"bytes://silver.png", {200, 210, 220, 200}, {220, 220, 220, 240}};
    case TrophyGrade::Bronze:
        break;
    }
    // Bronze leaves the switch to end here, which also gives a value outside the enum a usable
    // style.
    return {"bytes://bronze.png", {210, 140, 90, 200}, {220, 220, 220, 240}};
}

} // namespace

std::optional<PopupLook> popup_look(float seconds) {
    if (seconds >= PopupSeconds) {
        return std::nullopt;
    }
    if (seconds < FadeSeconds) {
        const float progress = std::min(1.0f, seconds / FadeSeconds);
        // Cubic ease-out, fast at first and slow at the end: at 0.2 s progress is 0.5, eased 0.875
        // and the offset 0.125 * 380 = 47.5.
        const float eased = 1.0f - std::pow(1.0f - progress, 3.0f);
        return PopupLook{eased, (1.0f - eased) * SlideDistance};
    }
    if (seconds <= FadeOutStart) {
        return PopupLook{1.0f, 0.0f};
    }
    // The fade-out is linear and in place: at 4.6 s about half the opacity is left.
    return PopupLook{1.0f - std::min(1.0f, std::max(0.0f, (seconds - FadeOutStart) / FadeSeconds)),
                     0.0f};
}

std::string popup_name(std::string_view name) {
    // Counted in code points, so a multi-byte Turkish letter is never cut in two. A name of 28 is
    // kept whole, while one of 29 becomes 26 and three dots.
    if (Text::PrefixCodePoints(name, NameLimit).size() == name.size()) {
        return std::string{name};
    }
    return std::string{Text::PrefixCodePoints(name, NameCutTo)} + "...";
}

std::string_view popup_header(std::string_view language) {
    if (language.starts_with("tr")) {
        return "KUPA KAZANILDI!";
    }
    if (language.starts_with("de")) {
        return "TROPHÄE ERHALTEN!";
    }
    if (language.starts_with("es")) {
        return "¡TROFEO CONSEGUIDO!";
    }
    return "TROPHY EARNED!";
}

void draw_trophy_popup(app::GuiContext& gui, const DrawingArea& area, const ActivePopup& popup,
                       std::string_view language, bool compact,
                       std::chrono::steady_clock::time_point now) {
    const auto look = popup_look(SecondsShown(popup.shown_at, now));
    // Returning here also skips the repaint request, so a finished pop-up stops asking for frames.
    if (!look) {
        return;
    }
    const float a = look->opacity;
    // The window of its own has its origin at the area's corner.
    const ImVec2 top_left = compact ? ImVec2{area.min.x + 10.0f + look->offset, area.min.y + 8.0f}
                                    : ImVec2{area.max.x - 384.0f + look->offset, area.min.y + 24.0f};
    const ImVec2 bottom_right{top_left.x + CardWidth, top_left.y + CardHeight};
    const GradeStyle style = StyleOf(popup.grade);
    ImDrawList& list = *area.list;

    // Painted back to front, as later shapes cover earlier ones: a dark rim 2.5 wider on each
    // side, then the card, whose radius of 36 is half its height and makes the ends round.
    list.AddRectFilled({top_left.x - 2.5f, top_left.y - 2.5f},
                       {bottom_right.x + 2.5f, bottom_right.y + 2.5f}, Faded({0, 0, 0, 140}, a),
                       38.0f);
    list.AddRectFilled(top_left, bottom_right, Faded({18, 18, 18, 235}, a), 36.0f);
    list.AddRect(top_left, bottom_right, Faded(style.border, a), 36.0f, 0, 1.4f);
    if (const app::Texture* image =
            gui.Images().Load(gui, style.image_uri, grade_image_png(popup.grade))) {
        list.AddImage(image->Id(), {top_left.x + 12.0f, top_left.y + 12.0f},
                      {top_left.x + 60.0f, top_left.y + 60.0f}, {0, 0}, {1, 1},
                      Faded({255, 255, 255, 255}, a));
    }
    ImFont* font = gui.Family(app::ProportionalFamily);
    if (font == nullptr) {
        font = ImGui::GetFont();
    }
    const std::string_view header = popup_header(language);
    // The end pointer is passed because a string_view need not end in a null character.
    list.AddText(font, 12.0f, {top_left.x + 70.0f, top_left.y + 16.0f}, Faded(style.header, a),
                 header.data(), header.data() + header.size());
    const std::string name = popup_name(popup.name);
    list.AddText(font, 15.5f, {top_left.x + 70.0f, top_left.y + 36.0f},
                 Faded({255, 255, 255, 255}, a), name.data(), name.data() + name.size());
    // The animation runs on without input.
    ui::RequestRepaint();
}

} // namespace Launcher::trophy
