/*
 * Settles the version text from a git tag or the configured value. LatestGitTag supplies the
 * optional tag, and SettleVersion turns it into a "v" text no lower than the built-in version.
 */
#include "app/version_text.h"

#include <system_error>

#include "config/launcher_config.h"
#include "platform/child_process.h"
#include "text/unicode.h"
#include "updater/versions.h"

namespace Launcher::app {

namespace {

// "1.2.0" becomes "v1.2.0"; a capital "V" stays as it is.
std::string WithLeadingV(std::string_view text) {
    if (text.starts_with('v') || text.starts_with('V')) {
        return std::string{text};
    }
    return "v" + std::string{text};
}

// An equal version keeps its own spelling, since only a lower one is replaced.
std::string AtLeastBuiltIn(std::string version) {
    if (updater::compare_versions(version, config::LauncherVersion) < 0) {
        return std::string{config::LauncherVersion};
    }
    return version;
}

} // namespace

std::string SettleVersion(const std::optional<std::string>& git_tag, std::string_view configured) {
    // An empty tag counts as none. The tag is not trimmed here, unlike the configured text.
    if (git_tag && !git_tag->empty()) {
        return AtLeastBuiltIn(WithLeadingV(*git_tag));
    }
    const std::string lossless = Text::ReplaceInvalidUtf8(configured);
    // A view into `lossless`, which must therefore stay alive beside it.
    const std::string_view trimmed = Text::TrimUnicodeWhitespace(lossless);
    if (trimmed.empty()) {
        return std::string{config::LauncherVersion};
    }
    return AtLeastBuiltIn(WithLeadingV(trimmed));
}

std::optional<std::string> LatestGitTag(const std::filesystem::path& base) {
    std::error_code error;
    // The error code overload turns a failed lookup into "no folder" instead of an exception, and
    // git is probed only after the folder is found.
    if (!std::filesystem::is_directory(base / ".git", error) || !updater::git_available()) {
        return std::nullopt;
    }
    const Platform::RunOutput output = Platform::RunCaptured(
        {.program = "git", .args = {"describe", "--tags", "--abbrev=0"}, .working_dir = base});
    if (!output.Success()) {
        return std::nullopt;
    }
    const std::string text = Text::ReplaceInvalidUtf8(output.stdout_text);
    const std::string_view trimmed = Text::TrimUnicodeWhitespace(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string{trimmed};
}

} // namespace Launcher::app
