/*
 * Runs the launcher from its command line to its exit status. main repairs the arguments, finds
 * the base folder, directs the log there and writes the banner, and only then picks a mode, so the
 * modes can log from their first step. Settings and play mode load the configuration from the base
 * folder and pass it to apply_preset; play mode goes on to launch the game and passes its status
 * back. Window mode hands the base folder to the application that the GUI runner creates. Each
 * mode returns the number that becomes the process status.
 */
#include "entry/entry.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/create_app.h"
#include "app/gui_runner.h"
#include "config/launcher_config.h"
#include "config/unusable_file.h"
#include "entry/base_dir.h"
#include "entry/window_icon.h"
#include "launcher_log.h"
#include "runner/launch_sequence.h"
#include "runner/process_control.h"
#include "text/unicode.h"
#include "tuner/apply_preset.h"

namespace Launcher::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ApplicationName = "Skarvald III Launcher";
constexpr std::string_view WindowTitle = "Skarvald® III Remastered";
constexpr int InitialWidth = 1024;
constexpr int InitialHeight = 576;
constexpr int MinimumWidth = 854;
constexpr int MinimumHeight = 480;

#if defined(__x86_64__)
// The processor is fixed when the program is built. A target with no name here stops the build
// instead of writing a wrong banner.
constexpr std::string_view BuildArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view BuildArch = "aarch64";
#else
#error "name this processor in the start banner"
#endif

// True when an argument equals one of `names` in full: "--play" matches, "--play=1" and
// "--playing" don't. The program path is among the arguments that main passes, and it is compared
// like the others.
bool HasArgument(std::span<const std::string> args, std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(args, [&](const std::string& arg) {
        return std::ranges::find(names, std::string_view{arg}) != names.end();
    });
}

void WriteBanner(const fs::path& base) {
    // The parentheses matter: with braces, {80, '='} would be read as a list of two characters and
    // give the text "P=" instead of 80 equals signs.
    const std::string rule(80, '=');
    launcher_log::write_log_line("INFO", rule);
    launcher_log::write_log_line(
        "INFO", fmt::format("Skarvald III Launcher Log started ({}) | OS: linux | Arch: {}",
                            config::LauncherVersion, BuildArch));
    launcher_log::write_log_line("INFO", fmt::format("Base Directory: {}", base.string()));
    launcher_log::write_log_line("INFO", rule);
}

int RunSettingsMode(const fs::path& base) {
    std::optional<config::UnusableFile> unusable;
    // Passing &unusable is how this mode learns that the load fell back to defaults; the returned
    // configuration alone does not show it. Play mode loads without it and carries on with
    // whatever configuration it gets.
    const config::LauncherConfig config = config::LauncherConfig::load(base, &unusable);
    // The defaults that replaced unusable settings are not what the user
    // asked to apply.
    if (unusable) {
        launcher_log::write_log_line(
            "ERROR", fmt::format("Settings could not be applied: {}", unusable->Message()));
        // Returning here, before apply_preset, keeps those defaults from being written over what
        // was applied earlier. The status 1 lets a calling script notice the failure.
        return 1;
    }
    // An error_code tests true when it holds a nonzero value, so the body is the failure path.
    if (const std::error_code error = tuner::apply_preset(base, config)) {
        launcher_log::write_log_line(
            "ERROR", fmt::format("Settings could not be applied: {}", error.message()));
        return 1;
    }
    launcher_log::write_log_line("INFO", "Settings applied successfully.");
    return 0;
}

int RunPlayMode(const fs::path& base) {
    launcher_log::write_log_line(
        "INFO", "Command line argument '--play' detected. Launching game directly...");
    const config::LauncherConfig config = config::LauncherConfig::load(base);
    // GameMode is used only when it is both available and switched on in the configuration. A
    // stored "on" has no effect on a system without it.
    const bool use_gamemode = runner::gamemode_available() && config.use_gamemode;
    // The launch writes the settings again and reports what fails there.
    static_cast<void>(tuner::apply_preset(base, config));
    const runner::LaunchOutcome outcome = runner::launch_game(base, config, use_gamemode, nullptr);
    // Only a launch that failed is reported as an error here. A game that ran and ended with a
    // nonzero status takes the path below, so a status of 1 from play mode can come from either.
    if (outcome.kind == runner::LaunchOutcome::Kind::Failed) {
        launcher_log::write_log_line(
            "ERROR", fmt::format("Error launching Skarvald III via CLI: {}", outcome.error));
        return 1;
    }
    // The log gets the full exit code before it is cut to 8 bits. A code of 256 is logged as 256
    // but returned as 0, and -1 is logged as -1 but returned as 255.
    launcher_log::write_log_line(
        "INFO", fmt::format("Game process exited with status code: {}", outcome.exit_code));
    // A process status keeps the low 8 bits: -1 (ended by a signal) gives 255.
    return outcome.exit_code & 0xFF;
}

// Takes its own copy of the base folder because the path is moved on into the application. Returns
// once the GUI runner returns.
int RunWindowMode(fs::path base) {
    app::WindowOptions options{
        .title = std::string{WindowTitle},
        .app_id = std::string{ApplicationName},
        .width = InitialWidth,
        .height = InitialHeight,
        .min_width = MinimumWidth,
        .min_height = MinimumHeight,
        .resizable = true,
    };
    // This has to run before `base` is moved into the callback below. Without an icon the three
    // icon fields keep their defaults and the window is still opened.
    if (auto icon = load_window_icon(base)) {
        // The casts lose nothing: load_window_icon returns pictures that went through
        // FitWindowIcon, so neither side exceeds 256.
        options.icon_width = static_cast<int>(icon->width);
        options.icon_height = static_cast<int>(icon->height);
        // The pixels are moved rather than copied. `icon` is local to this block and is not read
        // again.
        options.icon_rgba = std::move(icon->pixels);
    }
    // The callback owns the path, and `mutable` lets it move that path on to create_app. After one
    // call its copy is moved from, so the callback is good for a single call.
    const auto error = app::RunGui(options, [base = std::move(base)](app::GuiContext& gui) mutable {
        return app::create_app(gui, std::move(base));
    });
    if (error) {
        // The failure goes to standard error and not to the launcher log, so it shows only where
        // that stream is visible.
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

} // namespace

// Position does not matter, only the order of the tests: "--play --apply-settings" gives Settings,
// because that option is looked for first in the whole list.
Mode ChooseMode(std::span<const std::string> args) {
    if (HasArgument(args, {"--apply-settings"})) {
        return Mode::Settings;
    }
    if (HasArgument(args, {"-p", "--start", "--play"})) {
        return Mode::Play;
    }
    return Mode::Window;
}

// Being inside a namespace, this is an ordinary function and not the one the C++ runtime starts; a
// global main has to call it.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // Bytes that are not valid UTF-8 are replaced, so a badly encoded argument does not stop
        // the start. The known options are plain ASCII and come through unchanged.
        args.push_back(Text::ReplaceInvalidUtf8(argv[i]));
    }
    const fs::path base = find_base_dir();
    // The log path must be set before WriteBanner, which writes the first log lines, and it
    // depends on the base folder found just above.
    launcher_log::set_log_path(base / "launcher_log.txt");
    WriteBanner(base);
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a Mode is added.
    switch (ChooseMode(args)) {
    case Mode::Settings:
        return RunSettingsMode(base);
    case Mode::Play:
        return RunPlayMode(base);
    case Mode::Window:
        return RunWindowMode(base);
    }
    // Reached only if the value is none of the three enumerators. It gives the function a defined
    // result in that case.
    return 1;
}

} // namespace Launcher::launcher
