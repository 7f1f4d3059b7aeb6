/*
 * Builds the record of a file that could not be used and logs it. KeepBadCopy and ReportUnreadable
 * both finish in Reported, so a record they return has already been passed to the log. An empty
 * `copy` is the mark of a file left as it is, and Message chooses its wording by that.
 */
#include "config/unusable_file.h"

#include <fmt/format.h>

#include "launcher_log.h"
#include "platform/atomic_file.h"

namespace Launcher::config {

namespace {

UnusableFile Reported(UnusableFile file) {
    launcher_log::write_log_line("WARN", file.Message());
    return file;
}

} // namespace

std::string UnusableFile::Message() const {
    if (copy.empty()) {
        return fmt::format("{} could not be read ({}); it was left as it is", path.string(),
                           reason);
    }
    return fmt::format("{} could not be read ({}); a copy was kept as {}", path.string(), reason,
                       copy.string());
}

UnusableFile KeepBadCopy(const std::filesystem::path& path, std::string_view content,
                         std::string reason) {
    std::filesystem::path copy = path;
    copy += ".bad";
    if (const std::error_code error =
            Platform::WriteFileAtomically(copy, content, Platform::AtLink::ReplaceLink)) {
        // `copy` stays empty here, which tells the caller not to replace the original.
        return Reported({path, fmt::format("{}; its copy could not be written: {}", reason,
                                           error.message()),
                         {}});
    }
    return Reported({path, std::move(reason), std::move(copy)});
}

UnusableFile ReportUnreadable(const std::filesystem::path& path, const std::error_code& error) {
    return Reported({path, error.message(), {}});
}

bool IsAbsentFileError(const std::error_code& error) {
    // Comparing with std::errc matches equivalent platform codes too. Other errors, such as
    // permission denied, give false.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::is_a_directory || error == std::errc::invalid_argument;
}

} // namespace Launcher::config
