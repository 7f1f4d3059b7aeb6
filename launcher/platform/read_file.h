// Reading a whole file into memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace Launcher::Platform {

// Fills `content` with the file's bytes; on failure returns the error and
// leaves `content` unspecified.
std::error_code ReadWholeFile(const std::filesystem::path& path, std::string& content);

// As ReadWholeFile, for a path that must name a regular file (links
// followed): anything else (a folder, a pipe, a device) is refused without
// waiting on it, so a pipe planted in a folder the user owns cannot block the
// reader.
std::error_code ReadRegularFile(const std::filesystem::path& path, std::string& content);

// As ReadRegularFile, only the first `max_bytes` bytes (fewer when the file
// is shorter).
std::error_code ReadRegularFileHead(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& content);

// As ReadRegularFile, only the last `max_bytes` bytes as the file's size
// gave them when it was opened (the whole file when it is shorter); what it
// gains meanwhile is not read.
std::error_code ReadRegularFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& content);

// The file's bytes read as any text: every byte outside a well-formed UTF-8
// sequence replaced by U+FFFD. Nothing when the file cannot be read.
std::optional<std::string> ReadTextLossy(const std::filesystem::path& path);

// A regular file's bytes when they are well-formed UTF-8; nothing when the
// file cannot be read as ReadRegularFile reads it or is not UTF-8.
std::optional<std::string> ReadUtf8File(const std::filesystem::path& path);

} // namespace Launcher::Platform
