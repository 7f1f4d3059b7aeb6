// The update check: the newest release and commit of the launcher repository
// from the hosting service's API, git's remote listing when the API gives no
// commit, and the launcher files that must be present.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/one_shot_channel.h"
#include "updater/service_addresses.h"
#include "updater/update_records.h"

namespace Launcher::updater {

// An UpdateInfo, or the error text when neither a commit nor a tag could be
// learnt. Logs its start and its outcome.
UpdateCheckResult check_for_updates(const std::filesystem::path& base, std::string_view version,
                                    const ServiceBases& bases = service_bases());

// The UpdateCheck job: sends check_for_updates' result once.
void update_check_thread(Platform::OneShotSender<UpdateCheckResult> sender,
                         std::filesystem::path base, std::string version);

} // namespace Launcher::updater
