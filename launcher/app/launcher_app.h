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

#include "app/background_job.h"
#include "app/gui_runner.h"
#include "app/texture.h"
#include "config/launcher_config.h"
#include "discord_rpc/presence_command.h"
#include "i18n/i18n.h"
#include "mods/mod_list.h"
#include "runner/engine_download.h"
#include "runner/provisioning_outcome.h"
#include "scanner/game_scan.h"
#include "trophy/trophy_state.h"
#include "trophy/watcher.h"
#include "ui/input_events.h"
#include "updater/update_records.h"

namespace Launcher::ui {
class KeypadState;
}

namespace Launcher::app {

// Which page the main window shows; any other value is drawn as Main.
enum class LauncherPage : std::uint8_t { Main = 0, Settings = 1, Trophies = 2 };

// `binding_capture` while no binding is being captured.
inline constexpr std::uint8_t NoCapture = 255;

// What a launch job sends: the game's exit code (-1 when a signal ended it)
// or an error text.
using LaunchOutcome = std::variant<std::int32_t, std::string>;

// The thread bodies of the jobs the application starts itself. The defaults
// are the real jobs; tests hand in their own.
struct JobBodies {
    std::function<void(Platform::OneShotSender<std::vector<scanner::GameCandidate>>)> game_scan;
    std::function<void(Platform::OneShotSender<updater::UpdateCheckResult>, std::filesystem::path,
                       std::string)>
        update_check;
    std::function<void(runner::EngineDownloadJob)> engine_download;
    std::function<void(Platform::OneShotSender<updater::ReleaseFetchResult>)> release_fetch;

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
    // Draws the background and bands of the current page.
    void draw_page_frame();

    // Starts a game scan, even while one runs: only the newest one's result
    // arrives.
    void start_game_scan();
    // Starts an update check the user asked for, unless one runs.
    void start_update_check();
    // Starts an engine download, unless one runs; `alternative` picks the
    // second source order.
    void start_engine_download(bool alternative);
    // Fetches the release list, unless a fetch runs or the list is here.
    void start_release_fetch();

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

    // Environment found at start.
    bool game_dir_valid = false;
    bool gamemode_found = false;
    bool python_available = false;
    bool engine_available = false;
    bool show_first_launch = false;

    // Background jobs: a receiver slot and a running flag per kind.
    JobSlot<std::vector<scanner::GameCandidate>> scan_rx;
    JobSlot<updater::UpdateCheckResult> update_check_rx;
    JobSlot<runner::ProvisioningOutcome> self_update_rx;
    JobSlot<updater::ReleaseFetchResult> release_fetch_rx;
    JobSlot<LaunchOutcome> launch_rx;
    JobSlot<runner::ProvisioningOutcome> python_download_rx;
    JobSlot<runner::ProvisioningOutcome> engine_download_rx;
    JobSlot<runner::ProvisioningOutcome> shader_cache_download_rx;
    bool scan_running = false;
    bool update_check_running = false;
    bool self_update_running = false;
    bool release_fetch_running = false;
    bool launch_running = false;
    bool python_download_running = false;
    bool engine_download_running = false;
    bool shader_cache_download_running = false;
    bool update_check_silent = false; // the running check was started by the launcher itself
    bool scan_found_nothing = false; // the settings page's game-folder notice
    std::optional<std::vector<scanner::GameCandidate>> scan_candidates; // offered for choosing
    bool game_not_found_open = false;
    std::optional<std::vector<updater::ReleaseInfo>> release_list; // fetched at most once a run

    // The main window's status line.
    std::optional<std::string> status_message;
    bool status_is_error = false;

    // Shared with other threads.
    discord_rpc::PresenceSender presence_tx{nullptr};
    std::shared_ptr<std::atomic<std::uint32_t>> game_pid; // 0 while no game runs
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

private:
    // The trophies page below its top space, with the trophy lock held; sets
    // `back` when the header asks to leave.
    void draw_trophies_page(bool& back);

    JobBodies bodies;
    std::string version_text; // the main page's version label, rebuilt each frame
};

// The UI language of a configured code: exactly "en", "de" or "es", else
// Turkish.
i18n::Language StartupLanguage(std::string_view code);

} // namespace Launcher::app
