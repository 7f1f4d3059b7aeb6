// Whole-file replacement for the files the launcher rewrites: the new content
// goes to a temporary file in the same folder, reaches the disk, and is
// renamed over the old file, one writer per file at a time. A reader, a
// concurrent save or a crash sees the old content or the new, never a mixture
// or a cut-short file.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace Launcher::Platform {

// What a symbolic link standing at the path gets replaced.
enum class AtLink {
    ReplaceTarget, // the file the link leads to, as a plain write would
    ReplaceLink,   // the link itself: nothing is written through it
};

// Replaces the content of `path` with `content`. An existing file keeps its
// permission bits and must be writable by this process, as for a plain
// write; a new file gets 0666 less the process's file-creation mask. On
// failure the old file is untouched, the temporary file removed, and the
// error returned.
std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    AtLink at_link = AtLink::ReplaceTarget);

// The file a chain of symbolic links at `path` ends in (`path` itself when it
// is no link, or the first missing name of the chain); ELOOP for a chain that
// does not end.
std::error_code FollowLinks(const std::filesystem::path& path, std::filesystem::path& target);

// Replaces `path` (no link) with `content` through the temporary name
// `temporary` in the same folder, which is created afresh with permission
// bits `mode` and renamed over `path` once the content has reached the disk.
// For files whose temporary name others expect; no lock is taken.
std::error_code ReplaceThroughFile(const std::filesystem::path& path,
                                   const std::filesystem::path& temporary, std::string_view content,
                                   mode_t mode);

} // namespace Launcher::Platform
