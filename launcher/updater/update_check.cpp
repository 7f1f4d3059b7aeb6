/*
 * Gathers what is known about the newest launcher version and decides whether to offer an update.
 * The release and commit answers fill one UpdateInfo in turn, earlier sources keeping precedence,
 * and git is asked only if no commit came from them. The check fails as a whole only when neither
 * a commit nor a tag is known. After that the tag is compared with the running version and the
 * required files are looked for under the base folder; either a higher tag or an absent file sets
 * is_new.
 */
#include "updater/update_check.h"

#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launcher_log.h"
#include "text/unicode.h"
#include "updater/transfer.h"
#include "updater/versions.h"

namespace Launcher::updater {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Also serves as the mark for "no summary yet": check_for_updates compares against it before it
// takes the commit message.
constexpr std::string_view DefaultSummary = "En son optimizasyonlar ve güncellemeler";

// A launcher file the check requires, and where it may lie.
struct RequiredFile {
    // The name reported in missing_files, whichever of the places was searched.
    std::string_view listed_as;
    std::array<std::string_view, 2> places; // an empty second place: only the first
};

constexpr std::array<RequiredFile, 3> RequiredFiles{{
    {"zyrn.png", {"zyrn.png", ""}},
    {"patches/Skarvald_III_Remastered.xml",
     {"patches/Skarvald_III_Remastered.xml", ".runtime/patches/Skarvald_III_Remastered.xml"}},
    {"scripts/auto_tune.py", {"scripts/auto_tune.py", ".runtime/scripts/auto_tune.py"}},
}};

// The top-level object of a response; nothing when it did not come, does not
// parse or is no object.
std::optional<json> FetchObject(const std::string& url) {
    const std::optional<std::string> body = http_get(url);
    if (!body) {
        return std::nullopt;
    }
    // The false argument turns exceptions off, so malformed text yields a discarded value instead
    // of throwing.
    json value = json::parse(*body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// The string at the path of member names, if there is one.
std::optional<std::string> StringAt(const json& object, std::initializer_list<const char*> path) {
    // A pointer walks down the tree, so no subobject is copied; only the string found at the end
    // is.
    const json* node = &object;
    for (const char* name : path) {
        if (!node->is_object()) {
            return std::nullopt;
        }
        const auto member = node->find(name);
        if (member == node->end()) {
            return std::nullopt;
        }
        node = &*member;
    }
    // A JSON null counts as absent here, as does a number or an object, so callers need not tell
    // these cases apart.
    return node->is_string() ? std::optional{node->get<std::string>()} : std::nullopt;
}

// Up to the first line feed, without one carriage return at its end.
std::string FirstLine(std::string_view text) {
    // Without a line feed find gives npos, and substr then takes the whole text.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return std::string{line};
}

// The date part of a service time stamp.
std::string DatePart(std::string_view time) {
    // A stamp of the form YYYY-MM-DDThh:mm:ssZ gives YYYY-MM-DD; a text without a T is kept whole.
    return std::string{time.substr(0, time.find('T'))};
}

// The highest "v" tag of the remote's listing; among equal versions the first.
std::optional<std::string> HighestRemoteTag(const std::string& listing) {
    std::optional<std::string> kept;
    std::size_t start = 0;
    while (start < listing.size()) {
        // A last line without a line feed ends at the size of the listing; start then becomes size
        // + 1 and the loop stops.
        const std::size_t end = std::min(listing.find('\n', start), listing.size());
        const std::vector<std::string_view> words =
            Text::SplitUnicodeWhitespace(std::string_view{listing}.substr(start, end - start));
        start = end + 1;
        // A listing line holds an object hash, white space and a ref name; lines with fewer than
        // two words or with another kind of ref are passed over.
        if (words.size() < 2 || !words[1].starts_with("refs/tags/")) {
            continue;
        }
        const std::string_view name = words[1].substr(std::string_view{"refs/tags/"}.size());
        // git lists an annotated tag a second time with "^{}" appended, for the object the tag
        // points at; that entry is no tag name of its own.
        if (name.empty() || name.ends_with("^{}") ||
            !(name.starts_with('v') || name.starts_with('V'))) {
            continue;
        }
        // Compared as versions, not as text: after v1.9, v1.10 replaces it although it sorts lower
        // as a string. The strict comparison keeps the first of two equal versions.
        if (!kept || compare_versions(name, *kept) > 0) {
            kept = std::string{name};
        }
    }
    return kept;
}

std::string_view TrueFalse(bool value) {
    return value ? "true" : "false";
}

} // namespace

UpdateCheckResult check_for_updates(const fs::path& base, std::string_view version,
                                    const ServiceBases& bases) {
    launcher_log::write_log_line("INFO", fmt::format("Checking updates for running launcher {} "
                                                     "(repo: {})...",
                                                     version, Repository));
    UpdateInfo info{.summary = std::string{DefaultSummary}};

    // A failed request leaves the fields as they are, so the commit request below still runs and
    // can fill the gaps.
    if (const auto release = FetchObject(latest_release_url(bases))) {
        if (const auto tag = StringAt(*release, {"tag_name"})) {
            const std::string_view trimmed = Text::TrimUnicodeWhitespace(*tag);
            // A blank tag is treated as no tag, which leaves room for git's listing to supply one.
            if (!trimmed.empty()) {
                info.latest_tag = std::string{trimmed};
            }
        }
        if (const auto notes = StringAt(*release, {"body"});
            notes && !Text::TrimUnicodeWhitespace(*notes).empty()) {
            info.summary = FirstLine(*notes);
        }
        if (const auto published = StringAt(*release, {"published_at"})) {
            info.commit_date = DatePart(*published);
        }
    }
    if (const auto commit = FetchObject(latest_commit_url(bases))) {
        if (const auto sha = StringAt(*commit, {"sha"})) {
            info.latest_commit = *sha;
        }
        // The release notes take precedence: the commit message is used only while the summary is
        // still the default text.
        if (const auto message = StringAt(*commit, {"commit", "message"});
            message && info.summary == DefaultSummary) {
            info.summary = FirstLine(*message);
        }
        if (const auto date = StringAt(*commit, {"commit", "committer", "date"});
            date && info.commit_date.empty()) {
            info.commit_date = DatePart(*date);
        }
    }

    // An empty commit is the only trigger: when the service gave a commit but no tag, git is not
    // started and the tag stays unset. The emptiness test comes first, so git --version is not run
    // needlessly.
    if (info.latest_commit.empty() && git_available()) {
        const std::string remote = git_remote_url(bases);
        if (const ToolRun head = run_tool("git", {"ls-remote", remote, "HEAD"}); head.success) {
            // The line reads as a hash followed by HEAD, so its first word is the commit. Empty
            // output gives no words, and the commit stays empty.
            const std::string_view first_line =
                std::string_view{head.stdout_text}.substr(0, head.stdout_text.find('\n'));
            const auto words = Text::SplitUnicodeWhitespace(first_line);
            info.latest_commit = words.empty() ? std::string{} : std::string{words.front()};
        }
        // A tag already taken from the release is not replaced by the highest git tag.
        if (!info.latest_tag) {
            if (const ToolRun tags = run_tool("git", {"ls-remote", "--tags", remote}); tags.success) {
                info.latest_tag = HighestRemoteTag(tags.stdout_text);
            }
        }
    }
    if (info.latest_commit.empty() && !info.latest_tag) {
        return std::string{"GitHub deposuna ulaşılamadı. İnternet bağlantınızı kontrol edin veya "
                           "daha sonra tekrar deneyin."};
    }

    // An equal version is not newer: tag v2.2.1 against a running 2.2.1 gives false. Without a tag
    // this is false too, so a commit alone does not lead to an offer.
    const bool is_newer_version = info.latest_tag && compare_versions(*info.latest_tag, version) > 0;
    for (const RequiredFile& file : RequiredFiles) {
        // One of the two places is enough. A file with an empty second place is looked for in the
        // first only.
        const bool present = regular_file_exists(base / file.places[0]) ||
                             (!file.places[1].empty() && regular_file_exists(base / file.places[1]));
        if (!present) {
            info.missing_files.emplace_back(file.listed_as);
        }
    }
    info.has_missing_files = !info.missing_files.empty();
    // An absent file offers an update even when the running version is the newest.
    info.is_new = info.has_missing_files || is_newer_version;

    launcher_log::write_log_line(
        "INFO", fmt::format("Update check complete: remote tag={}, is_newer_version={}, "
                            "has_missing_files={} -> is_new={}",
                            info.latest_tag ? fmt::format("Some(\"{}\")", *info.latest_tag) : "None",
                            TrueFalse(is_newer_version), TrueFalse(info.has_missing_files),
                            TrueFalse(info.is_new)));
    return info;
}

void update_check_thread(Platform::OneShotSender<UpdateCheckResult> sender, fs::path base,
                         std::string version) {
    // The check runs to its end on the calling thread before the send, with the default service
    // addresses. Send is called on an rvalue, as the sender is given up with its one message.
    std::move(sender).Send(check_for_updates(base, version));
}

} // namespace Launcher::updater
