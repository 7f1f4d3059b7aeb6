#include "app/controls_tab.h"

#include <string>

#include <imgui.h>

#include "app/binding_editor.h"
#include "app/launcher_app.h"
#include "app/widgets.h"
#include "ui/colour.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour White = Opaque(255, 255, 255);
constexpr Colour BodyText = Opaque(240, 240, 245);
constexpr Colour DescriptionText = Opaque(190, 195, 210);

constexpr ui::FrameStyle Card{.fill = ui::Premultiplied(13, 14, 21, 235),
                              .stroke_width = 1.0f,
                              .stroke = ui::Premultiplied(56, 10, 10, 65),
                              .radius = 10.0f,
                              .margins = {14.0f, 14.0f, 12.0f, 12.0f},
                              .full_width = true};

void DeadzoneColumn(const char* id, std::string_view label, std::uint32_t& value) {
    ui::Label(label, 14.0f, White);
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::SliderScalar(id, ImGuiDataType_U32, &value, &DeadzoneMin, &DeadzoneMax, "%u",
                        ImGuiSliderFlags_AlwaysClamp);
}

} // namespace

void deadzone_row(i18n::Language language, config::LauncherConfig& config) {
    if (!ImGui::BeginTable("deadzone_row", 2, ImGuiTableFlags_SizingStretchSame)) {
        return;
    }
    ImGui::TableNextColumn();
    DeadzoneColumn("##deadzone_left", i18n::tr(language, "deadzone_left"), config.deadzone_left);
    ImGui::TableNextColumn();
    DeadzoneColumn("##deadzone_right", i18n::tr(language, "deadzone_right"),
                   config.deadzone_right);
    ImGui::EndTable();
}

config::KeyboardBindings MouseKeyboardBindings() {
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
    static std::string label; // GUI thread only
    label.assign("💾 ").append(i18n::tr(app.ui_language, "save_apply"));
    if (accent_button("btn_save_kb", label, 200.0f, 34.0f).clicked) {
        app.save_settings();
    }
}

void controls_tab(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    {
        error_note(i18n::tr(language, "tag_controller"));
        const ui::Frame card{Card};
        ui::Label(i18n::tr(language, "controller_header"), 16.0f, Opaque(150, 205, 255));
        ImGui::Separator();
        toggle_switch(app.config.is_motion_controls_enabled);
        ui::NextInRow(10.0f);
        ui::Label(i18n::tr(language, "motion_controls"), 14.5f, BodyText);
        ui::Label(i18n::tr(language, "motion_controls_desc"), 12.5f, DescriptionText);
        ui::Space(8.0f);
        deadzone_row(language, app.config);
        ui::Label(i18n::tr(language, "deadzone_desc"), 12.5f, DescriptionText);
    }
    ui::Space(10.0f);
    error_note(i18n::tr(language, "tag_keyboard"));
    const ui::Frame card{Card};
    keyboard_card_head(language, app.config.keyboard_bindings);
    ImGui::Separator();
    ui::Label(i18n::tr(language, "keyboard_desc"), 11.5f, Opaque(255, 215, 100));
    ui::Space(6.0f);
    std::uint8_t next_capture = app.binding_capture;
    binding_columns(language, app.config.keyboard_bindings, app.binding_capture, next_capture);
    app.binding_capture = next_capture;
    ui::Space(12.0f);
    ImGui::Separator();
    save_bindings_button(app);
}

} // namespace Launcher::app
