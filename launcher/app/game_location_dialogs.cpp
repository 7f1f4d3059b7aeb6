/*
 * Draws the contents of three dialogs and carries out the answer given in them. The functions run
 * again on each frame and keep nothing themselves: what is open lives in LauncherApp, and a button
 * closes its dialog by resetting scan_candidates or clearing game_not_found_open or
 * show_first_launch. A folder picked from the candidate list or from the folder dialog goes
 * through scanner::apply_game_dir before its dialog is closed. The first-launch answers instead
 * store a flag in the configuration, and one of them starts a scan.
 */
#include "app/game_location_dialogs.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <imgui.h>

#include "app/game_location_tab.h"
#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "scanner/game_dir_selection.h"
#include "text/unicode.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

// Green marks the answers that move on: taking a found folder, or letting the launcher scan.
constexpr Colour Chosen = Opaque(105, 225, 110);
constexpr Colour White = Opaque(255, 255, 255);

// The name under which the not-found dialog asks the folder dialog.
constexpr std::string_view NotFoundRequest = "game_not_found";

// Item spacing for the rest of a dialog's content.
class ItemSpacing {
public:
    // Pushes exactly one style variable, which the destructor pops, so an object must live in the
    // same ImGui window scope in which it was made.
    explicit ItemSpacing(float amount) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {amount, amount});
    }
    ~ItemSpacing() { ImGui::PopStyleVar(); }
    // A copy would pop the style a second time and unbalance ImGui's stack.
    ItemSpacing(const ItemSpacing&) = delete;
    ItemSpacing& operator=(const ItemSpacing&) = delete;
};

// The row lives until the function returns, so the label is laid out inside it; each call needs
// its own id.
void Centred(std::string_view id, std::string_view text, float size, Colour colour,
             ui::TextStyle style = ui::TextStyle::Body) {
    const ui::Row row{id, ui::Row::Align::Centre};
    ui::Label(text, size, colour, style);
}

// The not-found dialog's blue button: bold white text, at least 130 x 32.
bool BlueButton(std::string_view id, std::string_view text) {
    const float size = ImGui::GetFontSize();
    // Measured in the same size and style as the text is drawn in, so the button fits it. With a
    // padding of 4, a text 100 wide gives 108, which is raised to 130, while one 140 wide gives
    // 148.
    const ImVec2 extent = ui::TextSize(size, text, ui::TextStyle::Strong);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ui::Response response = ui::Allocate(
        id,
        {std::max(extent.x + 2.0f * style.FramePadding.x, 130.0f),
         std::max(extent.y + 2.0f * style.FramePadding.y, 32.0f)},
        ui::Sense::Click);
    // Pressed is tested first, because the pointer is normally still over a button that is held
    // down.
    const Colour fill = response.pressed   ? Opaque(35, 85, 175)
                        : response.hovered ? Opaque(60, 125, 225)
                                           : Opaque(45, 105, 205);
    ui::FillRect(response.rect, 6.0f, fill);
    ui::TextCentred(response.rect.Centre(), size, White, text, extent, ui::TextStyle::Strong);
    return response.clicked;
}

// Shared by both ways a folder can arrive: at once from Open in the buttons, or from Draw in a
// later frame.
void ApplyAndCloseNotFound(LauncherApp& app, const std::filesystem::path& folder, GuiContext& gui) {
    scanner::apply_game_dir(app, folder, gui);
    app.game_not_found_open = false;
}

} // namespace

// The size is rounded to two decimals, so 52.346 is shown as 52.35.
std::string candidate_details_text(const scanner::GameCandidate& candidate) {
    return fmt::format("ID: {} | Sürüm: {} | eboot.bin: {:.2f} MB", candidate.title_id,
                       candidate.version, candidate.size_mb);
}

void candidates_dialog_body(const std::vector<scanner::GameCandidate>& candidates,
                            LauncherApp& app, GuiContext& gui) {
    const ItemSpacing spacing{8.0f};
    ui::Label("Bulunan oyun klasörlerinden kullanmak istediğinizi seçin:", 14.0f, White,
              ui::TextStyle::Strong);
    ImGui::Separator();
    {
        // The inner block ends the scroll area before the close row begins, which keeps the button
        // outside the scrolled list.
        const ui::ScrollArea list{"candidate_list", 350.0f};
        candidate_list(candidates, app, gui);
    }
    ui::Space(6.0f);
    const ui::Row row{"candidates_close", ui::Row::Align::Right};
    if (plain_button("candidates_close", i18n::tr(app.ui_language, "close"))) {
        app.scan_candidates.reset();
    }
}

void candidate_list(const std::vector<scanner::GameCandidate>& candidates, LauncherApp& app,
                    GuiContext& gui) {
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        // Every row uses the id "candidate_select"; the index on the ID stack keeps the buttons
        // apart, even for two candidates with equal texts.
        ImGui::PushID(static_cast<int>(index));
        {
            const ui::Frame frame{{.fill = Opaque(28, 28, 36),
                                   .stroke_width = 1.0f,
                                   .stroke = StyleColour(ImGuiCol_Border),
                                   .radius = 8.0f,
                                   .margins = {10.0f, 10.0f, 10.0f, 10.0f},
                                   .full_width = true}};
            candidate_row(index, candidates[index], app, gui);
        }
        ImGui::PopID();
        ui::Space(4.0f);
    }
}

