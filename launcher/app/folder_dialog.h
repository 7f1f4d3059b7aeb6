// Asking the user for a folder: the desktop's chooser (zenity) when it can be
// started, which holds up the frame until it closes; otherwise the
// launcher's own small picker (folders only: up, choose, cancel), drawn as a
// modal over the following frames. GUI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace Launcher::app {

class FolderDialog {
public:
    // Asks for a folder for `requester` (a name the caller also hands to
    // Draw). With zenity: the folder, or nothing when it was cancelled.
    // Without: opens the picker and returns nothing.
    std::optional<std::filesystem::path> Open(std::string_view requester);

    // While the picker is open for `requester`: draws it; the folder in the
    // frame it is chosen. Closing it gives no folder.
    std::optional<std::filesystem::path> Draw(std::string_view requester, i18n::Language language);

    bool PickerOpen() const { return requester.has_value(); }

private:
    void Enter(std::filesystem::path folder);

    std::optional<std::string> requester; // set while the picker is open
    std::filesystem::path current;
    std::vector<std::string> subfolders; // of `current`, sorted, hidden ones left out
};

// The folder zenity printed: its output without the one closing line break;
// nothing for a cancel (a failed exit or no output).
std::optional<std::filesystem::path> ZenityFolder(bool success, std::string_view output);

} // namespace Launcher::app
