// The signature step every package download shares: the package's detached
// signature is fetched beside it, the package checked against the trusted
// keys, and a package that fails is deleted before anything of it is used.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/signature_check.h"

namespace Launcher::runner {

// Runs the download tool for one URL into one file. Whatever it leaves there
// is judged by the check: no file or an empty one is a missing signature.
using FetchCommand = std::function<void(const std::string& url, const std::filesystem::path& file)>;

// Fetches `package_url` + ".sig" with `fetch` to `package` + ".sig", checks
// `package` against it and `trusted_keys`, and removes the signature. When
// the check fails, the package is removed too and a warning logged.
Platform::SignatureCheck CheckDownloadedPackage(const std::filesystem::path& package,
                                                const std::string& package_url,
                                                const std::filesystem::path& trusted_keys,
                                                const FetchCommand& fetch);

} // namespace Launcher::runner
