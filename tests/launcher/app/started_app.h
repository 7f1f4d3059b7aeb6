// A started application in a base folder of its own, with fake tools only on
// PATH (no real program runs at start-up) and job bodies that send nothing;
// the scan, download, launch, log-follower and shader-cache bodies hand what
// they were given to the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "app/fake_textures.h"
#include "app/launcher_app.h"
#include "fake_tools.h"
#include "temp_dir.h"
#include "test_log.h"

namespace LauncherTest {

// What Play handed its two threads, for the test to send through.
struct StartedThreads {
    // Guards the fields below. Each recording body holds it for its whole write, so a test holding
    // it sees a job's fields either all stored or all untouched.
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Launcher::runner::LaunchJob> launch;
    std::optional<Launcher::Platform::ChannelSender<Launcher::runner::LaunchProgress>> progress;
    // Shared with the app and const here: a test can watch the pid change but cannot set it.
    std::shared_ptr<const std::atomic<std::uint32_t>> follower_pid;
    std::uint32_t follower_total = 0;
    std::optional<Launcher::Platform::OneShotSender<Launcher::updater::ShaderCacheResult>> shader_cache;
    std::filesystem::path shader_cache_base;
    // A second job's emplace replaces the first one's sender, so only the count tells one job from
    // two. The same goes for the scan, python and engine counts.
    int shader_cache_jobs = 0;
    std::optional<Launcher::Platform::OneShotSender<std::vector<Launcher::scanner::GameCandidate>>> scan;
    int scan_jobs = 0;
    std::optional<Launcher::Platform::OneShotSender<Launcher::runner::ProvisioningOutcome>> python;
    std::filesystem::path python_base;
    int python_jobs = 0;
    std::optional<Launcher::runner::EngineDownloadJob> engine;
    int engine_jobs = 0;
    std::optional<Launcher::Platform::OneShotSender<Launcher::updater::SelfUpdateOutcome>> self_update;
    std::optional<Launcher::updater::UpdateInfo> self_update_info;

    // Forgets the launch and the follower, so that the next Wait cannot be satisfied by an earlier
    // Play. The other jobs' senders, bases and counts stay, so a test that counts those jobs must
    // compare with the earlier number.
    void Clear() {
        const std::lock_guard lock{mutex};
        launch.reset();
        progress.reset();
        follower_pid.reset();
        follower_total = 0;
    }

    // Waits up to five seconds until `ready` holds (under the lock); false
    // when it did not.
    template <typename Ready>
    bool WaitFor(Ready ready) {
        // `ready` runs with this mutex held and must not lock it again: std::mutex is not
        // recursive.
        std::unique_lock lock{mutex};
        // The condition is checked before sleeping, so a job that arrived before the call is found
        // at once and its notification is not missed.
        return arrived.wait_for(lock, std::chrono::seconds{5}, ready);
    }

    // Waits up to five seconds for the launch thread (and the follower's
    // when `with_follower`); false when they did not come.
    bool Wait(bool with_follower) {
        std::unique_lock lock{mutex};
        return arrived.wait_for(lock, std::chrono::seconds{5}, [&] {
            // Testing `progress` is enough for the follower, as its body stores the sender, pid
            // and total under a single lock.
            return launch.has_value() && (!with_follower || progress.has_value());
        });
    }
};

class StartedAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestLog();
        // `base` is only a path until now; the folder has to exist before the app is given it.
        std::filesystem::create_directories(base);
        app = std::make_unique<Launcher::app::LauncherApp>(
            textures, base,
            Launcher::app::JobBodies{
                .game_scan =
                    [threads = threads](auto sender) {
                        // Each body captures its own copy of the shared pointer and not the
                        // fixture, so a body that runs late still writes to a living record.
                        const std::lock_guard lock{threads->mutex};
                        threads->scan.emplace(std::move(sender));
                        ++threads->scan_jobs;
                        // Sent with the lock still held: a waiter goes on only once the body
                        // returns and releases it, and then sees both the sender and the count.
                        threads->arrived.notify_all();
                    },
                .python_download =
                    [threads = threads](Launcher::runner::PythonDownloadJob job) {
                        const std::lock_guard lock{threads->mutex};
                        // Only the sender and the base folder are kept; the rest of the job is
                        // dropped when the body returns. The engine and launch bodies keep the
                        // whole job.
                        threads->python.emplace(std::move(job.sender));
                        threads->python_base = std::move(job.base);
                        ++threads->python_jobs;
                        threads->arrived.notify_all();
                    },
                .update_check = [](auto, auto, auto) {},
                .engine_download =
                    [threads = threads](Launcher::runner::EngineDownloadJob job) {
                        const std::lock_guard lock{threads->mutex};
                        threads->engine.emplace(std::move(job));
                        ++threads->engine_jobs;
                        threads->arrived.notify_all();
                    },
                .release_fetch = [](auto) {},
                .launch =
                    [threads = threads](Launcher::runner::LaunchJob job) {
                        const std::lock_guard lock{threads->mutex};
                        threads->launch.emplace(std::move(job));
                        threads->arrived.notify_all();
                    },
                .follow_game_log =
                    [threads = threads](auto sender, auto, auto pid, std::uint32_t total) {
                        const std::lock_guard lock{threads->mutex};
                        threads->progress.emplace(std::move(sender));
                        threads->follower_pid = std::move(pid);
                        threads->follower_total = total;
                        threads->arrived.notify_all();
                    },
                .shader_cache_download =
                    [threads = threads](auto sender, std::filesystem::path base) {
                        // `base` is the folder the job was given, not the fixture's member, so a
                        // test can compare the two.
                        const std::lock_guard lock{threads->mutex};
                        threads->shader_cache.emplace(std::move(sender));
                        threads->shader_cache_base = std::move(base);
                        ++threads->shader_cache_jobs;
                        threads->arrived.notify_all();
                    },
                .self_update =
                    [threads = threads](auto sender, auto, Launcher::updater::UpdateInfo info, auto) {
                        const std::lock_guard lock{threads->mutex};
                        threads->self_update.emplace(std::move(sender));
                        threads->self_update_info = std::move(info);
                        threads->arrived.notify_all();
                    },
            });
        // A base folder without a game opens the first-launch dialog, whose
        // veil would take the pages' clicks.
        app->show_first_launch = false;
    }

    // The order of these members matters: `root` needs `dir`, `base` needs `root`, and `path`
    // needs `tools`. They are destroyed in reverse.
    TempDir dir;
    // Symbolic links are resolved here, so paths built from `root` match ones the app may have
    // resolved itself.
    std::filesystem::path root = std::filesystem::canonical(dir.Path());
    std::filesystem::path base = root / "base";
    FakeTools tools;
    ScopedPath path{tools.Bin().string()};
    FakeTextures textures;
    std::shared_ptr<StartedThreads> threads = std::make_shared<StartedThreads>();
    // Declared last and so destroyed first, while the textures, the fake PATH and the base folder
    // still exist.
    std::unique_ptr<Launcher::app::LauncherApp> app;
};

} // namespace LauncherTest
