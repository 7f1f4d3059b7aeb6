/*
 * Draws the open settings tab in a scroll area and slides it up into place. settings_scroll lays a
 * child region over the band and calls settings_content, which leaves a gap above the tab and
 * passes control to the tab that `settings_tab` selects. No animation state is kept here: the gap
 * is worked out anew in each frame from the clock and `page_changed_at`.
 */
#include "app/settings_window.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/controls_tab.h"
#include "app/game_location_tab.h"
#include "app/graphics_tab.h"
#include "app/launcher_app.h"
#include "app/mods_tab.h"
#include "app/settings_card.h"
#include "app/settings_tab.h"
#include "app/shaders_tab.h"
#include "app/system_specs_tab.h"
#include "app/widgets.h"
#include "i18n/i18n.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

constexpr float SlideInSeconds = 0.18f;
constexpr float SlideInDistance = 6.0f;
constexpr float SlideInStep = 1.0f / 32.0f;
constexpr float BodyTextSize = 14.5f;

} // namespace

float SlideInOffset(std::chrono::steady_clock::duration elapsed) {
    // A negative time counts as 0, so the offset stays within 6 points.
    const float seconds = std::max(std::chrono::duration<float>(elapsed).count(), 0.0f);
    const float t = std::min(seconds / SlideInSeconds, 1.0f);
    // Quadratic ease-out: at 0.09 seconds t is 0.5, so the offset is 6 * 0.5 * 0.5 = 1.5 points.
    const float offset = SlideInDistance * (1.0f - t) * (1.0f - t);
    return std::round(offset / SlideInStep) * SlideInStep;
}

void setting_description(std::string_view text) {
    ui::WrappedLabel(text, DescriptionSize, DescriptionColour);
}

void settings_scroll(LauncherApp& app, GuiContext& gui, const ui::Rect& band) {
    ImGui::SetCursorScreenPos(band.min);
    const ui::ChildRegion scroll{"settings_scroll", band.Size()};
    settings_content(app, gui);
}

void settings_content(LauncherApp& app, GuiContext& gui) {
    // The toolkit's own widgets (combo boxes) take the body text size.
    ImGui::SetWindowFontScale(BodyTextSize / ImGui::GetFont()->FontSize);
    const auto elapsed = app.clocks.monotonic() - app.page_changed_at;
    if (elapsed < std::chrono::duration<float>(SlideInSeconds)) {
        // The requests end at 0.18 seconds, when the offset has reached 0.
        ui::RequestRepaint();
    }
    ui::Space(SlideInOffset(elapsed));
    switch (app.settings_tab) {
    case SettingsTabGraphics:
        graphics_tab(app);
        break;
    case SettingsTabControls:
        controls_tab(app);
        break;
    case SettingsTabShaders:
        shaders_tab(app);
        break;
    case SettingsTabMods:
        mods_tab(app);
        break;
    case SettingsTabSystemSpecs:
        system_specs_tab(app, gui);
        break;
    case SettingsTabGameLocation:
        game_location_tab(app, gui);
        break;
    // An unknown tab value leaves the area empty.
    default:
        break;
    }
}

} // namespace Launcher::app
