// The ShaderCacheDownload job: the prebuilt shader cache from a local copy of
// its archive beside the launcher, else downloaded (and its signature
// checked), installed into the cache folder with both of the game's title
// folders present, and counted.
#pragma once

#include <filesystem>

#include "platform/one_shot_channel.h"
#include "updater/service_addresses.h"
#include "updater/update_records.h"

namespace Launcher::updater {

// The number of cache files after the install, or the error text.
ShaderCacheResult install_shader_cache(const std::filesystem::path& base,
                                       const ServiceBases& bases = service_bases());

// Sends install_shader_cache's result once.
void shader_cache_download_thread(Platform::OneShotSender<ShaderCacheResult> sender,
                                  std::filesystem::path base);

} // namespace Launcher::updater
