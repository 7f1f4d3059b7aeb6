// The updater's use of outside programs: git and curl started without a
// shell, waited for without a time limit, their output read as UTF-8 (bad
// bytes replaced), and the three ways of fetching a URL with curl.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace Launcher::updater {

struct ToolRun {
    std::error_code start_error; // set when the program could not be started
    bool success = false;        // started and exited with status 0
    std::string stdout_text;
    std::string stderr_text;
};

// Runs `program` with exactly `args`, in `working_dir` (empty: the
// launcher's own), with both outputs captured.
ToolRun run_tool(const std::string& program, std::vector<std::string> args,
                 const std::filesystem::path& working_dir = {});

// The response body, when curl succeeds and the body is not only white space.
std::optional<std::string> http_get(const std::string& url);

// Fetches into `path`: nothing when curl succeeds and left a regular file,
// else "Dosya indirilemedi.". A partly written file stays.
std::optional<std::string> http_get_or_report(const std::string& url,
                                              const std::filesystem::path& path);

// As http_get_or_report, but the file must also be larger than 1024 bytes;
// the error is "Dosya indirilemedi: " and the URL.
std::optional<std::string> download_file(const std::string& url, const std::filesystem::path& path);

// True when `path` is a regular file once links are followed.
bool regular_file_exists(const std::filesystem::path& path);

} // namespace Launcher::updater
