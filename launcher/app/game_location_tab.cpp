/*
 * Draws the game location tab as two cards, one for the game folder and one for the components the
 * game needs. Each frame reads the state flags of LauncherApp and picks the matching label,
 * spinner or button; clicks start scans and downloads through the application, which reports back
 * through those same flags. A chosen folder is handed to scanner::apply_game_dir, whether the
 * folder dialog returns it at once or while it is drawn.
 */
#include "app/game_location_tab.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/gui_runner.h"
#include "app/launcher_app.h"
#include "app/settings_card.h"
#include "app/widgets.h"
#include "scanner/game_dir_selection.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour White = Opaque(255, 255, 255);
constexpr Colour Ready = Opaque(105, 225, 110);
constexpr Colour Missing = Opaque(245, 90, 85);
constexpr Colour Heading = Opaque(150, 205, 255);
constexpr float SpinnerSize = 16.0f;

// The name under which the tab asks the folder dialog.
constexpr std::string_view BrowseRequest = "game_location_tab";

// Stands in for the download buttons of either component while its download runs.
void Busy() {
    ui::Spinner(SpinnerSize, Opaque(200, 205, 220));
    ui::NextInRow(6.0f);
    ui::Label("İndiriliyor...", 13.0f, Opaque(255, 255, 0));
}

void MissingLabel() {
    ui::Label("⚠️ Eksik", 13.5f, Missing, ui::TextStyle::Strong);
}

} // namespace

void game_folder_row(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    // The view may point into config.game_dir, which applying a folder can replace. It is drawn
    // before the buttons are handled and must not be read after them.
    const std::string_view folder = app.config.game_dir.empty()
                                        ? i18n::tr(language, "no_folder_selected")
                                        : std::string_view{app.config.game_dir};
    ui::Label(folder, 13.5f, White, ui::TextStyle::Monospace);
    ui::NextInRow(12.0f);
    // Laid out left to right against the right edge: browse ends up
    // rightmost.
    const ui::Row row{"game_folder_actions", ui::Row::Align::Right};
    // The spinner takes the button's place, so a second scan cannot be started from this row while
    // one is running.
    if (app.scan_running) {
        ui::Spinner(SpinnerSize, Opaque(200, 205, 220));
        ui::NextInRow(6.0f);
        ui::Label(i18n::tr(language, "scanning"), ImGui::GetFontSize(), White);
    } else if (accent_button("btn_scan", i18n::tr(language, "auto_scan"), 120.0f, 30.0f).clicked) {
        app.start_game_scan();
    }
    ui::NextInRow(8.0f);
    if (accent_button("btn_browse", i18n::tr(language, "manual_select"), 120.0f, 30.0f).clicked) {
        // An empty result means no folder yet; one chosen later comes from Draw in
        // game_location_tab under the same request name.
        if (const auto chosen = app.folder_dialog.Open(BrowseRequest)) {
            scanner::apply_game_dir(app, *chosen, gui);
        }
    }
}

void scan_not_found_note(LauncherApp& app) {
    ui::Label("[ ! ]", 18.0f, White);
    ui::NextInRow(8.0f);
    ui::WrappedLabel(i18n::tr(app.ui_language, "scan_not_found_inline"), 13.0f,
                     Opaque(255, 140, 140), ui::TextStyle::Strong);
}

void python_component_row(LauncherApp& app) {
    ui::Label("🐍 Python 3 Ortamı:", 14.5f, White, ui::TextStyle::Strong);
    ui::NextInRow(8.0f);
    // Availability is tested first, so a usable Python shows as ready whatever the download flag
    // says; the button appears only when Python is missing and no download runs.
    if (app.python_available) {
        ui::Label("✅ Sistemde Hazır", 13.5f, Ready, ui::TextStyle::Strong);
    } else if (!app.python_download_running) {
        MissingLabel();
        ui::NextInRow(8.0f);
        if (accent_button("btn_py_dl", "Python Ortamını İndir", 160.0f, 26.0f).clicked) {
            app.start_python_download();
        }
    } else {
        Busy();
    }
}

// Goes through the same three states as the Python row, but offers two sources while the engine is
// missing.
void engine_component_row(LauncherApp& app) {
    ui::Label("⚙️ ZYRN Port Motoru:", 14.5f, White, ui::TextStyle::Strong);
    ui::NextInRow(8.0f);
    if (app.engine_available) {
        ui::Label("✅ Motor Hazır", 13.5f, Ready, ui::TextStyle::Strong);
    } else if (!app.engine_download_running) {
        MissingLabel();
        ui::NextInRow(8.0f);
        if (accent_button("btn_eng_dl", "Motoru İndir", 140.0f, 26.0f).clicked) {
            // The argument tells the two buttons apart: false for the main download, true for the
            // alternative one. Both are hidden once engine_download_running is set.
            app.start_engine_download(false);
        }
        ui::NextInRow(4.0f);
        if (accent_button("btn_eng_alt", "Alternatif İndir", 140.0f, 26.0f).clicked) {
            app.start_engine_download(true);
        }
    } else {
        Busy();
    }
}

void game_location_tab(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    error_note(i18n::tr(language, "tag_game_location"));
    {
        const ui::Frame card{SettingsCard};
        ui::Label(fmt::format("📁 {}", i18n::tr(language, "game_location")), 16.0f, Heading);
        ImGui::Separator();
        game_folder_row(app, gui);
        ui::Space(4.0f);
        // Read after game_folder_row, so a change that row makes to the flag already shows in this
        // frame.
        if (app.game_dir_valid) {
            ui::Label(i18n::tr(language, "game_valid"), 13.0f, Ready, ui::TextStyle::Strong);
        } else {
            ui::Label(i18n::tr(language, "game_invalid"), 13.0f, Missing, ui::TextStyle::Strong);
        }
        if (app.scan_found_nothing) {
            ui::Space(6.0f);
            // Declared inside the if block, so the note's frame closes before the card around it
            // does.
            const ui::Frame note{{.fill = ui::Premultiplied(55, 17, 17, 215),
                                  .stroke_width = 1.0f,
                                  .stroke = Opaque(245, 80, 80),
                                  .radius = 6.0f,
                                  .margins = {10.0f, 10.0f, 10.0f, 10.0f},
                                  .full_width = true}};
            scan_not_found_note(app);
        }
    }
    // Called on every frame the tab is drawn, not only after a click, since the choice may come
    // many frames after the browse button was pressed. It stands outside the card's block, so the
    // dialog is not drawn within that frame.
    if (const auto chosen = app.folder_dialog.Draw(BrowseRequest, language)) {
        scanner::apply_game_dir(app, *chosen, gui);
    }
    ui::Space(10.0f);
    error_note("MOTOR VE ÇALIŞMA ORTAMI BİLEŞENLERİ");
    // Stays open until the function returns and so encloses both component rows.
    const ui::Frame card{SettingsCard};
    ui::Label("⚡ Sistem ve Çalışma Ortamı Bileşenleri", 15.0f, Heading);
    ImGui::Separator();
    python_component_row(app);
    ui::Space(6.0f);
    engine_component_row(app);
}

} // namespace Launcher::app
