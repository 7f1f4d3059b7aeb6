/*
 * Checks version parsing, the update check and the job bodies that deliver its result, against a
 * hosting service faked on the loopback server. A test publishes JSON or a git repository at the
 * service's addresses, calls check_for_updates with the service's bases and a running version, and
 * compares the UpdateInfo or error text that comes back. The service also records which paths were
 * requested, which shows whether git was used as the second source. Publishing has to come before
 * the call, and the files under Base() matter too, because missing ones also turn is_new on.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/one_shot_channel.h"
#include "support/child_process.h"
#include "test_log.h"
#include "text/lines.h"
#include "update_fixtures.h"
#include "updater/release_list.h"
#include "updater/update_check.h"
#include "updater/versions.h"

namespace {

using namespace LauncherTest;
using namespace Launcher;
using updater::UpdateInfo;
namespace fs = std::filesystem;

// The expected lists show the rules: leading "v" and "V" letters are dropped, a part without a
// number is skipped, and so is one too big for 32 bits. So 4294967296 disappears while 4294967295,
// the largest value that fits, stays. An empty string gives an empty list.
TEST(Versions, ParseAndCompareByNumbers) {
    using updater::parse_version;
    EXPECT_EQ(parse_version("vV2.x.5"), (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(parse_version("v2.2.1-rc1"), (std::vector<std::uint32_t>{2, 2, 1}));
    EXPECT_EQ(parse_version("1.4294967296.3.4294967295"), (std::vector<std::uint32_t>{1, 3, 4294967295}));
    EXPECT_EQ(parse_version(""), (std::vector<std::uint32_t>{}));

    struct Case {
        std::string_view a, b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"v2.2.1", "2.2.1.0", std::strong_ordering::equal},
        {"v2.2.1", "V2.2.1", std::strong_ordering::equal},
        {"v2.10", "v2.9", std::strong_ordering::greater},
        {"v2.2.1-rc1", "v2.2.1", std::strong_ordering::equal},
        {"v2.x.5", "v2.5", std::strong_ordering::equal},
        {"2.3.0", "v2.2.1", std::strong_ordering::greater},
        {"v1", "v1.0.1", std::strong_ordering::less},
        {"vv3", "v2.99", std::strong_ordering::greater},
        {"release-3", "v0", std::strong_ordering::equal},
    };
    // Each pair is compared in both directions. Writing 0 <=> reverse flips an ordering, less to
    // greater and back, so the swapped call can be held against the same expected value.
    for (const Case& test : cases) {
        EXPECT_EQ(updater::compare_versions(test.a, test.b), test.order) << test.a << " vs " << test.b;
        const auto reverse = updater::compare_versions(test.b, test.a);
        EXPECT_EQ(0 <=> reverse, test.order) << test.b << " vs " << test.a;
    }
}

// Adds to UpdaterTest the two API addresses an update check reads and the files it requires.
// Whatever a test doesn't publish fails when requested, which is how the tests choose the path
// through the check.
class UpdateCheck : public UpdaterTest {
protected:
    void PublishRelease(std::string_view json) const {
        service.Publish(updater::latest_release_url(service.bases), json);
    }
    void PublishCommit(std::string_view json) const {
        service.Publish(updater::latest_commit_url(service.bases), json);
    }
    // Without these files the check reports is_new as true whatever the tag says, so a test that
    // looks at the version comparison has to call this first.
    void WriteRequiredFiles() const {
        for (const char* file :
             {"zyrn.png", "patches/Skarvald_III_Remastered.xml", "scripts/auto_tune.py"}) {
            WriteText(Base() / file, "x");
        }
    }
    // The error text is read with std::get only when the expectation fails, as GoogleTest
    // evaluates the streamed part only then; on success that std::get would throw. After a failure
    // an empty UpdateInfo is returned, so the test goes on and its later expectations report as
    // well.
    UpdateInfo Check(std::string_view version = "v2.2.1") const {
        auto result = updater::check_for_updates(Base(), version, service.bases);
        EXPECT_TRUE(std::holds_alternative<UpdateInfo>(result)) << std::get<std::string>(result);
        return std::holds_alternative<UpdateInfo>(result) ? std::get<UpdateInfo>(result) : UpdateInfo{};
    }
    // Whether the git remote was asked for anything.
    bool AskedGit() const {
        // Requests() has already cut off the service's own prefix, so paths below the web base
        // start with /web/. The list grows over the whole test, so one git request keeps this true
        // until the test ends.
        const auto requests = service.Requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const std::string& path) { return path.starts_with("/web/"); });
    }
};

TEST_F(UpdateCheck, ReleaseAndCommitFromTheApi) {
    WriteRequiredFiles();
    PublishRelease(R"({"tag_name": " v2.3.0 \n", "body": "Faster loading\r\nand more",
                       "published_at": "2024-05-01T10:00:00Z"})");
    PublishCommit(R"({"sha": "abc123", "commit": {"message": "Commit line\nrest",
                      "committer": {"date": "2023-01-02T03:04:05Z"}}})");
    const UpdateInfo info = Check();
    // Where both sources have a value the release wins: its notes over the commit message, its
    // publication date over the committer date. The tag loses its surrounding white space, the
    // summary stops at the first line break, and the date keeps only the part before the "T".
    EXPECT_EQ(info, (UpdateInfo{.latest_commit = "abc123",
                                .summary = "Faster loading",
                                .commit_date = "2024-05-01",
                                .latest_tag = "v2.3.0",
                                .is_new = true}));
    EXPECT_FALSE(AskedGit());
}

TEST_F(UpdateCheck, TagsSummariesAndDates) {
    WriteRequiredFiles();
    struct Case {
        const char* release; // nullptr: the address fails
        const char* commit;
        // Empty when the release has no usable tag: the address fails, the member is absent or of
        // another type, or the text is empty.
        std::optional<std::string> tag;
        // The Turkish sentence in the table is the fallback summary, expected when neither the
        // release notes nor the commit message gives one. A missing date stays empty.
        std::string summary, date;
        // The required files are in place, so only a tag above v2.2.1 makes this true; without a
        // tag it is false.
        bool is_new;
    };
    const Case cases[] = {
        // The same version is not newer; a tag without "v" is compared too.
        {R"({"tag_name": "v2.2.1"})", R"({"sha": "c"})", "v2.2.1",
         "En son optimizasyonlar ve güncellemeler", "", false},
        {R"({"tag_name": "2.3.0"})", R"({"sha": "c"})", "2.3.0",
         "En son optimizasyonlar ve güncellemeler", "", true},
        // Commits only: no tag, and git is not asked for one.
        {nullptr, R"({"sha": "c", "commit": {"message": "Fix\r\nmore", "committer": {"date": "2024-06-07T08:00:00Z"}}})",
         std::nullopt, "Fix", "2024-06-07", false},
        // Notes that start with a line break give an empty summary, kept.
        {R"({"tag_name": "", "body": "\r\nText"})", R"({"sha": "c", "commit": {"message": "Msg"}})",
         std::nullopt, "", "", false},
        // Notes of white space only leave the summary to the commit.
        {R"({"body": " \n\t", "published_at": "2024-05-01"})", R"({"sha": "c", "commit": {"message": "Msg\nx"}})",
         std::nullopt, "Msg", "2024-05-01", false},
        // Members of other types count as absent; an array is no object.
        {R"({"tag_name": 3, "body": ["x"], "published_at": null})", R"({"sha": "c", "commit": "m"})",
         std::nullopt, "En son optimizasyonlar ve güncellemeler", "", false},
        {R"([{"tag_name": "v9"}])", R"({"sha": "c"})", std::nullopt,
         "En son optimizasyonlar ve güncellemeler", "", false},
    };
    for (const Case& test : cases) {
        // A new service per case keeps the cases apart. On a shared one, the release of the case
        // before would still be served to the commit-only case, and the request list would mix the
        // cases.
        TestService fresh;
        if (test.release != nullptr) {
            fresh.Publish(updater::latest_release_url(fresh.bases), test.release);
        }
        fresh.Publish(updater::latest_commit_url(fresh.bases), test.commit);
        const auto result = updater::check_for_updates(Base(), "v2.2.1", fresh.bases);
        // A null release is fine in these messages, since GoogleTest prints a null char pointer as
        // (null).
        ASSERT_TRUE(std::holds_alternative<UpdateInfo>(result)) << test.release;
        const UpdateInfo& info = std::get<UpdateInfo>(result);
        EXPECT_EQ(info.latest_tag, test.tag) << test.release;
        EXPECT_EQ(info.summary, test.summary) << test.release;
        EXPECT_EQ(info.commit_date, test.date) << test.release;
        EXPECT_EQ(info.latest_commit, "c");
        EXPECT_EQ(info.is_new, test.is_new) << test.release;
        const auto requests = fresh.Requests();
        EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                                 [](const std::string& path) { return path.starts_with("/web/"); }))
            << "git was asked although the API gave a commit";
    }
}

// Nothing is published for the API here, so both the commit and the tag have to come from git. The
// tags are picked so that a plain text comparison would go wrong: as text v2.9.9 ranks above
// v2.10.0, as numbers 10 beats 9. release-3 must not win through its 3.
TEST_F(UpdateCheck, GitFallbackPicksTheHighestVersionTag) {
    WriteRequiredFiles();
    const fs::path repo = work.Path() / "repo";
    fs::create_directories(repo);
    Git(repo, {"init", "-q"});
    Git(repo, {"commit", "-q", "--allow-empty", "-m", "one"});
    Git(repo, {"tag", "v2.9.9"});
    Git(repo, {"tag", "release-3"});
    Git(repo, {"commit", "-q", "--allow-empty", "-m", "two"});
    // An annotated tag is an object of its own, so git ls-remote lists it twice: once by name and
    // once with ^{} for the commit it points to. The lightweight tags around it have no such
    // second line.
    Git(repo, {"tag", "-a", "-m", "annotated", "v2.10.0"});
    Git(repo, {"tag", "V2.9"});
    // This clones the repository as it is now and writes the static index that dumb HTTP needs, so
    // commits and tags made afterwards would not be served.
    PublishRepository(service, repo);

    const UpdateInfo info = Check();
    const std::string remote = updater::git_remote_url(service.bases);
    // ls-remote prints the hash, a tab and the ref name, so the text before the tab is the commit.
    const std::string head = Git(work.Path(), {"ls-remote", remote, "HEAD"});
    EXPECT_EQ(info.latest_commit, head.substr(0, head.find('\t')));
    EXPECT_EQ(info.latest_commit, Text::SplitLines(Git(repo, {"rev-parse", "HEAD"}))[0]);
    // sort -V over the listed "v" and "V" tags (peeled lines dropped) names
    // the same version.
    const std::string listing = Git(work.Path(), {"ls-remote", "--tags", remote});
    // Makes sure the peeled line really is in the listing; otherwise dropping it would not be put
    // to the test.
    EXPECT_NE(listing.find("refs/tags/v2.10.0^{}"), std::string::npos);
    // The argument after the script becomes $0, so the listing arrives as $1 and needs no quoting
    // inside the script. The pattern [^^]* refuses a caret, which drops the peeled lines, and
    // names not starting with "v" or "V", such as release-3, don't match either.
    const auto sorted = Platform::RunCaptured(
        {.program = "/bin/sh",
         .args = {"-c", "printf '%s' \"$1\" | sed -n 's|.*refs/tags/\\([vV][^^]*\\)$|\\1|p' | sort -V | tail -n 1",
                  "sh", listing}});
    EXPECT_EQ(sorted.stdout_text, "v2.10.0\n");
    EXPECT_EQ(info.latest_tag, "v2.10.0");
    EXPECT_TRUE(info.is_new);
    EXPECT_EQ(info.summary, "En son optimizasyonlar ve güncellemeler");

    // A release without a commit: git gives the commit, the release the tag.
    PublishRelease(R"({"tag_name": "v2.2.0", "body": "Notes"})");
    const UpdateInfo mixed = Check();
    EXPECT_EQ(mixed.latest_commit, info.latest_commit);
    // git still offers the higher v2.10.0, but the release's own tag stands. As 2.2.0 is below the
    // running 2.2.1, the result is not new.
    EXPECT_EQ(mixed.latest_tag, "v2.2.0");
    EXPECT_EQ(mixed.summary, "Notes");
    EXPECT_FALSE(mixed.is_new);
}

TEST_F(UpdateCheck, NothingLearntIsAnError) {
    const std::string unreachable =
        "GitHub deposuna ulaşılamadı. İnternet bağlantınızı kontrol edin veya daha sonra tekrar deneyin.";
    // Git present but the remote missing too.
    auto result = updater::check_for_updates(Base(), "v2.2.1", service.bases);
    // Base() holds none of the required files here, yet the result is the error text: missing
    // files alone don't produce an UpdateInfo when no commit can be found.
    EXPECT_EQ(result, updater::UpdateCheckResult{unreachable});
    EXPECT_TRUE(AskedGit());

    // Git missing: the repository would answer, but is never asked.
    const fs::path repo = work.Path() / "repo";
    fs::create_directories(repo);
    Git(repo, {"init", "-q"});
    Git(repo, {"commit", "-q", "--allow-empty", "-m", "one"});
    TestService fresh;
    PublishRepository(fresh, repo);
    // Set only after the repository is built and published, because the Git helper needs git on
    // the path too.
    const ScopedPath path{ToolFolder(work.Path() / "tools", {"curl"}).string()};
    result = updater::check_for_updates(Base(), "v2.2.1", fresh.bases);
    EXPECT_EQ(result, updater::UpdateCheckResult{unreachable});
    // The exact list fixes the order, release before commit, and rules out any request to the git
    // remote. Publishing adds nothing to it, since the clone goes through local folders.
    EXPECT_EQ(fresh.Requests(), (std::vector<std::string>{
                                    "/api/repos/halvex/zyrn_launcher/releases/latest",
                                    "/api/repos/halvex/zyrn_launcher/commits/HEAD"}));
}

TEST_F(UpdateCheck, RequiredFilesAndTheLogLines) {
    TestLog();
    // With a commit but no release there is no tag, so in the table below is_new depends on the
    // missing files alone.
    PublishCommit(R"({"sha": "c"})");
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> missing;
    };
    // The second case shows that the patch and the script are also accepted under .runtime.
    // Missing files are reported by their plain path and in a fixed order.
    const Case cases[] = {
        {{}, {"zyrn.png", "patches/Skarvald_III_Remastered.xml", "scripts/auto_tune.py"}},
        {{"zyrn.png", ".runtime/patches/Skarvald_III_Remastered.xml", ".runtime/scripts/auto_tune.py"}, {}},
        {{"patches/Skarvald_III_Remastered.xml", "scripts/auto_tune.py"}, {"zyrn.png"}},
    };
    for (const Case& test : cases) {
        // Clears what the previous case wrote, so a file left over can't hide one that should be
        // missing.
        fs::remove_all(Base());
        for (const std::string& file : test.present) {
            WriteText(Base() / file, "x");
        }
        // A folder where a file should be does not count.
        fs::create_directories(Base() / (test.present.empty() ? "zyrn.png" : "unused"));
        const UpdateInfo info = Check();
        EXPECT_EQ(info.missing_files, test.missing);
        EXPECT_EQ(info.has_missing_files, !test.missing.empty());
        EXPECT_EQ(info.is_new, !test.missing.empty());
    }

    // The lines are searched for because several checks have logged by now, and ends_with ignores
    // whatever stands before the level.
    const auto lines = FileLines(TestLog());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.ends_with(
                      "[INFO] Checking updates for running launcher v2.2.1 (repo: halvex/zyrn_launcher)...");
              }),
              lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.ends_with("[INFO] Update check complete: remote tag=None, "
                                        "is_newer_version=false, has_missing_files=true -> is_new=true");
              }),
              lines.end());

    PublishRelease(R"({"tag_name": "v3.0"})");
    // The last case left the patch and the script in place, so this completes the set and the tag
    // alone makes the result new.
    WriteText(Base() / "zyrn.png", "x");
    Check();
    EXPECT_TRUE(FileLines(TestLog()).back().ends_with(
        "[INFO] Update check complete: remote tag=Some(\"v3.0\"), is_newer_version=true, "
        "has_missing_files=false -> is_new=true"))
        << FileLines(TestLog()).back();
}

// The job bodies take their bases from the settings, read once per process.
TEST(UpdateJobsChild, UseTheConfiguredBases) {
    // The expected values c0ffee and v3, and the ZYRN_TEST_BASE variable, come from
    // JobsReadTheirBasesFromTheSettings, which runs this test in a child process.
    ZYRN_CHILD_ONLY();
    auto [check_sender, check_receiver] = Platform::MakeOneShotChannel<updater::UpdateCheckResult>();
    updater::update_check_thread(std::move(check_sender), std::getenv("ZYRN_TEST_BASE"), "v2.2.1");
    const auto check = check_receiver.Receive();
    ASSERT_TRUE(check && std::holds_alternative<UpdateInfo>(*check));
    EXPECT_EQ(std::get<UpdateInfo>(*check).latest_commit, "c0ffee");
    // The channel carries one message, so a second Receive comes back empty.
    EXPECT_FALSE(check_receiver.Receive().has_value());

    auto [list_sender, list_receiver] = Platform::MakeOneShotChannel<updater::ReleaseFetchResult>();
    updater::release_fetch_thread(std::move(list_sender));
    // The published release has only a tag, so the name is the default text.
    const updater::ReleaseFetchResult expected{
        std::vector<updater::ReleaseInfo>{{.tag_name = "v3", .name = "Sürüm Notu"}}};
    EXPECT_EQ(list_receiver.Receive(), expected);

    // A receiver that is gone loses the message quietly.
    auto [lost_sender, lost_receiver] = Platform::MakeOneShotChannel<updater::ReleaseFetchResult>();
    { const auto dropped = std::move(lost_receiver); }
    updater::release_fetch_thread(std::move(lost_sender));
}

TEST_F(UpdateCheck, JobsReadTheirBasesFromTheSettings) {
    PublishCommit(R"({"sha": "c0ffee"})");
    service.Publish(updater::release_list_url(service.bases), R"([{"tag_name": "v3"}])");
    const auto child = ZyrnTest::RunTestInChild(
        "UpdateJobsChild.UseTheConfiguredBases",
        {{"ZYRN_UPDATE_API_BASE", service.bases.api},
         {"ZYRN_UPDATE_WEB_BASE", service.bases.web},
         {"ZYRN_UPDATE_RAW_BASE", service.bases.raw},
         {"ZYRN_TEST_BASE", Base().string()}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // The exit code alone would not do: GoogleTest also returns 0 when the test was skipped or the
    // filter matched nothing, but then it doesn't count one passed test.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

} // namespace
