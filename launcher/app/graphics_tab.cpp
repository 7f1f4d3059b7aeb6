/*
 * Draws the graphics tab as two cards of settings, graphics first and game patches below. Each
 * setting is a control row followed by its description and a gap, and the rows work directly on
 * the application's configuration. Values are read again on every frame, so notes that depend on a
 * setting follow it without extra bookkeeping. Both cards end in a save row, and a row that
 * appears in both is given a different id in each.
 */
#include "app/graphics_tab.h"

#include <array>
#include <string>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/setting_rows.h"
#include "app/settings_card.h"
#include "app/widgets.h"
#include "i18n/i18n.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

constexpr float RowGap = 8.0f;

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> MotionBlurDescriptions{
    "Kamera ve nesne hareket bulanıklığını kaldırarak ekrana kristal netlik kazandırır ve GPU "
    "yükünü hafifletir.",
    "Removes camera and object motion smearing, improving visual clarity and reducing GPU load.",
    "Entfernt Unschärfe bei Kamerabewegungen, verbessert die Bildklarheit und senkt die GPU-Last.",
    "Elimina el desenfoque de cámara y objetos, mejorando la claridad y reduciendo la carga de "
    "GPU."};

// This text and those below are shown as they stand in every interface language; the others on the
// cards are looked up by key or by language.
constexpr std::string_view PatchesDescription =
    "Skarvald III performansı, akıcılığı ve sinematikleri için oyun yamaları";
constexpr std::string_view TargetFpsDescription =
    "Oyunun hedef kare hızı sınırı. Delta-Time ve 60Hz fizik motor koruması sayesinde 240 FPS'e "
    "kadar oyun hızlanmadan ve sapıtmadan ultra akıcı çalışır.";
constexpr std::string_view DeltaTimeLabel = "Delta Time Senkronizasyon Yaması (60-144 FPS)";
constexpr std::string_view DeltaTimeDescription =
    "Yüksek kare hızlarında (60-144 FPS) oyun hızının iki katına çıkmasını engelleyerek normal "
    "hızda çalışmasını sağlar.";
// What the presence worker shares while the game runs.
constexpr std::string_view PresenceNote =
    "Bölüm, Hrothgar, Ymir ve Fenrir savaşları, meydan okumalar ve arena durumu otomatik "
    "paylaşılır.";

// Joins prefix and text in the caller's buffer. assign replaces the last frame's heading but keeps
// the capacity, so redrawing the same heading need not allocate again.
void Heading(std::string& buffer, std::string_view prefix, std::string_view text, float size,
             ui::TextStyle style) {
    buffer.assign(prefix).append(text);
    ui::Label(buffer, size, Opaque(150, 205, 255), style);
}

void GraphicsCard(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    // Captures the language by value, so all texts of the card use one language for the frame.
    const auto tr = [language](std::string_view key) { return i18n::tr(language, key); };
    error_note(tr("graphics_header"));
    // Lives until the function returns, so everything drawn below, the save row included, lies
    // inside the card.
    const ui::Frame card{SettingsCard};
    static std::string heading; // GUI thread only
    Heading(heading, "⚙️ ", tr("nav_graphics"), 17.5f, ui::TextStyle::Strong);
    ui::WrappedLabel(tr("graphics_subtitle"), 13.0f, Opaque(185, 195, 215));
    ImGui::Separator();

    graphic_preset_row(app);
    setting_description(tr("preset_desc"));
    ui::Space(RowGap);
    render_resolution_row(app);
    setting_description(tr("res_desc"));
    ui::Space(RowGap);
    fsr_row(app);
    setting_description(tr("fsr_desc"));
    ui::Space(RowGap);
    // No result is used here: the toggle can change the setting only through the configuration
    // field it is given.
    toggle_row("readbacks", tr("readback_patch"), app.config.patch_readbacks);
    setting_description(tr("readback_desc"));
    ui::Space(RowGap);
    toggle_row("async_readbacks", tr("async_readbacks"), app.config.async_readbacks);
    setting_description(tr("async_readbacks_desc"));
    ui::Space(RowGap);
    vram_budget_row(app);
    setting_description(tr("vram_budget_desc"));
    // Worked out after vram_budget_row, so a budget changed in this frame is already taken into
    // account. The note is optional and takes no space when there is none.
    if (const auto note = VramProtectionNote(app.config.cached_hardware.vram_mb,
                                             app.config.vram_gc_budget_mb)) {
        ui::WrappedLabel(*note, 12.0f, Opaque(102, 225, 106));
    }
    ui::Space(RowGap);
    display_mode_row(app);
    setting_description(tr("display_mode_desc"));
    ui::Space(RowGap);
    // The same setting is offered again in the patches card. ImGui tells widgets apart by id, so
    // each of the two rows needs its own.
    hide_mouse_cursor_row(app, "hide_cursor_graphics");
    setting_description(tr("hide_mouse_cursor_desc"));

    ui::Space(12.0f);
    ImGui::Separator();
    save_row(app, "btn_save_gfx");
}

