/*
 * Builds the updater's addresses by joining a base, the repository name and a fixed path. The
 * bases are read from the environment on the first service_bases call and kept, so later changes
 * to the variables have no effect. Parts are joined as given, without escaping or slash clean-up,
 * so a base must not end in a slash.
 */
#include "updater/service_addresses.h"

#include <cstdlib>

#include <fmt/format.h>

namespace Launcher::updater {

namespace {

std::string Setting(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string{value} : std::string{built_in};
}

} // namespace

const ServiceBases& service_bases() {
    // Initialisation of a local static is thread-safe, so jobs on different threads may make the
    // first call.
    static const ServiceBases bases{
        .api = Setting("ZYRN_UPDATE_API_BASE", "https://api.github.com"),
        .web = Setting("ZYRN_UPDATE_WEB_BASE", "https://github.com"),
        .raw = Setting("ZYRN_UPDATE_RAW_BASE", "https://raw.githubusercontent.com")};
    return bases;
}

std::string latest_release_url(const ServiceBases& bases) {
    return fmt::format("{}/repos/{}/releases/latest", bases.api, Repository);
}

std::string latest_commit_url(const ServiceBases& bases) {
    return fmt::format("{}/repos/{}/commits/HEAD", bases.api, Repository);
}

std::string release_list_url(const ServiceBases& bases) {
    return fmt::format("{}/repos/{}/releases", bases.api, Repository);
}

std::string git_remote_url(const ServiceBases& bases) {
    return fmt::format("{}/{}.git", bases.web, Repository);
}

// With "zyrn.png" the result ends in "/main/zyrn.png"; a leading slash in the path would be
// doubled.
std::string raw_file_url(const ServiceBases& bases, std::string_view relative_path) {
    return fmt::format("{}/{}/main/{}", bases.raw, Repository, relative_path);
}

std::string release_asset_url(const ServiceBases& bases, std::string_view tag,
                              std::string_view asset) {
    return fmt::format("{}/{}/releases/download/{}/{}", bases.web, Repository, tag, asset);
}

} // namespace Launcher::updater
