// The one record the launcher window works on. Building it is the launcher's
// start-up: configuration, version, runtime folder, hardware and tuning, the
// game folder and tools, mods, trophies, the two service threads, artwork and
// a silent update check. Dropping it stops the service threads without
// waiting for them. Owned and used by the GUI thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/app_clocks.h"
#include "app/background_job.h"
#include "app/error_modal.h"
#include "app/folder_dialog.h"
#include "app/gui_runner.h"
#include "app/log_text.h"
#include "app/mods_tab.h"
#include "app/texture.h"
#include "app/xdg_open.h"
#include "config/launcher_config.h"
#include "crash_analyzer/crash_analyzer.h"
#include "discord_rpc/presence_command.h"
#include "i18n/i18n.h"
#include "mods/mod_list.h"
#include "runner/engine_download.h"
#include "runner/game_log_follower.h"
#include "runner/launch_outcome.h"
#include "runner/launch_sequence.h"
#include "runner/process_control.h"
#include "runner/provisioning_outcome.h"
#include "runner/python_provisioning.h"
#include "scanner/game_scan.h"
#include "trophy/trophy_state.h"
#include "trophy/watcher.h"
#include "ui/geometry.h"
#include "ui/input_events.h"
#include "updater/self_update.h"
#include "updater/update_records.h"

namespace Launcher::ui {
class KeypadState;
}

namespace Launcher::app {

// Which page the main window shows; any other value is drawn as Main.
enum class LauncherPage : std::uint8_t { Main = 0, Settings = 1, Trophies = 2 };

// `binding_capture` while no binding is being captured.
inline constexpr std::uint8_t NoCapture = 255;

// The thread bodies of the jobs the application starts itself. The defaults
// are the real jobs; tests hand in their own.
struct JobBodies {
    std::function<void(Platform::OneShotSender<std::vector<scanner::GameCandidate>>)> game_scan;
    std::function<void(runner::PythonDownloadJob)> python_download;
    std::function<void(Platform::OneShotSender<updater::UpdateCheckResult>, std::filesystem::path,
                       std::string)>
        update_check;
    std::function<void(runner::EngineDownloadJob)> engine_download;
    std::function<void(Platform::OneShotSender<updater::ReleaseFetchResult>)> release_fetch;
    std::function<void(runner::LaunchJob)> launch;
    std::function<void(Platform::ChannelSender<runner::LaunchProgress>, std::filesystem::path,
                       std::shared_ptr<const std::atomic<std::uint32_t>>, std::uint32_t)>
        follow_game_log;
    std::function<void(Platform::OneShotSender<updater::ShaderCacheResult>, std::filesystem::path)>
        shader_cache_download;
    std::function<void(Platform::OneShotSender<updater::SelfUpdateOutcome>, std::filesystem::path,
                       updater::UpdateInfo, config::LauncherConfig)>
        self_update;

    static JobBodies Default();
};

class LauncherApp final : public GuiApp {
public:
    // The start-up sequence (LauncherApp::new). `gui` creates the artwork's
    // textures.
    LauncherApp(TextureFactory& gui, std::filesystem::path base, JobBodies bodies = JobBodies::Default());
    // Teardown (LauncherApp::drop): posts Shutdown to the presence worker and
    // sets the trophy watcher's stop flag; joins nothing.
    ~LauncherApp() override;
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // One frame of the main window (LauncherApp::update): receives the
    // finished jobs' results, then draws the current page. GUI thread only;
    // never waits.
    void Update(GuiContext& gui) override;

