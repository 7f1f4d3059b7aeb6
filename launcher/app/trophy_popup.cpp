#include "app/trophy_popup.h"

#include <optional>

#include <imgui.h>

#include "app/launcher_app.h"
#include "trophy/popup_painter.h"
#include "trophy/popup_queue.h"
#include "ui/interaction.h"

namespace Launcher::app {

void trophy_popup_window_body(GuiContext& gui, const trophy::ActivePopup& popup,
                              i18n::Language language, std::chrono::steady_clock::time_point now) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::BeginChild("trophy_popup_body", ImGui::GetContentRegionAvail(), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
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
    if (!game_running) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        trophy::draw_trophy_popup(gui, {ImGui::GetForegroundDrawList(), {0.0f, 0.0f}, display},
                                  *popup, code, false, now);
    }
    ui::RequestRepaint();
}

} // namespace Launcher::app