void PatchesCard(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    const auto tr = [language](std::string_view key) { return i18n::tr(language, key); };
    // Must stay a reference: toggles applied to a copy would be lost when the function returns.
    config::LauncherConfig& config = app.config;
    error_note(tr("tag_patches"));
    const ui::Frame card{SettingsCard};
    // Separate from the buffer in GraphicsCard, so each heading keeps its own storage between
    // frames.
    static std::string heading; // GUI thread only
    Heading(heading, "📥 ", tr("nav_mods"), 16.0f, ui::TextStyle::Body);
    ui::WrappedLabel(PatchesDescription, 11.5f, Opaque(175, 185, 205));
    ImGui::Separator();

    target_fps_row(app);
    setting_description(TargetFpsDescription);
    ui::Space(RowGap);
    toggle_row("skip_cinematics", tr("skip_cinematics"), config.skip_cinematics);
    setting_description(tr("skip_cinematics_desc"));
    ui::Space(RowGap);
    gamemode_row(app);
    setting_description(tr("gamemode_desc"));
    ui::Space(RowGap);
    toggle_row("delta_time", DeltaTimeLabel, config.patch_delta_time);
    setting_description(DeltaTimeDescription);
    ui::Space(RowGap);
    toggle_row("motion_blur", tr("disable_motion_blur"), config.disable_motion_blur);
    // The enum value is the index, so the array must follow the order of i18n::Language. A
    // language added without a text here still compiles, since std::array fills the rest with
    // empty views, and its description would be blank.
    setting_description(MotionBlurDescriptions[static_cast<std::size_t>(language)]);
    ui::Space(RowGap);
    toggle_row("dof", tr("disable_dof"), config.disable_dof);
    setting_description(tr("disable_dof_desc"));
    ui::Space(RowGap);
    toggle_row("bg_input", tr("bg_input"), config.background_controller_input);
    setting_description(tr("bg_input_desc"));
    ui::Space(RowGap);
    hide_mouse_cursor_row(app, "hide_cursor_patches");
    setting_description(tr("hide_mouse_cursor_desc"));
    ui::Space(RowGap);
    rich_presence_row(app);
    setting_description(tr("discord_rpc_desc"));
    // Tested after rich_presence_row, so switching the setting shows or hides the status line and
    // note in the same frame.
    if (config.discord_rpc_enabled) {
        ui::Space(4.0f);
        presence_line();
        ui::WrappedLabel(PresenceNote, 11.5f, Opaque(170, 175, 195));
    }
    ui::Space(RowGap);
    toggle_row("bonus_play_fix", tr("bonus_play_fix_toggle"), config.bonus_play_fix);
    setting_description(tr("bonus_play_fix_desc"));

    ui::Space(12.0f);
    ImGui::Separator();
    // Has its own id beside the graphics card's save row, though both are passed the same
    // application.
    save_row(app, "btn_save_mods");
}

} // namespace

// Each card closes its frame on return, so the gap falls between the two cards and not inside the
// first.
void graphics_tab(LauncherApp& app) {
    GraphicsCard(app);
    ui::Space(14.0f);
    PatchesCard(app);
}

} // namespace Launcher::app
