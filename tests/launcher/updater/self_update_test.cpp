/*
 * Runs updater::self_update on a temporary launcher folder, with a local test service standing in
 * for the web, and checks the outcome text, the files on disk, the returned and saved config and
 * the exact list of requests. A test first publishes files or commits, then runs the update, then
 * compares. SelfUpdate prepares a plain folder, which makes the updater download; GitSelfUpdate
 * replaces that folder with a clone, whose .git folder makes it merge instead. Refusals in
 * download mode end in ExpectUntouched, which relies on the exact starting state its fixture
 * wrote.
 */
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "update_fixtures.h"
#include "updater/self_update.h"

namespace {

using namespace LauncherTest;
using namespace Launcher;
namespace fs = std::filesystem;

constexpr std::string_view SuccessText =
    "Launcher ve optimizasyonlar başarıyla güncellendi! Yeni sürümün geçerli olması için lütfen "
    "launcher'ı yeniden başlatın.";
// Differs from what the tests publish, so reading a file back tells whether it was replaced.
constexpr std::string_view OldLauncher = "old launcher\n";
constexpr std::string_view OldPatch = "<old patch/>\n";

// On success the commit and tag end up in the config, so "abc" and "v2.3.0" are the values to look
// for afterwards.
const updater::UpdateInfo Info{.latest_commit = "abc", .latest_tag = "v2.3.0", .is_new = true};

// Every file below `folder` with an execute bit.
std::vector<std::string> ExecutableFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator{folder}) {
        // Only the owner's bit counts. The result follows directory order, which is unspecified;
        // that does not matter while it is compared with an empty list.
        if (entry.is_regular_file() && (fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none) {
            found.push_back(entry.path().lexically_relative(folder).string());
        }
    }
    return found;
}

class SelfUpdate : public UpdaterTest {
protected:
    // UpdaterTest is fully constructed before this body runs, so Base() can be used here.
    SelfUpdate() {
        WriteText(Base() / "zyrn-launcher", std::string{OldLauncher});
        WriteText(Base() / "patches/Skarvald_III_Remastered.xml", std::string{OldPatch});
    }
    // Built from the same bases that Run passes on, so a test publishes at exactly the address the
    // updater will ask for.
    std::string Url(std::string_view relative) const {
        return updater::raw_file_url(service.bases, relative);
    }
    // A real x86-64 program, as the new launcher.
    static std::string NewLauncher() { return ReadText("/bin/true"); }

    // "before" differs from the "abc" in Info, so a config that was wrongly advanced is noticed.
    static config::LauncherConfig Before() {
        config::LauncherConfig copy;
        copy.last_git_commit = "before";
        return copy;
    }
    updater::SelfUpdateOutcome Run() const {
        return updater::self_update(Base(), Info, Before(), service.bases);
    }

    // Holds only for a folder still as the constructor left it: old launcher, old patch, no
    // execute bits and no launcher_config.json. A test that rearranges the folder first, such as
    // AFailedRenameKeepsTheNewFile, has to make its own checks.
    void ExpectUntouched(const updater::SelfUpdateOutcome& outcome) const {
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(ReadText(Base() / "zyrn-launcher"), OldLauncher);
        EXPECT_EQ(ReadText(Base() / "patches/Skarvald_III_Remastered.xml"), OldPatch);
        EXPECT_EQ(ExecutableFiles(Base()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(Base() / "zyrn-launcher.new"));
        EXPECT_EQ(outcome.config.last_git_commit, "before");
        EXPECT_FALSE(fs::exists(Base() / "launcher_config.json"));
        // Looks at direct children of Base() only, not into subfolders.
        for (const auto& entry : fs::directory_iterator{Base()}) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".zyrn-update-")) << entry.path();
        }
    }
};

