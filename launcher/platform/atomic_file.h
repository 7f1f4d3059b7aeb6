// Whole-file replacement for the settings files the launcher rewrites: the new
// content goes to a temporary file in the same folder, reaches the disk, and is
// renamed over the old file, one writer per file at a time. A reader, a
// concurrent save or a crash sees the old content or the new, never a mixture
// or a cut-short file.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace Launcher::Platform {

// Replaces the content of `path` with `content`. A new file gets permission
// bits 0666 less the process's file-creation mask. On failure the old file is
// untouched, the temporary file removed, and the error returned.
std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

} // namespace Launcher::Platform
