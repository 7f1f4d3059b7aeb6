/*
 * Checks how the launcher takes in the results of its background jobs, without running any job.
 * Each test opens a job's slot with a one-shot channel, sends a made-up result, polls, and then
 * looks at the traces: the running flag, the slot, the status line, the error dialog, the log and
 * the saved configuration. A test's rounds share one app, so state from an earlier round stays
 * unless the round sets it again. The final test puts several results into one poll to fix their
 * order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/started_app.h"
#include "i18n/i18n.h"
#include "test_files.h"

namespace {

using namespace Launcher;
using updater::UpdateInfo;

class JobResults : public LauncherTest::StartedAppTest {
protected:
    // Opens the job's slot as its start function does; the result the test
    // sends arrives at the next poll.
    template <typename T>
    Platform::OneShotSender<T> Started(bool& running, app::JobSlot<T>& slot) {
        // The two ends of one channel: the slot keeps the receiver for the poll, and the caller
        // gets the sender to answer with.
        auto [sender, receiver] = Platform::MakeOneShotChannel<T>();
        slot.emplace(std::move(receiver));
        // Flag and slot are set together, as the poll is expected to clear both once a result has
        // arrived.
        running = true;
        // A structured binding is not moved on return by itself, so the move has to be written
        // out.
        return std::move(sender);
    }

    std::string LauncherLog() const { return LauncherTest::ReadText(LauncherTest::TestLog()); }
    // Reads the log afresh and looks for the text anywhere in it, so a line counts wherever it
    // stands and whatever stamp comes before it.
    bool Logged(const std::string& line) const {
        return LauncherLog().find(line) != std::string::npos;
    }
};

TEST_F(JobResults, UpdateCheckMatrix) {
    // The table follows two rules. With a new version the notice opens unless it was dismissed,
    // silent or not; with nothing new it opens unless the check was silent, and a dismissal does
    // not matter. So {false, false, true} opens, telling a user who asked that there is nothing
    // new, while {true, true, true} stays closed.
    struct Case {
        bool silent;
        bool is_new;
        bool dismissed;
        bool notice_opens;
    };
    const Case cases[] = {
        {true, true, false, true},   {true, true, true, false},  {false, true, false, true},
        {false, true, true, false},  {true, false, false, false}, {false, false, false, true},
        {false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.silent << c.is_new << c.dismissed);
        // The app is the same in each round, so what the last round left behind is cleared before
        // the next result arrives.
        app->update_available = false;
        app->update_notice.reset();
        app->update_notice_dismissed = c.dismissed;
        app->update_check_silent = c.silent;
        app->status_message.reset();
        const UpdateInfo info{.latest_commit = "abc", .latest_tag = "v9.0", .is_new = c.is_new};
        Started(app->update_check_running, app->update_check_rx).Send(info);
        app->poll_job_results();
        EXPECT_FALSE(app->update_check_running);
        // The slot must be empty again, so that the next round can open it for another check.
        EXPECT_FALSE(app->update_check_rx);
        EXPECT_EQ(app->latest_update, info);
        EXPECT_EQ(app->update_available, c.is_new);
        EXPECT_EQ(app->update_notice.has_value(), c.notice_opens);
        if (c.notice_opens) {
            EXPECT_EQ(app->update_notice, info);
        }
        // A check that worked speaks through the notice alone and leaves the status line as it
        // was.
        EXPECT_FALSE(app->status_message);
    }
}

TEST_F(JobResults, UpdateCheckFailureSpeaksOnlyToTheUser) {
    for (const bool silent : {true, false}) {
        app->update_check_silent = silent;
        // A known text, so that a silent failure can be seen to leave the status line untouched.
        app->status_message = "before";
        app->status_is_error = false;
        const auto log_before = LauncherLog();
        // The string makes this result a failure, where an UpdateInfo would make it a success.
        Started(app->update_check_running, app->update_check_rx)
            .Send(updater::UpdateCheckResult{std::string{"no route"}});
        app->poll_job_results();
        EXPECT_FALSE(app->update_check_running);
        // A silent check keeps its failure to itself; one the user asked for reports it in the
        // status line. Neither writes to the log, as the comparison below shows.
        EXPECT_EQ(app->status_message, silent ? "before" : "Güncelleme hatası: no route");
        EXPECT_EQ(app->status_is_error, !silent);
        EXPECT_EQ(LauncherLog(), log_before);
    }
}

TEST_F(JobResults, SelfUpdate) {
    // The job's result carries a whole configuration. Two fields differ from the app's, so taking
    // it over can be seen in memory and on disk.
    config::LauncherConfig updated = app->config;
    updated.language = "es";
    updated.target_fps = 30;
    // With a known latest release the app's version becomes its tag, v2.0 to v9.0; without one
    // there is no tag to take and v2.0 stays.
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known);
        app->version = "v2.0";
        app->latest_update =
            known ? std::optional{UpdateInfo{.latest_tag = "v9.0", .is_new = true}} : std::nullopt;
        app->update_available = true;
        // Set beforehand, so that its removal by a successful update can be observed.
        app->update_notice = UpdateInfo{};
        Started(app->self_update_running, app->self_update_rx)
            .Send({.success = true, .text = "updated", .config = updated});
        app->poll_job_results();
        EXPECT_FALSE(app->self_update_running);
        EXPECT_EQ(app->config, updated);
        // Loaded again from the folder, which proves the poll wrote the configuration and did not
        // merely keep it in memory.
        const config::LauncherConfig saved = config::LauncherConfig::load(base);
        EXPECT_EQ(saved.target_fps, 30u);
        EXPECT_EQ(saved.language, "es");
        EXPECT_FALSE(app->update_available);
        EXPECT_FALSE(app->update_notice);
        EXPECT_EQ(app->version, known ? "v9.0" : "v2.0");
        EXPECT_EQ(app->status_message, "updated");
        EXPECT_FALSE(app->status_is_error);
    }

    Started(app->self_update_running, app->self_update_rx).Send({.success = false, .text = "bad sig"});
    app->poll_job_results();
    EXPECT_EQ(app->status_message, "Güncelleme hatası: bad sig");
    EXPECT_TRUE(app->status_is_error);
}

TEST_F(JobResults, SelfUpdateWhoseConfigurationCannotBeSavedSaysSo) {
    // A directory in the file's place makes the save fail whoever runs the test; taking away write
    // permission would not stop root.
    std::filesystem::remove(base / "launcher_config.json");
    std::filesystem::create_directory(base / "launcher_config.json");
    config::LauncherConfig updated = app->config;
    updated.target_fps = 30;
    Started(app->self_update_running, app->self_update_rx)
        .Send({.success = true, .text = "updated", .config = updated});
    app->poll_job_results();
    // The new configuration is in use even though it could not be stored.
    EXPECT_EQ(app->config, updated);
    ASSERT_TRUE(app->status_message);
    // The job's own text comes first and the save error is added behind it, so the user learns
    // that the update itself succeeded.
    EXPECT_TRUE(app->status_message->starts_with("updated Error: ")) << *app->status_message;
    EXPECT_TRUE(app->status_is_error);
}

TEST_F(JobResults, PythonDownload) {
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English}) {
        app->ui_language = language;
        app->python_available = false;
        // The path need not exist: the successful outcome alone is enough to mark Python as
        // available.
        Started(app->python_download_running, app->python_download_rx)
            .Send(runner::ProvisioningOutcome::Success("/x/python3"));
        app->poll_job_results();
        EXPECT_TRUE(app->python_available);
        EXPECT_EQ(app->status_message, i18n::tr(language, "python_download_success"));
        EXPECT_FALSE(app->status_is_error);
        // The log line is the same English text in both rounds, whatever the interface language.
        EXPECT_TRUE(Logged("[INFO] Python 3 environment successfully configured."));

        // Cleared so that the dialog found below is known to come from this failure.
        app->error_modal.reset();
        Started(app->python_download_running, app->python_download_rx)
            .Send(runner::ProvisioningOutcome::Failure("disk full"));
        app->poll_job_results();
        EXPECT_EQ(app->status_message,
                  std::string{i18n::tr(language, "python_download_err")} + "disk full");
        EXPECT_TRUE(app->status_is_error);
        EXPECT_TRUE(Logged("[ERROR] Python 3 download failed: disk full"));
        ASSERT_TRUE(app->error_modal);
        EXPECT_EQ(*app->error_modal,
                  app::TranslatedErrorModal(language, "err_python_dl_title", "err_python_dl_summary",
                                            "err_python_dl_hint", "disk full"));
    }
    // The comparisons above take the text from the same table as the app. This one fixes the
    // actual words and the trailing space that separates them from the reason.
    EXPECT_EQ(i18n::tr(i18n::Language::English, "python_download_err"), "Python 3 download error: ");
}

TEST_F(JobResults, EngineDownloadLooksForPythonAgain) {
    app->ui_language = i18n::Language::English;
    for (const bool with_python : {false, true}) {
        SCOPED_TRACE(with_python);
        // From the second round on the tools folder answers for python3, so the search after the
        // engine download can find it.
        if (with_python) {
            tools.Add("python3", "Python 3.11.2\n");
        }
        app->engine_available = false;
        // Starts as the opposite of what is expected, so the check passes only if the poll looked
        // again: true must become false without Python, and false must become true with it.
        app->python_available = !with_python;
        Started(app->engine_download_running, app->engine_download_rx)
            .Send(runner::ProvisioningOutcome::Success("ok"));
        app->poll_job_results();
        EXPECT_TRUE(app->engine_available);
        EXPECT_EQ(app->python_available, with_python);
        EXPECT_EQ(app->status_message, "Game engine installed successfully!");
        EXPECT_TRUE(Logged("[INFO] Game engine installed successfully."));
    }
    Started(app->engine_download_running, app->engine_download_rx)
        .Send(runner::ProvisioningOutcome::Failure("404"));
    app->poll_job_results();
    // The reason follows a fixed prefix, which stays Turkish here although the interface language
    // is English.
    EXPECT_EQ(app->status_message, "Hata: 404");
    EXPECT_TRUE(app->status_is_error);
    EXPECT_TRUE(Logged("[ERROR] Game engine download failed: 404"));
    ASSERT_TRUE(app->error_modal);
    EXPECT_EQ(app->error_modal->title, "❌ Game Engine Download Failed");
    EXPECT_EQ(app->error_modal->details, "404");
}

TEST_F(JobResults, ShaderCache) {
    app->ui_language = i18n::Language::English;
    // Zero is a success like any other count, and 12345 shows that the number is written without
    // separators. The type matters: a count means success and a string means failure.
    for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{12345}}) {
        Started(app->shader_cache_download_running, app->shader_cache_download_rx)
            .Send(updater::ShaderCacheResult{count});
        app->poll_job_results();
        const std::string text = fmt::format(
            "✅ Shader cache installed successfully! ({} shaders cached)", count);
        EXPECT_EQ(app->shader_cache_count, count);
        EXPECT_EQ(app->shader_cache_status, text);
        EXPECT_EQ(app->status_message, text);
        EXPECT_FALSE(app->status_is_error);
        EXPECT_TRUE(Logged(fmt::format(
            "[INFO] Shader cache pre-caching successful. Total shaders: {}", count)));
    }
    // Cleared first, so that the check below shows that this failure opens no dialog, unlike those
    // of the Python and engine downloads.
    app->error_modal.reset();
    Started(app->shader_cache_download_running, app->shader_cache_download_rx)
        .Send(updater::ShaderCacheResult{std::string{"bad archive"}});
    app->poll_job_results();
    EXPECT_EQ(app->shader_cache_status, "Hata: bad archive");
    EXPECT_EQ(app->status_message, "Hata: bad archive");
    EXPECT_TRUE(app->status_is_error);
    // The count of the last success survives a later failure.
    EXPECT_EQ(app->shader_cache_count, 12345u);
    EXPECT_FALSE(app->error_modal);
    EXPECT_TRUE(Logged("[ERROR] Shader cache pre-caching failed: bad archive"));
}

TEST_F(JobResults, ReleaseFetch) {
    // Everything written to stderr from here is held back until it is fetched below, and the whole
    // of it must equal the one expected line.
    testing::internal::CaptureStderr();
    Started(app->release_fetch_running, app->release_fetch_rx)
        .Send(updater::ReleaseFetchResult{std::string{"timeout"}});
    app->poll_job_results();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Launcher] GitHub release notes fetch failed: timeout\n");
    EXPECT_FALSE(app->release_list);
    EXPECT_FALSE(app->release_fetch_running);

    const std::vector<updater::ReleaseInfo> releases{{.tag_name = "v2"}, {.tag_name = "v1"}};
    Started(app->release_fetch_running, app->release_fetch_rx)
        .Send(updater::ReleaseFetchResult{releases});
    app->poll_job_results();
    // Compares the lists element by element, so the order v2, v1 has to be kept too.
    EXPECT_EQ(app->release_list, releases);
}

TEST_F(JobResults, SeveralResultsInOneFrameAreAllHandledInOrder) {
    app->ui_language = i18n::Language::English;
    // A silent check with nothing new would open no notice, and the notice is how this result is
    // recognised below.
    app->update_check_silent = false;
    Started(app->update_check_running, app->update_check_rx).Send(UpdateInfo{});
    Started(app->python_download_running, app->python_download_rx)
        .Send(runner::ProvisioningOutcome::Success("p"));
    // Keeping the sender alive leaves the channel open with nothing sent, which is how a job still
    // at work looks to the poll.
    auto still_running = Started(app->engine_download_running, app->engine_download_rx);
    Started(app->shader_cache_download_running, app->shader_cache_download_rx)
        .Send(updater::ShaderCacheResult{std::string{"late"}});
    Started(app->release_fetch_running, app->release_fetch_rx)
        .Send(updater::ReleaseFetchResult{std::vector<updater::ReleaseInfo>{}});
    app->poll_job_results();
    EXPECT_TRUE(app->update_notice);
    EXPECT_TRUE(app->python_available);
    // The fetched list is empty but present, which differs from having none at all.
    EXPECT_TRUE(app->release_list);
    // The Python success writes the status line before the shader failure does, and the release
    // fetch that follows leaves it alone.
    EXPECT_EQ(app->status_message, "Hata: late"); // the last one handled
    EXPECT_TRUE(app->status_is_error);
    // A job that has not sent keeps its slot and its flag.
    EXPECT_TRUE(app->engine_download_running);
    EXPECT_TRUE(app->engine_download_rx);
    EXPECT_FALSE(app->update_check_running || app->python_download_running ||
                 app->shader_cache_download_running || app->release_fetch_running);
}

} // namespace
