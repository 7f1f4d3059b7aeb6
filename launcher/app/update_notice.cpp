/*
 * Draws the notice from an UpdateInfo and writes the user's choice back to the application. Two
 * independent flags steer it: missing files take precedence over a new version in the title,
 * heading, version row and main button, while the new-version flag alone decides between the
 * remind and close buttons. The content runs from heading to information frame to backup note, and
 * ends in either the buttons or the progress row.
 */
#include "app/update_notice.h"

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "updater/service_addresses.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

constexpr std::string_view RepairTitle = "Skarvald III - Dosya Onarımı";
constexpr std::string_view RepairHeading = "⚠️ Eksik / Bozuk Dosya Tespit Edildi";
constexpr std::string_view RepairButton = "Eksik Dosyaları İndir ve Onar";
constexpr ui::Colour Orange = Opaque(255, 170, 60);
constexpr ui::Colour LabelGrey = Opaque(180, 180, 190);
constexpr std::size_t ShortCommitBytes = 7;

const ButtonLook MainLook{.text = Opaque(255, 255, 255),
                          .fill = Opaque(45, 135, 75),
                          .min_size = {160.0f, 34.0f},
                          .text_style = ui::TextStyle::Strong};
const ButtonLook RemindLook{.text = Opaque(220, 225, 235),
                            .fill = Opaque(45, 48, 62),
                            .stroke_width = 1.0f,
                            .stroke = ui::WithAlpha(Opaque(255, 255, 255), 60),
                            .min_size = {130.0f, 34.0f},
                            .text_style = ui::TextStyle::Strong};

float BodySize() {
    return ImGui::GetFontSize();
}

// Both parts become one string first, so they wrap as a single paragraph instead of as two labels.
void Joined(std::string_view first, std::string_view second, ui::Colour colour) {
    std::string text{first};
    text.append(second);
    ui::WrappedLabel(text, BodySize(), colour);
}

} // namespace

// Uses the same order of cases as the heading in update_notice_content; a change to one needs the
// other to match.
std::string_view UpdateNoticeTitle(const updater::UpdateInfo& info, i18n::Language language) {
    if (info.has_missing_files) {
        return RepairTitle;
    }
    return i18n::tr(language, info.is_new ? "update_modal_title" : "up_to_date_title");
}

// "0123456789" gives "0123456". The result is a view into the argument, so the argument's text has
// to outlive it.
std::string_view ShortCommit(std::string_view commit) {
    return commit.size() <= ShortCommitBytes ? commit : commit.substr(0, ShortCommitBytes);
}

std::string RepositoryPageUrl() {
    // Copied from the service bases on each call. The slash is added below, so a base already
    // ending in one would give two.
    std::string url = updater::service_bases().web;
    url.append("/").append(updater::Repository);
    return url;
}

void update_current_version_row(std::string_view running_version) {
    ui::Label("🏷️ Mevcut Sürüm:", BodySize(), LabelGrey, ui::TextStyle::Strong);
    ui::NextInRow(6.0f);
    std::string version{running_version};
    version.append(" (Güncel)");
    ui::Label(version, BodySize(), Opaque(100, 200, 255), ui::TextStyle::Strong);
}

void update_new_version_row(std::string_view latest_tag) {
    ui::Label("🏷️ Yeni Sürüm:", BodySize(), LabelGrey, ui::TextStyle::Strong);
    ui::NextInRow(6.0f);
    ui::Label(latest_tag, BodySize(), Opaque(105, 225, 110), ui::TextStyle::Strong);
}

