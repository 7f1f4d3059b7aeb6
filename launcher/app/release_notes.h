// The release-notes window's content: the current release's notes, then the
// earlier releases fetched from the hosting service (or a loading row while
// the fetch runs), and the refresh and close buttons.
#pragma once

#include <string_view>

#include "updater/update_records.h"

namespace Launcher::app {

class LauncherApp;

// A release's date as shown: the text before its first "T".
std::string_view ReleaseDate(std::string_view published_at);

// The scroll area's content.
void release_notes_body(LauncherApp& app);
// The current release's heading row.
void release_notes_header();
// One earlier release's heading row: tag, name when it differs, date.
void release_entry_header(const updater::ReleaseInfo& release);
void release_loading_row();
// Refresh and close.
void release_notes_buttons(LauncherApp& app);

} // namespace Launcher::app
