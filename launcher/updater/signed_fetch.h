// The check every file the updater installs as code passes: its detached
// signature is fetched from the same address with ".sig" appended and the
// file verified against the user's trusted keys.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/signature_check.h"

namespace Launcher::updater {

// Fetches `url` + ".sig" with curl beside `file` and checks `file` with it
// against `trusted_keys`. A file that fails the check is deleted.
Platform::SignatureCheck verify_download(const std::filesystem::path& file, const std::string& url,
                                         const std::filesystem::path& trusted_keys);

// "Güncelleme imzası doğrulanamadı: " and the name, then the check's detail
// (which says how to add the publisher's key where one is missing) on the
// next line.
std::string signature_refusal(std::string_view name, std::string_view detail);

} // namespace Launcher::updater
