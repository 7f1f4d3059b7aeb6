/*
 * Advances the active trophy pop-up under the trophy lock, then paints a copy of it after the lock
 * is released. The copy goes to an overlay window at the monitor's right edge and, while no game
 * runs, also onto the launcher's own foreground. Both paintings use the same time, so they show
 * the same moment.
 */
#include "app/trophy_popup.h"

#include <optional>

#include <imgui.h>

#include "app/launcher_app.h"
#include "trophy/popup_painter.h"
#include "trophy/popup_queue.h"
#include "ui/interaction.h"

namespace Launcher::app {

namespace {

constexpr std::string_view ToastId = "trophy_toast";
constexpr int ToastWidth = 380;
constexpr int ToastHeight = 88;
constexpr int ToastTop = 24;
constexpr int ToastRightOffset = 390;
constexpr int ToastUnknownMonitorX = 1530;

} // namespace

void trophy_popup_window_body(GuiContext& gui, const trophy::ActivePopup& popup,
                              i18n::Language language, std::chrono::steady_clock::time_point now) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::BeginChild("trophy_popup_body", ImGui::GetContentRegionAvail(), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    // Read inside the child, so the position and size are the child's own, with the zero padding
    // still in force.
    const ImVec2 corner = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    trophy::draw_trophy_popup(gui,
                              {ImGui::GetWindowDrawList(), corner, {corner.x + size.x, corner.y + size.y}},
                              popup, i18n::LanguageCode(language), true, now);
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void LauncherApp::update_trophy_popup(GuiContext& gui) {
    const std::string_view code = i18n::LanguageCode(ui_language);
    const std::chrono::steady_clock::time_point now = clocks.monotonic();
    std::optional<trophy::ActivePopup> popup;
    {
        // The lock ends with this block; a poisoned state leaves before the pop-up is advanced or
        // painted.
        const trophy::TrophyLock lock{*trophy_state};
        if (lock.Poisoned()) {
            return;
        }
        trophy::next_popup(*trophy_state, code, now);
        popup = trophy_state->active_popup;
    }
    if (!popup) {
        return;
    }
    // Beside the right edge of the monitor; where its size is unknown, the
    // right edge of a 1920-wide one.
    const int monitor_width = gui.MonitorSize().first;
    // A 1920-wide monitor gives 1920 - 390 = 1530; the 380-wide window then ends at 1910, 10 short
    // of the edge.
    const int x = monitor_width > 0 ? monitor_width - ToastRightOffset : ToastUnknownMonitorX;
    // The body captures locals by reference, so it is valid only until this function returns.
    gui.ShowOverlay(ToastId,
                    {.title = "Skarvald III Trophy Toast",
                     .x = x,
                     .y = ToastTop,
                     .width = ToastWidth,
                     .height = ToastHeight},
                    [&] { trophy_popup_window_body(gui, *popup, ui_language, now); });
    if (!game_running) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        trophy::draw_trophy_popup(gui, {ImGui::GetForegroundDrawList(), {0.0f, 0.0f}, display},
                                  *popup, code, false, now);
    }
    // Reached only with a pop-up active: the next frame's call has to move it on.
    ui::RequestRepaint();
}

} // namespace Launcher::app
