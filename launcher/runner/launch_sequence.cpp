/*
 * Carries a launch from the settings to the end of the game process and sends one outcome back.
 * launch_thread calls launch_game, which applies the preset, checks the game folder and readies
 * the engine, the out folder and the runtime folders; RunGame then opens the game log, runs the
 * Python scripts and starts the engine. The order matters, since later steps use the folders,
 * files and settings that earlier ones prepare. A step the launch cannot do without returns an
 * error that becomes a Failed outcome, while the overlay and launch-environment steps fall back to
 * a plainer result. The scripts and the engine write to one shared game log.
 */
#include "runner/launch_sequence.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/mods_config.h"
#include "launcher_log.h"
#include "mods/mod_folder.h"
#include "mods/mod_overlay.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "runner/engine_binary.h"
#include "runner/engine_download.h"
#include "runner/game_environment.h"
#include "runner/patch_list.h"
#include "runner/patch_staging.h"
#include "runner/python_provisioning.h"
#include "runner/runtime_dir.h"
#include "text/lines.h"
#include "text/unicode.h"
#include "tuner/apply_preset.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;
using Platform::UniqueFd;

constexpr std::string_view GameLogName = "zyrn_log.txt";
constexpr std::string_view EngineMissingMessage =
    "Linux için oyun motoru ('bin/brenvale-probe' / 'bin/zyrn-probe') bulunamadı! Lütfen "
    "arayüzdeki '📥 Motoru İndir' butonuna basarak indirin.";

std::string SystemErrorText(int code) {
    return std::error_code{code, std::system_category()}.message();
}

// A Linux path may hold bytes that are not UTF-8. The replaced text is for log lines only and may
// no longer name the same file.
std::string Utf8Text(const fs::path& path) {
    return Text::ReplaceInvalidUtf8(path.string());
}

// A failure that ends the launch, with its message.
struct LaunchError {
    std::string message;
};

// Holds either the step's value or the reason the launch must end. Callers look for LaunchError
// with get_if first; std::get for the value would throw if the error were held.
template <typename T>
using Step = std::variant<T, LaunchError>;

// The game log's two handles: standard output and standard error of every
// writer. Both share one open file and so one offset, which keeps the lines
// of all writers in the order they were written.
struct GameLog {
    UniqueFd output;
    UniqueFd second;

    // A fresh handle on the log for one child's stream.
    Step<UniqueFd> Duplicate(const UniqueFd& handle) const {
        // The copy shares the file offset with its source but is closed separately.
        // F_DUPFD_CLOEXEC sets close-on-exec in the same call, so a child started from another
        // thread at that moment cannot inherit the handle across exec.
        UniqueFd copy{::fcntl(handle.Get(), F_DUPFD_CLOEXEC, 0)};
        if (!copy.Valid()) {
            return LaunchError{fmt::format("Log dosyası çoğaltılamadı: {}", SystemErrorText(errno))};
        }
        return copy;
    }
};

// Goes on after a partial write and retries one that a signal interrupted. Any other error drops
// the remaining text without a report, so a full disk does not fail the launch here.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Runs the carried scripts with one interpreter, each from the scripts folder
// with PYTHONPATH set to it and the base folder as working folder.
class ScriptRunner {
public:
    ScriptRunner(std::string python_, fs::path scripts_, fs::path base_)
        : python{std::move(python_)}, scripts{std::move(scripts_)}, base{std::move(base_)} {}

    Platform::Command Command(std::string_view script, std::vector<std::string> args) const {
        // The interpreter needs the script's path before the script's own arguments: "prepare.py"
        // with {game, "--out", out} becomes python <scripts>/prepare.py game --out out.
        args.insert(args.begin(), (scripts / script).string());
        return Platform::Command{
            .program = python,
            .args = std::move(args),
            .working_dir = base,
            .env_changes = {{"PYTHONPATH", scripts.string()}},
        };
    }

    // Runs the script with both outputs in the game log and waits for it. The
    // launch ends when it cannot start or exits with a non-zero status.
    std::optional<LaunchError> RunLogged(Platform::Command command, const GameLog& log,
                                         std::string_view script,
                                         std::string_view failure_message) const {
        auto output = log.Duplicate(log.output);
        if (auto* error = std::get_if<LaunchError>(&output)) {
            return std::move(*error);
        }
        auto errors = log.Duplicate(log.second);
        if (auto* error = std::get_if<LaunchError>(&errors)) {
            return std::move(*error);
        }
        // The streams are given bare descriptor numbers, so the two owning copies must stay alive
        // until RunToEnd has returned.
        command.stdout_stream = Platform::Stream::File(std::get<UniqueFd>(output).Get());
        command.stderr_stream = Platform::Stream::File(std::get<UniqueFd>(errors).Get());
        const Platform::RunOutput run = Platform::RunToEnd(command);
        // Looked at before the exit status, which means nothing for a process that never started.
        if (run.start_error) {
            return LaunchError{
                fmt::format("{} çalıştırılamadı: {}", script, run.start_error.message())};
        }
        // The user gets the caller's fixed message; whatever the script printed about the cause is
        // in the game log.
        if (!run.status.Success()) {
            return LaunchError{std::string{failure_message}};
        }
        return std::nullopt;
    }

private:
    std::string python;
    fs::path scripts;
    fs::path base;
};

