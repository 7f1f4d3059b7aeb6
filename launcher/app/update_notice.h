// The update notice's content: the state's heading, the information frame
// with the version row, missing files and newest commit, and either the
// buttons that start the self-update or the progress row while it runs.
#pragma once

#include <string>
#include <string_view>

#include "i18n/i18n.h"
#include "updater/update_records.h"

namespace Launcher::app {

class LauncherApp;

// The notice's title: repair, update or up to date.
std::string_view UpdateNoticeTitle(const updater::UpdateInfo& info, i18n::Language language);

// The commit as shown: its first 7 bytes, or all of it below 8 bytes.
std::string_view ShortCommit(std::string_view commit);

// The address the repository button opens.
std::string RepositoryPageUrl();

// The whole content over `info`, a copy of the notice; buttons change only
// the application's members.
void update_notice_content(LauncherApp& app, const updater::UpdateInfo& info);

// "Current version" and "new version" label rows.
void update_current_version_row(std::string_view running_version);
void update_new_version_row(std::string_view latest_tag);
// The button row (self-update, remind later, repository page, close).
void update_buttons(LauncherApp& app, const updater::UpdateInfo& info);
// A spinner and the text saying the update runs.
void update_progress_row(LauncherApp& app);

} // namespace Launcher::app
