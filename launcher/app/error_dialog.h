// The error dialog's content: heading, summary, technical details, hint and
// the button row, which only raises requests; the main window acts on them
// after the window is drawn. Also the report the copy button puts on the
// clipboard.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/error_modal.h"
#include "i18n/i18n.h"

namespace Launcher::app {

// What the error dialog's buttons asked for this frame.
struct ErrorRequests {
    bool open_log = false;
    bool copy = false;
    bool retry = false;
    bool close = false;
};

// How long the copy button says the report was copied.
inline constexpr std::chrono::seconds CopiedNoticeTime{3};

// True while fewer than three whole seconds have passed since the copy.
bool CopiedNoticeShown(std::optional<std::chrono::steady_clock::time_point> copied_at,
                       std::chrono::steady_clock::time_point now);

// The report text: title, summary, details and the hint ("-" without one).
std::string ErrorReportText(const ErrorModal& record);

// The dialog's content over `record`. The retry button is offered only
// while the engine is not installed; the copy button shows its notice while
// `copied_shown`.
void error_dialog_content(const ErrorModal& record, i18n::Language language,
                          bool engine_installed, bool copied_shown, ErrorRequests& requests);

// The title in red.
void error_heading(const ErrorModal& record);
// The details as a read-only text broken into lines across the room, which
// can be selected and copied.
void error_details_view(const ErrorModal& record);
void error_buttons(i18n::Language language, bool engine_installed, bool copied_shown,
                   ErrorRequests& requests);

} // namespace Launcher::app
