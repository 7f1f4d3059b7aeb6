/*
 * Draws one fixed page of widgets that fills the whole display, with the theme applied again on
 * each update. The toggles and binding rows work on the object's own public fields, so their state
 * lasts from one frame to the next and can be set from outside.
 */
#include "app/widget_sheet.h"

#include <imgui.h>

#include "app/theme.h"
#include "app/widgets.h"
#include "ui/layout.h"

namespace LauncherTest {

using namespace Launcher;

void WidgetSheet::Update(app::GuiContext&) {
    app::ApplyTheme(ImGui::GetStyle());
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##sheet", nullptr, ImGuiWindowFlags_NoDecoration);
    app::toggle_switch(toggle_off);
    ui::NextInRow(16.0f);
    app::toggle_switch(toggle_on);
    ui::Space(8.0f);
    app::accent_button("save", "Kaydet ve Uygula", 160.0f, 34.0f);
    ui::NextInRow(8.0f);
    app::nav_button("graphics", "*", "Grafik", true);
    ui::NextInRow(8.0f);
    app::nav_button("mods", "*", "Modlar", false);
    ui::NextInRow(8.0f);
    app::menu_button("play", ">", "Oyna", true);
    ui::Space(8.0f);
    app::spec_card("CPU", ui::Opaque(100, 200, 255), "İşlemci", "8 çekirdek, 16 iş parçacığı",
                   std::pair{std::string_view{"Yeterli"}, ui::Opaque(105, 225, 110)});
    app::error_note("Oyun klasörü bulunamadı");
    // Capture starts at 255, which is neither row's number (2 and 20), so no row begins by waiting
    // for a key.
    app::binding_row("Zıpla", app::PadControl::Cross, "space", capture, 2);
    app::binding_row("Kamera yukarı", app::PadControl::RightStickUp, "up", capture, 20);
    for (std::size_t index = 0; index < app::PadControlCount; ++index) {
        // Indices 0, 12 and so on skip NextInRow and thereby start a new line of glyphs.
        if (index % 12 != 0) {
            ui::NextInRow(6.0f);
        }
        app::binding_glyph(static_cast<app::PadControl>(index));
    }
    ImGui::End();
}

} // namespace LauncherTest
