// The bodies of the UpdateCheck and ReleaseFetch jobs. Each sends exactly one
// message; a receiver that is gone loses it quietly.
#pragma once

#include <filesystem>
#include <string>

#include "platform/one_shot_channel.h"
#include "updater/update_records.h"

namespace Launcher::updater {

void update_check_thread(Platform::OneShotSender<UpdateCheckResult> sender,
                         std::filesystem::path base, std::string commit, std::string version);

void release_fetch_thread(Platform::OneShotSender<ReleaseFetchResult> sender);

} // namespace Launcher::updater
