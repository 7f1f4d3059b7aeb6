// Installing a shader-cache archive into the cache folder. The archive is
// unpacked by tar (7z when tar fails) into a private staging folder inside
// the cache folder and refused whole when any member is absolute, climbs out
// with "..", or is neither a folder nor a regular file; only then do its
// files move into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Launcher::updater {

// Nothing on success, else the error text for the user.
std::optional<std::string> install_shader_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& cache);

} // namespace Launcher::updater
