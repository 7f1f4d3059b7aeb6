// Installing the engine: its AppImage is downloaded with its signature (curl,
// else wget; the main repository first, or the second one in alternative
// mode), checked, unpacked in a private work folder and its files copied into
// <base>/bin and beside it; with the job that runs it.
#pragma once

#include <filesystem>

#include "platform/one_shot_channel.h"
#include "runner/download_sources.h"
#include "runner/provisioning_outcome.h"

namespace Launcher::runner {

// Downloads and installs the engine. Success with "Linux oyun motoru
// başarıyla kuruldu!" once find_engine_binary finds it; failure with the
// download or the unpacking message. Nothing of a package runs before its
// signature passes. Engine downloads of the process run one at a time.
ProvisioningOutcome download_engine(const std::filesystem::path& base, bool alternative);

// The same with the URLs, trusted keys and temporary folder given.
ProvisioningOutcome download_engine(const std::filesystem::path& base, bool alternative,
                                    const DownloadContext& context);

struct EngineDownloadJob {
    Platform::OneShotSender<ProvisioningOutcome> sender;
    std::filesystem::path base;
    bool alternative = false;
};

// The EngineDownload job body: sends the download's outcome; a receiver that
// is gone loses it quietly.
void engine_download_thread(EngineDownloadJob job);

} // namespace Launcher::runner
