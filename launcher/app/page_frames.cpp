// The frames of the three pages: background, veil and strips, and the
// regions the pages' content routines fill.
#include <algorithm>
#include <string_view>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/main_page_controls.h"
#include "app/page_layout.h"
#include "app/settings_bars.h"
#include "app/settings_window.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Opaque;
using ui::Premultiplied;

// These heights and the gap feed SettingsBandsIn, which stacks the bands from the window's top.
constexpr float SettingsTopBand = 52.0f;
constexpr float SettingsBottomBand = 48.0f;
constexpr float SettingsMinMiddle = 200.0f;
constexpr float BandGap = 8.0f;

// A region at `rect` (window coordinates) that `content` fills.
template <typename Content>
void Region(std::string_view id, const ui::Rect& rect, Content&& content) {
    // The region object lives until the function returns, so what `content` draws falls inside it.
    const ui::Region region{id, rect};
    content();
}

// The toolkit's separator across the gap between two bands.
void BandSeparator(const ui::Rect& above, const ui::Rect& below) {
    // Halfway between the bands: with the top band ending at 52 and the middle one starting at 60,
    // the line is drawn at 56.
    ImGui::SetCursorScreenPos({above.min.x, (above.max.y + below.min.y) * 0.5f});
    ImGui::Separator();
}

// The settings and trophies pages' background: the artwork dimmed, then a
// dark veil.
void ContentBackground(const Texture* background, const ui::Rect& r) {
    // The artwork is optional; without it the veil alone is painted over the window's own
    // background.
    if (background != nullptr) {
        ui::Image(background->Id(), r, Premultiplied(90, 90, 90, 90));
    }
    ui::FillRect(r, 0.0f, Premultiplied(9, 10, 15, 238));
}

// The version as shown: "v" and the label without its own leading "v"s.
std::string_view VersionDigits(std::string_view label) {
    // For a label that is empty or all "v", the search returns npos, which std::min cuts to the
    // length, so substr gives an empty view and does not throw. "vv1.2" becomes "1.2".
    return label.substr(std::min(label.find_first_not_of('v'), label.size()));
}

} // namespace

SettingsBands SettingsBandsIn(const ui::Rect& window) {
    // A window 720 high leaves 720 - 52 - 48 - 16 = 604 for the middle band, from 60 to 664, and
    // the footer takes 672 to 720. At 300 high the remainder of 184 is raised to 200, so the
    // footer ends at 316, below the window's edge.
    const float middle = std::max(window.Height() - SettingsTopBand - SettingsBottomBand -
                                      2.0f * BandGap,
                                  SettingsMinMiddle);
    const float middle_top = window.min.y + SettingsTopBand + BandGap;
    const float bottom_top = middle_top + middle + BandGap;
    return {.top = {window.min, {window.max.x, window.min.y + SettingsTopBand}},
            .middle = {{window.min.x, middle_top}, {window.max.x, middle_top + middle}},
            .bottom = {{window.min.x, bottom_top}, {window.max.x, bottom_top + SettingsBottomBand}}};
}

// Draws the whole frame of the current page inside one window that covers the display. A page
// change made here sets `page` after the switch has chosen its case, so the new page first shows
// in the next frame.
void LauncherApp::draw_page_frame(GuiContext& gui) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Begin reads both style values, so they are popped straight after it and do not reach windows
    // opened later.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // NoBringToFrontOnFocus keeps this full-size window from rising over the others when it is
    // clicked.
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    const ui::Rect r{{0.0f, 0.0f}, io.DisplaySize};
    // Backgrounds cover the whole window, padding included.
    ImGui::PushClipRect(r.min, r.max, false);

    switch (page) {
    case LauncherPage::Settings: {
        ContentBackground(background.get(), r);
        const SettingsBands bands = SettingsBandsIn(r);
        Region("settings_tab_bar", bands.top, [&] { settings_tab_bar(*this); });
        BandSeparator(bands.top, bands.middle);
        settings_scroll(*this, gui, bands.middle);
        BandSeparator(bands.middle, bands.bottom);
        Region("settings_footer", bands.bottom, [&] { settings_footer(*this); });
        break;
    }
    case LauncherPage::Trophies: {
        ContentBackground(background.get(), r);
        ui::Space(8.0f);
        bool back = false;
        {
            // The trophy lock is held while the page draws. `back` carries the request out of the
            // block, so the page changes only after the lock is released.
            const trophy::TrophyLock lock{*trophy_state};
            if (!lock.Poisoned()) {
                draw_trophies_page(gui, back);
            }
        }
        if (back) {
            page = LauncherPage::Main;
            // The time goes with the page: the main menu sets the same pair when it opens one.
            page_changed_at = clocks.monotonic();
        }
        break;
    }
    default: {
        if (background) {
            ui::Image(background->Id(), r, Opaque(180, 180, 192));
            ui::FillRect(r, 0.0f, Premultiplied(1, 1, 2, 60));
        } else {
            ui::FillRect(r, 0.0f, Opaque(15, 12, 18));
        }
        ui::FillRect({r.min, {r.max.x, r.min.y + 70.0f}}, 0.0f, Premultiplied(0, 0, 0, 130));
        ui::FillRect({{r.min.x, r.max.y - 168.0f}, r.max}, 0.0f, Premultiplied(0, 0, 0, 160));
        Region("language_selector",
               ui::Rect::FromSize({r.min.x + 24.0f, r.min.y + 18.0f}, {320.0f, 36.0f}),
               [&] { language_selector(*this); });
        Region("top_right", {{r.max.x - 380.0f, r.min.y + 16.0f}, {r.max.x - 24.0f, r.min.y + 48.0f}},
               [&] {
                   // Assigning into the member reuses its buffer from frame to frame; the label is
                   // drawn first because draw_update_control continues the same row.
                   version_text.assign("v").append(VersionDigits(version));
                   ui::Label(version_text, 15.0f, Opaque(180, 185, 200));
                   draw_update_control();
               });
        draw_play_area(r, gui);
        break;
    }
    }
    // Pairs with the push before the switch, so a case has to leave by break; a return would skip
    // this and End.
    ImGui::PopClipRect();
    ImGui::End();
}

} // namespace Launcher::app
