// Play and force quit: starting the launch job (with the loading screen and
// its log follower unless the game may start while shaders compile), and
// ending a running or stuck game from the window.
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/launcher_app.h"
#include "discord_rpc/presence_constants.h"
#include "launcher_log.h"

namespace Launcher::app {

namespace {

constexpr std::string_view GameLogName = "zyrn_log.txt";
// The progress target set when a loading screen starts, before any pipeline is counted.
constexpr float InitialLoadingTarget = 0.06f;
// The pipelines a loading screen counts when the installed cache says
// nothing usable.
constexpr std::uint32_t DefaultLoadingTotal = 2302;
// A larger count is not believed and DefaultLoadingTotal is used instead.
constexpr std::uint64_t MaxCountedShaders = 4999;

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> CompilingShadersTexts{
    "Shader'lar Derleniyor (%{})", "Compiling Shaders ({}%)", "Shader werden kompiliert (%{})",
    "Compilando Sombreadores (%{})"};

// False for an empty list too.
bool AnyModEnabled(const LauncherApp& app) {
    return std::ranges::any_of(app.mods, [](const mods::ModInfo& mod) { return mod.enabled; });
}

// The shader-compilation activity shown while the loading screen is up.
discord_rpc::PresenceState CompilingActivity(std::string_view language_code) {
    discord_rpc::PresenceState activity = discord_rpc::LauncherActivity();
    activity.details = discord_rpc::GameTitle;
    // The format string is picked at run time, hence fmt::runtime; the compiler cannot check it,
    // so each text must keep a single "{}". With 0 the English one reads "Compiling Shaders (0%)".
    activity.state = fmt::format(
        fmt::runtime(CompilingShadersTexts[static_cast<std::size_t>(
            i18n::detect_language(language_code))]),
        0);
    activity.large_text = "Vulkan Pipeline Shader Cache";
    activity.small_text = "Vulkan Shader Pre-warming";
    return activity;
}

// Undoes the fullscreen and always-on-top that start_game sets for the loading screen.
void LeaveLoadingWindow(GuiContext& gui) {
    gui.SetAlwaysOnTop(false);
    gui.SetFullscreen(false);
}

} // namespace

// Collected from the app's state at the moment of the call: the start time is the wall clock now,
// and `modded` is true as soon as one mod is enabled.
discord_rpc::GameStarted GameStartedCommand(const LauncherApp& app) {
    return {.base_dir = app.base_dir,
            .language = app.config.language,
            .started_at = discord_rpc::UnixSeconds(app.clocks.wall()),
            .target_fps = app.config.target_fps,
            .modded = AnyModEnabled(app)};
}

// Saves the settings first, then prepares one of two starts. With launch_while_compiling_shaders
// there is no progress channel and the presence shows the game at once; otherwise the window
// becomes a fullscreen loading screen fed by the channel. Both end in start_launch_threads.
void LauncherApp::start_game(GuiContext& gui) {
    save_settings();
    game_running = true;
    std::optional<Platform::ChannelSender<runner::LaunchProgress>> progress;
    if (config.launch_while_compiling_shaders) {
        // Drops a receiver left from an earlier launch; the failure path below takes its presence
        // as the sign of a loading screen.
        launch_progress_rx.reset();
        static_cast<void>(presence_tx.Send(GameStartedCommand(*this)));
    } else {
        static_cast<void>(presence_tx.Send(discord_rpc::GameStopped{}));
        static_cast<void>(
            presence_tx.Send(discord_rpc::SetActivity{CompilingActivity(config.language)}));
        gui.SetFullscreen(true);
        gui.SetAlwaysOnTop(true);
        // The old log goes before the follower starts, so lines of an earlier run are not taken
        // for this one. A missing file is no reason to stop, so the error is dropped.
        std::error_code ignored;
        std::filesystem::remove(base_dir / GameLogName, ignored);

        auto [sender, receiver] = Platform::MakeChannel<runner::LaunchProgress>();
        // A filled `progress` is what makes start_launch_threads start the log follower.
        progress = std::move(sender);
        launch_progress_rx.emplace(std::move(receiver));
        launch_started_at = clocks.monotonic();
        game_window_seen_at.reset();
        loading_shown = 0.0f;
        loading_target = InitialLoadingTarget;
        loading_current = 0;
        // Counts from 1 to 4999 are used as they are; 0 or 5000 gives 2302. The lower bound also
        // keeps the total from being zero, and the upper one makes the cast lossless.
        loading_total = shader_cache_count >= 1 && shader_cache_count <= MaxCountedShaders
                            ? static_cast<std::uint32_t>(shader_cache_count)
                            : DefaultLoadingTotal;
        loading_finished = false;
        warmup_done = false;
    }
    if (!start_launch_threads(std::move(progress))) {
        // Without its threads the game cannot start: undo what Play set up.
        if (launch_progress_rx) {
            // Has to run before the receiver is reset below, since that receiver tells whether the
            // window was changed.
            LeaveLoadingWindow(gui);
        }
        game_running = false;
        launch_rx.reset();
        launch_progress_rx.reset();
    }
}

// Starts the log follower if there is a progress sender, then the launch job, and returns false if
// either cannot start. The follower comes first, and its failure keeps the game from being
// launched.
bool LauncherApp::start_launch_threads(
    std::optional<Platform::ChannelSender<runner::LaunchProgress>> progress) {
    auto [sender, receiver] = Platform::MakeOneShotChannel<runner::LaunchOutcome>();
    // Stored before the threads start, so on failure the caller has to reset it.
    launch_rx.emplace(std::move(receiver));
    std::error_code error;
    if (progress) {
        // The lambda owns the sender and its own copies of the path and the total, so the detached
        // thread does not reach back into the app for them. It is mutable because the sender is
        // moved out when the body runs.
        error = TrySpawnDetached([body = bodies.follow_game_log, sender = std::move(*progress),
                                  base = base_dir, pid = game_pid, total = loading_total]() mutable {
            body(std::move(sender), base, pid, total);
        });
    }
    if (!error) {
        error = TrySpawnDetached(
            [body = bodies.launch,
             job = runner::LaunchJob{.sender = std::move(sender),
                                     .base = base_dir,
                                     .config = config,
                                     .game_pid = game_pid,
                                     .use_gamemode = gamemode_found && config.use_gamemode}]() mutable {
                body(std::move(job));
            });
    }
    if (error) {
        launcher_log::write_log_line("ERROR",
                                     fmt::format("Failed to start the game: {}", error.message()));
        // The reason goes to the log and also to the main page's status line, in its error
        // colours.
        status_message = fmt::format("Başlatma hatası: {}", error.message());
        status_is_error = true;
        return false;
    }
    return true;
}

// Restores the window, ends the process and drops both receivers, so the next frame shows the Play
// button again. It also serves a launch without a loading screen, where there is no progress
// receiver to drop.
void force_quit(LauncherApp& app, GuiContext& gui) {
    LeaveLoadingWindow(gui);
    // The exchange takes the process id and leaves 0 in one step, so a second force quit does not
    // pass on the same id.
    app.kill_game(app.game_pid->exchange(0));
    app.game_running = false;
    app.launch_rx.reset();
    app.launch_progress_rx.reset();
    app.status_message = std::string{i18n::tr(app.ui_language, "force_quit_status")};
    app.status_is_error = false;
}

} // namespace Launcher::app
