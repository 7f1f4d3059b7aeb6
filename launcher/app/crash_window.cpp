/*
 * Lays out the diagnosis from top to bottom: title, cause, remedy, log and acknowledge button.
 * Acknowledging empties the application's diagnosis in the middle of drawing, which is why the
 * content must be drawn from a copy.
 */
#include "app/crash_window.h"

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "ui/emoji_text.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

constexpr float HeadingSize = 18.0f;
constexpr float LogSectionMaxHeight = 140.0f;
constexpr float LogTextSize = 11.0f;

} // namespace

void crash_log_text(std::string_view excerpt) {
    ui::Label(excerpt, LogTextSize, StyleColour(ImGuiCol_Text), ui::TextStyle::Monospace);
}

void crash_log_section(std::string_view excerpt) {
    // The scroll area lasts until the end of the function, so the text has to be drawn while this
    // object lives.
    const ui::ScrollArea scroll{"crash_log_scroll", LogSectionMaxHeight};
    crash_log_text(excerpt);
}

void crash_diagnosis_content(const crash_analyzer::CrashDiagnosis& diagnosis, LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    const float body = ImGui::GetFontSize();
    const ui::Colour text = StyleColour(ImGuiCol_Text);
    // Paired with the PopStyleVar at the end; an early return between them would leave the style
    // stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
    ui::WrappedLabel(diagnosis.title, HeadingSize, Opaque(245, 90, 85));
    ImGui::Separator();
    ui::Label(i18n::tr(language, "diagnosis_desc"), body, text, ui::TextStyle::Strong);
    ui::WrappedLabel(diagnosis.description, body, text);
    ui::Space(4.0f);
    ui::Label(i18n::tr(language, "diagnosis_solution"), body, Opaque(255, 213, 79),
              ui::TextStyle::Strong);
    ui::WrappedLabel(diagnosis.solution, body, text);
    ui::Space(4.0f);
    // The toolkit keeps the section's open state by its heading text.
    const std::string heading{ui::DrawableText(i18n::tr(language, "diagnosis_log"))};
    // The toolkit wants a null-terminated string, hence the owned heading. The log is laid out
    // only while the section is open.
    if (ImGui::CollapsingHeader(heading.c_str())) {
        crash_log_section(diagnosis.excerpt);
    }
    ui::Space(10.0f);
    const ui::Row right{"diagnosis_ack_row", ui::Row::Align::Right};
    if (plain_button("diagnosis_ack", i18n::tr(language, "diagnosis_ack"),
                     {.text_style = ui::TextStyle::Strong})) {
        app.crash_diagnosis.reset();
    }
    ImGui::PopStyleVar();
}

} // namespace Launcher::app
