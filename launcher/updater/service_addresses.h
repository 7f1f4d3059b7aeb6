// Where the updater finds the launcher repository: the hosting service's API,
// web and raw-file bases (settings read once per process from
// ZYRN_UPDATE_API_BASE, ZYRN_UPDATE_WEB_BASE and ZYRN_UPDATE_RAW_BASE) and
// the fixed paths below them.
#pragma once

#include <string>
#include <string_view>

namespace Launcher::updater {

inline constexpr std::string_view Repository = "halvex/zyrn_launcher";

struct ServiceBases {
    std::string api;
    std::string web;
    std::string raw;
};

// The three bases; a variable that is unset or empty keeps the built-in base.
const ServiceBases& service_bases();

std::string latest_release_url(const ServiceBases& bases);
std::string latest_commit_url(const ServiceBases& bases);
std::string release_list_url(const ServiceBases& bases);
std::string git_remote_url(const ServiceBases& bases);
// A file of the repository's main line, by its path in the repository.
std::string raw_file_url(const ServiceBases& bases, std::string_view relative_path);
// An asset of a published release.
std::string release_asset_url(const ServiceBases& bases, std::string_view tag,
                              std::string_view asset);

} // namespace Launcher::updater
