/*
 * Builds the package URLs by joining a host, from an environment variable or the table's default,
 * to a fixed path, and bundles them with the key file and temporary folder a download needs.
 */
#include "runner/download_sources.h"

#include <cstdlib>

#include "platform/signature_check.h"

namespace Launcher::runner {
namespace {

std::string Url(const PackageSource& source) {
    const char* const host = std::getenv(std::string{source.host_variable}.c_str());
    // A variable set to an empty string counts as unset, so the default host stands.
    const std::string_view chosen = host != nullptr && *host != '\0' ? host : source.default_host;
    return std::string{chosen} + std::string{source.path};
}

} // namespace

const DownloadUrls& download_urls() {
    static const DownloadUrls urls{
        {Url(EngineMainRepository), Url(EngineSecondRepository)}, Url(PortablePythonPackage)};
    return urls;
}

DownloadContext download_context(const std::filesystem::path& base) {
    const char* const temp = std::getenv("TMPDIR");
    return {download_urls(), Platform::TrustedKeysFile(base),
            temp != nullptr && *temp != '\0' ? temp : "/tmp"};
}

} // namespace Launcher::runner
