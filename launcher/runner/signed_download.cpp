/*
 * Ties a package to its signature for the length of one check: fetch, verify, clean up. The caller
 * gets the verdict and may use the package file only when it is valid, since otherwise the file
 * has been removed.
 */
#include "runner/signed_download.h"

#include <fmt/format.h>

#include "launcher_log.h"
#include "runner/download_sources.h"

namespace Launcher::runner {

namespace fs = std::filesystem;

Platform::SignatureCheck CheckDownloadedPackage(const fs::path& package,
                                                const std::string& package_url,
                                                const fs::path& trusted_keys,
                                                const FetchCommand& fetch) {
    fs::path signature = package;
    signature += SignatureSuffix;
    std::error_code ignored;
    // A signature left from an earlier run must go first, or a failed fetch would let the old one
    // be checked instead.
    fs::remove_all(signature, ignored);
    fetch(package_url + std::string{SignatureSuffix}, signature);
    Platform::SignatureCheck check = Platform::VerifySignature(package, signature, trusted_keys);
    fs::remove_all(signature, ignored);
    if (!check.Valid()) {
        fs::remove_all(package, ignored);
        launcher_log::write_log_line(
            "WARN", fmt::format("Package from {} rejected: {}", package_url,
                                Platform::VerdictName(check.verdict)));
    }
    return check;
}

} // namespace Launcher::runner
