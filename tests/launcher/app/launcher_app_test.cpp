/*
 * Tests how the launcher starts up and runs its background jobs: which version and language it
 * settles on, what it saves, which files it keeps aside, and how it guards each job. The app gets
 * job bodies from RecordingJobs, which note their calls in shared state, and some of them wait at
 * a gate, so a test can look at the app while a job is still running. Messages come back through
 * job slots that the tests poll as the window would. A gate can be opened only once, so a fixture
 * test that opens it early must put a new one in its place before TearDown opens that. The log
 * test runs the app in a child process and reads the file it wrote.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/artwork.h"
#include "app/launcher_app.h"
#include "app/version_text.h"
#include "fake_textures.h"
#include "fake_tools.h"
#include "launcher_log.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "support/child_process.h"
#include "system/cpu_grade.h"
#include "system/hardware_probe.h"
#include "temp_dir.h"
#include "test_files.h"
#include "updater/versions.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using app::JobBodies;
using app::LauncherApp;
using LauncherTest::Fake;

// Holds job bodies back until the test opens it.
struct Gate {
    // Must stay declared before the future, which is made from it. Setting the value a second time
    // throws, so each gate is opened once.
    std::promise<void> opened;
    // Shared, so that several jobs can wait at the same gate and all go on when it opens. A job
    // that arrives after the opening does not wait.
    std::shared_future<void> wait{opened.get_future().share()};
};

// Job bodies that record their calls and wait at a gate before sending.
struct RecordingJobs {
    // All four members are shared pointers, so a copy of this struct records into the same list
    // and waits at the same gate. Giving a test's copy a new gate does not touch the copies inside
    // job bodies made earlier.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);

    void Record(std::string call) const {
        std::scoped_lock lock{*mutex};
        calls->push_back(std::move(call));
    }
    // Returns a copy taken under the lock, since jobs may still add calls from their own threads.
    std::vector<std::string> Calls() const {
        std::scoped_lock lock{*mutex};
        return *calls;
    }

    // Builds the bodies around one copy of this struct. The copy keeps the shared state alive even
    // when a job outlasts the test's own object.
    JobBodies Bodies() const {
        const RecordingJobs jobs = *this;
        return {
            .game_scan =
                [jobs](auto sender) {
                    // fetch_add returns the old count, so the scan that runs first gets 0 and
                    // waits at the gate, while later ones get 1 and up and send at once.
                    const int index = jobs.scans->fetch_add(1);
                    if (index == 0) {
                        jobs.gate->wait.wait();
                    }
                    // The result of the send is recorded afterwards, so a test can tell a
                    // delivered scan from one whose receiver was gone.
                    const bool delivered = std::move(sender).Send(
                        {scanner::GameCandidate{.path = index == 0 ? "first" : "second"}});
                    jobs.Record(fmt::format("scan {} delivered {}", index, delivered));
                },
            .update_check =
                [jobs](auto sender, fs::path base, std::string version) {
                    // Recorded before the wait, so a test can see that the check has begun while
                    // the gate is still closed.
                    jobs.Record(fmt::format("check {} {}", base.string(), version));
                    jobs.gate->wait.wait();
                    std::move(sender).Send(std::string{"offline"});
                },
            .engine_download =
                [jobs](runner::EngineDownloadJob job) {
                    jobs.Record(fmt::format("engine {}", job.alternative));
                    jobs.gate->wait.wait();
                    std::move(job.sender).Send(runner::ProvisioningOutcome::Success("ok"));
                },
            .release_fetch =
                [jobs](auto sender) {
                    jobs.Record("releases");
                    std::move(sender).Send(std::vector<updater::ReleaseInfo>{{.tag_name = "v3"}});
                },
        };
    }
};

// Takes the job's message, waiting for it as the window would over frames.
template <typename T>
std::optional<T> WaitForJob(bool& running, app::JobSlot<T>& slot) {
    // Gives up with an empty result after 5000 polls with 1 ms between them, about five seconds at
    // least, so a lost message fails the test instead of hanging it.
    for (int frame = 0; frame < 5000; ++frame) {
        if (auto message = app::PollJob(running, slot)) {
            return message;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return std::nullopt;
}

// Threads of this process with the given name.
int ThreadsNamed(std::string_view name) {
    int count = 0;
    std::error_code error;
    // The kernel lists one folder per thread here. If the list cannot be opened or advanced, the
    // error ends the loop and the count so far is returned.
    for (fs::directory_iterator task{"/proc/self/task", error}, end; !error && task != end;
         task.increment(error)) {
        std::string comm; // a thread may end while it is looked at
        static_cast<void>(Platform::ReadWholeFile(task->path() / "comm", comm));
        // The name in comm ends with a newline, so the match is on the whole name and not on a
        // prefix.
        count += comm == std::string{name} + "\n" ? 1 : 0;
    }
    return count;
}

// Polls for up to about five seconds, 500 tries with 10 ms between them. The condition is called
// many times, so it should only look and not change anything.
bool Eventually(const std::function<bool()>& done) {
    for (int tries = 0; tries < 500; ++tries) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

// A base folder with only fake tools on PATH, so that start-up runs no real
// program and finds no Python, engine, gamemode or git.
class LauncherAppTest : public ::testing::Test {
protected:
    fs::path Base() const { return dir.Path() / "base"; }

    // The app gets copies of the current gate and call list. Files a test wants found at start-up
    // must be written before this call, and a gate replaced after it affects only later apps.
    std::unique_ptr<LauncherApp> Start() {
        fs::create_directories(Base());
        return std::make_unique<LauncherApp>(textures, Base(), jobs.Bodies());
    }

    void SetUp() override { jobs = RecordingJobs{}; }
    // Runs after the test body, so an app held there is already destroyed while its update check
    // may still wait at the gate. A destructor that waited for that job would hang. Opening the
    // gate here lets held jobs finish.
    void TearDown() override { jobs.gate->opened.set_value(); }

    // Members are built in this order and destroyed in reverse: the search path needs the tools'
    // folder, and the temporary folder goes last.
    LauncherTest::TempDir dir;
    LauncherTest::FakeTools tools;
    LauncherTest::ScopedPath path{tools.Bin().string()};
    LauncherTest::FakeTextures textures;
    RecordingJobs jobs;
};

TEST(StartupVersion, FollowsTheTableOfSources) {
    struct Case {
        std::optional<std::string> tag;
        std::string_view configured;
        std::string_view version;
    };
    // A tag beats the configured version even when it is lower: "3.1" over "v9.0.0" gives "v3.1".
    // An empty tag counts as none. The chosen source never takes the result below v2.2.1, so tag
    // "2.0" gives v2.2.1 although v2.5.0 is configured. Surrounding blanks are dropped, a missing
    // "v" is added, and a capital "V" is kept.
    const Case cases[] = {
        {std::nullopt, "2.3.0", "v2.3.0"},   {std::nullopt, "v1.9.0", "v2.2.1"},
        {std::nullopt, "", "v2.2.1"},        {std::nullopt, "  V2.4  ", "V2.4"},
        {std::nullopt, "\t\n", "v2.2.1"},    {"v3.0.0", "v2.2.1", "v3.0.0"},
        {"3.1", "v9.0.0", "v3.1"},           {"2.0", "v2.5.0", "v2.2.1"},
        {"", "2.6", "v2.6"},                 {std::nullopt, "v2.2.1.1", "v2.2.1.1"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(app::SettleVersion(test.tag, test.configured), test.version)
            << test.tag.value_or("(none)") << " / " << test.configured;
    }
}

TEST(StartupVersion, ComparesNumericComponents) {
    using updater::compare_versions;
    // As text "10" would sort before "9"; as numbers it is greater. The next cases show that
    // missing components count as zero, so "2.2" equals "v2.2.0" and an empty version equals
    // "0.0", and that either case of "v" is ignored.
    EXPECT_EQ(compare_versions("v2.10.0", "v2.9.9"), std::strong_ordering::greater);
    EXPECT_EQ(compare_versions("2.2", "v2.2.0"), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions("V1", "v1.0.1"), std::strong_ordering::less);
    EXPECT_EQ(compare_versions("", "0.0"), std::strong_ordering::equal);
}

TEST(StartupLanguage, OnlyTheExactLowerCaseCodesLeaveTurkish) {
    using i18n::Language;
    EXPECT_EQ(app::StartupLanguage("en"), Language::English);
    EXPECT_EQ(app::StartupLanguage("de"), Language::German);
    EXPECT_EQ(app::StartupLanguage("es"), Language::Spanish);
    // Unlike the version, the code is not trimmed or folded: "en " and "EN" both fall back to
    // Turkish.
    for (const std::string_view code : {"EN", "tr", "", "en ", "eng", "De"}) {
        EXPECT_EQ(app::StartupLanguage(code), Language::Turkish) << code;
    }
}

// A git checkout whose latest tag is the given one.
void MakeCheckout(const fs::path& base, std::string_view tag) {
    // The assertion returns from this lambda only, so a failed step is reported but the steps
    // after it still run.
    const auto git = [&](std::vector<std::string> args) {
        const auto run = Platform::RunCaptured({.program = "git", .args = std::move(args), .working_dir = base});
        ASSERT_TRUE(run.Success()) << run.stderr_text;
    };
    fs::create_directories(base);
    git({"init", "-q"});
    // The name and address are passed on the command line so that the commit does not depend on
    // the user's git settings. A commit has to exist before the tag can point at one, and an empty
    // one is enough.
    git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "x"});
    git({"tag", std::string{tag}});
}

TEST(StartupVersionGit, LatestTagRaisesTheConfiguredVersion) {
    // The second tag is older than the built-in version, so it is found but does not lower the
    // result.
    for (const auto& [tag, expected] : {std::pair{"v3.0.0", "v3.0.0"}, std::pair{"2.0", "v2.2.1"}}) {
        LauncherTest::TempDir dir;
        MakeCheckout(dir.Path(), tag);
        // The tag comes back as written, "2.0" without a "v"; the prefix is added only when the
        // version is settled.
        EXPECT_EQ(app::LatestGitTag(dir.Path()), tag);
        LauncherTest::FakeTextures textures;
        RecordingJobs jobs;
        {
            LauncherApp app{textures, dir.Path(), jobs.Bodies()};
            EXPECT_EQ(app.version, expected);
            EXPECT_EQ(app.config.launcher_version, expected);
        }
        // Read the saved file itself: loading it forces the built-in version.
        const auto saved = nlohmann::json::parse(LauncherTest::ReadText(dir.Path() / "launcher_config.json"));
        EXPECT_EQ(saved["launcher_version"], expected);
        jobs.gate->opened.set_value();
    }
}

TEST_F(LauncherAppTest, StartupSavesProbeAndSettlesEnvironment) {
    LauncherTest::WriteText(Base() / "launcher_config.json", "{}");
    auto app = Start();
    EXPECT_EQ(app->version, "v2.2.1");
    // The probe is run again under the same fake PATH, so both results come from the same
    // surroundings. The next check loads the settings from disk to show that the probe was saved
    // too.
    EXPECT_EQ(app->config.cached_hardware, system::probe_hardware());
    EXPECT_EQ(config::LauncherConfig::load(Base()).cached_hardware, app->config.cached_hardware);
    EXPECT_FALSE(app->python_available);
    EXPECT_FALSE(app->engine_available);
    EXPECT_FALSE(app->gamemode_found);
    EXPECT_FALSE(app->game_dir_valid);
    EXPECT_EQ(app->show_first_launch, !app->config.first_launch_done);
    EXPECT_EQ(app->game_pid->load(), 0u);
    EXPECT_TRUE(fs::is_directory(Base() / ".runtime/scripts"));
    EXPECT_EQ(app->trophy_state->database.trophies.size(), 35u);
    EXPECT_TRUE(fs::is_regular_file(Base() / "trophies_state.json"));
    EXPECT_EQ(app->trophy_watcher->language->code, app->config.language);
    // The start-up check runs silently with the base folder and the version.
    EXPECT_TRUE(app->update_check_running);
    EXPECT_TRUE(app->update_check_silent);
    // The check records its call on another thread, so the list may still be empty when the
    // constructor returns.
    EXPECT_TRUE(Eventually([&] { return !jobs.Calls().empty(); }));
    EXPECT_EQ(jobs.Calls(),
              (std::vector<std::string>{fmt::format("check {} v2.2.1", Base().string())}));
}

// `text` with each "{}" replaced by `name`.
std::string Filled(std::string_view text, const std::string& name) {
    // The search goes on from where the name was put in, so the name must not contain "{}" itself,
    // or the loop would not end.
    std::string filled{text};
    for (std::size_t at = filled.find("{}"); at != std::string::npos; at = filled.find("{}", at)) {
        filled.replace(at, 2, name);
    }
    return filled;
}

TEST_F(LauncherAppTest, FilesKeptAsideAtStartAreNamedOnceInTheStatusLineInTheUsersLanguage) {
    // A trailing comma and a missing closing brace make this invalid JSON. The trophy text below
    // lacks its closing brace.
    const std::string settings =
        R"({"game_dir": "/games/Skarvald", "keyboard_bindings": {"triangle": "k", }})";
    const std::string trophies = R"({"title_id": "CUSA10000", "last_updated": 17)";
    for (const i18n::Language language : {i18n::Language::Turkish, i18n::Language::English,
                                          i18n::Language::German, i18n::Language::Spanish}) {
        SCOPED_TRACE(i18n::LanguageCode(language));
        // The settings are lost, so the locale names the language.
        const LauncherTest::ScopedVariable locale{
            "LC_ALL", fmt::format("{}_XX.UTF-8", i18n::LanguageCode(language))};
        // The folder is the same in all four rounds, so from the second round on, the .bad files
        // of the round before are already there and must not stop the new copies.
        LauncherTest::WriteText(Base() / "launcher_config.json", settings);
        LauncherTest::WriteText(Base() / "trophies_state.json", trophies);
        auto app = Start();
        EXPECT_EQ(app->ui_language, language);
        // Both messages share one status line, the settings first and the trophies after a line
        // break.
        EXPECT_EQ(app->status_message,
                  Filled(i18n::tr(language, "settings_file_kept_bad"), "launcher_config.json") +
                      "\n" +
                      Filled(i18n::tr(language, "trophy_file_kept_bad"), "trophies_state.json"));
        EXPECT_TRUE(app->status_is_error);
        EXPECT_EQ(LauncherTest::ReadText(Base() / "launcher_config.json.bad"), settings);
        EXPECT_EQ(LauncherTest::ReadText(Base() / "trophies_state.json.bad"), trophies);
        // Ends the first app before another one starts on the same folder.
        app.reset();

        // The files are whole again: the next start says nothing.
        EXPECT_FALSE(Start()->status_message);
    }
}

TEST_F(LauncherAppTest, SettingsThatCannotBeKeptAsideAreNotSavedOverAtStart) {
    const std::string settings = R"({"game_dir": "/games/Skarvald",})";
    LauncherTest::WriteText(Base() / "launcher_config.json", settings);
    fs::create_directories(Base() / "launcher_config.json.bad"); // no copy can replace a folder
    const auto app = Start();
    EXPECT_EQ(app->config.game_dir, "");
    // The user's text is still there byte for byte, although the app itself runs with an empty
    // game folder.
    EXPECT_EQ(LauncherTest::ReadText(Base() / "launcher_config.json"), settings);
}

TEST_F(LauncherAppTest, ASecondUpdateCheckChangesNothingWhileOneRuns) {
    auto app = Start();
    // Start-up has already begun a silent check, which is held at the gate, so this call is
    // refused.
    app->start_update_check();
    EXPECT_TRUE(app->update_check_silent) << "the refused call must not clear the flag";
    jobs.gate->opened.set_value();
    // The old gate is now open and cannot be opened again, so TearDown needs a new one. The app's
    // jobs keep the old gate, so the second check below passes it without waiting.
    jobs.gate = std::make_shared<Gate>();
    EXPECT_EQ(WaitForJob(app->update_check_running, app->update_check_rx),
              updater::UpdateCheckResult{std::string{"offline"}});
    EXPECT_FALSE(app->update_check_running);
    EXPECT_EQ(jobs.Calls().size(), 1u);

    // The first message has been taken, so a new check may start. This one was asked for, and so
    // is not silent.
    app->start_update_check();
    EXPECT_TRUE(app->update_check_running);
    EXPECT_FALSE(app->update_check_silent);
    EXPECT_TRUE(Eventually([&] { return jobs.Calls().size() == 2; }));
}

TEST_F(LauncherAppTest, ScanDuringScanKeepsOnlyTheNewerResult) {
    auto app = Start();
    app->start_game_scan(); // held at the gate until the second scan has replaced it
    // Without this wait the second scan could run first, take index 0 and be held at the gate
    // itself.
    EXPECT_TRUE(Eventually([&] { return jobs.scans->load() == 1; }));
    // Set by hand to show that starting a scan clears the mark left by an earlier one.
    app->scan_found_nothing = true;
    app->start_game_scan();
    EXPECT_FALSE(app->scan_found_nothing);
    EXPECT_TRUE(app->scan_running);
    // The first scan is still held at the gate, so this message can only come from the second.
    const auto result = WaitForJob(app->scan_running, app->scan_rx);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().path, "second");
    EXPECT_FALSE(app->scan_running);
    jobs.gate->opened.set_value();
    jobs.gate = std::make_shared<Gate>();
    // Once released, the first scan tries to send, but its receiver was replaced, so the send
    // reports false and nothing reaches the app.
    EXPECT_TRUE(Eventually([&] {
        const auto calls = jobs.Calls();
        return std::count(calls.begin(), calls.end(), "scan 0 delivered false") == 1;
    }));
}

TEST_F(LauncherAppTest, EngineDownloadIsGuardedWhateverTheSource) {
    auto app = Start();
    app->start_engine_download(true);
    // Neither the other source nor the same one again may start a second download while the first
    // is held at the gate.
    app->start_engine_download(false);
    app->start_engine_download(true);
    jobs.gate->opened.set_value();
    jobs.gate = std::make_shared<Gate>();
    EXPECT_EQ(WaitForJob(app->engine_download_running, app->engine_download_rx),
              runner::ProvisioningOutcome::Success("ok"));
    const auto calls = jobs.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "engine true"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "engine false"), 0);
}

TEST_F(LauncherAppTest, ReleasesAreFetchedOncePerRun) {
    auto app = Start();
    // This job does not wait at the gate, but its message is not taken until the poll below, so
    // the second call still finds a fetch running.
    app->start_release_fetch();
    app->start_release_fetch();
    auto result = WaitForJob(app->release_fetch_running, app->release_fetch_rx);
    ASSERT_TRUE(result);
    // The test stores the list itself. With a list in place, the third call starts nothing, which
    // the unset flag and the empty slot show.
    app->release_list = std::get<std::vector<updater::ReleaseInfo>>(*result);
    app->start_release_fetch();
    EXPECT_FALSE(app->release_fetch_running);
    EXPECT_FALSE(app->release_fetch_rx);
    const auto calls = jobs.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "releases"), 1);
}

TEST_F(LauncherAppTest, TeardownStopsServiceThreadsWithoutWaiting) {
    // The watchers of earlier tests are stopped but may still sleep out
    // their last round: counted now, one could end while this one starts.
    EXPECT_TRUE(Eventually([&] { return ThreadsNamed("zyrn-trophy-wat") == 0; }));
    // Linux cuts thread names to 15 characters, so both names used here are the first 15 of longer
    // ones.
    const int presence_before = ThreadsNamed("discord-rpc-wor");
    const int watchers_before = ThreadsNamed("zyrn-trophy-wat");
    auto app = Start();
    EXPECT_TRUE(Eventually([&] { return ThreadsNamed("discord-rpc-wor") == presence_before + 1; }));
    EXPECT_TRUE(Eventually([&] { return ThreadsNamed("zyrn-trophy-wat") == watchers_before + 1; }));
    // Taken before the app is destroyed, so that the flag can still be read afterwards.
    const auto stop = app->trophy_watcher->stop;
    // The update check is still held at the gate here, so a teardown that waited for it would
    // never return.
    app.reset();
    EXPECT_TRUE(stop->load());
    EXPECT_TRUE(Eventually([&] { return ThreadsNamed("discord-rpc-wor") == presence_before; }));
    EXPECT_TRUE(Eventually([&] { return ThreadsNamed("zyrn-trophy-wat") == watchers_before; }));
}

// The three start-up lines, exact, with the grade by name; run in a child so
// the log has a file of its own.
TEST(LauncherAppLogChild, Run) {
    ZYRN_CHILD_ONLY();
    // getenv returns null when the variable is not set, and a path cannot be made from null. The
    // parent test sets it for the child.
    const fs::path base = std::getenv("ZYRN_TEST_BASE");
    // Must come before the app is built, since the lines looked for below are written during
    // start-up.
    launcher_log::set_log_path(base / "launcher_log.txt");
    LauncherTest::FakeTextures textures;
    RecordingJobs jobs;
    {
        LauncherApp app{textures, base, jobs.Bodies()};
    }
    jobs.gate->opened.set_value();
    // The expected values come from the settings the app saved, so the test holds on any machine.
    const config::CachedHardware hw = config::LauncherConfig::load(base).cached_hardware;
    const std::string log = LauncherTest::ReadText(base / "launcher_log.txt");
    const auto grade = system::EnumName(system::grade_cpu(hw.cpu_name, hw.cpu_cores, hw.cpu_threads));
    for (const std::string& line :
         {std::string{"[INFO] Launcher UI initialized successfully. Version: v2.2.1\n"},
          fmt::format("[INFO] Hardware Specs: CPU: '{}' ({} cores, {} threads) -> Grade: {}, GPU: "
                      "'{}' ({} MB VRAM), RAM: {} MB, Refresh Rate: {} Hz\n",
                      hw.cpu_name, hw.cpu_cores, hw.cpu_threads, grade, hw.gpu_name, hw.vram_mb,
                      hw.ram_mb, hw.refresh_rate_hz),
          std::string{"[INFO] Environment Status: Python available: false, Game Engine available: "
                      "false, Game Directory valid: false\n"}}) {
        // Each line is looked for anywhere in the log, so other entries and the order of the three
        // do not matter.
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }
    // The expected line is built with the same name lookup as this value, so only this check would
    // notice an unknown grade name.
    EXPECT_TRUE(grade == "Weak" || grade == "Medium" || grade == "Good" || grade == "Ultra");
}

TEST(LauncherAppLog, WritesTheThreeStartupLines) {
    LauncherTest::TempDir dir;
    LauncherTest::FakeTools tools;
    // The child gets the fake tools' folder as its whole PATH, so Python and the engine are
    // reported as not available, as the expected lines say.
    const auto result = ZyrnTest::RunTestInChild(
        "LauncherAppLogChild.Run",
        {{"ZYRN_TEST_BASE", dir.Path().string()}, {"PATH", tools.Bin().string()}});
    // A failed check in the child shows up here as a nonzero exit code, with the child's output as
    // the message.
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace
