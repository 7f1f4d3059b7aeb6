// The ReleaseFetch job: the launcher repository's releases from the hosting
// service's API, for the release-notes window.
#pragma once

#include <string_view>

#include "platform/one_shot_channel.h"
#include "updater/service_addresses.h"
#include "updater/update_records.h"

namespace Launcher::updater {

// The releases of a response body in its order, an empty list when it is no
// array, or the parse error text.
ReleaseFetchResult parse_release_list(std::string_view body);

// Fetches and parses the release list, or gives the error text.
ReleaseFetchResult fetch_release_list(const ServiceBases& bases = service_bases());

// Sends fetch_release_list's result once.
void release_fetch_thread(Platform::OneShotSender<ReleaseFetchResult> sender);

} // namespace Launcher::updater