// stat succeeds on it (links followed).
bool CanExamine(const fs::path& path) {
    // A missing path sets the error as well, so false covers both a path that does not exist and
    // one that cannot be reached.
    std::error_code error;
    static_cast<void>(fs::status(path, error));
    return !error;
}

bool IsDirectory(const fs::path& path) {
    // An error, such as a missing path, simply gives false.
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// <base>/<name> when it is a folder (a downloaded engine package may carry
// one), else the runtime copy.
fs::path PreferBaseFolder(const fs::path& base, std::string_view name, const fs::path& runtime) {
    const fs::path own = base / name;
    return IsDirectory(own) ? own : runtime;
}

Step<fs::path> FindOrDownloadEngine(const fs::path& base) {
    if (auto engine = find_engine_binary(base)) {
        return *engine;
    }
    // The download's own result is not looked at: the second search decides, and if it finds
    // nothing the launch ends with the message that asks the user to download the engine.
    download_engine(base, false);
    if (auto engine = find_engine_binary(base)) {
        return *engine;
    }
    return LaunchError{std::string{EngineMissingMessage}};
}

Step<std::string> FindOrDownloadPython(const fs::path& base) {
    // The text field has two meanings: with success set it is the interpreter to run, otherwise it
    // is the message for the user. That is why success is tested before text is moved into either
    // result.
    ProvisioningOutcome python = find_python(base);
    if (!python.success) {
        python = download_portable_python(base);
    }
    if (!python.success) {
        return LaunchError{std::move(python.text)};
    }
    return std::move(python.text);
}

// The mod folder, created when it cannot be examined, and the mods file the
// mod script reads.
fs::path PrepareModFolder(const fs::path& base, const config::LauncherConfig& config) {
    const fs::path folder = mods::mods_dir(base);
    if (!CanExamine(folder)) {
        std::error_code ignored;
        // A failure here does not stop the launch; BuildModOverlay checks for the folder again
        // before it uses the built-in overlay.
        fs::create_directories(folder, ignored);
    }
    // Written on every launch, before the mod script runs, so that the script sees the current
    // list of disabled mods.
    static_cast<void>(config::save_mods_config(config.disabled_mods, base));
    return folder;
}

// The folder the mod script printed last, when it names one.
std::optional<fs::path> PrintedFolder(std::string_view output) {
    const std::vector<std::string_view> lines = Text::SplitLines(output);
    // Searches from the end, and the last line that is not blank decides alone.
    // "building\n/b/out/mix\n\n" gives /b/out/mix if that is a folder; with "done" printed after
    // it, "done" is tested instead and earlier lines are not tried.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = Text::TrimUnicodeWhitespace(*line);
        if (trimmed.empty()) {
            continue;
        }
        // The NUL test has to come first: the system call would stop at the NUL and examine a
        // shorter path than the one printed.
        if (trimmed.find('\0') != std::string_view::npos || !IsDirectory(fs::path{trimmed})) {
            return std::nullopt;
        }
        return fs::path{trimmed};
    }
    return std::nullopt;
}

// Both fields go on into LaunchInputs together; overlay is false when the boot folder fell back to
// the plain game folder.
struct BootFolder {
    fs::path app0;
    bool overlay = false;
};

