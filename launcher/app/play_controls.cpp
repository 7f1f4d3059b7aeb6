// The main page's controls: the update button after the version label, the
// logo, the Play button or the running panel, the main menu and the status
// line.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/main_page_controls.h"
#include "app/main_page_sizes.h"
#include "app/page_content.h"
#include "app/widgets.h"
#include "ui/colour.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;
using ui::Straight;

constexpr float UpdateTextSize = 12.0f;
constexpr float PlayTextSize = 22.0f;
// Keeps the button from shrinking with a short translation.
constexpr float PlayMinWidth = 210.0f;
// Width over height of the logo.
constexpr float LogoAspect = 2.79f;
constexpr float StatusWidth = 480.0f;
constexpr float StatusMinHeight = 32.0f;
constexpr float StatusPaddingX = 12.0f;
constexpr float StatusPaddingY = 8.0f;
constexpr float StatusTextSize = 12.5f;
// The status box ends this far above the page's bottom band, the menu's.
constexpr float StatusBottomMargin = 176.0f;

// A wave from 0 to 1 for animated colours; `k` is in radians per second, so 2.5 repeats about
// every 2.5 seconds. It asks for a repaint because without new frames the animation would stand
// still.
float Pulse(float k) {
    ui::RequestRepaint();
    return static_cast<float>(std::sin(k * ImGui::GetTime()) * 0.5 + 0.5);
}

// Has no default values, and the callers fill it by position: text, fill, stroke width, stroke. It
// is separate from the ButtonLook of app/plain_button.h.
struct ButtonLook {
    Colour text;
    Colour fill;
    float stroke_width;
    Colour stroke;
};

// A toolkit-style button of the update control; true when clicked.
bool UpdateButton(std::string_view id, std::string_view label, const ButtonLook& look,
                  bool enabled) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 extent = ui::TextSize(UpdateTextSize, label);
    // A disabled button still takes its space and senses hovering, but not clicks.
    const ui::Response response =
        ui::Allocate(id, {extent.x + 2.0f * padding.x, extent.y + 2.0f * padding.y},
                     enabled ? ui::Sense::Click : ui::Sense::Hover);
    ui::FillRect(response.rect, 6.0f, look.fill);
    ui::StrokeRect(response.rect, 6.0f, look.stroke_width, look.stroke);
    ui::TextCentred(response.rect.Centre(), UpdateTextSize, look.text, label, extent);
    return enabled && response.clicked;
}

std::string IconLabel(std::string_view icon, std::string_view label) {
    return std::string{icon}.append(label);
}

void Logo(const LauncherApp& app, const ui::Rect& r) {
    if (!app.logo) {
        return;
    }
    // 28% of the page's width within limits: a page 1000 wide gives 280 by about 100, one 800 wide
    // gets 240 and one 1920 wide gets 320.
    const float w = std::clamp(0.28f * r.Width(), 240.0f, 320.0f);
    const float h = w / LogoAspect;
    // Anchored to the bottom right corner, 24 from the side and 20 from the bottom, so it grows up
    // and to the left.
    ui::Image(app.logo->Id(), {{r.max.x - 24.0f - w, r.max.y - 20.0f - h}, {r.max.x - 24.0f, r.max.y - 20.0f}},
              Opaque(255, 255, 255));
}

