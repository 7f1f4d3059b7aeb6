// A settings or state file that the launcher rewrites but could not use as
// it found it. Before such a file is replaced, its bytes are kept beside it
// as "<name>.bad" (one copy: a later one replaces it), and one WARN line in
// the launcher log names the file, the reason and the copy.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace Launcher::config {

struct UnusableFile {
    std::filesystem::path path;
    std::string reason;
    std::filesystem::path copy; // empty when no copy could be kept

    // The WARN line's text: the file, the reason and the copy, or that the
    // file was left as it is.
    std::string Message() const;
};

// Keeps `content`, the bytes read from `path`, as "<path>.bad" (a link
// standing there is replaced, not written through), then writes the WARN
// line. Without a copy the caller must leave the file as it is.
UnusableFile KeepBadCopy(const std::filesystem::path& path, std::string_view content,
                         std::string reason);

// A file that exists but could not be read, so no copy can be kept: the
// WARN line says it is left as it is.
UnusableFile ReportUnreadable(const std::filesystem::path& path, const std::error_code& error);

// True for the read errors that mean there is no file to read: nothing at
// the path, or something that is not a regular file.
bool IsAbsentFileError(const std::error_code& error);

} // namespace Launcher::config
