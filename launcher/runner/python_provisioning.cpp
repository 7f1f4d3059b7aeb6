/*
 * Looks for an interpreter by running candidates with "--version", files under the base folder
 * first and commands on PATH after them, and installs a portable one when asked. An install runs
 * under one lock: check the keys, fetch the zip with curl, check its signature, unpack it, write
 * the path configuration. The install step hands back only a reason for refusal; whether the
 * download succeeded is decided by repeating the search afterwards. The thread entry wraps that
 * download and sends its outcome through the job's channel.
 */
#include "runner/python_provisioning.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "launcher_log.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/signature_check.h"
#include "runner/signed_download.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

// Under the base folder, tried in this order.
constexpr std::array<std::string_view, 5> InterpreterFiles{
    ".runtime/python/python.exe", ".runtime/python/python", ".runtime/python/bin/python3",
    ".runtime/python/bin/python", "python/python.exe"};
// Looked up on PATH after the files.
constexpr std::array<std::string_view, 3> InterpreterCommands{"python3", "python", "py"};

constexpr std::string_view NotFoundMessage =
    "Python 3 bulunamadı. Lütfen taşınabilir Python paketini indirin veya sisteminize kurun.";

// The portable interpreter's search path: its zipped standard library, its
// own folder, the scripts' parent, and site handling.
constexpr std::string_view PathConfiguration = "python311.zip\n.\n..\nimport site\n";

// The overload with an error code does not throw, so a missing or unreachable path simply counts
// as no file.
bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

Platform::RunOutput RunVersion(const std::string& program) {
    return Platform::RunCaptured({.program = program, .args = {"--version"}});
}

// "-L" follows redirects and "-s" silences the progress output. Without "-f", curl stores an HTTP
// error page and still exits with 0, so its exit status alone says nothing about the content; the
// signature check has to judge the file.
Platform::RunOutput Curl(const std::string& url, const fs::path& file) {
    return Platform::RunCaptured({.program = "curl", .args = {"-sL", url, "-o", file.string()}});
}

// Fetches and checks the package, and unpacks it when it passes. The reason
// it was refused, when a check refused it.
std::optional<std::string> InstallPackage(const fs::path& python_dir, const fs::path& zip,
                                          const DownloadContext& context) {
    // The keys are checked before anything is fetched, so a key file that cannot be used costs no
    // download.
    const Platform::SignatureCheck keys = Platform::CheckTrustedKeys(context.trusted_keys);
    if (!keys.Valid()) {
        launcher_log::write_log_line(
            "WARN", fmt::format("Portable Python not downloaded: {}",
                                Platform::VerdictName(keys.verdict)));
        return keys.detail;
    }
    // A curl that never started and a curl that ran and failed are told apart only for the log.
    // Neither is a refusal by a check, so both return nothing and the user's message gets no extra
    // line.
    const Platform::RunOutput curl = Curl(context.urls.python, zip);
    if (curl.start_error) {
        launcher_log::write_log_line(
            "WARN", fmt::format("curl not found: {}", curl.start_error.message()));
        return std::nullopt;
    }
    if (!curl.Success()) {
        launcher_log::write_log_line(
            "WARN", fmt::format("curl failed to download python embed: {}",
                                Text::ReplaceInvalidUtf8(curl.stderr_text)));
        return std::nullopt;
    }
    // The signature is fetched with the same curl call, its result dropped: a failed fetch shows
    // up as a signature that does not pass.
    const Platform::SignatureCheck check = CheckDownloadedPackage(
        zip, context.urls.python, context.trusted_keys,
        [](const std::string& url, const fs::path& file) { Curl(url, file); });
    if (!check.Valid()) {
        return check.detail;
    }
    // "-o" overwrites without asking, so unpacking over an earlier install does not stop at a
    // prompt. The exit status is not looked at here; a broken unpack shows when the interpreter is
    // run.
    Platform::RunToEnd({.program = "unzip",
                        .args = {"-o", "-q", zip.string(), "-d", python_dir.string()}});
    std::error_code ignored;
    fs::remove(zip, ignored);
    // Written after unpacking, since "unzip -o" would replace it with a file of the same name from
    // the package.
    Platform::WriteFileAtomically(python_dir / "python311._pth", PathConfiguration);
    return std::nullopt;
}

// The zip has a fixed name: two downloads at once could swap a checked
// package for an unchecked one before it is unpacked.
std::mutex& PythonDownloadMutex() {
    // A static local is created on first use, and the language makes that creation thread-safe, so
    // two first callers still get the same mutex.
    static std::mutex mutex;
    return mutex;
}

} // namespace

ProvisioningOutcome find_python(const fs::path& base) {
    for (const std::string_view name : InterpreterFiles) {
        const fs::path candidate = base / name;
        // Being a regular file is not enough: running it passes over one that cannot start on this
        // system, such as a python.exe with nothing to run it.
        if (IsRegularFile(candidate) && RunVersion(candidate.string()).Success()) {
            return ProvisioningOutcome::Success(candidate.string());
        }
    }
    for (const std::string_view name : InterpreterCommands) {
        const Platform::RunOutput run = RunVersion(std::string{name});
        if (!run.Success()) {
            continue;
        }
        // Some older interpreters print their version to stderr, so both streams are searched.
        // "Python 3.11.4" matches, while "Python 2.7.18" sends the loop on to the next name.
        const std::string version = Text::ReplaceInvalidUtf8(run.stdout_text) + " " +
                                    Text::ReplaceInvalidUtf8(run.stderr_text);
        if (version.find("Python 3.") != std::string::npos) {
            return ProvisioningOutcome::Success(std::string{name});
        }
    }
    return ProvisioningOutcome::Failure(std::string{NotFoundMessage});
}

ProvisioningOutcome download_portable_python(const fs::path& base) {
    return download_portable_python(base, download_context(base));
}

ProvisioningOutcome download_portable_python(const fs::path& base, const DownloadContext& context) {
    // Held until the search below has ended. A second caller waits and then goes through the whole
    // download again; it does not pick up the first one's result.
    const std::scoped_lock lock{PythonDownloadMutex()};
    const fs::path python_dir = base / ".runtime" / "python";
    std::error_code ignored;
    fs::create_directories(python_dir, ignored);
    launcher_log::write_log_line(
        "INFO", fmt::format("Starting portable Python download to {}...", python_dir.string()));
    const std::optional<std::string> refusal =
        InstallPackage(python_dir, base / ".runtime" / "python_embed.zip", context);

    // The search decides the outcome, not the install. With a refused package but a working
    // "python3" on PATH this is still a success, and the refusal is left out of the result; it
    // reaches the message only when nothing was found.
    ProvisioningOutcome found = find_python(base);
    if (!found.success) {
        std::string message = fmt::format("Python 3 doğrulanamadı: {}", found.text);
        if (refusal) {
            message += "\n" + *refusal;
        }
        launcher_log::write_log_line("ERROR", message);
        return ProvisioningOutcome::Failure(std::move(message));
    }
    launcher_log::write_log_line("INFO",
                                 fmt::format("Python interpreter verified: {}", found.text));
    return found;
}

// Takes the job by value and moves the sender out of it, since sending uses the sender up. The
// result of the send is dropped on purpose.
void python_download_thread(PythonDownloadJob job) {
    static_cast<void>(std::move(job.sender).Send(download_portable_python(job.base)));
}

} // namespace Launcher::runner
