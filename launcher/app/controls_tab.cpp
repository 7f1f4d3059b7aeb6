/*
 * Draws the controls tab and applies edits straight to the application's configuration. The
 * sliders and preset buttons write through references, so whatever is drawn later in the frame
 * already sees the new values. Capturing a key only begins here: the binding rows report which row
 * was clicked, and the tab stores that in the application's state once all rows are drawn.
 */
#include "app/controls_tab.h"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/binding_editor.h"
#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "app/setting_rows.h"
#include "app/settings_card.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "ui/colour.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour White = Opaque(255, 255, 255);

// A slider as wide as the room on whole numbers from `min` to `max`: the
// toolkit's slider behaviour under a stock control's face, the grab in the
// style's colours and the value centred on it. True when it moved.
bool WholeNumberSlider(std::string_view id, std::uint32_t& value, std::uint32_t min,
                       std::uint32_t max) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    if (window->SkipItems) {
        return false;
    }
    const ImGuiID slider = ui::ScopedId(id);
    const ImVec2 at = window->DC.CursorPos;
    // At least one point wide, so the frame never becomes empty or inverted when no room is left.
    const ImRect frame{at, {at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f),
                            at.y + ImGui::GetFrameHeight()}};
    // The room is claimed before the visibility test, so a slider scrolled out of sight still
    // takes its place in the layout.
    ImGui::ItemSize(frame, g.Style.FramePadding.y);
    if (!ImGui::ItemAdd(frame, slider)) {
        return false;
    }
    const bool hovered = ImGui::ItemHoverable(frame, slider);
    // SliderBehavior follows the mouse only for the active id, so the press has to claim it first.
    if (hovered && g.IO.MouseClicked[0]) {
        ImGui::SetActiveID(slider, window);
        ImGui::SetFocusID(slider, window);
        ImGui::FocusWindow(window);
    }
    ImRect grab;
    // The type tag must match the three pointers: value and bounds are all read as 32-bit unsigned
    // numbers.
    const bool moved = ImGui::SliderBehavior(frame, slider, ImGuiDataType_U32, &value, &min, &max,
                                             "%u", ImGuiSliderFlags_AlwaysClamp, &grab);
    if (moved) {
        ImGui::MarkItemEdited(slider);
    }
    // Read after SliderBehavior, which gives up the active id when the mouse button is released.
    const bool active = g.ActiveId == slider;
    const ui::Rect face{frame.Min, frame.Max};
    PaintStockFace(face, active ? WidgetState::Active : hovered ? WidgetState::Hovered
                                                                : WidgetState::Inactive);
    // The grab is empty when the frame is too narrow to hold one; then only the face and the
    // number are drawn.
    if (grab.Max.x > grab.Min.x) {
        ui::FillRect({grab.Min, grab.Max}, g.Style.GrabRounding,
                     StyleColour(active ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab));
    }
    static std::string shown; // GUI thread only
    // Made after the slider has acted, so the number matches this frame's value. The buffer is
    // shared by all sliders and holds only until the next one is drawn.
    shown = std::to_string(value);
    ui::TextCentred(face.Centre(), ImGui::GetFontSize(), StyleColour(ImGuiCol_Text), shown);
    return moved;
}

// The id is separate from the translated label, so a change of language does not change the
// slider's identity.
void DeadzoneColumn(std::string_view id, std::string_view label, std::uint32_t& value) {
    ui::Label(label, 14.0f, White);
    WholeNumberSlider(id, value, DeadzoneMin, DeadzoneMax);
}

} // namespace

void deadzone_row(i18n::Language language, config::LauncherConfig& config) {
    ui::Columns columns{"deadzone_row", 2};
    columns.Next();
    DeadzoneColumn("deadzone_left", i18n::tr(language, "deadzone_left"), config.deadzone_left);
    columns.Next();
    DeadzoneColumn("deadzone_right", i18n::tr(language, "deadzone_right"), config.deadzone_right);
}

config::KeyboardBindings MouseKeyboardBindings() {
    // Starting from the defaults fills the bindings that are not replaced below.
    config::KeyboardBindings bindings = config::KeyboardBindings::Default();
    bindings.triangle = "rightbutton";
    bindings.circle = "f";
    bindings.cross = "space";
    bindings.square = "leftbutton";
    return bindings;
}

void keyboard_card_head(i18n::Language language, config::KeyboardBindings& bindings) {
    ui::Label(i18n::tr(language, "keyboard_header"), 16.0f, Opaque(150, 205, 255));
    ui::NextInRow(12.0f);
    const ui::Row row{"keyboard_presets", ui::Row::Align::Right};
    ui::Label(i18n::tr(language, "preset_label"), 14.0f, Opaque(200, 205, 220));
    ui::NextInRow(8.0f);
    if (accent_button("btn_kb_rec", i18n::tr(language, "preset_recommended"), 150.0f, 26.0f)
            .clicked) {
        // The card's head is drawn before the binding rows, so they show the preset in the same
        // frame.
        bindings = config::KeyboardBindings::Default();
    }
    ui::NextInRow(8.0f);
    if (accent_button("btn_kb_mouse", i18n::tr(language, "preset_mouse_kb"), 150.0f, 26.0f)
            .clicked) {
        bindings = MouseKeyboardBindings();
    }
    ui::NextInRow(8.0f);
    if (accent_button("btn_kb_reset", i18n::tr(language, "reset_defaults"), 130.0f, 26.0f)
            .clicked) {
        bindings = config::KeyboardBindings::Default();
    }
}

void save_bindings_button(LauncherApp& app) {
    save_row(app, "btn_save_kb");
}

void controls_tab(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    {
        // The block ends the controller card's frame before the gap and the keyboard card; without
        // it the second card would be drawn inside the first.
        error_note(i18n::tr(language, "tag_controller"));
        const ui::Frame card{SettingsCard};
        ui::Label(i18n::tr(language, "controller_header"), 16.0f, Opaque(150, 205, 255));
        ImGui::Separator();
        motion_controls_row(app);
        setting_description(i18n::tr(language, "motion_controls_desc"));
        ui::Space(8.0f);
        deadzone_row(language, app.config);
        setting_description(i18n::tr(language, "deadzone_desc"));
    }
    ui::Space(10.0f);
    error_note(i18n::tr(language, "tag_keyboard"));
    const ui::Frame card{SettingsCard};
    keyboard_card_head(language, app.config.keyboard_bindings);
    ImGui::Separator();
    ui::WrappedLabel(i18n::tr(language, "keyboard_desc"), 11.5f, Opaque(255, 215, 100));
    ui::Space(6.0f);
    // Starts from the current value, so a frame without a click on a key button leaves the capture
    // as it was.
    std::uint8_t next_capture = app.binding_capture;
    binding_columns(language, app.config.keyboard_bindings, app.binding_capture, next_capture);
    app.binding_capture = next_capture;
    ui::Space(12.0f);
    ImGui::Separator();
    save_bindings_button(app);
}

} // namespace Launcher::app