// The folder the engine boots: the mod script's overlay, else the launcher's
// own overlay, else the game folder.
BootFolder BuildModOverlay(const ScriptRunner& scripts, const fs::path& base,
                           const config::LauncherConfig& config, const fs::path& mods_folder,
                           const GameLog& log) {
    const fs::path game_dir{config.game_dir};
    const fs::path out = base / "out";
    const fs::path mods_config = base / "mods_config.json";
    std::vector<std::string> args{config.game_dir, "--out", out.string(), "--mods-dir",
                                  mods_folder.string(), "--enabled", "1"};
    // The option is passed only if the file is there, since saving it in PrepareModFolder may have
    // failed without ending the launch.
    if (CanExamine(mods_config)) {
        args.insert(args.end(), {"--config", mods_config.string()});
    }
    // Captured rather than sent straight to the log, because the folder has to be read from
    // standard output.
    const Platform::RunOutput run = Platform::RunCaptured(scripts.Command("mods.py", args));
    if (!run.start_error) {
        // The output is copied even when the script failed, all of standard output before all of
        // standard error. If the handle cannot be duplicated, only this copy is lost.
        if (auto copy = log.Duplicate(log.output); auto* fd = std::get_if<UniqueFd>(&copy)) {
            WriteAll(fd->Get(), run.stdout_text);
            WriteAll(fd->Get(), run.stderr_text);
        }
        // The script's overlay is used only if it exited with success and its last line names an
        // existing folder. Anything less goes on to the built-in overlay below.
        if (run.Success()) {
            if (auto folder = PrintedFolder(run.stdout_text)) {
                launcher_log::write_log_line(
                    "INFO", fmt::format("Mods active. Mounting overlay directory: {}",
                                        Utf8Text(*folder)));
                return {*folder, true};
            }
        }
    }
    if (IsDirectory(mods_folder)) {
        if (auto overlay = mods::build_mod_overlay(game_dir, out, mods_folder, config.disabled_mods)) {
            launcher_log::write_log_line(
                "INFO", fmt::format("Mod script unavailable; built-in fallback overlay active: {}",
                                    Utf8Text(*overlay)));
            return {*overlay, true};
        }
    }
    return {game_dir, false};
}

// The string members of the launch-environment script's "updates" object,
// in ascending name order; nothing when it could not run or printed no such
// object.
std::vector<std::pair<std::string, std::string>> LaunchEnvironmentPairs(
    const ScriptRunner& scripts, const fs::path& base, const config::LauncherConfig& config) {
    const Platform::RunOutput run = Platform::RunCaptured(scripts.Command(
        "launch_env.py", {"--game", config.game_dir, "--config", (base / "zyrn.ini").string(),
                          "--state", (base / "out" / "graphics_state.json").string()}));
    std::vector<std::pair<std::string, std::string>> pairs;
    // Only a failed start is ruled out here. The exit status is not consulted, so a valid report
    // counts even from a script that exited with an error.
    if (run.start_error) {
        return pairs;
    }
    // The false argument turns exceptions off: text that is not JSON gives a discarded value,
    // which the next check catches, and the launch goes on without these variables.
    const nlohmann::json report = nlohmann::json::parse(run.stdout_text, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        return pairs;
    }
    const auto updates = report.find("updates");
    if (updates == report.end() || !updates->is_object()) {
        return pairs;
    }
    // nlohmann keeps an object's members sorted by name.
    for (const auto& [name, value] : updates->items()) {
        // Members of other types are skipped: {"B":"1","A":"x","C":3} gives A=x and then B=1.
        if (value.is_string()) {
            pairs.emplace_back(name, value.get<std::string>());
        }
    }
    return pairs;
}

// The engine's command: gamemoderun in front when asked for and present.
Platform::Command EngineCommand(const fs::path& base, const fs::path& engine, bool use_gamemode,
                                const fs::path& app0) {
    Platform::Command command;
    command.args = {(base / "out" / "boot-linked.bin").string(), "--patches",
                    (base / "out" / "patches.bin").string(), "--app0", app0.string(), "--user",
                    (base / "user").string(), "--timeout", "0"};
    command.working_dir = base;
    // The && keeps "which" from running at all when game mode was not asked for. When it was, but
    // gamemoderun is not found, the engine is started directly.
    const bool gamemode =
        use_gamemode &&
        Platform::RunToEnd(Platform::Command{.program = "which", .args = {"gamemoderun"}}).Success();
    if (gamemode) {
        command.program = "gamemoderun";
        // The engine's path must be the first argument, ahead of its own options, since
        // gamemoderun runs the command that follows it.
        command.args.insert(command.args.begin(), engine.string());
    } else {
        command.program = engine.string();
    }
    return command;
}

// launch_thread logs every failed outcome once more as "Launch error: ...", so log_error only
// decides whether the bare message is also written at the point of failure.
LaunchOutcome Fail(std::string message, bool log_error) {
    if (log_error) {
        launcher_log::write_log_line("ERROR", message);
    }
    return LaunchOutcome::Failed(std::move(message));
}

LaunchOutcome Fail(LaunchError error) {
    return Fail(std::move(error.message), false);
}

