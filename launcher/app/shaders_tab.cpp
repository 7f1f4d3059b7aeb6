/*
 * Draws the shaders tab from the app's current state, from top to bottom in one card. The number
 * of cache files decides the badge's text and colours and the download button's caption, both
 * against InstalledShaderCount. While a download runs, a status row stands in for the button. The
 * rage-meter switch and the preview work on the same config field, so the preview shows the screen
 * that the switch selects.
 */
#include "app/shaders_tab.h"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/setting_rows.h"
#include "app/settings_card.h"
#include "app/texture.h"
#include "app/widgets.h"
#include "i18n/i18n.h"
#include "text/placeholders.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;
using ui::Straight;

constexpr float PreviewPictureHeight = 48.0f;
// The button is as wide as the row until the row passes this width.
constexpr float DownloadButtonMaxWidth = 420.0f;
constexpr float DownloadButtonHeight = 38.0f;

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> LaunchWhileCompilingDescriptions{
    "Açık: Oyun hemen açılır, shader'lar arka planda derlenmeye devam eder. Kapalı: Oyun, "
    "shader'lar %100 derlenene kadar Berserker Öfke Göstergesi yükleme ekranıyla bekler; bu, "
    "oyun içi takılmaları önler.",
    "On: the game opens at once and the shaders keep compiling in the background. Off: the game "
    "waits on the Berserker Rage Meter loading screen until the shaders are 100% compiled, which "
    "prevents stutter in the game.",
    "An: Das Spiel startet sofort, die Shader werden im Hintergrund weiter kompiliert. Aus: Das "
    "Spiel wartet mit dem Ladebildschirm der Berserker-Wutanzeige, bis die Shader zu 100% "
    "kompiliert sind.",
    "Activado: El juego se abre inmediatamente y compila en segundo plano. Desactivado: El juego "
    "espera a que los shaders estén al 100% para evitar tirones."};

constexpr std::string_view RageMeterTitle = "⚔️ Berserker Öfke Göstergesi Shader Yükleme Ekranı (Aktif)";
constexpr std::string_view RageMeterDescription =
    "Skarvald III açılırken shader'lar önceden derlenir ve bu sırada oyunun Berserker Öfke "
    "Göstergesi aşağıdan yukarı dolar. Derleme %100'e ulaştığında oyun penceresi açılana kadar "
    "ekran siyah kalır.";
constexpr std::string_view ConsoleTitle = "🎮 Konsol Tarzı Açılış Ekranı (pic1.png)";
constexpr std::string_view ConsoleDescription =
    "Shader derleme barları ve sayaçlar gizlenir. Oyun penceresi açılana kadar ekranda tam ekran "
    "pürüzsüz yaklaşan animasyonlu konsol resmi (pic1.png) görüntülenir.";

constexpr Colour PreviewText = Opaque(205, 210, 225);

// The count is read once, so text, fill, border and text colour agree within a frame. With 19999
// files the badge is amber and uses the missing text; with 20000 it turns green and uses the
// installed text.
void Badge(const LauncherApp& app) {
    const std::uint64_t files = app.shader_cache_count;
    const bool installed = files >= InstalledShaderCount;
    const std::string text = shader_badge_text(
        i18n::tr(app.ui_language, installed ? "shader_installed_badge" : "shader_missing_badge"),
        files);
    // The frame surrounds what is drawn during its lifetime, so it has to be created before the
    // label and stay in scope until after it.
    const ui::Frame frame{{.fill = installed ? Premultiplied(17, 43, 26, 220)
                                             : Premultiplied(56, 39, 17, 220),
                           .stroke_width = 1.0f,
                           .stroke = installed ? Opaque(34, 197, 94) : Opaque(234, 179, 8),
                           .radius = 8.0f,
                           .margins = {12.0f, 12.0f, 8.0f, 8.0f}}};
    shader_badge_label(text, installed);
}

// The space is allocated first because the response to it (hovered, pressed, clicked) decides how
// the button is painted. A click starts the download after the painting is done.
void DownloadButton(LauncherApp& app) {
    const float width = std::min(ui::AvailableWidth(), DownloadButtonMaxWidth);
    const ui::Response response =
        ui::Allocate("btn_shader_download", {width, DownloadButtonHeight}, ui::Sense::Click);
    const float h = ui::AnimateBool(response.id, response.hovered);
    // Only the painted rectangle changes: it shrinks by 1 point while pressed and otherwise grows
    // with the hover animation, up to 1.5 points at h = 1. The allocated space keeps its size, so
    // the rows below do not move.
    const ui::Rect rect =
        response.pressed ? response.rect.Expand(-1.0f) : response.rect.Expand(1.5f * h);
    if (h > 0.01f) {
        // The fill brightens with h: at h = 1 it is 55, 75, 120. Below the 0.01 threshold the
        // button takes its resting colours instead.
        ui::FillRect(rect, 8.0f, Straight(35.0f + 20.0f * h, 55.0f + 20.0f * h, 85.0f + 35.0f * h, 255.0f));
        ui::StrokeRect(rect, 8.0f, 1.2f, Opaque(100, 180, 255));
    } else {
        ui::FillRect(rect, 8.0f, Opaque(30, 48, 72));
        ui::StrokeRect(rect, 8.0f, 1.2f, Premultiplied(38, 71, 110, 140));
    }
    const bool installed = app.shader_cache_count >= InstalledShaderCount;
    ui::TextCentred(rect.Centre(), 13.5f, Opaque(255, 255, 255),
                    i18n::tr(app.ui_language,
                             installed ? "shader_download_btn_update" : "shader_download_btn"));
    // shaders_tab already replaces the button during a download; this check also holds for a
    // caller that does not, so a click cannot start a second one.
    if (response.clicked && !app.shader_cache_download_running) {
        app.start_shader_cache_download();
    }
}

