// The main window's dialogs: one veil over the page while any is open, then
// each open dialog in a fixed order as a window centred on the screen, and
// after the windows what their buttons asked for.
#include <algorithm>
#include <cfloat>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/crash_window.h"
#include "app/error_dialog.h"
#include "app/game_location_dialogs.h"
#include "app/key_bind_dialog.h"
#include "app/launcher_app.h"
#include "app/log_viewer.h"
#include "app/plain_button.h"
#include "app/release_notes.h"
#include "app/update_notice.h"
#include "launcher_log.h"
#include "ui/emoji_text.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

// The channels are already multiplied by the alpha; at 195 of 255, a little under a quarter of the
// page shows through.
constexpr ui::Colour VeilFill = ui::Premultiplied(5, 5, 8, 195);

// How a dialog's window is sized. A fixed window takes its content's height
// (and `width` when given); a resizable one starts at `size`, a zero axis
// fitting its content.
struct DialogShape {
    bool resizable = false;
    ImVec2 size{0.0f, 0.0f};
    // Used only for a resizable window whose height is given; zero on both axes sets no limit.
    ImVec2 min_size{0.0f, 0.0f};
};

// A dialog window from construction to destruction, known by its title.
class DialogWindow {
public:
    // Begins the window whatever its shape, so the dialog's body has to be drawn while this object
    // lives. The title is the window's identity for the toolkit: a changed title means another
    // window, with a size of its own.
    DialogWindow(std::string_view title, const DialogShape& shape) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // Set on every frame with the pivot in the window's middle, so the dialog stays centred
        // while its size changes and cannot be dragged away.
        ImGui::SetNextWindowPos({display.x * 0.5f, display.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
        label.assign(ui::DrawableText(title));
        if (shape.resizable && shape.size.y == 0.0f) {
            // Only the width is the user's: the height follows the content,
            // which may grow (an opened section).
            const ImGuiWindow* existing = ImGui::FindWindowByName(label.c_str());
            // This size is set on every frame, so the width the window has now is handed back;
            // passing the starting width again would undo the user's resizing. The starting width
            // counts only until the window exists. A height of 0 asks for a fit to the content.
            ImGui::SetNextWindowSize({existing != nullptr ? existing->SizeFull.x : shape.size.x, 0.0f});
        } else if (shape.resizable) {
            // Applied only when the window appears, so a size chosen by the user lasts while the
            // dialog is open, and the next opening starts at `size` again.
            ImGui::SetNextWindowSize(shape.size, ImGuiCond_Appearing);
            if (shape.min_size.x > 0.0f || shape.min_size.y > 0.0f) {
                ImGui::SetNextWindowSizeConstraints(shape.min_size, {FLT_MAX, FLT_MAX});
            }
        } else {
            flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;
            if (shape.size.x > 0.0f) {
                // Equal lower and upper limits pin the width, while the automatic resize still
                // picks the height.
                ImGui::SetNextWindowSizeConstraints({shape.size.x, 0.0f}, {shape.size.x, FLT_MAX});
            }
        }
        ImGui::Begin(label.c_str(), nullptr, flags);
        // The table's order, whatever was clicked last.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    }
    // The toolkit wants one End for each Begin, even when the window is clipped away, so it is
    // tied to the scope.
    ~DialogWindow() { ImGui::End(); }
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

private:
    // The drawable title as a null-terminated string. The size lookup and Begin have to use the
    // same one, or the lookup would miss the window.
    std::string label;
};

// Has to name each condition that draw_modals tests. A dialog left out here would show only while
// another one is open.
bool AnyDialogOpen(const LauncherApp& app) {
    return app.scan_candidates || app.game_not_found_open || app.show_first_launch ||
           app.crash_diagnosis || app.game_log_open || app.launcher_log_open || app.error_modal ||
           app.update_notice || app.binding_capture != NoCapture || app.release_notes_open;
}

// The veil: a window over the page that paints the dimming and takes the
// pointer, kept behind the dialogs that follow it.
void Veil() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(display);
    // With no border and a clear background the window itself paints nothing; the dimming is drawn
    // by hand below. Both settings are popped only after Begin, which reads them.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4{0.0f, 0.0f, 0.0f, 0.0f});
    ImGui::Begin("##modal_veil", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    // Over the page, and under the dialogs, which come to the front after it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // Replaces the window's own clip rectangle instead of narrowing it, so the fill reaches the
    // display's edges.
    ImGui::PushClipRect({0.0f, 0.0f}, display, false);
    ui::FillRect({{0.0f, 0.0f}, display}, 0.0f, VeilFill);
    ImGui::PopClipRect();
    ImGui::End();
}

// `scan_candidates` must hold a list. Three candidates add " (3 adet)" to the translated title,
// and since the count is in the title, a scan with another count opens a window of its own.
std::string CandidatesTitle(const LauncherApp& app) {
    std::string title{i18n::tr(app.ui_language, "candidates_modal_title")};
    title.append(" (").append(std::to_string(app.scan_candidates->size())).append(" adet)");
    return title;
}

} // namespace

// The order of the blocks is the stacking order, as each window comes to the front when it begins:
// with two dialogs open, the later block covers the earlier. The state is tested afresh in each
// block, so a dialog opened by an earlier body is drawn in the same frame.
void LauncherApp::draw_modals(GuiContext& gui) {
    if (!AnyDialogOpen(*this)) {
        return;
    }
    Veil();

    if (scan_candidates) {
        // The body gets the whole app beside the list, so it draws from a copy that stays valid
        // even if `scan_candidates` is reset during the call.
        const std::vector<scanner::GameCandidate> candidates = *scan_candidates;
        const DialogWindow window{CandidatesTitle(*this),
                                  {.resizable = true, .size = {620.0f, 420.0f}}};
        candidates_dialog_body(candidates, *this, gui);
    }
    if (game_not_found_open) {
        const DialogWindow window{i18n::tr(ui_language, "game_not_found_modal_title"),
                                  {.size = {520.0f, 0.0f}}};
        game_not_found_body(*this, gui);
    }
    if (show_first_launch) {
        const DialogWindow window{i18n::tr(ui_language, "first_launch_title"), {}};
        first_launch_body(*this);
    }
    if (crash_diagnosis) {
        const crash_analyzer::CrashDiagnosis diagnosis = *crash_diagnosis;
        const DialogWindow window{i18n::tr(ui_language, "diagnosis_title"),
                                  {.resizable = true, .size = {520.0f, 0.0f}}};
        crash_diagnosis_content(diagnosis, *this);
    }
    if (game_log_open) {
        const DialogWindow window{"zyrn_log.txt (Skarvald III Engine Log)",
                                  {.resizable = true,
                                   .size = {680.0f, 440.0f},
                                   .min_size = {450.0f, 250.0f}}};
        game_log_window(*this);
    }
    if (launcher_log_open) {
        const DialogWindow window{"launcher_log.txt (Skarvald III Launcher Protokolü)",
                                  {.resizable = true,
                                   .size = {720.0f, 480.0f},
                                   .min_size = {480.0f, 280.0f}}};
        launcher_log_window(*this);
    }
    if (error_modal) {
        const ErrorModal record = *error_modal;
        // The buttons only note what was asked for. It is carried out after the inner block has
        // ended the window, and `record` keeps the error's text usable even once `error_modal` is
        // reset.
        ErrorRequests requests;
        {
            const DialogWindow window{i18n::tr(ui_language, "err_modal_title"),
                                      {.resizable = true,
                                       .size = {580.0f, 360.0f},
                                       .min_size = {450.0f, 280.0f}}};
            error_dialog_content(record, ui_language, engine_available,
                                 CopiedNoticeShown(error_copied_at, clocks.monotonic()), requests);
        }
        if (requests.retry) {
            // Cleared before the start, so that an error raised by the start itself would not be
            // wiped along with the old one.
            error_modal.reset();
            start_engine_download(true);
        }
        if (requests.copy) {
            ImGui::SetClipboardText(ErrorReportText(record).c_str());
            // Compared with the same monotonic clock on later frames to decide whether the copied
            // notice still shows.
            error_copied_at = clocks.monotonic();
        }
        if (requests.open_log) {
            launcher_log::open_in_editor(base_dir);
            // The viewer draws this stored text, so it is read before the window opens. The
            // viewer's block has already been passed in this frame; it appears in the next, behind
            // this dialog if that is still open.
            launcher_log_text = launcher_log::read_log(base_dir);
            launcher_log_open = true;
        }
        if (requests.close) {
            error_modal.reset();
        }
    }
    if (update_notice) {
        const updater::UpdateInfo info = *update_notice;
        const DialogWindow window{UpdateNoticeTitle(info, ui_language),
                                  {.size = {520.0f, 0.0f}}};
        update_notice_content(*this, info);
    }
    if (binding_capture != NoCapture) {
        // The dialog opens for a value past the last control too, with PadControl{} only filling
        // the argument; `known` then keeps the choice from being written.
        const bool known = binding_capture < PadControlCount;
        const PadControl control = known ? static_cast<PadControl>(binding_capture) : PadControl{};
        KeyBindChoice choice;
        {
            const DialogWindow window{i18n::tr(ui_language, "key_bind_modal_title"),
                                      {.size = {540.0f, 0.0f}}};
            key_bind_content(ui_language, control,
                             i18n::tr(ui_language, KeyBindActionKey(binding_capture)), choice);
        }
        // A capture value that names no control ends without a write.
        if (!choice.key.empty() && known) {
            // A chosen key goes before a cancel noted in the same frame. With neither, the capture
            // stays open for the next frame.
            set_binding(config.keyboard_bindings, control, std::move(choice.key));
            binding_capture = NoCapture;
        } else if (!choice.key.empty() || choice.cancelled) {
            binding_capture = NoCapture;
        }
    }
    if (release_notes_open) {
        const DialogWindow window{i18n::tr(ui_language, "release_notes_title"),
                                  {.resizable = true, .size = {680.0f, 500.0f}}};
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {10.0f, 10.0f});
        {
            // The inner block closes the scroll area before the separator, which keeps the buttons
            // in place below the scrolling notes.
            const ui::ScrollArea scroll{"release_notes_scroll", 450.0f};
            release_notes_body(*this);
        }
        ImGui::Separator();
        release_notes_buttons(*this);
        ImGui::PopStyleVar();
    }
}

} // namespace Launcher::app
