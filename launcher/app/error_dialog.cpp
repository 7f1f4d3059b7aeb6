/*
 * Lays out the error dialog from an ErrorModal and turns the same record into a plain-text report.
 * error_dialog_content runs from top to bottom: heading, framed summary, scrolling details, the
 * hint if there is one, then error_buttons. A click only sets a flag in the caller's
 * ErrorRequests, and nothing here opens, copies or closes anything. The caller also decides
 * whether the copy button shows its notice, for which CopiedNoticeShown does the timing.
 */
#include "app/error_dialog.h"

#include <algorithm>

#include <imgui.h>

#include "app/plain_button.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/selectable_text.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

// In points; longer details scroll inside this height, so they cannot push the buttons further
// down.
constexpr float DetailsMaxHeight = 160.0f;
constexpr int DetailsMinRows = 4;
constexpr float ButtonGap = 8.0f;

const ButtonLook OpenLogLook{.text = Opaque(255, 255, 255),
                             .fill = Opaque(35, 55, 85),
                             .stroke_width = 1.0f,
                             .stroke = Opaque(70, 110, 165),
                             .min_size = {150.0f, 32.0f},
                             .text_style = ui::TextStyle::Strong};
const ButtonLook CopyLook{.text = Opaque(255, 255, 255),
                          .fill = Opaque(45, 48, 60),
                          .stroke_width = 1.0f,
                          .stroke = Opaque(90, 95, 120),
                          .min_size = {140.0f, 32.0f},
                          .text_style = ui::TextStyle::Strong};
// Has the same minimum size as CopyLook, so the swap to the notice and back moves the neighbouring
// buttons only if a caption outgrows 140 points.
const ButtonLook CopiedLook{.text = Opaque(110, 255, 140),
                            .fill = Opaque(30, 60, 40),
                            .stroke_width = 1.0f,
                            .stroke = Opaque(90, 95, 120),
                            .min_size = {140.0f, 32.0f},
                            .text_style = ui::TextStyle::Strong};
const ButtonLook RetryLook{.text = Opaque(255, 230, 140),
                           .fill = Opaque(55, 42, 18),
                           .stroke_width = 1.0f,
                           .stroke = Opaque(190, 140, 45),
                           .min_size = {160.0f, 32.0f},
                           .text_style = ui::TextStyle::Strong};

} // namespace

// The cast drops fractions: 2.9 seconds count as 2 and still show the notice, while 3.0 do not.
// Without a copy time the result is false.
bool CopiedNoticeShown(std::optional<std::chrono::steady_clock::time_point> copied_at,
                       std::chrono::steady_clock::time_point now) {
    return copied_at &&
           std::chrono::duration_cast<std::chrono::seconds>(now - *copied_at) < CopiedNoticeTime;
}

// The section labels are fixed Turkish text whatever the UI language; title, summary and hint keep
// the language the record was built in.
std::string ErrorReportText(const ErrorModal& record) {
    std::string text{"Skarvald III Launcher Hata Raporu:\n"};
    text.append(record.title)
        .append("\n\nÖzet:\n")
        .append(record.summary)
        .append("\n\nDetaylar:\n")
        .append(record.details)
        .append("\n\nİpucu:\n")
        .append(record.hint.empty() ? std::string_view{"-"} : std::string_view{record.hint});
    return text;
}

void error_heading(const ErrorModal& record) {
    ui::WrappedLabel(record.title, 17.0f, Opaque(248, 113, 113), ui::TextStyle::Strong);
}

void error_details_view(const ErrorModal& record) {
    // Grows with the details, at least four rows; the scroll area around it
    // stops at 160 points.
    ui::SelectableText("error_details", record.details, ImGui::GetFontSize(),
                       Opaque(235, 200, 150), StyleColour(ImGuiCol_TextSelectedBg), DetailsMinRows);
}

void error_buttons(i18n::Language language, bool engine_installed, bool copied_shown,
                   ErrorRequests& requests) {
    // The requests are combined with |=, so a flag the caller or an earlier call has set survives
    // a frame without a click. The operator does not short-circuit either: the button is drawn
    // even when its flag is already true.
    requests.open_log |= look_button("err_open_log", i18n::tr(language, "open_log_file"), OpenLogLook);
    ui::NextInRow(ButtonGap);
    // Both forms use the id "err_copy", so it remains one button for the toolkit while its look
    // and caption change.
    requests.copy |= copied_shown
                         ? look_button("err_copy", i18n::tr(language, "copied_notice"), CopiedLook)
                         : look_button("err_copy", i18n::tr(language, "copy_error"), CopyLook);
    if (!engine_installed) {
        ui::NextInRow(ButtonGap);
        requests.retry |=
            look_button("err_retry", i18n::tr(language, "retry_with_alt"), RetryLook);
    }
    ui::NextInRow(ButtonGap);
    // A narrow window puts the close button on a line of its own rather
    // than beyond the window's edge.
    const std::string_view close = i18n::tr(language, "close");
    // The room left is compared with the wider of the caption and the 90-point minimum: with 85
    // points left, even a 40-point caption moves to the next line.
    if (ImGui::GetContentRegionAvail().x <
        std::max(ui::TextSize(ImGui::GetFontSize(), close, ui::TextStyle::Strong).x, 90.0f)) {
        ImGui::NewLine();
    }
    const ui::Row right{"err_close_row", ui::Row::Align::Right};
    requests.close |= plain_button(
        "err_close", close,
        {.radius = 6.0f, .min_size = {90.0f, 32.0f}, .text_style = ui::TextStyle::Strong});
}

void error_dialog_content(const ErrorModal& record, i18n::Language language,
                          bool engine_installed, bool copied_shown, ErrorRequests& requests) {
    // Must be matched by the PopStyleVar at the end; a return added in between would leave ImGui's
    // style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
    error_heading(record);
    {
        const ui::Frame summary{{.fill = Opaque(38, 22, 25),
                                 .stroke_width = 1.0f,
                                 .stroke = Opaque(180, 50, 50),
                                 .radius = 6.0f,
                                 .margins = {10.0f, 10.0f, 10.0f, 10.0f},
                                 .full_width = true}};
        ui::WrappedLabel(record.summary, 13.5f, Opaque(255, 210, 210), ui::TextStyle::Strong);
    }
    ui::Space(2.0f);
    ui::Label("Teknik Detaylar / Hata Çıktısı:", 12.0f, Opaque(180, 185, 200),
              ui::TextStyle::Strong);
    {
        const ui::Frame details{{.fill = Opaque(18, 19, 24),
                                 .stroke_width = 1.0f,
                                 .stroke = Opaque(50, 55, 70),
                                 .radius = 6.0f,
                                 .margins = {8.0f, 8.0f, 8.0f, 8.0f},
                                 .full_width = true}};
        // Declared after the frame, so it is destroyed first and the scroll area ends inside the
        // frame that surrounds it.
        const ui::ScrollArea scroll{"error_details_scroll", DetailsMaxHeight};
        error_details_view(record);
    }
    // An empty hint takes its spacing with it, whereas the report prints "-" in its place.
    if (!record.hint.empty()) {
        ui::Space(2.0f);
        std::string hint{"💡 İpucu: "};
        hint.append(record.hint);
        ui::WrappedLabel(hint, 11.5f, Opaque(130, 200, 255), ui::TextStyle::Italic);
    }
    ui::Space(4.0f);
    ImGui::Separator();
    error_buttons(language, engine_installed, copied_shown, requests);
    ImGui::PopStyleVar();
}

} // namespace Launcher::app
