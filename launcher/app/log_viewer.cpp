/*
 * Shows the game's log and the launcher's log, each as a scrolling text above a row with refresh,
 * open and close. Both viewers share one text area and one button row; the row only reports
 * clicks, and each viewer's own function acts on them. The text drawn is the copy held in the app,
 * so changes to a log on disk appear only once that copy is replaced, for instance by refresh.
 */
#include "app/log_viewer.h"

#include <algorithm>

#include <imgui.h>

#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "app/xdg_open.h"
#include "launcher_log.h"
#include "platform/read_file.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

constexpr std::string_view GameLogName = "zyrn_log.txt";
// Room kept below the text for the separator and the button row.
constexpr float ButtonRowRoom = 44.0f;
constexpr float GameLogSize = 11.0f;
constexpr float LauncherLogSize = 11.5f;

// The three buttons; true in `refresh`, `open` or `close` when clicked.
struct LogButtons {
    bool refresh = false;
    bool open = false;
    bool close = false;
};

LogButtons ButtonRow(i18n::Language language) {
    LogButtons clicked;
    clicked.refresh = plain_button("log_refresh", i18n::tr(language, "refresh_log"));
    ui::NextInRow(8.0f);
    clicked.open = plain_button("log_open", i18n::tr(language, "open_in_editor"));
    ui::NextInRow(8.0f);
    // Lives until the function returns, so the close button is placed while the right-aligned row
    // is open.
    const ui::Row right{"log_close_row", ui::Row::Align::Right};
    clicked.close = plain_button("log_close", i18n::tr(language, "close"));
    return clicked;
}

} // namespace

// A failed read gives the GameLogUnreadable text, so the viewer shows that in place of the log.
std::string refreshed_game_log(const std::filesystem::path& base_dir) {
    return Platform::ReadUtf8File(base_dir / GameLogName).value_or(std::string{GameLogUnreadable});
}

void log_text_area(std::string_view id, const LogText& text, float size, ui::Colour colour) {
    // Kept at 1 or more because ImGui takes a child height of zero or less as a request to fill
    // the remaining space.
    const float height = std::max(ImGui::GetContentRegionAvail().y - ButtonRowRoom, 1.0f);
    // Both viewers name their child "log_scroll"; the pushed id keeps their scroll positions
    // apart.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::BeginChild("log_scroll", {0.0f, height});
    // Lines follow each other without a gap, so the clipper's stride is
    // exactly one line.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    const float line_height = size;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(text.LineCount()), line_height);
    while (clipper.Step()) {
        for (int index = clipper.DisplayStart; index < clipper.DisplayEnd; ++index) {
            const std::string_view line = text.Line(static_cast<std::size_t>(index));
            // Read before Dummy, which reserves the line's height and moves the cursor to the next
            // line.
            const ImVec2 position = ImGui::GetCursorScreenPos();
            ImGui::Dummy({1.0f, line_height});
            ui::Text(position, size, colour, line, ui::TextStyle::Monospace);
        }
    }
    clipper.End();
    // The spacing was pushed inside the child, so it is popped before the child ends.
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();
}

void game_log_body(const LogText& text) {
    log_text_area("game_log", text, GameLogSize, StyleColour(ImGuiCol_Text));
}

void launcher_log_body(const LogText& text) {
    log_text_area("launcher_log", text, LauncherLogSize, ui::Opaque(220, 225, 235));
}

void game_log_buttons(LauncherApp& app) {
    const LogButtons clicked = ButtonRow(app.ui_language);
    if (clicked.refresh) {
        // The assignment also rebuilds the line index, which must always match the text.
        app.game_log_text = refreshed_game_log(app.base_dir);
    }
    if (clicked.open) {
        // Opens the file on disk, which may be newer than the text shown.
        xdg_open(app.base_dir / GameLogName);
    }
    if (clicked.close) {
        app.game_log_open = false;
    }
}

void launcher_log_buttons(LauncherApp& app) {
    const LogButtons clicked = ButtonRow(app.ui_language);
    if (clicked.refresh) {
        app.launcher_log_text = launcher_log::read_log(app.base_dir);
    }
    if (clicked.open) {
        launcher_log::open_in_editor(app.base_dir);
    }
    if (clicked.close) {
        app.launcher_log_open = false;
    }
}

// The body comes first because it sizes itself from the space left and keeps room for the
// separator and buttons. A refresh therefore shows from the next frame.
void game_log_window(LauncherApp& app) {
    game_log_body(app.game_log_text);
    ImGui::Separator();
    game_log_buttons(app);
}

void launcher_log_window(LauncherApp& app) {
    launcher_log_body(app.launcher_log_text);
    ImGui::Separator();
    launcher_log_buttons(app);
}

} // namespace Launcher::app
