#include "app/settings_bars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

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
#include "ui/selectable_text.h"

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
constexpr std::string_view GameLogButton = "📝 Oyun Logu";
constexpr std::string_view LauncherLogButton = "📋 Launcher Logu";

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

// The largest scale up to 1 at which `width_at` fits `room`; widths follow
// the scale closely but not exactly (fonts are baked at a few sizes), so it
// is checked again at the scale found.
template <typename WidthAt>
float FitScale(float room, WidthAt&& width_at) {
    float scale = 1.0f;
    for (int round = 0; round < 4; ++round) {
        const float width = width_at(scale);
        if (width <= room) {
            break;
        }
        scale *= room / width;
    }
    return scale;
}

constexpr float EdgeSpace = 16.0f;
constexpr float TitleSize = 19.0f;
constexpr float TitleGap = 24.0f;
constexpr float TabGap = 8.0f;

constexpr float FooterGap = 16.0f;
constexpr float LogButtonGap = 8.0f;
constexpr float BackLeastWidth = 130.0f;
constexpr float SaveLeastWidth = 220.0f;
constexpr float FooterButtonHeight = 34.0f;
constexpr float StatusTextSize = 12.0f;
// What the footer keeps for the status before its buttons give up their
// least widths; below the least room only its icon is shown.
constexpr float StatusWantedRoom = 160.0f;
constexpr float StatusLeastRoom = 48.0f;
constexpr float StatusTooltipWidth = 420.0f;

struct FooterTexts {
    std::string_view back;
    std::string_view save;
    std::string_view check;
};

// How the footer sits in its row: the scale of its buttons and gaps, and
// whether back and apply keep their least widths.
struct FooterFit {
    float scale = 1.0f;
    bool least_widths = true;
};

float LeftWidth(const FooterTexts& texts, const FooterFit& fit) {
    const float s = fit.scale;
    return EdgeSpace * s +
           accent_button_width(texts.back, fit.least_widths ? BackLeastWidth * s : 0.0f,
                               AccentTextSize * s) +
           FooterGap * s +
           accent_button_width(texts.save, fit.least_widths ? SaveLeastWidth * s : 0.0f,
                               AccentTextSize * s);
}

// The log and update buttons with the gaps between them and the edge space.
float GroupWidth(const FooterTexts& texts, float scale) {
    const PlainButtonOptions options{.text_size = ImGui::GetFontSize() * scale};
    return plain_button_width(texts.check, options) + LogButtonGap * scale +
           plain_button_width(GameLogButton, options) + LogButtonGap * scale +
           plain_button_width(LauncherLogButton, options) + EdgeSpace * scale;
}

FooterFit FitFooter(const FooterTexts& texts, float room, bool status) {
    const float wanted = status ? FooterGap + StatusWantedRoom : 0.0f;
    for (const bool least : {true, false}) {
        const FooterFit fit{1.0f, least};
        if (LeftWidth(texts, fit) + FooterGap + GroupWidth(texts, 1.0f) + wanted <= room) {
            return fit;
        }
    }
    return {FitScale(room,
                     [&](float scale) {
                         return LeftWidth(texts, {scale, false}) + FooterGap * scale +
                                GroupWidth(texts, scale);
                     }),
            false};
}

// The status in the room `width` wide at the cursor: wrapped into as many
// lines as the row holds, the last ending in "…" when more is left, and the
// whole text in a tooltip then. In a room too small for words, its icon
// alone with the tooltip.
void FooterStatus(std::string_view text, std::string_view icon, bool error, float width) {
    const ui::Colour colour = error ? Opaque(255, 140, 140) : Opaque(134, 239, 172);
    const float line_height = ui::TextSize(StatusTextSize, "", ui::TextStyle::Strong).y;
    const auto measure = [](std::string_view piece) {
        return ui::TextSize(StatusTextSize, piece, ui::TextStyle::Strong).x;
    };
    const float row_height = ui::Region::Current().Height();
    const auto max_lines =
        static_cast<std::size_t>(std::max(1.0f, std::floor((row_height - 6.0f) / line_height)));
    std::vector<std::string> lines;
    bool cut = false;
    if (width < StatusLeastRoom) {
        lines.emplace_back(icon.substr(0, icon.find(' ')));
        cut = true;
    } else {
        const std::vector<ui::TextLine> broken = ui::WrapLines(text, width, measure);
        for (const ui::TextLine& line : broken) {
            if (lines.size() == max_lines) {
                cut = true;
                break;
            }
            lines.emplace_back(text.substr(line.begin, line.end - line.begin));
        }
        if (cut) {
            std::string& last = lines.back();
            while (!last.empty() && measure(last + "…") > width) {
                last.pop_back();
                while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) {
                    last.pop_back();
                }
            }
            last += "…";
        }
    }
    const float block = static_cast<float>(lines.size()) * line_height;
    CentreInRow(block);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    float used = 0.0f;
    for (const std::string& line : lines) {
        used = std::max(used, measure(line));
    }
    const ui::Response response = ui::Allocate("footer_status", {used, block}, ui::Sense::Hover);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        ui::Text({at.x, at.y + static_cast<float>(index) * line_height}, StatusTextSize, colour,
                 lines[index], ui::TextStyle::Strong);
    }
    if (cut && response.hovered) {
        ImGui::BeginTooltip();
        const ImVec2 extent =
            ui::WrappedTextSize(StatusTextSize, text, StatusTooltipWidth, ui::TextStyle::Strong);
        const ImVec2 position = ImGui::GetCursorScreenPos();
        ui::TakeSpace(extent);
        ui::WrappedText(position, StatusTextSize, colour, text, StatusTooltipWidth, extent,
                        ui::TextStyle::Strong);
        ImGui::EndTooltip();
    }
}

} // namespace