// The launch from the game log on: scripts, engine start and wait.
LaunchOutcome RunGame(const fs::path& base, const config::LauncherConfig& config,
                      bool use_gamemode, const GamePidCell& game_pid, const fs::path& engine,
                      const fs::path& scripts_dir, const fs::path& patches_dir) {
    const fs::path log_path = base / GameLogName;
    GameLog log;
    // Empties the log of the previous launch. The file is not opened for appending, so writers
    // keep clear of each other only by sharing this handle's offset; a separate open would start
    // at 0 and write over the text already there.
    log.output.Reset(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!log.output.Valid()) {
        return Fail(fmt::format("Log dosyası oluşturulamadı: {}", SystemErrorText(errno)), false);
    }
    auto second = log.Duplicate(log.output);
    if (auto* error = std::get_if<LaunchError>(&second)) {
        return Fail(std::move(*error));
    }
    log.second = std::move(std::get<UniqueFd>(second));

    auto python = FindOrDownloadPython(base);
    if (auto* error = std::get_if<LaunchError>(&python)) {
        return Fail(std::move(*error));
    }
    const ScriptRunner scripts{std::get<std::string>(python), scripts_dir, base};

    // Has to come before BuildModOverlay, which passes this folder and the mods file on to the mod
    // script.
    const fs::path mods_folder = PrepareModFolder(base, config);
    const BootFolder boot = BuildModOverlay(scripts, base, config, mods_folder, log);

    const std::string out = (base / "out").string();
    struct ProbeScript {
        std::string_view name;
        std::string_view failure;
    };
    static constexpr ProbeScript ProbeScripts[]{
        {"prepare.py", "Oyun ikili dosyaları hazırlanamadı (prepare.py başarısız oldu)."},
        {"link_libc.py", "Sistem kitaplığı bağlanamadı (link_libc.py başarısız oldu)."},
        {"link_modules.py", "Oyun modülleri bağlanamadı (link_modules.py başarısız oldu)."},
    };
    // The scripts run in table order, and the first failure ends the launch. They are given the
    // configured game folder, not boot.app0, so an overlay does not change their input.
    for (const ProbeScript& probe : ProbeScripts) {
        if (auto error = scripts.RunLogged(
                scripts.Command(probe.name, {config.game_dir, "--out", out}), log, probe.name,
                probe.failure)) {
            return Fail(std::move(*error));
        }
    }

    LaunchInputs inputs;
    inputs.launch_env = LaunchEnvironmentPairs(scripts, base, config);
    inputs.patch_list = build_patch_list(config);
    inputs.app0 = boot.app0;
    inputs.overlay = boot.overlay;
    // Staging must come before the compile below, which is pointed at the staging folder through
    // --patches-dir.
    stage_patch_files(base, patches_dir, mods_folder, config.disabled_mods);

    // An engine started on an empty or stale patch file would run without
    // the game's fixes, so a failed compile ends the launch.
    Platform::Command compile = scripts.Command(
        "patches.py", {"--out", out, "--extra", inputs.patch_list, "--game-dir", config.game_dir,
                       "--patches-dir", staging_folder(base).string()});
    // Added after the PYTHONPATH entry that Command has set, and only for this one child.
    compile.env_changes.emplace_back("ZYRN_FORCE_PATCHES", "1");
    compile.env_changes.emplace_back("ZYRN_PATCHES_ONLY", "1");
    if (auto error = scripts.RunLogged(std::move(compile), log, "patches.py",
                                       "Oyun yamaları derlenemedi (patches.py başarısız oldu).")) {
        return Fail(std::move(*error));
    }

    Platform::Command game = EngineCommand(base, engine, use_gamemode, boot.app0);
    // This assignment replaces the whole list, so any change EngineCommand might set on the
    // command would be lost here.
    game.env_changes = game_environment(base, config, inputs);
    // Bare descriptors again: log owns them and lives until RunGame returns, well past the start
    // of the game.
    game.stdout_stream = Platform::Stream::File(log.output.Get());
    game.stderr_stream = Platform::Stream::File(log.second.Get());

    launcher_log::write_log_line(
        "INFO", fmt::format("Spawning game process (use_gamemode: {}, display_mode: {})...",
                            use_gamemode, config::EnumName(config.display_mode)));
    auto [process, start_error] = Platform::Start(game);
    if (start_error) {
        return Fail(fmt::format("Oyun başlatılamadı: {}", start_error.message()), true);
    }
    const auto pid = static_cast<std::uint32_t>(process.Pid());
    launcher_log::write_log_line("INFO", fmt::format("Game process running with PID: {}", pid));
    // Makes the PID visible to the other holders of the cell, such as the log follower. The cell
    // is optional, hence the check.
    if (game_pid) {
        game_pid->exchange(pid);
    }

    const auto [status, wait_error] = process.Wait();
    // Cleared before the wait error is examined, so the cell returns to 0 on both paths. The log
    // follower takes a 0 after a PID as the end of the game.
    if (game_pid) {
        game_pid->exchange(0);
    }
    if (wait_error) {
        return Fail(fmt::format("Oyun beklenirken hata oluştu: {}", wait_error.message()), true);
    }
    const int code = status.CodeOrMinusOne();
    launcher_log::write_log_line("INFO",
                                 fmt::format("Game process exited with status code: {}", code));
    if (!status.code) {
        // sigabbrev_np leaves out the prefix and returns null for an unknown number: signal 11
        // gives "SEGV", printed as SIGSEGV.
        const char* name = ::sigabbrev_np(status.signal);
        launcher_log::write_log_line(
            "INFO", fmt::format("Game process was ended by signal {} (SIG{})", status.signal,
                                name != nullptr ? name : "?"));
    }
    // An exit with status 3 gives code 3 and signal 0. A game ended by signal 11 gives -1 and 11,
    // from which DiagnosedCode makes 139.
    return LaunchOutcome::Exited(code, status.code ? 0 : status.signal);
}

} // namespace

