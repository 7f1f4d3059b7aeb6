/*
 * Draws the row of language buttons and the pair of buttons shown while the game runs, and carries
 * out a language change. Each control first reserves its rectangle, which returns the pointer's
 * state, and then paints itself from that state. A language click goes through change_language,
 * which brings the interface, the saved configuration, the presence worker and the trophy watcher
 * to the new language in turn. A click on the second running-game button is passed on to
 * force_quit.
 */
#include "app/main_page_controls.h"

#include <array>
#include <mutex>
#include <string>

#include <imgui.h>

#include "app/flag_painter.h"
#include "app/launcher_app.h"
#include "discord_rpc/main_menu.h"
#include "ui/colour.h"
#include "ui/emoji_text.h"
#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;
using ui::Straight;

const ImVec2 LanguageButtonSize{60.0f, 28.0f};
constexpr float LanguageButtonRadius = 6.0f;
// Measured from the button's left edge, which leaves 28 of the 60 points for the label.
constexpr float LanguageLabelInset = 32.0f;
constexpr float LanguageLabelSize = 12.0f;

struct LanguageButton {
    i18n::Language language;
    std::string_view id;
    std::string_view label;
};

// Drawn left to right in this order. If LanguageCount grows without a row here, the code still
// compiles, but the array ends in an entry with an empty id and label.
constexpr std::array<LanguageButton, i18n::LanguageCount> LanguageButtons{{
    {i18n::Language::Turkish, "lang_tr", "TR"},
    {i18n::Language::English, "lang_en", "EN"},
    {i18n::Language::German, "lang_de", "DE"},
    {i18n::Language::Spanish, "lang_es", "ES"},
}};

constexpr float RunningTextSize = 15.5f;
constexpr float RunningRadius = 8.0f;
constexpr float RunningHeight = 48.0f;

// A premultiplied colour as the toolkit dims disabled widgets.
Colour Dimmed(Colour colour, float alpha) {
    // Rounds to the nearest step: 42 at an alpha of 0.6 gives 25.2 and so 25. The colour channels
    // shrink with the alpha because they are premultiplied; scaling the alpha alone would leave
    // them too bright. `alpha` has to stay within 0 to 1 for the result to fit a byte.
    const auto scale = [alpha](std::uint8_t channel) {
        return static_cast<std::uint8_t>(static_cast<float>(channel) * alpha + 0.5f);
    };
    return {scale(colour.r), scale(colour.g), scale(colour.b), scale(colour.a)};
}

struct ButtonLook {
    Colour text;
    Colour fill;
    Colour stroke;
};

// A running-game button at least `min_width` wide, its text strong; a
// disabled one never reacts to the pointer and is drawn dimmed.
ui::Response RunningButton(std::string_view id, std::string_view text, float min_width,
                           ButtonLook look, bool enabled) {
    // Measured in the same strong style it is drawn in. A long translation widens the button: with
    // a padding of 8, a text 190 wide gives 206 instead of a minimum of 200.
    const ImVec2 extent = ui::TextSize(RunningTextSize, text, ui::TextStyle::Strong);
    const float width = std::max(min_width, extent.x + 2.0f * ImGui::GetStyle().FramePadding.x);
    // The disabled scope covers only the allocation, where the pointer is read. The painting comes
    // after it, so its colours are dimmed by hand.
    ImGui::BeginDisabled(!enabled);
    const ui::Response response = ui::Allocate(id, {width, RunningHeight}, ui::Sense::Click);
    ImGui::EndDisabled();
    if (!enabled) {
        const float alpha = ImGui::GetStyle().DisabledAlpha;
        look = {Dimmed(look.text, alpha), Dimmed(look.fill, alpha), Dimmed(look.stroke, alpha)};
    }
    ui::FillRect(response.rect, RunningRadius, look.fill);
    ui::StrokeRect(response.rect, RunningRadius, 1.5f, look.stroke);
    ui::TextCentred(response.rect.Centre(), RunningTextSize, look.text, text, extent,
                    ui::TextStyle::Strong);
    return response;
}

} // namespace