// A picture at most PreviewPictureHeight high, its aspect ratio kept.
void PreviewPicture(const Texture& texture) {
    // The height is a divisor below, and an empty picture would still take up a gap, so nothing is
    // drawn or reserved for it.
    if (texture.Width() == 0 || texture.Height() == 0) {
        return;
    }
    // Pictures are only scaled down: 1920 x 1080 becomes about 85.3 x 48, while one 32 high keeps
    // its own size.
    const float height =
        std::min(PreviewPictureHeight, static_cast<float>(texture.Height()));
    const ImVec2 size{height * static_cast<float>(texture.Width()) /
                          static_cast<float>(texture.Height()),
                      height};
    // The picture is painted at the cursor first and its space taken afterwards; the other way
    // round the cursor would already have moved past that space.
    ui::Image(texture.Id(), ui::Rect::FromSize(ImGui::GetCursorScreenPos(), size),
              Opaque(255, 255, 255));
    ui::TakeSpace(size);
    ui::Space(10.0f);
}

} // namespace

// The count goes in as plain digits without separators, so 20000 files read "20000".
std::string shader_badge_text(std::string_view translated, std::uint64_t files) {
    return Text::ReplacePlaceholders(translated, std::to_string(files));
}

void shader_badge_label(std::string_view text, bool installed) {
    ui::WrappedLabel(text, 13.5f, installed ? Opaque(134, 239, 172) : Opaque(254, 240, 138),
                     ui::TextStyle::Strong);
}

// A null picture is skipped and the title and description are still drawn, so the preview works
// before the textures are loaded. Both pointers are only read during the call.
void loading_screen_preview(bool rage_meter, const Texture* background, const Texture* rage_full) {
    const Texture* picture = rage_meter ? rage_full : background;
    if (picture != nullptr) {
        PreviewPicture(*picture);
    }
    if (rage_meter) {
        ui::WrappedLabel(RageMeterTitle, 13.5f, Opaque(255, 215, 120), ui::TextStyle::Strong);
        ui::WrappedLabel(RageMeterDescription, 12.5f, PreviewText);
    } else {
        ui::WrappedLabel(ConsoleTitle, 13.5f, Opaque(130, 205, 255), ui::TextStyle::Strong);
        ui::WrappedLabel(ConsoleDescription, 12.5f, PreviewText);
    }
}

// The order of the calls is the order on the page. `card` lives to the end of the function, so
// everything after it, down to the save row, lies inside the card; the error note comes before it
// and stays outside.
void shaders_tab(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    const auto tr = [language](std::string_view key) { return i18n::tr(language, key); };
    error_note(tr("shader_cache_title"));
    const ui::Frame card{SettingsCard};
    ui::Label(tr("shader_cache_title"), 16.0f, Opaque(255, 215, 120));
    setting_description(tr("shader_cache_desc"));
    ImGui::Separator();
    Badge(app);
    ui::Space(8.0f);
    if (app.shader_cache_download_running) {
        shader_status_row(app);
    } else {
        DownloadButton(app);
    }
    ui::Space(14.0f);
    ImGui::Separator();
    ui::Space(6.0f);
    launch_while_compiling_row(app);
    // The language's value is used as an index without a check, so the texts must keep the order
    // of i18n::Language, and a new language needs its own entry.
    setting_description(LaunchWhileCompilingDescriptions[static_cast<std::size_t>(language)]);
    ui::Space(10.0f);
    // The preview reads this field later in the same frame, so a change made by the row shows
    // there at once.
    toggle_row("rage_meter", tr("show_shader_rage_meter"), app.config.show_shader_compile_rage_meter);
    setting_description(tr("show_shader_rage_meter_desc"));
    ui::Space(14.0f);
    {
        // The inner block ends the preview's frame before the separator and the save row, which
        // belong to the outer card.
        const ui::Frame preview{{.fill = Premultiplied(16, 17, 25, 200),
                                 .stroke_width = 1.0f,
                                 .stroke = Premultiplied(74, 55, 24, 80),
                                 .radius = 8.0f,
                                 .margins = {12.0f, 12.0f, 10.0f, 10.0f}}};
        loading_screen_preview(app.config.show_shader_compile_rage_meter, app.background.get(),
                               app.meter_full.get());
    }
    ui::Space(12.0f);
    ImGui::Separator();
    save_row(app, "btn_save_shaders");
}

} // namespace Launcher::app
