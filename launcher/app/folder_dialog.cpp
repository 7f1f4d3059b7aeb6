/*
 * Gets a folder from the user in one of two ways. Open runs zenity and returns its answer at once;
 * if zenity cannot be started, it records the requester and lists the start folder with Enter.
 * From then on Draw, called every frame with the same requester, shows that list as a modal, moves
 * through folders with Enter, and returns the choice once. `requester` is the state that ties the
 * two together: it is set while the picker is open and reset on closing.
 */
#include "app/folder_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <imgui.h>

#include "app/plain_button.h"
#include "platform/child_process.h"
#include "text/unicode.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

// ImGui shows only the part before "##" but forms the popup's id from the whole string, so the
// calls in Draw must all use this constant.
constexpr const char* PickerTitle = "📁##folder_picker";
constexpr float PickerListHeight = 320.0f;
// Fixed, so the folder list's scroll area has room to fill.
constexpr float PickerWidth = 560.0f;
constexpr float PickerHeight = 460.0f;

std::filesystem::path StartFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::filesystem::path{home}
                                             : std::filesystem::path{"/"};
}

} // namespace

std::optional<std::filesystem::path> ZenityFolder(bool success, std::string_view output) {
    if (!success) {
        return std::nullopt;
    }
    // Folder names may end in blanks: only the line break zenity adds goes.
    if (output.ends_with('\n')) {
        output.remove_suffix(1);
    }
    // Tested after the line break is gone, so an output of just "\n" also counts as a cancel.
    if (output.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path{output};
}

std::optional<std::filesystem::path> FolderDialog::Open(std::string_view requester_) {
    const Platform::RunOutput run = Platform::RunCaptured(
        {.program = "zenity", .args = {"--file-selection", "--directory"}});
    // Only a failure to start leads to the built-in picker; a cancelled or failed zenity run ends
    // here with nothing.
    if (!run.start_error) {
        return ZenityFolder(run.Success(), run.stdout_text);
    }
    requester = std::string{requester_};
    Enter(StartFolder());
    return std::nullopt;
}

void FolderDialog::Enter(std::filesystem::path folder) {
    current = std::move(folder);
    subfolders.clear();
    // With error codes instead of exceptions, an unreadable folder simply gives an empty list, and
    // an error midway keeps the names found so far.
    std::error_code error;
    for (std::filesystem::directory_iterator it{current, error}, end; !error && it != end;
         it.increment(error)) {
        std::error_code kind_error;
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') && it->is_directory(kind_error)) {
            subfolders.push_back(name);
        }
    }
    std::ranges::sort(subfolders);
}

std::optional<std::filesystem::path> FolderDialog::Draw(std::string_view requester_, i18n::Language language) {
    if (!requester || *requester != requester_) {
        return std::nullopt;
    }
    // Opened here and not in Open, because ImGui derives popup ids from the current window and id
    // stack, which must match those of BeginPopupModal.
    if (!ImGui::IsPopupOpen(PickerTitle)) {
        ImGui::OpenPopup(PickerTitle);
    }
    ImGui::SetNextWindowSize({PickerWidth, PickerHeight});
    if (!ImGui::BeginPopupModal(PickerTitle, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chosen;
    bool close = false;
    const std::string shown = Text::ReplaceInvalidUtf8(current.native());
    ui::WrappedLabel(shown, ImGui::GetFontSize(), ui::Opaque(150, 205, 255));
    // The button comes first in the condition so that it is drawn at the root too, where a click
    // does nothing.
    if (plain_button("folder_up", "↑ ..") && current.has_relative_path()) {
        Enter(current.parent_path());
    }
    // Entering waits until the list is drawn, since Enter clears `subfolders` while the loop is
    // still walking it.
    std::optional<std::filesystem::path> entered;
    // A list of fixed height, so the buttons below stay where they are
    // whatever the folder holds.
    if (ImGui::BeginChild("folder_list", {0.0f, PickerListHeight}, true)) {
        for (std::size_t index = 0; index < subfolders.size(); ++index) {
            ImGui::PushID(static_cast<int>(index));
            // The repaired name is for display only; the path is built from the raw bytes, or a
            // folder with invalid UTF-8 could not be entered.
            const std::string name = Text::ReplaceInvalidUtf8(subfolders[index]);
            const ImVec2 extent = ui::TextSize(ImGui::GetFontSize(), name);
            const ui::Response row = ui::Allocate(
                "folder", {std::max(ui::AvailableWidth(), extent.x), extent.y + 4.0f}, ui::Sense::Click);
            if (row.hovered) {
                ui::FillRect(row.rect, 3.0f, StyleColour(ImGuiCol_HeaderHovered));
            }
            ui::Text({row.rect.min.x + 4.0f, row.rect.min.y + 2.0f}, ImGui::GetFontSize(),
                     StyleColour(ImGuiCol_Text), name, extent);
            if (row.clicked) {
                entered = current / subfolders[index];
            }
            ImGui::PopID();
        }
    }
    // ImGui requires EndChild even when BeginChild returned false, unlike EndPopup, which belongs
    // only to a popup that began.
    ImGui::EndChild();
    if (entered) {
        Enter(*entered);
    }
    ImGui::Separator();
    if (plain_button("folder_choose", i18n::tr(language, "select_this"))) {
        chosen = current;
        close = true;
    }
    ui::NextInRow(8.0f);
    if (plain_button("folder_cancel", i18n::tr(language, "close"))) {
        close = true;
    }
    if (close) {
        requester.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return chosen;
}

} // namespace Launcher::app
