#include "app/page_content.h"

#include <string>

#include <fmt/format.h>

#include "app/controls_tab.h"
#include "app/launcher_app.h"
#include "app/widgets.h"
#include "i18n/i18n.h"
#include "ui/frame.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour BodyText = Opaque(240, 240, 245);
constexpr Colour QuietText = Opaque(150, 155, 170);

// The stand-in tab bar's buttons: label key and settings tab.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 5> SettingsTabs{{
    {"nav_graphics", 0}, {"nav_controls", ControlsTab}, {"nav_game_location", 3}, {"nav_mods", 1},
    {"nav_shaders", 5}}};
static_assert(SettingsTabs[0].second == SettingsTabGraphics && SettingsTabs[3].first == "nav_mods" &&
              SettingsTabs[3].second == SettingsTabMods);

// Label colours of the grades, indexed by TrophyGrade.
constexpr std::array<Colour, 4> GradeColours{Opaque(200, 220, 255), Opaque(255, 215, 0),
                                              Opaque(192, 192, 192), Opaque(205, 127, 50)};

i18n::Language LanguageOf(bool turkish) {
    return turkish ? i18n::Language::Turkish : i18n::Language::English;
}

// One text of the frame, formatted into a buffer the frame reuses.
template <typename... Args>
std::string_view Format(fmt::format_string<Args...> format, Args&&... args) {
    static std::string text; // GUI thread only
    text.clear();
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    return text;
}

void ToggleRow(std::string_view label, bool& value) {
    toggle_switch(value);
    ui::NextInRow(10.0f);
    ui::Label(label, 14.0f, BodyText);
}

} // namespace

void main_header(LauncherApp& app) {
    if (app.logo && app.logo->Height() > 0) {
        const float scale = std::min(320.0f / static_cast<float>(app.logo->Width()),
                                     36.0f / static_cast<float>(app.logo->Height()));
        const ImVec2 size{static_cast<float>(app.logo->Width()) * scale,
                          static_cast<float>(app.logo->Height()) * scale};
        ui::Image(app.logo->Id(), ui::Rect::FromSize(ImGui::GetCursorScreenPos(), size),
                  Opaque(255, 255, 255));
        ImGui::Dummy(size);
        return;
    }
    ui::Label("Skarvald® III Remastered", 20.0f, BodyText);
}

void running_controls(float pulse, LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    ui::Space(12.0f);
    ui::Label(i18n::tr(language, "play_running"), 15.0f,
              ui::Straight(255.0f, 200.0f + 40.0f * pulse, 120.0f, 255.0f));
    ui::NextInRow(12.0f);
    if (accent_button("force_quit", i18n::tr(language, "force_quit_btn"), 110.0f, 28.0f).clicked) {
        force_quit(app, gui);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", std::string{i18n::tr(language, "force_quit_tooltip")}.c_str());
    }
}

void settings_tab_bar(LauncherApp& app) {
    ui::Space(8.0f);
    for (std::size_t tab = 0; tab < SettingsTabs.size(); ++tab) {
        if (tab > 0) {
            ui::NextInRow(6.0f);
        }
        const auto [label, value] = SettingsTabs[tab];
        if (nav_button(label, "", i18n::tr(app.ui_language, label), app.settings_tab == value)) {
            app.settings_tab = value;
        }
    }
}

void settings_content(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    if (app.scan_found_nothing) {
        error_note(i18n::tr(language, "scan_not_found_inline"));
    }
    const ui::ScrollArea area{"settings_scroll", ImGui::GetContentRegionAvail().y};
    if (app.settings_tab == ControlsTab) {
        controls_tab(app);
        return;
    }
    ToggleRow(i18n::tr(language, "gamemode_toggle"), app.config.use_gamemode);
    ToggleRow(i18n::tr(language, "discord_rpc_toggle"), app.config.discord_rpc_enabled);
    ToggleRow(i18n::tr(language, "show_shader_rage_meter"),
              app.config.show_shader_compile_rage_meter);
}

void settings_footer(LauncherApp& app) {
    ui::Space(8.0f);
    if (accent_button("save", i18n::tr(app.ui_language, "save_apply"), 160.0f, 34.0f).clicked) {
        app.save_settings();
    }
    ui::NextInRow(8.0f);
    if (accent_button("back", i18n::tr(app.ui_language, "menu_back"), 120.0f, 34.0f).clicked) {
        app.page = LauncherPage::Main;
    }
    if (app.status_message) {
        ui::NextInRow(12.0f);
        ui::Label(*app.status_message, 14.0f,
                  app.status_is_error ? Opaque(255, 95, 95) : Opaque(105, 225, 110));
    }
}

void trophies_header(bool turkish, bool& back, const trophy::TrophyStateDatabase&,
                     std::string_view language_code) {
    const i18n::Language language =
        i18n::LanguageFromCode(language_code).value_or(LanguageOf(turkish));
    if (accent_button("trophies_back", i18n::tr(language, "menu_back"), 120.0f, 30.0f).clicked) {
        back = true;
    }
    ui::NextInRow(12.0f);
    ui::Label(i18n::tr(language, "menu_trophies"), 20.0f, BodyText);
}

void trophies_summary(bool, float percentage, std::uint32_t unlocked, std::uint32_t total,
                      bool all_unlocked) {
    ui::Label(Format("{:.0f}%", percentage), 28.0f,
              all_unlocked ? Opaque(255, 215, 100) : BodyText);
    ui::NextInRow(12.0f);
    ui::Label(Format("{} / {}", unlocked, total), 16.0f, QuietText);
}

void trophies_grades(const std::array<GradeCount, 4>& grades) {
    for (std::size_t grade = 0; grade < grades.size(); ++grade) {
        if (grade > 0) {
            ui::NextInRow(24.0f);
        }
        ui::Label(Format("{}/{}", grades[grade].unlocked, grades[grade].total), 15.0f,
                  GradeColours[grade]);
    }
}

void trophies_list_header(bool) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ui::Line(start, {start.x + ImGui::GetContentRegionAvail().x, start.y}, 1.0f,
             Opaque(47, 51, 63));
    ImGui::Dummy({0.0f, 1.0f});
}

void trophies_list(bool turkish, const trophy::TrophyStateDatabase& database) {
    for (const trophy::TrophyDefinition& definition : trophy::TROPHY_CATALOG) {
        const auto entry = database.trophies.find(definition.id);
        const bool unlocked = entry != database.trophies.end() && entry->second.unlocked;
        const std::string_view name = turkish ? definition.name_tr : definition.name_en;
        ui::Label(definition.secret && !unlocked ? std::string_view{"???"} : name, 14.0f,
                  unlocked ? GradeColours[static_cast<std::size_t>(definition.grade)]
                           : QuietText);
    }
}

void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title) {
    {
        const ui::Frame pill{{.fill = ui::WithAlpha(accent, 35),
                              .stroke_width = 1.0f,
                              .stroke = ui::WithAlpha(accent, 120),
                              .radius = 4.0f,
                              .margins = {5.0f, 5.0f, 2.0f, 2.0f}}};
        ui::Label(tag, 11.0f, accent);
    }
    ui::NextInRow(8.0f);
    ui::Label(title, 14.0f, BodyText);
}

} // namespace Launcher::app