void candidate_row(std::size_t index, const scanner::GameCandidate& candidate, LauncherApp& app,
                   GuiContext& gui) {
    const float size = ImGui::GetFontSize();
    // Grouping turns the four labels into one item, so the button is placed beside the whole block
    // and not beside the last label.
    ImGui::BeginGroup();
    // Shown counting from one: index 0 reads "#1:".
    ui::Label(fmt::format("#{}:", index + 1), size, White, ui::TextStyle::Strong);
    ui::Label(candidate.title, size, Opaque(150, 205, 255), ui::TextStyle::Strong);
    ui::Label(candidate_details_text(candidate), size, Opaque(200, 205, 220));
    // A Linux path may hold bytes that are not UTF-8. Only the displayed text is repaired; the
    // button applies the original path.
    ui::Label(Text::ReplaceInvalidUtf8(candidate.path.native()), 11.0f, Opaque(170, 175, 190),
              ui::TextStyle::Monospace);
    ImGui::EndGroup();
    ui::NextInRow(8.0f);
    const ui::Row row{"candidate_select", ui::Row::Align::Right};
    if (plain_button("candidate_select", i18n::tr(app.ui_language, "select_this"),
                     {.text_colour = Chosen, .text_style = ui::TextStyle::Strong})) {
        scanner::apply_game_dir(app, candidate.path, gui);
        // This destroys the application's list while candidate is still read below and the
        // caller's loop goes on, so candidate must not refer into scan_candidates.
        app.scan_candidates.reset();
        app.status_message = fmt::format("{} seçildi ve kaydedildi!", candidate.title);
        app.status_is_error = false;
    }
}

void game_not_found_body(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    ui::Space(6.0f);
    Centred("not_found_mark", "[ ! ]", 36.0f, Opaque(255, 175, 50));
    ui::Space(4.0f);
    Centred("not_found_title", i18n::tr(language, "game_not_found_title"), 17.0f,
            Opaque(255, 105, 105), ui::TextStyle::Strong);
    ui::Space(6.0f);
    {
        const ui::Frame frame{{.fill = ui::Premultiplied(31, 19, 19, 225),
                               .stroke_width = 1.0f,
                               .stroke = ui::Premultiplied(99, 26, 26, 110),
                               .radius = 8.0f,
                               .margins = {12.0f, 12.0f, 12.0f, 12.0f},
                               .full_width = true}};
        ui::WrappedLabel(i18n::tr(language, "game_not_found_desc"), 13.0f, Opaque(225, 225, 230));
    }
    ui::Space(10.0f);
    game_not_found_buttons(app, gui);
    ui::Space(4.0f);
    // Asked on every frame while the dialog is drawn, after the buttons. The request name keeps
    // this answer apart from that of the settings tab, which uses the same folder_dialog under
    // another name.
    if (const auto chosen = app.folder_dialog.Draw(NotFoundRequest, language)) {
        ApplyAndCloseNotFound(app, *chosen, gui);
    }
}

void game_not_found_buttons(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    if (BlueButton("not_found_browse", i18n::tr(language, "manual_select"))) {
        // A cancelled chooser leaves the dialog open.
        if (const auto chosen = app.folder_dialog.Open(NotFoundRequest)) {
            ApplyAndCloseNotFound(app, *chosen, gui);
        }
    }
    ui::NextInRow(8.0f);
    const ui::Row row{"not_found_close", ui::Row::Align::Right};
    // The minimum height of 32 equals that of the blue button in the same row.
    if (plain_button("not_found_close", i18n::tr(language, "close"), {.min_size = {90.0f, 32.0f}})) {
        app.game_not_found_open = false;
    }
}

void first_launch_body(LauncherApp& app) {
    const ItemSpacing spacing{10.0f};
    ui::WrappedLabel(i18n::tr(app.ui_language, "first_launch_prompt"), 14.0f,
                     StyleColour(ImGuiCol_Text));
    ui::Space(10.0f);
    first_launch_buttons(app);
}

void first_launch_buttons(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    if (plain_button("first_launch_auto", i18n::tr(language, "first_launch_auto"),
                     {.text_colour = Chosen, .text_style = ui::TextStyle::Strong})) {
        // The flag is set before saving so that the answer reaches the file, and before the scan,
        // so it does not depend on what the scan finds.
        app.config.first_launch_done = true;
        app.show_first_launch = false;
        // The result is dropped on purpose: the dialog closes for this run whether or not the file
        // could be written.
        static_cast<void>(app.config.save(app.base_dir));
        app.start_game_scan();
        app.save_settings();
    }
    ui::NextInRow(8.0f);
    // Only records the answer; no folder chooser is opened from here.
    if (plain_button("first_launch_manual", i18n::tr(language, "first_launch_manual"))) {
        app.config.first_launch_done = true;
        app.show_first_launch = false;
        static_cast<void>(app.config.save(app.base_dir));
    }
}

} // namespace Launcher::app