LaunchOutcome launch_game(const fs::path& base, const config::LauncherConfig& config,
                          bool use_gamemode, const GamePidCell& game_pid) {
    launcher_log::write_log_line("INFO", "Initiating Skarvald III launch sequence...");
    // A failure here is only a warning, and the launch goes on without the preset fully applied.
    if (const std::error_code error = tuner::apply_preset(base, config)) {
        launcher_log::write_log_line(
            "WARN", fmt::format("Settings could not be applied: {}", error.message()));
    }

    // A game folder text with a NUL byte would name another path to the
    // system; an empty one would name the launcher's working folder.
    std::error_code examined;
    const bool usable_dir =
        !config.game_dir.empty() && config.game_dir.find('\0') == std::string::npos;
    // The || keeps an unusable folder text from reaching the file system. An error while examining
    // eboot.bin counts as the file being absent.
    if (!usable_dir ||
        !fs::is_regular_file(fs::path{config.game_dir} / "eboot.bin", examined)) {
        return Fail(
            fmt::format("Oyun klasöründe ('{}') 'eboot.bin' bulunamadı!", config.game_dir), true);
    }
    launcher_log::write_log_line("INFO",
                                 fmt::format("Game directory verified: {}", config.game_dir));

    auto engine = FindOrDownloadEngine(base);
    if (auto* error = std::get_if<LaunchError>(&engine)) {
        return Fail(std::move(*error));
    }
    // Refers into the variant above, which therefore has to stay unchanged until RunGame returns.
    const fs::path& engine_path = std::get<fs::path>(engine);
    launcher_log::write_log_line(
        "INFO", fmt::format("Game engine binary found: {}", Utf8Text(engine_path)));

    std::error_code error;
    // A folder that already exists is no error, so the files of an earlier launch stay in place.
    fs::create_directories(base / "out", error);
    if (error) {
        return Fail(fmt::format("'out' klasörü oluşturulamadı: {}", error.message()), true);
    }

    auto runtime = prepare_runtime_dir(base);
    // Here the string alternative is the error message, and RuntimeDirs is the success case.
    if (auto* message = std::get_if<std::string>(&runtime)) {
        return Fail(std::move(*message), false);
    }
    const RuntimeDirs& dirs = std::get<RuntimeDirs>(runtime);
    return RunGame(base, config, use_gamemode, game_pid, engine_path,
                   PreferBaseFolder(base, "scripts", dirs.scripts),
                   PreferBaseFolder(base, "patches", dirs.patches));
}

void launch_thread(LaunchJob job) {
    LaunchOutcome outcome = launch_game(job.base, job.config, job.use_gamemode, job.game_pid);
    if (outcome.kind == LaunchOutcome::Kind::Failed) {
        launcher_log::write_log_line("ERROR", fmt::format("Launch error: {}", outcome.error));
        // Opened for appending and without truncation, so the error follows what this launch has
        // already logged. O_CREAT covers a failure that came before RunGame made the file.
        const UniqueFd log{::open((job.base / GameLogName).c_str(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)};
        if (log.Valid()) {
            WriteAll(log.Get(), fmt::format("\n[LAUNCH ERROR] {}\n", outcome.error));
        }
    }
    // Sent last, when the error text has already been written to the log, so a receiver that opens
    // the log on a failure can find it there. The sender is given up with this one message.
    std::move(job.sender).Send(std::move(outcome));
}

} // namespace Launcher::runner