TEST_F(SelfUpdate, DownloadModeInstallsTheSignedFiles) {
    service.PublishSigned(Url("zyrn-launcher"), NewLauncher(), keys);
    service.PublishSigned(Url("patches/Skarvald_III_Remastered.xml"), "<new patch/>", keys);
    // The picture is published without a signature and is still installed; the request list below
    // accordingly has no zyrn.png.sig.
    service.Publish(Url("zyrn.png"), "picture");

    const auto outcome = Run();
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_EQ(outcome.text, SuccessText);
    EXPECT_TRUE(SameBytes(Base() / "zyrn-launcher", "/bin/true"));
    // perms::all also covers the set-user, set-group and sticky bits, so the mode must be exactly
    // rwxr-xr-x with none of them.
    EXPECT_EQ(fs::status(Base() / "zyrn-launcher").permissions() & fs::perms::all, fs::perms{0755});
    EXPECT_EQ(ReadText(Base() / "patches/Skarvald_III_Remastered.xml"), "<new patch/>");
    EXPECT_EQ(ReadText(Base() / "zyrn.png"), "picture");
    EXPECT_FALSE(fs::exists(Base() / "zyrn-launcher.new"));
    // This script is not among the requests below, so it does not come from the service.
    EXPECT_TRUE(fs::is_regular_file(Base() / ".runtime/scripts/auto_tune.py"));

    // The copy's two members, also as saved.
    EXPECT_EQ(outcome.config.last_git_commit, "abc");
    EXPECT_EQ(outcome.config.launcher_version, "v2.3.0");
    // Python's json reads the saved file, so its format is judged by a parser other than the
    // launcher's own.
    const auto saved = Platform::RunCaptured(
        {.program = TestPython,
         .args = {"-c", "import json, sys; c = json.load(open(sys.argv[1]));"
                        "print(c['last_git_commit'], c['launcher_version'])",
                  (Base() / "launcher_config.json").string()}});
    EXPECT_EQ(saved.stdout_text, "abc v2.3.0\n") << saved.stderr_text;
    // The order matters as well: each signed file is followed at once by its .sig, the launcher
    // comes before the patch and the picture is last. One extra request fails the comparison.
    EXPECT_EQ(service.Requests(),
              (std::vector<std::string>{"/raw/halvex/zyrn_launcher/main/zyrn-launcher",
                                        "/raw/halvex/zyrn_launcher/main/zyrn-launcher.sig",
                                        "/raw/halvex/zyrn_launcher/main/patches/Skarvald_III_Remastered.xml",
                                        "/raw/halvex/zyrn_launcher/main/patches/Skarvald_III_Remastered.xml.sig",
                                        "/raw/halvex/zyrn_launcher/main/zyrn.png"}));

    // Without a tag the version stays; an empty commit is recorded as such.
    const auto again = updater::self_update(Base(), updater::UpdateInfo{}, outcome.config, service.bases);
    // The service still offers the files of the first run, so this run succeeds too. It starts
    // from "abc" and "v2.3.0": the empty commit overwrites the first, the empty tag leaves the
    // second.
    ASSERT_TRUE(again.success) << again.text;
    EXPECT_EQ(again.config.last_git_commit, "");
    EXPECT_EQ(again.config.launcher_version, "v2.3.0");
}

