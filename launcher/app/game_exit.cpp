// The launch job's outcome: the launcher back to idle, then a crash diagnosis
// of the game's exit or the error of a failed launch.
#include "app/game_exit.h"

#include <fmt/format.h>

#include "app/launcher_app.h"
#include "discord_rpc/main_menu.h"
#include "i18n/i18n.h"
#include "launcher_log.h"
#include "platform/read_file.h"
#include "text/lines.h"

namespace Launcher::app {

namespace {

constexpr std::string_view GameLogName = "zyrn_log.txt";

// Where the last `count` lines of `text` begin; a final line feed ends the
// last line rather than starting one.
std::size_t LastLinesStart(std::string_view text, std::size_t count) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') {
        --end;
    }
    for (std::size_t found = 0; end > 0; --end) {
        if (text[end - 1] == '\n' && ++found == count) {
            return end;
        }
    }
    return 0;
}

} // namespace

std::string read_log_tail(const std::filesystem::path& path) {
    const std::optional<std::string> text = Platform::ReadUtf8File(path);
    if (!text) {
        return {};
    }
    // Only the window is split: a log may run to many megabytes.
    const std::string_view window =
        std::string_view{*text}.substr(LastLinesStart(*text, LogTailLines));
    std::string tail;
    tail.reserve(window.size());
    bool first = true;
    for (const std::string_view line : Text::SplitLines(window)) {
        if (!first) {
            tail += '\n';
        }
        tail += line;
        first = false;
    }
    return tail;
}

std::optional<crash_analyzer::CrashDiagnosis> diagnose_crash(std::string_view tail,
                                                             std::int32_t exit_code) {
    return crash_analyzer::analyze_crash_log(tail, exit_code);
}

void LauncherApp::handle_launch_outcome(const runner::LaunchOutcome& outcome, GuiContext& gui) {
    game_running = false;
    launch_rx.reset();
    discord_rpc::show_main_menu(presence_tx, config.language);
    if (launch_progress_rx) {
        gui.SetAlwaysOnTop(false);
        gui.SetFullscreen(false);
    }
    launch_progress_rx.reset();

    if (outcome.kind == runner::LaunchOutcome::Kind::Failed) {
        launcher_log::write_log_line("ERROR", fmt::format("Game failed to run: {}", outcome.error));
        status_message = fmt::format("Başlatma hatası: {}", outcome.error);
        status_is_error = true;
        error_modal = TranslatedErrorModal(ui_language, "err_game_launch_title",
                                           "err_game_launch_summary", "err_game_launch_hint",
                                           outcome.error);
        return;
    }
    launcher_log::write_log_line(
        "INFO", fmt::format("Game process ended with exit code: {}", outcome.exit_code));
    if (auto found =
            diagnose_crash(read_log_tail(base_dir / GameLogName), outcome.DiagnosedCode())) {
        crash_diagnosis = std::move(*found);
    }
}

} // namespace Launcher::app
