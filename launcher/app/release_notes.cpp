/*
 * Draws the release-notes window with immediate-mode calls, so its content is rebuilt from
 * LauncherApp's state on each call. The body shows the built-in notes first, then either a loading
 * row or the fetched list, depending on release_fetch_running and release_list. The buttons feed
 * that same state: refresh drops the list and starts a fetch, and close clears the open flag.
 */
#include "app/release_notes.h"

#include <string>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

// The release the built-in notes describe; the list leaves it out.
constexpr std::string_view CurrentTag = "v2.0";

// The toolkit's group look: 6 points of margin inside the theme's border.
ui::FrameStyle GroupStyle() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return {.stroke_width = 1.0f,
            .stroke = StyleColour(ImGuiCol_Border),
            .radius = style.FrameRounding,
            .margins = {6.0f, 6.0f, 6.0f, 6.0f},
            .full_width = true};
}

} // namespace

std::string_view ReleaseDate(std::string_view published_at) {
    // Without a "T", find gives npos and substr returns the whole text; "2024-05-01T12:00:00Z"
    // gives "2024-05-01". The result is a view into the argument, so it lives only as long as that
    // text.
    return published_at.substr(0, published_at.find('T'));
}

void release_notes_header() {
    ui::Label("🚀 Skarvald III Launcher v2.0 (Güncel Sürüm)", 15.0f, Opaque(255, 215, 100),
              ui::TextStyle::Strong);
    ui::NextInRow(8.0f);
    const ui::Row right{"release_current_row", ui::Row::Align::Right};
    ui::Label("En Son / Aktif", 11.5f, Opaque(102, 225, 106), ui::TextStyle::Strong);
}

void release_entry_header(const updater::ReleaseInfo& release) {
    std::string tag{"🏷️ "};
    tag.append(release.tag_name);
    ui::Label(tag, 13.5f, Opaque(255, 180, 100), ui::TextStyle::Strong);
    // A release named exactly like its tag would show the same words twice, so the name is drawn
    // only when it adds something.
    if (!release.name.empty() && release.name != release.tag_name) {
        ui::NextInRow(8.0f);
        ui::Label(release.name, 13.5f, Opaque(255, 255, 255), ui::TextStyle::Strong);
    }
    ui::NextInRow(8.0f);
    const ui::Row right{"release_date_row", ui::Row::Align::Right};
    ui::Label(ReleaseDate(release.published_at), 11.0f, Opaque(160, 160, 160));
}

void release_loading_row() {
    ui::Spinner(ImGui::GetFontSize(), Opaque(220, 220, 220));
    ui::NextInRow(8.0f);
    ui::Label("GitHub üzerinden geçmiş sürüm notları yükleniyor...", ImGui::GetFontSize(),
              Opaque(220, 220, 220));
}

void release_notes_body(LauncherApp& app) {
    {
        // The inner braces end the frame here, before the spacing and the earlier releases are
        // laid out.
        const ui::Frame group{GroupStyle()};
        release_notes_header();
        ImGui::Separator();
        ui::WrappedLabel(i18n::tr(app.ui_language, "release_notes_content"), 12.5f,
                         Opaque(235, 240, 250));
    }
    ui::Space(8.0f);
    // Tested before the list, so a running fetch shows the loading row even if a list is held.
    if (app.release_fetch_running) {
        release_loading_row();
        return;
    }
    if (!app.release_list || app.release_list->empty()) {
        return;
    }
    ui::Label("📦 Önceki GitHub Sürümleri", 14.0f, Opaque(140, 200, 255), ui::TextStyle::Strong);
    ImGui::Separator();
    for (std::size_t index = 0; index < app.release_list->size(); ++index) {
        const updater::ReleaseInfo& release = (*app.release_list)[index];
        // Skipped before PushID, so the push and pop stay paired.
        if (release.tag_name == CurrentTag) {
            continue;
        }
        // The entries reuse the same id strings, such as "release_date_row"; the list index keeps
        // them apart.
        ImGui::PushID(static_cast<int>(index));
        {
            const ui::Frame group{GroupStyle()};
            release_entry_header(release);
            if (!release.body.empty()) {
                ImGui::Separator();
                ui::WrappedLabel(release.body, 12.0f, Opaque(215, 220, 230));
            }
        }
        ImGui::PopID();
        ui::Space(4.0f);
    }
}

void release_notes_buttons(LauncherApp& app) {
    if (plain_button("release_refresh", "🔄 Yenile")) {
        // Emptied before the fetch starts, so the old entries are no longer there for the body to
        // draw.
        app.release_list.reset();
        app.start_release_fetch();
    }
    ui::NextInRow(8.0f);
    const ui::Row right{"release_close_row", ui::Row::Align::Right};
    if (plain_button("release_close", i18n::tr(app.ui_language, "close"),
                     {.text_size = 12.5f, .radius = 6.0f, .min_size = {90.0f, 30.0f}})) {
        app.release_notes_open = false;
    }
}

} // namespace Launcher::app
