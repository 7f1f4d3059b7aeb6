#include "app/settings_bars.h"

#include <array>
#include <string_view>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "app/settings_tab.h"
#include "app/widgets.h"
#include "i18n/i18n.h"
#include "launcher_log.h"
#include "platform/read_file.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

struct TabButton {
    std::uint8_t tab;
    std::string_view id;
    std::string_view icon;
    std::string_view label_key;
};

constexpr std::array<TabButton, SettingsTabCount> TabButtons{{
    {SettingsTabGraphics, "tab_gfx", "🎨", "nav_graphics"},
    {SettingsTabMods, "tab_mods", "📦", "nav_mods"},
    {SettingsTabSystemSpecs, "tab_sys", "⚡", "system_specs_title"},
    {SettingsTabGameLocation, "tab_loc", "📁", "nav_game_location"},
    {SettingsTabControls, "tab_ctrl", "🎮", "nav_controls"},
    {SettingsTabShaders, "tab_shd", "⚡", "nav_shaders"},
}};

constexpr std::string_view GameLogName = "zyrn_log.txt";
constexpr std::string_view GameLogMissing = "Log dosyası bulunamadı.";

// A line `text_height` high centred on the row's height (the region's).
void CentreInRow(float text_height) {
    const ui::Rect row = ui::Region::Current();
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x,
                               row.min.y + std::max(0.0f, (row.Height() - text_height) * 0.5f)});
}

// `prefix` followed by `text`, in a buffer of its own that the frame reuses.
std::string_view Joined(std::string& buffer, std::string_view prefix, std::string_view text) {
    buffer.assign(prefix).append(text);
    return buffer;
}

} // namespace

void settings_tab_bar(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 16.0f);
    static std::string title; // GUI thread only
    const std::string_view text = Joined(title, "⚙️ ", i18n::tr(language, "menu_options"));
    const ImVec2 extent = ui::TextSize(19.0f, text, ui::TextStyle::Strong);
    CentreInRow(extent.y);
    ui::Label(text, 19.0f, Opaque(255, 215, 100), extent, ui::TextStyle::Strong);
    ui::NextInRow(24.0f);
    for (std::size_t index = 0; index < TabButtons.size(); ++index) {
        const TabButton& button = TabButtons[index];
        if (index > 0) {
            ui::NextInRow(8.0f);
        }
        CentreInRow(36.0f);
        if (nav_button(button.id, button.icon, i18n::tr(language, button.label_key),
                       app.settings_tab == button.tab)) {
            app.settings_tab = button.tab;
            app.page_changed_at = app.clocks.monotonic();
        }
    }
}

void settings_footer(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    static std::string back; // GUI thread only
    static std::string save; // GUI thread only
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 16.0f);
    CentreInRow(34.0f);
    if (accent_button("btn_settings_back", Joined(back, "◀  ", i18n::tr(language, "menu_back")),
                      130.0f, 34.0f)
            .clicked) {
        app.page = LauncherPage::Main;
        app.page_changed_at = app.clocks.monotonic();
    }
    ui::NextInRow(16.0f);
    CentreInRow(34.0f);
    if (accent_button("btn_settings_save", Joined(save, "💾 ", i18n::tr(language, "save_apply")),
                      220.0f, 34.0f)
            .clicked) {
        app.save_settings();
    }
    if (app.status_message) {
        static std::string status; // GUI thread only
        const bool error = app.status_is_error;
        const std::string_view text =
            Joined(status, error ? "⚠️ " : "✅ ", *app.status_message);
        ui::NextInRow(16.0f);
        const ImVec2 extent = ui::TextSize(12.0f, text, ui::TextStyle::Strong);
        CentreInRow(extent.y);
        ui::Label(text, 12.0f, error ? Opaque(255, 140, 140) : Opaque(134, 239, 172), extent,
                  ui::TextStyle::Strong);
    }
    ui::NextInRow(0.0f);
    CentreInRow(ImGui::GetFrameHeight());
    const ui::Row right{"footer_logs", ui::Row::Align::Right};
    // The translation already begins with the icon.
    if (plain_button("btn_check_updates", i18n::tr(language, "check_updates"))) {
        app.start_update_check();
    }
    ui::NextInRow(8.0f);
    if (plain_button("btn_game_log", "📝 Oyun Logu")) {
        app.game_log_text = game_log_text(app.base_dir);
        app.game_log_open = true;
    }
    ui::NextInRow(8.0f);
    if (plain_button("btn_launcher_log", "📋 Launcher Logu")) {
        app.launcher_log_text = launcher_log::read_log(app.base_dir);
        app.launcher_log_open = true;
    }
    ui::NextInRow(16.0f);
    ui::TakeSpace({0.0f, 0.0f});
}

std::string game_log_text(const std::filesystem::path& base_dir) {
    return Platform::ReadUtf8File(base_dir / GameLogName).value_or(std::string{GameLogMissing});
}

} // namespace Launcher::app