void language_selector(LauncherApp& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 0.0f});
    // Centres the row in the height left: 48 points give an offset of 10. With less than a
    // button's height the offset stays 0 rather than moving the row up.
    const float top = ImGui::GetCursorPosY() +
                      std::max(0.0f, (ImGui::GetContentRegionAvail().y - LanguageButtonSize.y) * 0.5f);
    bool first = true;
    for (const LanguageButton& button : LanguageButtons) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        ImGui::SetCursorPosY(top);
        const ui::Response response = ui::Allocate(button.id, LanguageButtonSize, ui::Sense::Click);
        const bool current = app.ui_language == button.language;
        const float h = ui::AnimateBool(response.id, response.hovered);
        // The selected fade runs under an id of its own, since a button can be selected without
        // being hovered.
        const float s = ui::AnimateBool(ui::SubId(response.id, "selected"), current);
        const ui::Rect& r = response.rect;
        // The selected look goes before the hover look until its fade has run out, so a button
        // just deselected still fades. The fill runs from (24, 26, 35) at alpha 100 to (160, 35,
        // 35) at alpha 220.
        if (s > 0.01f) {
            ui::FillRect(r, LanguageButtonRadius,
                         Straight(24.0f + 136.0f * s, 26.0f + 9.0f * s, 35.0f, 100.0f + 120.0f * s));
            ui::StrokeRect(r, LanguageButtonRadius, 1.3f, Opaque(255, 215, 100));
        } else if (h > 0.01f) {
            ui::FillRect(r, LanguageButtonRadius, Straight(40.0f, 42.0f, 58.0f, 180.0f * h));
            ui::StrokeRect(r, LanguageButtonRadius, 1.0f, Opaque(239, 68, 68));
        } else {
            ui::FillRect(r, LanguageButtonRadius, Premultiplied(9, 10, 14, 150));
            ui::StrokeRect(r, LanguageButtonRadius, 1.0f, ui::WithAlpha(Opaque(255, 255, 255), 35));
        }
        paint_flag(button.language, FlagRect(r));
        const Colour label = current            ? Opaque(255, 255, 255)
                             : response.hovered ? Opaque(255, 225, 120)
                                                : Opaque(190, 195, 210);
        const ImVec2 extent = ui::TextSize(LanguageLabelSize, button.label);
        ui::Text({r.min.x + LanguageLabelInset, r.Centre().y - extent.y * 0.5f}, LanguageLabelSize,
                 label, button.label, extent);
        // Handled after the painting: this button looks selected from the next frame on, while
        // those later in the row already compare with the new language.
        if (response.clicked) {
            change_language(app, button.language);
        }
    }
    ImGui::PopStyleVar();
}

void change_language(LauncherApp& app, i18n::Language language) {
    app.ui_language = language;
    const std::string_view code = i18n::LanguageCode(language);
    // Has to be set before the save, which writes the configuration out.
    app.config.language = code;
    static_cast<void>(app.config.save(app.base_dir));
    // The message owns a copy of the code, as it leaves this call for the worker.
    static_cast<void>(app.presence_tx.Send(discord_rpc::SetLanguage{std::string{code}}));
    discord_rpc::show_main_menu(app.presence_tx, code);
    if (app.trophy_watcher && app.trophy_watcher->language) {
        trophy::WatcherLanguage& shared = *app.trophy_watcher->language;
        // The code is shared with the watcher, so it is written only under the mutex.
        const std::lock_guard lock{shared.mutex};
        shared.code = code;
    }
}

void running_controls(LauncherApp& app, GuiContext& gui, float pulse) {
    const i18n::Language language = app.ui_language;
    const float p = pulse;
    // The response is dropped, as a disabled button reports nothing to act on. From pulse 0 to 1
    // the outline's alpha goes from 120 to 220.
    RunningButton("running", i18n::tr(language, "play_running"), 200.0f,
                  {Opaque(140, 255, 155), Straight(25.0f + 15.0f * p, 65.0f + 30.0f * p, 40.0f + 15.0f * p, 255.0f),
                   Straight(100.0f, 255.0f, 120.0f, 120.0f + 100.0f * p)},
                  false);
    ImGui::SameLine();
    const ui::Response quit =
        RunningButton("force_quit", i18n::tr(language, "force_quit_btn"), 170.0f,
                      {Opaque(255, 255, 255), Opaque(220, 42, 42), Premultiplied(180, 85, 85, 180)},
                      true);
    if (quit.hovered) {
        static std::string tooltip; // GUI thread only
        tooltip.assign(ui::DrawableText(i18n::tr(language, "force_quit_tooltip")));
        // The "%s" keeps a percent sign in the translation from being read as a format.
        ImGui::SetTooltip("%s", tooltip.c_str());
    }
    if (quit.clicked) {
        force_quit(app, gui);
    }
}

} // namespace Launcher::app
