// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace Launcher::Platform {

// Fills `content` with the file's bytes; on failure returns the error and
// leaves `content` unspecified.
std::error_code ReadWholeFile(const std::filesystem::path& path, std::string& content);

} // namespace Launcher::Platform
