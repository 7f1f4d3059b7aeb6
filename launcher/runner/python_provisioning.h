// A Python 3 interpreter for the carried launch scripts: the portable one in
// the runtime folder or one on PATH, and the download of the portable package
// (signed, checked before it is unpacked) with the job that runs it.
#pragma once

#include <filesystem>

#include "platform/one_shot_channel.h"
#include "runner/download_sources.h"
#include "runner/provisioning_outcome.h"

namespace Launcher::runner {

// Success with the interpreter to run: the path of a file under the base
// folder that runs with "--version", or "python3", "python" or "py" whose
// version text names Python 3. Blocks while the candidates run.
ProvisioningOutcome find_python(const std::filesystem::path& base);

// Downloads the portable package into <base>/.runtime/python when its
// signature passes, then looks for an interpreter as find_python does.
// Success with the interpreter, or "Python 3 doğrulanamadı: ..." with the
// reason a package was refused on a line of its own. One download at a time.
ProvisioningOutcome download_portable_python(const std::filesystem::path& base);

// The same with the URL, trusted keys and temporary folder given.
ProvisioningOutcome download_portable_python(const std::filesystem::path& base,
                                             const DownloadContext& context);

struct PythonDownloadJob {
    Platform::OneShotSender<ProvisioningOutcome> sender;
    std::filesystem::path base;
};

// The PythonDownload job body: sends the download's outcome; a receiver that
// is gone loses it quietly.
void python_download_thread(PythonDownloadJob job);

} // namespace Launcher::runner