// The patch is signed properly in each case, so the refusal can only come from the launcher. The
// cases share one Base(), which works because a refusal must leave it as it was.
TEST_F(SelfUpdate, UncheckedLaunchersAreRefused) {
    const std::string good = NewLauncher();
    struct Case {
        const char* what;
        std::function<void(const TestService&, const std::string& url)> publish;
    };
    const Case cases[] = {
        {"unsigned", [&](const TestService& s, const std::string& url) { s.Publish(url, good); }},
        {"foreign", [&](const TestService& s, const std::string& url) { s.PublishSigned(url, good, stranger); }},
        {"git namespace",
         [&](const TestService& s, const std::string& url) { s.PublishSigned(url, good, keys, "git"); }},
        {"truncated",
         [&](const TestService& s, const std::string& url) {
             // The signature is made over the whole program, then the served body is cut to half,
             // so a genuine signature no longer fits the bytes.
             s.PublishSigned(url, good, keys);
             s.Publish(url, good.substr(0, good.size() / 2));
         }},
        {"html page",
         [&](const TestService& s, const std::string& url) {
             // A server may answer a missing file with an error page instead of an error status;
             // here both the launcher and its signature are such a page.
             s.Publish(url, "<!DOCTYPE html><html><body>Not Found</body></html>");
             s.Publish(url + ".sig", "<!DOCTYPE html><html><body>Not Found</body></html>");
         }},
        {"signed html", [&](const TestService& s, const std::string& url) {
             // The signature is genuine here, yet the same refusal is expected: the content has to
             // look like a launcher as well.
             s.PublishSigned(url, "<!DOCTYPE html><html></html>", keys);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A new service per case keeps one case's files from being served in the next. Its bases
        // differ from those of the fixture, so Run() cannot be used here.
        TestService fresh;
        test.publish(fresh, updater::raw_file_url(fresh.bases, "zyrn-launcher"));
        fresh.PublishSigned(updater::raw_file_url(fresh.bases, "patches/Skarvald_III_Remastered.xml"),
                            "<new patch/>", keys);
        const auto outcome = updater::self_update(Base(), Info, Before(), fresh.bases);
        EXPECT_TRUE(outcome.text.starts_with("Güncelleme imzası doğrulanamadı: zyrn-launcher"))
            << outcome.text;
        ExpectUntouched(outcome);
    }
}

// The launcher passes its check before the patch fails, so nothing may be installed until both are
// checked. A patch that is absent altogether is tolerated instead, see
// AMissingPatchOrImageKeepsWhatWasThere.
TEST_F(SelfUpdate, ABadPatchSignatureChangesNothing) {
    service.PublishSigned(Url("zyrn-launcher"), NewLauncher(), keys);
    service.PublishSigned(Url("patches/Skarvald_III_Remastered.xml"), "<new patch/>", stranger);
    const auto outcome = Run();
    EXPECT_TRUE(outcome.text.starts_with(
        "Güncelleme imzası doğrulanamadı: patches/Skarvald_III_Remastered.xml\n"))
        << outcome.text;
    ExpectUntouched(outcome);
}

TEST_F(SelfUpdate, MissingKeyOrLauncherFailsBeforeAnyChange) {
    {
        // Lasts until the closing brace, so the second run below has the usual key again and gets
        // as far as the download.
        const ScopedVariable no_keys{"ZYRN_UPDATE_TRUSTED_KEYS", (work.Path() / "none").string()};
        const auto outcome = Run();
        EXPECT_TRUE(outcome.text.starts_with("Güncelleme imzası doğrulanamadı: zyrn-launcher\n"));
        EXPECT_NE(outcome.text.find("ZYRN_UPDATE_TRUSTED_KEYS"), std::string::npos) << outcome.text;
        ExpectUntouched(outcome);
        // An empty list shows that the key is looked for before anything is fetched.
        EXPECT_EQ(service.Requests(), std::vector<std::string>{});
    }
    const auto outcome = Run();
    EXPECT_EQ(outcome.text, "Yeni launcher indirilemedi (" + Url("zyrn-launcher") +
                                "): Dosya indirilemedi.");
    ExpectUntouched(outcome);
}

TEST_F(SelfUpdate, AMissingPatchOrImageKeepsWhatWasThere) {
    service.PublishSigned(Url("zyrn-launcher"), NewLauncher(), keys);
    WriteText(Base() / "zyrn.png", "kept picture");
    // Offered on purpose: a picture already in the folder must win over the one from the service.
    service.Publish(Url("zyrn.png"), "other picture");
    const auto outcome = Run();
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_TRUE(SameBytes(Base() / "zyrn-launcher", "/bin/true"));
    // Re-tuning edits the patch file's values; the file itself is the old one.
    EXPECT_NE(ReadText(Base() / "patches/Skarvald_III_Remastered.xml").find("old patch"), std::string::npos);
    EXPECT_EQ(ReadText(Base() / "zyrn.png"), "kept picture");
}

TEST_F(SelfUpdate, AFailedRenameKeepsTheNewFile) {
    service.PublishSigned(Url("zyrn-launcher"), NewLauncher(), keys);
    // A file cannot be renamed onto a folder, so this makes the last step fail after download and
    // check have succeeded.
    fs::remove(Base() / "zyrn-launcher");
    WriteText(Base() / "zyrn-launcher/inside", "a folder in the way");
    const auto outcome = Run();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.text.starts_with("Launcher güncellenemedi: ")) << outcome.text;
    EXPECT_TRUE(SameBytes(Base() / "zyrn-launcher.new", "/bin/true"));
    EXPECT_EQ(outcome.config.last_git_commit, "before");
}

// A launcher folder that is a git checkout of the published repository.
class GitSelfUpdate : public SelfUpdate {
protected:
    // Order matters: the first commit must exist before the clone so that there is something to
    // check out, and the files written by the SelfUpdate constructor must go because git clone
    // refuses a folder that is not empty.
    GitSelfUpdate() : publisher{work.Path() / "publisher"} {
        fs::create_directories(publisher);
        Git(publisher, {"init", "-q"});
        Commit("first", "publisher");
        fs::remove_all(Base());
        Git(work.Path(), {"clone", "-q", publisher.string(), Base().string()});
    }
    // Commits a change in the publisher's repository, signed by the key of
    // `principal` (unsigned for none).
    std::string Commit(const std::string& message, const char* principal) {
        // The message doubles as the launcher's content, so it has to differ from the previous
        // one; otherwise git finds nothing to commit and fails.
        WriteText(publisher / "zyrn-launcher", message);
        Git(publisher, {"add", "zyrn-launcher"});
        std::vector<std::string> args{"commit", "-q", "-m", message};
        if (principal != nullptr) {
            const fs::path key = work.Path() / "keys" / (std::string{"key-"} + principal);
            // Options given with -c belong to git itself and must stand before the subcommand,
            // while -S belongs to commit. For "second" this gives: git -c user.signingkey=...
            // commit -q -m second -S.
            args.insert(args.begin(), {"-c", "user.signingkey=" + key.string()});
            args.push_back("-S");
        }
        Git(publisher, args);
        return Head(publisher);
    }
    static std::string Head(const fs::path& repo) {
        // rev-parse ends its output with a newline, which would spoil comparisons and the expected
        // message texts.
        const std::string head = Git(repo, {"rev-parse", "HEAD"});
        return head.substr(0, head.find('\n'));
    }
    fs::path publisher;
};

TEST_F(GitSelfUpdate, MergesASignedCommit) {
    const std::string signed_head = Commit("second", "publisher");
    const auto outcome = Run();
    ASSERT_TRUE(outcome.success) << outcome.text;
    // Equal hashes mean a fast-forward; a merge commit would have a hash of its own.
    EXPECT_EQ(Head(Base()), signed_head);
    EXPECT_EQ(ReadText(Base() / "zyrn-launcher"), "second");
    EXPECT_EQ(fs::status(Base() / "zyrn-launcher").permissions() & fs::perms::all, fs::perms{0755});
    // The recorded commit is the one from Info, not the hash that was merged.
    EXPECT_EQ(outcome.config.last_git_commit, "abc");
    EXPECT_EQ(service.Requests(), std::vector<std::string>{}) << "git mode downloads nothing";
}

TEST_F(GitSelfUpdate, RefusesUnsignedAndForeignCommits) {
    const std::string before = Head(Base());
    // The cast gives both elements one type, which the braced list needs. The publisher's
    // repository is kept between rounds, so the foreign commit sits on top of the unsigned one
    // while the clone stays at "first".
    for (const char* principal : {static_cast<const char*>(nullptr), "stranger"}) {
        const std::string head = Commit(principal == nullptr ? "unsigned" : "foreign", principal);
        const auto outcome = Run();
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.text.starts_with("Güncelleme imzası doğrulanamadı: " + head)) << outcome.text;
        EXPECT_EQ(Head(Base()), before);
        EXPECT_EQ(ReadText(Base() / "zyrn-launcher"), "first");
    }
}

TEST_F(GitSelfUpdate, FailuresAndTheGitFileCase) {
    Git(Base(), {"remote", "set-url", "origin", (work.Path() / "gone").string()});
    auto outcome = Run();
    EXPECT_TRUE(outcome.text.starts_with("Git güncellemesi başarısız oldu: ")) << outcome.text;
    // The missing folder's name can only come from git's own error output, so that output must be
    // passed on in the text.
    EXPECT_NE(outcome.text.find("gone"), std::string::npos) << outcome.text;

    // A .git file (a linked worktree) selects download mode.
    fs::remove_all(Base() / ".git");
    // The folder has to be removed first, as a file cannot take its place. Nothing is published,
    // so the failed download of the launcher is what proves the mode.
    WriteText(Base() / ".git", "gitdir: /elsewhere\n");
    outcome = Run();
    EXPECT_EQ(outcome.text, "Yeni launcher indirilemedi (" + Url("zyrn-launcher") +
                                "): Dosya indirilemedi.");
}

} // namespace