    // The frame's steps, in the order Update runs them.
    // While a binding is captured, stores the key, button or wheel direction
    // the frame's events name, or ends the capture on Escape.
    void capture_binding_key(std::span<const ui::InputEvent> events, ui::KeypadState& keypad);
    // Takes the game scan's result when it has arrived.
    void poll_game_scan();
    // Writes the launcher's colour theme into the toolkit style.
    void apply_style();
    // Draws the background and bands of the current page; the main page's
    // controls use `gui` for Play and force quit.
    void draw_page_frame(GuiContext& gui);
    // Handles the launch job's one message: back to idle, then the crash
    // diagnosis of an exit or the error of a failed launch.
    void handle_launch_outcome(const runner::LaunchOutcome& outcome, GuiContext& gui);
    // Takes the result of every other job that has sent one, in a fixed order.
    void poll_job_results();
    // While the loading screen is open: takes the follower's news, animates
    // the fraction, looks for the game window and ends the screen by its
    // rules.
    void update_launch_progress(GuiContext& gui);
    // The loading screen over the whole window.
    void draw_loading_overlay(GuiContext& gui);
    // Ends or starts the trophy pop-up for this frame and, while one shows,
    // shows it in a small overlay window of its own and, while the game is
    // not running, also paints it in the window's top-right corner.
    void update_trophy_popup(GuiContext& gui);
    // The update button after the version label, and the main page's play
    // button or running panel, menu, logo and status line.
    void draw_update_control();
    void draw_play_area(const ui::Rect& page_rect, GuiContext& gui);
    // The open dialogs under one veil, then what their buttons asked for.
    void draw_modals(GuiContext& gui);

    // Play: saves the settings, starts the launch job and, unless the game
    // may start while shaders compile, the loading screen and its follower.
    void start_game(GuiContext& gui);

    // Starts a game scan, even while one runs: only the newest one's result
    // arrives.
    void start_game_scan();
    // Starts an update check the user asked for, unless one runs.
    void start_update_check();
    // Starts an engine download, unless one runs; `alternative` picks the
    // second source order.
    void start_engine_download(bool alternative);
    // Runs the self-update of `info` with copies of the folder and the
    // configuration. A thread that cannot start leaves the job idle and says
    // why in the status line.
    void start_self_update(const updater::UpdateInfo& info);
    // Downloads the portable Python, unless a download runs. A thread that
    // cannot start leaves the job idle and says why in the status line.
    void start_python_download();
    // Fetches the release list, unless a fetch runs or the list is here.
    void start_release_fetch();
    // Downloads and installs the shader cache, unless a download runs; the
    // status shows the downloading text meanwhile. A thread that cannot start
    // leaves the job idle and says why in the status line.
    void start_shader_cache_download();

    // Saves and applies the configuration: tells the presence worker whether
    // it may send, writes the game's settings files, then launcher_config.json.
    // The status line says the outcome ("Error: " and the reason when either
    // write fails).
    void save_settings();

    // Core data.
    std::filesystem::path base_dir;
    config::LauncherConfig config;
    std::string version;
    std::vector<mods::ModInfo> mods;
    i18n::Language ui_language = i18n::Language::Turkish;
    LauncherPage page = LauncherPage::Main;
    std::chrono::steady_clock::time_point page_changed_at; // the last return to Main
    std::uint8_t settings_tab = 0;                          // the settings page's open tab
    std::uint8_t binding_capture = 255;                     // the binding being captured, 255: none
    // The mods tab's cards as last drawn, by position in `mods`. GUI thread
    // only.
    std::vector<ModCardMemory> mod_cards;

    // Environment found at start.
    bool game_dir_valid = false;
    bool gamemode_found = false; // gamemoderun was found at start
    bool python_available = false;
    bool engine_available = false;
    bool show_first_launch = false;

    // Background jobs: a receiver slot and a running flag per kind.
    JobSlot<std::vector<scanner::GameCandidate>> scan_rx;
    JobSlot<updater::UpdateCheckResult> update_check_rx;
    JobSlot<updater::SelfUpdateOutcome> self_update_rx;
    JobSlot<updater::ReleaseFetchResult> release_fetch_rx;
    JobSlot<runner::LaunchOutcome> launch_rx;
    JobSlot<runner::ProvisioningOutcome> python_download_rx;
    JobSlot<runner::ProvisioningOutcome> engine_download_rx;
    JobSlot<updater::ShaderCacheResult> shader_cache_download_rx;
    bool scan_running = false;
    bool update_check_running = false;
    bool self_update_running = false;
    bool release_fetch_running = false;
    bool game_running = false; // the launch job or the game runs
    bool python_download_running = false;
    bool engine_download_running = false;
    bool shader_cache_download_running = false;
    bool update_check_silent = false; // the running check was started by the launcher itself
    bool scan_found_nothing = false; // the settings page's game-folder notice
    std::optional<std::vector<scanner::GameCandidate>> scan_candidates; // offered for choosing
    bool game_not_found_open = false;
    FolderDialog folder_dialog; // the game folder's chooser
    std::optional<std::vector<updater::ReleaseInfo>> release_list; // fetched at most once a run
    bool release_notes_open = false;

