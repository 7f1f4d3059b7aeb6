/*
 * Starts outside programs and turns their outcome into a ToolRun, on which the three curl fetches
 * build. Each fetch goes through Curl and run_tool, then judges the result by exit status and by
 * what came back: text for a body, a file on disk otherwise. In the two fetches to disk an empty
 * optional means success and a string is the error to show.
 */
#include "updater/transfer.h"

#include <cstdint>

#include "platform/child_process.h"
#include "text/unicode.h"

namespace Launcher::updater {

namespace fs = std::filesystem;

namespace {

// Only the User-Agent is sent of our own: no token, no Accept header.
constexpr const char* UserAgentHeader = "User-Agent: zyrn-launcher";
// A smaller file is an error page or a stub, not a shader archive.
constexpr std::uintmax_t MinimumDownloadBytes = 1024;

ToolRun Curl(const std::string& url, const fs::path* target) {
    // With -f an HTTP error status makes curl exit with a failure, so the success flag also covers
    // answers such as 404; -L follows redirects.
    std::vector<std::string> args{"-fsSL", "-H", UserAgentHeader, url};
    if (target != nullptr) {
        args.insert(args.end(), {"-o", target->string()});
    }
    return run_tool("curl", std::move(args));
}

} // namespace

ToolRun run_tool(const std::string& program, std::vector<std::string> args,
                 const fs::path& working_dir) {
    const Platform::RunOutput run = Platform::RunCaptured(
        {.program = program, .args = std::move(args), .working_dir = working_dir});
    return {.start_error = run.start_error,
            .success = run.Success(),
            .stdout_text = Text::ReplaceInvalidUtf8(run.stdout_text),
            .stderr_text = Text::ReplaceInvalidUtf8(run.stderr_text)};
}

bool regular_file_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::optional<std::string> http_get(const std::string& url) {
    ToolRun run = Curl(url, nullptr);
    if (!run.success || Text::TrimUnicodeWhitespace(run.stdout_text).empty()) {
        return std::nullopt;
    }
    return std::move(run.stdout_text);
}

std::optional<std::string> http_get_or_report(const std::string& url, const fs::path& path) {
    if (Curl(url, &path).success && regular_file_exists(path)) {
        return std::nullopt;
    }
    return "Dosya indirilemedi.";
}

std::optional<std::string> download_file(const std::string& url, const fs::path& path) {
    std::error_code error;
    // The order matters: the size is asked only for a regular file, and a failed file_size returns
    // the largest value, which would pass the comparison without the test of error.
    if (Curl(url, &path).success && regular_file_exists(path) &&
        fs::file_size(path, error) > MinimumDownloadBytes && !error) {
        return std::nullopt;
    }
    return "Dosya indirilemedi: " + url;
}

} // namespace Launcher::updater
