/*
 * Brings up the launcher's state at start-up and starts its background jobs. The constructor loads
 * the configuration first, since most later steps read it, then probes the machine, starts the
 * presence and trophy threads, and ends with the log, the artwork and a silent update check. Each
 * start method gives a body from JobBodies to StartJob or TryStartJob with a running flag and a
 * receiver, and poll_job_results later collects the result. The bodies work on captured copies,
 * not on the app's members.
 */
#include "app/launcher_app.h"

#include <fmt/format.h>

#include "app/artwork.h"
#include "app/version_text.h"
#include "config/unusable_file.h"
#include "discord_rpc/main_menu.h"
#include "discord_rpc/worker_thread.h"
#include "launcher_log.h"
#include "runner/engine_binary.h"
#include "runner/game_log_follower.h"
#include "runner/launch_sequence.h"
#include "runner/process_control.h"
#include "runner/python_provisioning.h"
#include "runner/runtime_dir.h"
#include "scanner/game_dir_check.h"
#include "system/cpu_grade.h"
#include "system/hardware_probe.h"
#include "text/placeholders.h"
#include "tuner/apply_preset.h"
#include "updater/release_list.h"
#include "updater/shader_cache.h"
#include "updater/update_check.h"
#include "updater/versions.h"

namespace Launcher::app {

namespace {

std::string_view TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Reads fields that the constructor fills in, so it must run after the hardware, Python, engine
// and game directory checks. The CPU grade is worked out here just for the log line.
void LogStartup(const LauncherApp& app) {
    const config::CachedHardware& hardware = app.config.cached_hardware;
    launcher_log::write_log_line(
        "INFO", fmt::format("Launcher UI initialized successfully. Version: {}", app.version));
    const system::CpuGrade grade =
        system::grade_cpu(hardware.cpu_name, hardware.cpu_cores, hardware.cpu_threads);
    launcher_log::write_log_line(
        "INFO", fmt::format("Hardware Specs: CPU: '{}' ({} cores, {} threads) -> Grade: {}, GPU: "
                            "'{}' ({} MB VRAM), RAM: {} MB, Refresh Rate: {} Hz",
                            hardware.cpu_name, hardware.cpu_cores, hardware.cpu_threads,
                            system::EnumName(grade), hardware.gpu_name, hardware.vram_mb,
                            hardware.ram_mb, hardware.refresh_rate_hz));
    launcher_log::write_log_line(
        "INFO", fmt::format("Environment Status: Python available: {}, Game Engine available: {}, "
                            "Game Directory valid: {}",
                            TrueFalse(app.python_available), TrueFalse(app.engine_available),
                            TrueFalse(app.game_dir_valid)));
}

// One status line naming each settings or trophy file that start-up kept
// aside as "<name>.bad", with the key's text for its kind.
void SayFilesKeptAside(LauncherApp& app, const std::optional<config::UnusableFile>& settings,
                       const std::vector<config::UnusableFile>& trophy_files) {
    std::string status;
    // Adds one line per file, with a line break only between lines, and names the file relative to
    // the base directory.
    const auto say = [&](const config::UnusableFile& file, std::string_view key) {
        // An empty copy path means the file could not be kept aside, so no line may claim that it
        // was.
        if (file.copy.empty()) {
            return;
        }
        const std::string name = file.path.lexically_relative(app.base_dir).string();
        if (!status.empty()) {
            status += '\n';
        }
        status += Text::ReplacePlaceholders(i18n::tr(app.ui_language, key), name);
    };
    if (settings) {
        say(*settings, "settings_file_kept_bad");
    }
    for (const config::UnusableFile& file : trophy_files) {
        say(file, "trophy_file_kept_bad");
    }
    // With nothing to report, the status line is left alone.
    if (!status.empty()) {
        app.status_message = std::move(status);
        app.status_is_error = true;
    }
}

// A job whose thread could not start stays idle; the status line says why,
// after `prefix`, and the log names the job.
void SayJobDidNotStart(LauncherApp& app, std::string_view prefix, std::string_view job,
                       const std::error_code& error) {
    // start_shader_cache_download dereferences status_message right after calling this, so it must
    // be set on every path.
    app.status_message = fmt::format("{}{}", prefix, error.message());
    app.status_is_error = true;
    launcher_log::write_log_line("ERROR",
                                 fmt::format("Failed to start the {}: {}", job, error.message()));
}

} // namespace

// Gives the real thread functions. The constructor takes the bodies as a parameter, so a caller
// can put others in their place.
JobBodies JobBodies::Default() {
    return {.game_scan = scanner::scan_thread,
            .python_download = runner::python_download_thread,
            .update_check = updater::update_check_thread,
            .engine_download = runner::engine_download_thread,
            .release_fetch = updater::release_fetch_thread,
            .launch = runner::launch_thread,
            .follow_game_log = [](auto sender, auto base, auto pid, std::uint32_t total) {
                // The sender and the process id handle arrive by value and are moved on, so the
                // follower ends up owning them.
                runner::follow_game_log(std::move(sender), base, std::move(pid), total);
            },
            .shader_cache_download = updater::shader_cache_download_thread,
            .self_update = updater::self_update_thread};
}

// Compares the code exactly: "en" gives English, while "EN", "en-US", an empty text or any unknown
// code gives Turkish.
i18n::Language StartupLanguage(std::string_view code) {
    if (code == "en") {
        return i18n::Language::English;
    }
    if (code == "de") {
        return i18n::Language::German;
    }
    if (code == "es") {
        return i18n::Language::Spanish;
    }
    return i18n::Language::Turkish;
}

// The order of the steps matters: many of them read what an earlier one stored, as noted below.
LauncherApp::LauncherApp(TextureFactory& gui, std::filesystem::path base, JobBodies bodies_)
    : base_dir{std::move(base)}, page_changed_at{std::chrono::steady_clock::now()},
      bodies{std::move(bodies_)} {
    std::optional<config::UnusableFile> unusable_settings;
    // unusable_settings tells about a settings file that could not be used. It decides below
    // whether saving is allowed, and later what the status line says.
    config = config::LauncherConfig::load(base_dir, &unusable_settings);

    version = SettleVersion(LatestGitTag(base_dir), config.launcher_version);
    // The recorded version is replaced only when it compares lower than the settled one, so this
    // step never lowers it.
    if (updater::compare_versions(config.launcher_version, version) < 0) {
        config.launcher_version = version;
    }

    // The result is dropped on purpose: a failure here does not stop start-up, nor does one in the
    // save or the preset below.
    static_cast<void>(runner::prepare_runtime_dir(base_dir));
    // Comes before the save, so the fresh values reach the disk, and before apply_preset and
    // LogStartup, which are given them through the configuration.
    config.cached_hardware = system::probe_hardware();
    // Settings that could be neither read nor kept aside stay as they are.
    if (!unusable_settings || !unusable_settings->copy.empty()) {
        static_cast<void>(config.save(base_dir));
    }
    static_cast<void>(tuner::apply_preset(base_dir, config));

    // Needed before SayFilesKeptAside, which translates its text with ui_language.
    ui_language = StartupLanguage(config.language);
    game_dir_valid = scanner::is_valid_game_dir(config.game_dir);
    gamemode_found = runner::gamemode_available();
    python_available = runner::find_python(base_dir).success;
    engine_available = runner::find_engine_binary(base_dir).has_value();
    show_first_launch = !config.first_launch_done;
    mods = mods::scan_mods(base_dir, config.disabled_mods);

    // The app keeps the sending end and the worker thread takes the receiving end. presence_tx
    // must be set before show_main_menu uses it.
    auto [sender, receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
    presence_tx = std::move(sender);
    if (const auto error =
            discord_rpc::StartWorkerThread(std::move(receiver), config.discord_rpc_enabled)) {
        FailToSpawn("Failed to spawn discord-rpc-worker thread", error);
    }
    discord_rpc::show_main_menu(presence_tx, config.language);

    // Shared with the watcher thread. The database and base_dir are filled in before that thread
    // starts, so it never finds them half set.
    trophy_state = std::make_shared<trophy::SharedTrophyState>();
    std::vector<config::UnusableFile> unusable_trophy_files;
    trophy_state->database =
        trophy::TrophyStateDatabase::load(base_dir, trophy::UnixNow(), &unusable_trophy_files);
    trophy_state->base_dir = base_dir;
    trophy_watcher = trophy::TrophyWatcherHandle{std::make_shared<std::atomic<bool>>(false),
                                                 std::make_shared<trophy::WatcherLanguage>()};
    // Set before the watcher starts, so the thread has the right language from its first read.
    trophy_watcher->language->code = config.language;
    if (const auto error = trophy::StartWatcherThread(base_dir, *trophy_watcher, trophy_state)) {
        FailToSpawn("Failed to spawn TrophyWatcherService thread", error);
    }

    // Zero stands for no known process id; update_launch_progress relies on that to choose its
    // time limit and to skip the window probe.
    game_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
    shader_cache_count = updater::shader_cache_installed(base_dir);

    // Has to wait until both the settings and the trophy files have been loaded.
    SayFilesKeptAside(*this, unusable_settings, unusable_trophy_files);
    LogStartup(*this);
    load_artwork(*this, gui);

    start_update_check();
    // Must follow the call, because start_update_check clears the flag. Setting it this late is
    // soon enough, since the flag is read only when poll_job_results handles the result.
    update_check_silent = true;
}

// Asks both threads to end through their own means, a Shutdown command and a stop flag, and does
// not wait for them here.
LauncherApp::~LauncherApp() {
    presence_tx.Send(discord_rpc::Shutdown{});
    if (trophy_watcher) {
        trophy_watcher->stop->store(true);
    }
}

// Clears scan_found_nothing before the scan starts, so an earlier outcome does not linger.
void LauncherApp::start_game_scan() {
    scan_found_nothing = false;
    StartJob(scan_running, scan_rx, bodies.game_scan);
}

// A call while a check is running returns before the flag is cleared, so a silent check under way
// stays silent.
void LauncherApp::start_update_check() {
    if (update_check_running) {
        return;
    }
    update_check_silent = false;
    // The lambda holds copies of the body, the path and the version, so the job does not depend on
    // members that may change while it runs.
    StartJob(update_check_running, update_check_rx,
             [body = bodies.update_check, base = base_dir, version_text = version](auto sender) {
                 body(std::move(sender), base, version_text);
             });
}

void LauncherApp::start_engine_download(bool alternative) {
    if (engine_download_running) {
        return;
    }
    // The sender, the path and the choice of alternative travel together in one job object.
    StartJob(engine_download_running, engine_download_rx,
             [body = bodies.engine_download, base = base_dir, alternative](auto sender) {
                 body(runner::EngineDownloadJob{std::move(sender), base, alternative});
             });
}

// The job gets its own copies of the update information and the configuration. HandleSelfUpdate
// later puts the returned configuration in place of app.config, so it is changed only after
// success.
void LauncherApp::start_self_update(const updater::UpdateInfo& info) {
    const std::error_code error =
        TryStartJob(self_update_running, self_update_rx,
                    [body = bodies.self_update, base = base_dir, info, config = config](auto sender) {
                        body(std::move(sender), base, info, config);
                    });
    // An error here means the thread did not start, so no result will ever arrive and the message
    // has to be given now.
    if (error) {
        SayJobDidNotStart(*this, "Başlatma hatası: ", "self-update", error);
    }
}

void LauncherApp::start_python_download() {
    // A second request during a download is ignored, so the running job keeps its flag and
    // receiver.
    if (python_download_running) {
        return;
    }
    const std::error_code error =
        TryStartJob(python_download_running, python_download_rx,
                    [body = bodies.python_download, base = base_dir](auto sender) {
                        body(runner::PythonDownloadJob{std::move(sender), base});
                    });
    if (error) {
        SayJobDidNotStart(*this, "Hata: ", "Python download", error);
    }
}

void LauncherApp::start_release_fetch() {
    // Once a list has arrived it is kept and not fetched again. A failed fetch stores no list, so
    // the next call starts a new one.
    if (release_fetch_running || release_list) {
        return;
    }
    StartJob(release_fetch_running, release_fetch_rx, bodies.release_fetch);
}

void LauncherApp::start_shader_cache_download() {
    if (shader_cache_download_running) {
        return;
    }
    // Set before the start, so both a failed start below and the job's result can overwrite it.
    shader_cache_status = i18n::tr(ui_language, "shader_downloading");
    const std::error_code error =
        TryStartJob(shader_cache_download_running, shader_cache_download_rx,
                    [body = bodies.shader_cache_download, base = base_dir](auto sender) {
                        body(std::move(sender), base);
                    });
    if (error) {
        // The job never ran: back to idle, with the reason where the result
        // would have shown.
        SayJobDidNotStart(*this, "Hata: ", "shader cache download", error);
        // Repeats the text SayJobDidNotStart has just stored, which is why it must come after that
        // call.
        shader_cache_status = *status_message;
    }
}

} // namespace Launcher::app