// Draws the pulsing Play button centred on `cx` and starts the game on a click. The area that
// senses the mouse keeps its size; only the painted rectangle grows or shrinks.
void PlayButton(LauncherApp& app, GuiContext& gui, float cx, float bottom) {
    const float p = Pulse(2.5f);
    const std::string text = IconLabel("▶  ", i18n::tr(app.ui_language, "menu_play"));
    const ImVec2 extent = ui::TextSize(PlayTextSize, text);
    const float hw = PlayButtonWidth(extent.x) * 0.5f;
    // With a height of 50 the button ends 22 above the page's bottom.
    ImGui::SetCursorScreenPos({cx - hw, bottom - 72.0f});
    const ui::Response response = ui::Allocate("play", {2.0f * hw, 50.0f}, ui::Sense::Click);
    // Moves between 0 and 1 as hovering starts and ends, so size and fill change smoothly.
    const float h = ui::AnimateBool(response.id, response.hovered);
    // Pressed, it shrinks by 1.5 on each side; otherwise it grows by up to 2 with the hover.
    const ui::Rect rect = response.pressed ? response.rect.Expand(-1.5f) : response.rect.Expand(2.0f * h);
    const float red = 215.0f + 35.0f * p;
    const float green = 35.0f + 25.0f * p;
    Colour fill = Straight(red, green, 35.0f, 255.0f);
    Colour stroke = Straight(255.0f, 110.0f + 90.0f * p, 70.0f + 50.0f * p, 160.0f + 95.0f * p);
    // The fill blends from the pulsing red to a steady one: with h = 0.5 and p = 0 the red channel
    // is 245 * 0.5 + 215 * 0.5 = 230. The outline does not blend but turns yellow as soon as h
    // passes 0.01.
    if (h > 0.01f) {
        fill = Straight(245.0f * h + red * (1.0f - h), 50.0f * h + green * (1.0f - h),
                        40.0f * h + 35.0f * (1.0f - h), 255.0f);
        stroke = Opaque(255, 225, 120);
    }
    ui::FillRect(rect, 10.0f, fill);
    // The outline is 1.8 to 2.8 wide at rest and 2.6 to 3.6 when fully hovered, following the
    // pulse.
    ui::StrokeRect(rect, 10.0f, 0.8f * h + p + 1.8f, stroke);
    ui::TextCentred(rect.Centre(), PlayTextSize,
                    response.hovered ? Opaque(255, 255, 255) : Opaque(255, 245, 230), text, extent);
    // start_game sets game_running, so draw_play_area shows the running panel in place of this
    // button from the next frame.
    if (response.clicked) {
        app.start_game(gui);
    }
}

void MainMenu(LauncherApp& app, const ui::Rect& r) {
    // Only the vertical spacing changes, to 6 between the menu's buttons. The inner block closes
    // the region before the style is popped.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
    {
        // From 156 to 10 above the page's bottom; StatusBottomMargin of 176 therefore keeps the
        // status box 20 clear of it.
        const ui::Region menu{"main_menu", ui::Rect::FromSize({r.min.x + 28.0f, r.max.y - 156.0f},
                                                              {280.0f, 146.0f})};
        const i18n::Language language = app.ui_language;
        // Sets the page together with the time of the change; both have to be updated at once.
        const auto open_page = [&app](LauncherPage page) {
            app.page = page;
            app.page_changed_at = app.clocks.monotonic();
        };
        if (menu_button("btn_latest_news", "📜", i18n::tr(language, "menu_latest_news"), true)) {
            // The fetch is started before the notes open, on each click.
            app.start_release_fetch();
            app.release_notes_open = true;
        }
        if (menu_button("btn_trophies", "🏆", i18n::tr(language, "menu_trophies"), false)) {
            open_page(LauncherPage::Trophies);
        }
        if (menu_button("btn_mods", "📦", i18n::tr(language, "nav_mods"), false)) {
            // Mods and options share the settings page, so the tab is chosen before the page
            // opens.
            app.settings_tab = SettingsTabMods;
            open_page(LauncherPage::Settings);
        }
        if (menu_button("btn_options", "⚙️", i18n::tr(language, "menu_options"), false)) {
            app.settings_tab = SettingsTabGraphics;
            open_page(LauncherPage::Settings);
        }
    }
    ImGui::PopStyleVar();
}