void update_buttons(LauncherApp& app, const updater::UpdateInfo& info) {
    const i18n::Language language = app.ui_language;
    // The label is all that differs between the three states; a click on any of them starts the
    // same self-update with the whole `info`.
    const std::string_view main = info.has_missing_files ? RepairButton
                                  : info.is_new          ? i18n::tr(language, "btn_update_now")
                                                         : i18n::tr(language, "force_sync");
    if (look_button("upd_main", main, MainLook)) {
        app.start_self_update(info);
    }
    // With a new version the user leaves through this button, otherwise through the close button
    // below; exactly one of the two is drawn.
    if (info.is_new) {
        ui::NextInRow(8.0f);
        if (look_button("upd_remind", i18n::tr(language, "remind_later"), RemindLook)) {
            // Sets the dismissed flag besides clearing the notice, whereas the close button only
            // clears it.
            app.update_notice_dismissed = true;
            // `info` is read again further down, so it must not refer to the notice that is
            // cleared here.
            app.update_notice.reset();
        }
    }
    ui::NextInRow(8.0f);
    if (plain_button("upd_github", i18n::tr(language, "view_on_github"))) {
        app.open_url(RepositoryPageUrl());
    }
    if (!info.is_new) {
        ui::NextInRow(8.0f);
        // Lives to the end of the block, so the close button is laid out inside this right-aligned
        // row.
        const ui::Row right{"upd_close_row", ui::Row::Align::Right};
        if (plain_button("upd_close", i18n::tr(language, "close"))) {
            app.update_notice.reset();
        }
    }
}

void update_progress_row(LauncherApp& app) {
    ui::Spinner(ImGui::GetFontSize(), Opaque(255, 215, 100));
    ui::NextInRow(8.0f);
    ui::Label(i18n::tr(app.ui_language, "updating_in_progress"), 13.5f, Opaque(255, 215, 100),
              ui::TextStyle::Strong);
}

void update_notice_content(LauncherApp& app, const updater::UpdateInfo& info) {
    const i18n::Language language = app.ui_language;
    // Popped on the last line; an early return in between would leave the spacing pushed for
    // whatever is drawn next.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {10.0f, 10.0f});
    if (info.has_missing_files) {
        ui::WrappedLabel(RepairHeading, 16.0f, Orange);
    } else if (info.is_new) {
        ui::WrappedLabel(i18n::tr(language, "update_available_notice"), 16.0f, Opaque(105, 225, 110));
    } else {
        ui::WrappedLabel(i18n::tr(language, "up_to_date_notice"), 16.0f, Opaque(100, 200, 255));
    }
    {
        // The frame object spans this block, and its end closes the frame before the backup note
        // is drawn.
        const ui::Frame frame{{.fill = Opaque(26, 27, 34),
                               .radius = 8.0f,
                               .margins = {12.0f, 12.0f, 12.0f, 12.0f},
                               .full_width = true}};
        // Missing files show the running version even when a newer one exists. A new version
        // without a tag gets no version row at all.
        if (!info.is_new || info.has_missing_files) {
            update_current_version_row(app.version);
        } else if (info.latest_tag) {
            update_new_version_row(*info.latest_tag);
        }
        if (info.has_missing_files) {
            ui::Space(4.0f);
            std::string missing{"Eksik Dosyalar: "};
            // The separator goes before each name but the first: "a" and "b" give "Eksik Dosyalar:
            // a, b". An empty list leaves just the prefix.
            for (std::size_t i = 0; i < info.missing_files.size(); ++i) {
                missing.append(i == 0 ? "" : ", ").append(info.missing_files[i]);
            }
            ui::WrappedLabel(missing, 12.0f, Orange);
        }
        if (!info.latest_commit.empty()) {
            std::string commit{i18n::tr(language, "latest_commit")};
            commit.append(" ").append(ShortCommit(info.latest_commit));
            ui::Label(commit, BodySize(), Opaque(255, 215, 100));
        }
        ui::WrappedLabel(info.summary, BodySize(), StyleColour(ImGuiCol_Text));
        if (!info.commit_date.empty()) {
            // The temporary prefix lives until the call ends, long enough for Joined to copy it.
            Joined(std::string{i18n::tr(language, "commit_date")}.append(" "), info.commit_date,
                   StyleColour(ImGuiCol_Text));
        }
    }
    ui::WrappedLabel(i18n::tr(language, "update_backup_info"), 12.0f, Opaque(190, 190, 200));
    ImGui::Separator();
    // While the update runs the buttons are not drawn, so this notice cannot start a second one.
    if (app.self_update_running) {
        update_progress_row(app);
    } else {
        update_buttons(app, info);
    }
    ImGui::PopStyleVar();
}

} // namespace Launcher::app
