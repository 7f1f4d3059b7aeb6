// The self-update: a git checkout takes the signed newest commit of the main
// line, any other launcher folder downloads the signed launcher executable
// and patch file; then the game files are re-tuned and the installed commit
// and version recorded in the configuration. The launcher never restarts
// itself.
#pragma once

#include <filesystem>
#include <string>

#include "config/launcher_config.h"
#include "platform/one_shot_channel.h"
#include "updater/service_addresses.h"
#include "updater/update_records.h"

namespace Launcher::updater {

struct SelfUpdateOutcome {
    bool success = false;
    std::string text; // the success text, or the error text
    // The configuration as the job left it: changed only on success.
    config::LauncherConfig config;
};

// Runs the self-update in `base`. Files the update installs as code are
// verified against the trusted keys (Platform::TrustedKeysFile) before
// anything of the launcher changes.
SelfUpdateOutcome self_update(const std::filesystem::path& base, const UpdateInfo& info,
                              config::LauncherConfig config,
                              const ServiceBases& bases = service_bases());

// The SelfUpdate job: sends self_update's outcome once.
void self_update_thread(Platform::OneShotSender<SelfUpdateOutcome> sender,
                        std::filesystem::path base, UpdateInfo info, config::LauncherConfig config);

} // namespace Launcher::updater