// The status box: 480 wide and 32 high, centred 60 below the page's top,
// while its text takes one line; a longer text wraps inside it and the box
// grows downwards, down to `bottom` at most.
void StatusLine(const LauncherApp& app, float cx, float top, float bottom) {
    // No message means no box at all, not an empty one.
    if (!app.status_message) {
        return;
    }
    const bool error = app.status_is_error;
    const std::string text = IconLabel(error ? "⚠️ " : "✅ ", *app.status_message);
    // Measured at the same wrap width as it is drawn with below, 480 - 24 = 456; different widths
    // would break the lines differently from the measured height.
    const ImVec2 extent =
        ui::WrappedTextSize(StatusTextSize, text, StatusWidth - 2.0f * StatusPaddingX);
    const float height = std::max(StatusMinHeight, extent.y + 2.0f * StatusPaddingY);
    // The top edge is fixed at 44 below `top`, which centres a box of 32 at 60. A text 45 high
    // makes the box 45 + 16 = 61 high, from 44 to 105.
    const float box_top = top + 60.0f - StatusMinHeight * 0.5f;
    const ui::Rect rect{{cx - StatusWidth * 0.5f, box_top},
                        {cx + StatusWidth * 0.5f, std::min(box_top + height, bottom)}};
    ui::FillRect(rect, 6.0f, error ? Premultiplied(56, 17, 17, 220) : Premultiplied(17, 43, 24, 220));
    ui::StrokeRect(rect, 6.0f, 1.0f, error ? Opaque(239, 68, 68) : Opaque(34, 197, 94));
    // Cuts off the lines that do not fit when `bottom` has limited the box.
    ImGui::PushClipRect(rect.min, rect.max, true);
    // Centred vertically while it fits; a text too tall for the box starts at the top padding
    // instead, so its beginning stays readable and its end is clipped.
    ui::WrappedText({rect.Centre().x - extent.x * 0.5f,
                     std::max(rect.Centre().y - extent.y * 0.5f, rect.min.y + StatusPaddingY)},
                    StatusTextSize, error ? Opaque(255, 140, 140) : Opaque(134, 239, 172), text,
                    StatusWidth - 2.0f * StatusPaddingX, extent);
    ImGui::PopClipRect();
}

} // namespace

// The text with 24 on each side, at least 210: a text 150 wide gives 210, one 200 wide gives 248.
float PlayButtonWidth(float text_width) {
    return std::max(text_width + 48.0f, PlayMinWidth);
}

// Shows one of three buttons after the version label, in this order: a busy one while a check
// runs, a badge when an update is available, else the ordinary check button. The early returns
// keep a running check ahead of an update found before.
void LauncherApp::draw_update_control() {
    const i18n::Language language = ui_language;
    ui::NextInRow(10.0f);
    if (update_check_running) {
        const float p = Pulse(4.0f);
        // The button is passed as disabled, so a second check cannot be started from here while
        // one runs.
        UpdateButton("update_busy", IconLabel("🔄 ", i18n::tr(language, "checking_updates")),
                     {Opaque(200, 210, 230), Straight(30.0f, 35.0f, 50.0f, 150.0f + 40.0f * p), 1.0f,
                      Premultiplied(47, 71, 120, 120)},
                     false);
        return;
    }
    if (update_available) {
        const float p = Pulse(3.5f);
        if (UpdateButton("update_badge", i18n::tr(language, "update_available_badge"),
                         {Opaque(255, 255, 255),
                          Straight(180.0f + 40.0f * p, 40.0f + 20.0f * p, 25.0f, 230.0f),
                          1.5f + 0.5f * p, Straight(255.0f, 200.0f + 55.0f * p, 80.0f, 255.0f)},
                         true)) {
            // With the update's details at hand the badge opens the notice; without them it starts
            // a check.
            if (latest_update) {
                update_notice = latest_update;
            } else {
                start_update_check();
            }
        }
        return;
    }
    // The translation already begins with the icon.
    if (UpdateButton("update", i18n::tr(language, "btn_update"),
                     {Opaque(220, 225, 235), Premultiplied(16, 17, 24, 180), 1.0f,
                      Premultiplied(45, 45, 45, 45)},
                     true)) {
        start_update_check();
    }
}

// Draws the logo, then the Play button or the running panel, then the menu and the status box. The
// status box comes last, so it is painted over the others where they overlap.
void LauncherApp::draw_play_area(const ui::Rect& r, GuiContext& gui) {
    const float cx = r.Centre().x;
    Logo(*this, r);
    if (game_running) {
        const float p = Pulse(3.0f);
        // The panel starts at the same height as the Play button, 72 above the bottom, and takes
        // its place.
        const ui::Region panel{"running_panel",
                               ui::Rect::FromSize({cx - 200.0f, r.max.y - 72.0f}, {400.0f, 48.0f})};
        running_controls(*this, gui, p);
    } else {
        PlayButton(*this, gui, cx, r.max.y);
    }
    MainMenu(*this, r);
    StatusLine(*this, cx, r.min.y, r.max.y - StatusBottomMargin);
}

} // namespace Launcher::app