    // What the update check found.
    bool update_available = false;
    bool update_notice_dismissed = false;
    std::optional<updater::UpdateInfo> latest_update; // the last successful check's record
    std::optional<updater::UpdateInfo> update_notice; // the update modal is open while set
    std::string shader_cache_status;                  // the last shader-cache download's text

    // The loading screen, open while the follower's receiver is.
    std::optional<Platform::ChannelReceiver<runner::LaunchProgress>> launch_progress_rx;
    std::chrono::steady_clock::time_point launch_started_at;
    std::optional<std::chrono::steady_clock::time_point> game_window_seen_at;
    float loading_shown = 0.0f;  // the fraction as displayed
    float loading_target = 0.0f; // the fraction approached; never falls
    std::uint32_t loading_current = 0;
    std::uint32_t loading_total = 0;
    bool loading_finished = false;
    bool warmup_done = false;

    // What the last game run or launch failure left for the dialogs.
    std::optional<crash_analyzer::CrashDiagnosis> crash_diagnosis;
    std::optional<ErrorModal> error_modal;
    std::optional<std::chrono::steady_clock::time_point> error_copied_at; // the last report copy

    // The main window's status line.
    std::optional<std::string> status_message;
    bool status_is_error = false;

    // The log viewers' texts, loaded by the settings footer's buttons, and
    // whether each viewer is open.
    LogText launcher_log_text;
    bool launcher_log_open = false;
    LogText game_log_text;
    bool game_log_open = false;

    // Shared with other threads.
    discord_rpc::PresenceSender presence_tx{nullptr};
    runner::GamePidCell game_pid; // 0 while no game runs
    std::shared_ptr<trophy::SharedTrophyState> trophy_state;
    std::optional<trophy::TrophyWatcherHandle> trophy_watcher;
    std::uint64_t shader_cache_count = 0;

    // Artwork, written by load_artwork only.
    std::unique_ptr<Texture> background;
    std::unique_ptr<Texture> logo;
    std::unique_ptr<Texture> icon;
    std::unique_ptr<Texture> windows_badge;
    std::unique_ptr<Texture> linux_badge;
    std::unique_ptr<Texture> meter_empty;
    std::unique_ptr<Texture> meter_full;

    // Monotonic and wall clocks; tests replace them.
    AppClocks clocks;
    // Ends the game of a pid and every engine process of the user; tests
    // replace it, since the real one reaches processes it did not start.
    std::function<void(std::uint32_t pid)> kill_game = runner::kill_leftover_processes;
    // Opens a web page in the desktop's browser; tests replace it.
    std::function<void(const std::string& url)> open_url = OpenUrlInBrowser;

private:
    // Starts the launch job and, with `progress`, the log follower; false
    // when a thread could not start.
    bool start_launch_threads(std::optional<Platform::ChannelSender<runner::LaunchProgress>> progress);

    // The trophies page below its top space, with the trophy lock held; sets
    // `back` when the header asks to leave.
    void draw_trophies_page(GuiContext& gui, bool& back);

    JobBodies bodies;
    std::string version_text; // the main page's version label, rebuilt each frame
};

// The force-quit action: the window back to normal, the game and its
// leftovers killed, the launch forgotten, and a status line saying so.
void force_quit(LauncherApp& app, GuiContext& gui);

// The presence worker's game-started command for now: base folder,
// configured language, Unix seconds, frame-rate cap and whether any mod is on.
discord_rpc::GameStarted GameStartedCommand(const LauncherApp& app);

// The UI language of a configured code: exactly "en", "de" or "es", else
// Turkish.
i18n::Language StartupLanguage(std::string_view code);

} // namespace Launcher::app