void settings_tab_bar(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    static std::string title; // GUI thread only
    const std::string_view text = Joined(title, "⚙️ ", i18n::tr(language, "menu_options"));
    // A window too narrow for the row shrinks all of it alike, so every tab
    // stays whole and can be clicked.
    const float scale = FitScale(ui::Region::Current().Width(), [&](float s) {
        float width = 2.0f * EdgeSpace * s +
                      ui::TextSize(TitleSize * s, text, ui::TextStyle::Strong).x + TitleGap * s +
                      TabGap * s * static_cast<float>(TabButtons.size() - 1);
        for (const TabButton& button : TabButtons) {
            width += nav_button_width(button.icon, i18n::tr(language, button.label_key),
                                      NavTextSize * s);
        }
        return width;
    });
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + EdgeSpace * scale);
    const ImVec2 extent = ui::TextSize(TitleSize * scale, text, ui::TextStyle::Strong);
    CentreInRow(extent.y);
    ui::Label(text, TitleSize * scale, Opaque(255, 215, 100), extent, ui::TextStyle::Strong);
    ui::NextInRow(TitleGap * scale);
    for (std::size_t index = 0; index < TabButtons.size(); ++index) {
        const TabButton& button = TabButtons[index];
        if (index > 0) {
            ui::NextInRow(TabGap * scale);
        }
        CentreInRow(36.0f);
        if (nav_button(button.id, button.icon, i18n::tr(language, button.label_key),
                       app.settings_tab == button.tab, NavTextSize * scale)) {
            app.settings_tab = button.tab;
            app.page_changed_at = app.clocks.monotonic();
        }
    }
}

void settings_footer(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    static std::string back; // GUI thread only
    static std::string save; // GUI thread only
    const FooterTexts texts{Joined(back, "◀  ", i18n::tr(language, "menu_back")),
                            Joined(save, "💾 ", i18n::tr(language, "save_apply")),
                            // The translation already begins with the icon.
                            i18n::tr(language, "check_updates")};
    const ui::Rect row = ui::Region::Current();
    const FooterFit fit = FitFooter(texts, row.Width(), app.status_message.has_value());
    const float s = fit.scale;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + EdgeSpace * s);
    CentreInRow(FooterButtonHeight);
    if (accent_button("btn_settings_back", texts.back, fit.least_widths ? BackLeastWidth * s : 0.0f,
                      FooterButtonHeight, AccentTextSize * s)
            .clicked) {
        app.page = LauncherPage::Main;
        app.page_changed_at = app.clocks.monotonic();
    }
    ui::NextInRow(FooterGap * s);
    CentreInRow(FooterButtonHeight);
    if (accent_button("btn_settings_save", texts.save, fit.least_widths ? SaveLeastWidth * s : 0.0f,
                      FooterButtonHeight, AccentTextSize * s)
            .clicked) {
        app.save_settings();
    }
    // The group stands at the right edge; the status takes the room between.
    const float group = GroupWidth(texts, s);
    if (app.status_message) {
        static std::string status; // GUI thread only
        const bool error = app.status_is_error;
        const std::string_view icon = error ? "⚠️ " : "✅ ";
        const float room =
            row.Width() - LeftWidth(texts, fit) - 2.0f * FooterGap * s - group;
        if (room > 0.0f) {
            ui::NextInRow(FooterGap * s);
            FooterStatus(Joined(status, icon, *app.status_message), icon, error, room);
        }
    }
    const PlainButtonOptions options{.text_size = ImGui::GetFontSize() * s};
    ui::NextInRow(0.0f);
    ImGui::SetCursorScreenPos({row.max.x - group, row.min.y});
    CentreInRow(ImGui::GetFrameHeight());
    if (plain_button("btn_check_updates", texts.check, options)) {
        app.start_update_check();
    }
    ui::NextInRow(LogButtonGap * s);
    if (plain_button("btn_game_log", GameLogButton, options)) {
        app.game_log_text = game_log_text(app.base_dir);
        app.game_log_open = true;
    }
    ui::NextInRow(LogButtonGap * s);
    if (plain_button("btn_launcher_log", LauncherLogButton, options)) {
        app.launcher_log_text = launcher_log::read_log(app.base_dir);
        app.launcher_log_open = true;
    }
    ui::NextInRow(EdgeSpace * s);
    ui::TakeSpace({0.0f, 0.0f});
}

std::string game_log_text(const std::filesystem::path& base_dir) {
    return Platform::ReadUtf8File(base_dir / GameLogName).value_or(std::string{GameLogMissing});
}

} // namespace Launcher::app
