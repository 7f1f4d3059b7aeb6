/*
 * Acts as a launched engine process: it checks its command line and two input files, records how
 * it was started, then carries out a script of steps from the environment. RunLauncherMode drives
 * this and does not return; it finishes through End or by a signal the script raises. Fail writes
 * one line to standard error and ends with a status that tells bad usage, bad input and bad script
 * apart.
 */
#include "launcher_mode.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "scenarios.h"
#include "stick_keys.h"

extern char** environ;

namespace StandinEngine {
namespace {

namespace fs = std::filesystem;

constexpr int UsageStatus = 2;
constexpr int BadInputStatus = 3;
constexpr int BadScriptStatus = 4;
constexpr std::string_view ProbeMagic = "ZYPROBE5";
constexpr std::string_view PatchMagic = "ZYPATCH2";
constexpr const char* ScriptVariable = "ZYRN_STANDIN_SCRIPT";

struct LauncherArguments {
    fs::path boot_image;
    fs::path patches;
    fs::path app0;
    fs::path user;
};

[[noreturn]] void End(int status) {
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output
    // has to go out here.
    std::fflush(stdout);
    std::fflush(stderr);
    // The library's threads run until the process ends, as in the real engine.
    std::_Exit(status);
}

// One whole line in one write, so lines of both streams interleave cleanly
// in a shared log file.
void WriteLine(int fd, std::string_view text) {
    std::string line{text};
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        // A write may take only part of the line; the loop sends the rest, and gives up on an
        // error.
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void Fail(int status, std::string_view message) {
    WriteLine(STDERR_FILENO, std::string{"engine: "} + std::string{message});
    End(status);
}

std::optional<LauncherArguments> ParseArguments(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // The program name is left out, so args[1] is argv[2], the word IsLauncherCommandLine tests.
    // The order of the options is fixed.
    if (args.size() != 9 || args[1] != "--patches" || args[3] != "--app0" || args[5] != "--user" ||
        args[7] != "--timeout" || args[8] != "0") {
        return std::nullopt;
    }
    return LauncherArguments{args[0], args[2], args[4], args[6]};
}

void PrintStickScancodes() {
    std::string line = "engine: stick scancodes";
    for (const u8 scancode : StickScancodes()) {
        line += ' ';
        line += std::to_string(scancode);
    }
    WriteLine(STDOUT_FILENO, line);
}

void WriteDump(int argc, char** argv, const fs::path& user) {
    nlohmann::json dump;
    dump["argv"] = std::vector<std::string>(argv, argv + argc);
    std::error_code error;
    dump["cwd"] = fs::current_path(error).string();
    nlohmann::json& environment = dump["env"] = nlohmann::json::object();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        // The first '=' ends the name: "A=b=c" is stored as "A" with the value "b=c".
        const std::size_t equals = text.find('=');
        environment[std::string{text.substr(0, equals)}] =
            equals == std::string_view::npos ? "" : std::string{text.substr(equals + 1)};
    }
    std::ofstream file{user / "standin_dump.json", std::ios::binary | std::ios::trunc};
    // Arguments and variables need not be valid UTF-8. With `replace`, bad bytes become
    // replacement characters; the default handler would throw.
    file << dump.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!file.flush()) {
        Fail(BadInputStatus, "cannot write " + (user / "standin_dump.json").string());
    }
}

void CheckMagic(const fs::path& path, std::string_view magic) {
    std::ifstream file{path, std::ios::binary};
    std::string head(magic.size(), '\0');
    // A file that is missing or shorter than the magic fails the read. Nothing after the magic is
    // looked at.
    if (!file.read(head.data(), static_cast<std::streamsize>(head.size())) || head != magic) {
        Fail(BadInputStatus, path.string() + ": no " + std::string{magic} + " file");
    }
}

void AppendLog(const fs::path& log, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the line is handed over before a
    // later step can end the process without destructors.
    std::ofstream{log, std::ios::binary | std::ios::app} << text << '\n';
}

std::optional<int> ParseNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits an int: "12" passes, while "12ms" and an empty
    // text do not. A minus sign is accepted, so RunStep checks ranges itself.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void RunStep(std::string_view step, const fs::path& log) {
    const std::size_t colon = step.find(':');
    const std::string_view verb = step.substr(0, colon);
    // "sleep:250" gives the verb "sleep" and the argument "250"; further colons stay in the
    // argument.
    const std::string_view argument = colon == std::string_view::npos ? "" : step.substr(colon + 1);
    const std::optional<int> number = ParseNumber(argument);
    if (verb == "out") {
        WriteLine(STDOUT_FILENO, argument);
    } else if (verb == "err") {
        WriteLine(STDERR_FILENO, argument);
    } else if (verb == "log") {
        AppendLog(log, argument);
    } else if (verb == "sleep" && number && *number >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*number));
    } else if (verb == "window" && colon == std::string_view::npos) {
        StartLibrary();
        WriteLine(STDOUT_FILENO, "engine: window open");
    } else if (verb == "exit" && number) {
        End(*number);
    } else if (verb == "signal" && number && *number > 0 && *number < NSIG) {
        // Whatever handler the library or the fault forwarding set, the
        // signal ends the process as it would end a real engine.
        std::fflush(stdout);
        std::signal(*number, SIG_DFL);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, *number);
        // raise signals the calling thread. If the signal were blocked there, it would stay
        // pending and raise would return.
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        std::raise(*number);
        // Reached when the default action is to ignore the signal, as for SIGCHLD.
        Fail(BadScriptStatus, "signal " + std::string{argument} + " did not end the process");
    } else {
        Fail(BadScriptStatus, "bad script step: " + std::string{step});
    }
}

} // namespace

bool IsLauncherCommandLine(int argc, char** argv) {
    return argc > 2 && std::string_view{argv[2]} == "--patches";
}

void RunLauncherMode(int argc, char** argv) {
    // Comes before the argument check, so the line is printed even for a bad command line.
    PrintStickScancodes();
    const auto arguments = ParseArguments(argc, argv);
    if (!arguments) {
        Fail(UsageStatus, "usage: zyrn-probe BOOT_IMAGE --patches PATCHES --app0 FOLDER "
                          "--user FOLDER --timeout 0");
    }
    std::error_code error;
    fs::create_directories(arguments->user, error);
    // Written before the magic checks, so a run refused for its input files still leaves a dump.
    WriteDump(argc, argv, arguments->user);
    CheckMagic(arguments->boot_image, ProbeMagic);
    CheckMagic(arguments->patches, PatchMagic);

    const fs::path log_folder = arguments->user / "log";
    fs::create_directories(log_folder, error);
    const fs::path log = log_folder / "quarn_log.txt";
    if (!(std::ofstream{log, std::ios::binary | std::ios::trunc}
          << "engine: started " << arguments->boot_image.string() << '\n')) {
        Fail(BadInputStatus, "cannot write " + log.string());
    }

    const char* script = std::getenv(ScriptVariable);
    std::string_view steps = script != nullptr ? script : "";
    while (!steps.empty()) {
        const std::size_t end = steps.find('\n');
        const std::string_view step = steps.substr(0, end);
        if (!step.empty()) {
            RunStep(step, log);
        }
        // A last step without a newline uses up all that is left. There end + 1 would wrap to 0,
        // and the loop would repeat the step forever.
        steps.remove_prefix(end == std::string_view::npos ? steps.size() : end + 1);
    }
    End(0);
}

} // namespace StandinEngine
