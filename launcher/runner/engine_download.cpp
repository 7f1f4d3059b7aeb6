#include "runner/engine_download.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "launcher_log.h"
#include "platform/child_process.h"
#include "platform/private_folder.h"
#include "platform/signature_check.h"
#include "runner/engine_binary.h"
#include "runner/signed_download.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AppImageName = "zyrn-x86_64.AppImage";
constexpr std::string_view ConnectTimeoutSeconds = "20";
constexpr std::string_view InstalledMessage = "Linux oyun motoru başarıyla kuruldu!";

// Folders of the unpacked package that usually hold the engine, in order.
constexpr std::array<std::string_view, 4> ProbeFolders{"usr/share/brenvale/bin",
                                                       "usr/share/zyrn/bin", "bin", "usr/bin"};

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool IsDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

void RemoveEntry(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string Lossy(std::string_view text) {
    return Text::ReplaceInvalidUtf8(text);
}

// Runs a tool with the launcher's own streams; only that it ran matters.
void RunInherited(const std::string& program, std::vector<std::string> args) {
    Platform::RunToEnd({.program = program, .args = std::move(args)});
}

void MakeExecutable(const fs::path& file) {
    RunInherited("chmod", {"+x", file.string()});
}

// Copies the content of `source` into `destination`.
void CopyTree(const fs::path& source, const fs::path& destination) {
    RunInherited("cp", {"-r", source.string() + "/.", destination.string()});
}

enum class Fetcher { Curl, Wget };

Platform::RunOutput Fetch(Fetcher fetcher, const std::string& url, const fs::path& file) {
    if (fetcher == Fetcher::Curl) {
        return Platform::RunCaptured(
            {.program = "curl",
             .args = {"-L", "--fail", "--connect-timeout", std::string{ConnectTimeoutSeconds}, url,
                      "-o", file.string()}});
    }
    return Platform::RunCaptured(
        {.program = "wget",
         .args = {fmt::format("--timeout={}", ConnectTimeoutSeconds), url, "-O", file.string()}});
}

// Fetches the AppImage from one source, curl first and wget when curl cannot
// run or leaves no file. The tool that fetched it, or the attempt's detail.
// Whatever a tool left at the AppImage's place is removed before the next
// one, so only a file fetched in this attempt counts.
std::variant<Fetcher, std::string> FetchAppImage(const std::string& url, const fs::path& appimage) {
    RemoveEntry(appimage);
    const Platform::RunOutput curl = Fetch(Fetcher::Curl, url, appimage);
    if (curl.Success() && IsRegularFile(appimage)) {
        launcher_log::write_log_line("INFO", "Downloaded AppImage successfully via curl.");
        return Fetcher::Curl;
    }
    std::string curl_error;
    if (curl.start_error) {
        launcher_log::write_log_line(
            "WARN", fmt::format("curl execution failed: {}. Trying wget...",
                                curl.start_error.message()));
    } else {
        curl_error = Lossy(curl.stderr_text);
        launcher_log::write_log_line("WARN",
                                     fmt::format("curl failed: {}. Trying wget...", curl_error));
        RemoveEntry(appimage);
    }
    const Platform::RunOutput wget = Fetch(Fetcher::Wget, url, appimage);
    if (wget.start_error) {
        return curl.start_error
                   ? fmt::format("curl ve wget çalıştırılamadı: {}", curl.start_error.message())
                   : fmt::format("curl hatası: {}", curl_error);
    }
    if (!wget.Success() || !IsRegularFile(appimage)) {
        const std::string wget_error = fmt::format("wget hatası: {}", Lossy(wget.stderr_text));
        return curl.start_error ? wget_error
                                : fmt::format("curl hatası: {}\n{}", curl_error, wget_error);
    }
    launcher_log::write_log_line("INFO", "Downloaded AppImage successfully via wget.");
    return Fetcher::Wget;
}

// Fetches and checks the AppImage from each source in turn until one
// passes. The detail of the last failed attempt when none did.
std::optional<std::string> DownloadAppImage(const std::array<std::string, 2>& urls,
                                            const fs::path& appimage,
                                            const fs::path& trusted_keys) {
    std::string detail;
    for (const std::string& url : urls) {
        launcher_log::write_log_line("INFO",
                                     fmt::format("Attempting to download AppImage from: {}", url));
        const auto fetched = FetchAppImage(url, appimage);
        if (const auto* failure = std::get_if<std::string>(&fetched)) {
            detail = *failure;
            continue;
        }
        // The signature comes with the tool that fetched the package.
        const Fetcher fetcher = std::get<Fetcher>(fetched);
        const Platform::SignatureCheck check = CheckDownloadedPackage(
            appimage, url, trusted_keys,
            [fetcher](const std::string& signature_url, const fs::path& file) {
                Fetch(fetcher, signature_url, file);
            });
        if (check.Valid()) {
            return std::nullopt;
        }
        detail = fmt::format("İmza denetimi başarısız ({}): {}", url, check.detail);
    }
    return detail;
}

ProvisioningOutcome DownloadFailure(const std::string& detail) {
    std::string message = fmt::format("Linux AppImage paketi indirilemedi.\nDetaylar:\n{}", detail);
    launcher_log::write_log_line("ERROR", message);
    return ProvisioningOutcome::Failure(std::move(message));
}

ProvisioningOutcome ExtractionFailure(const std::string& detail) {
    std::string message =
        fmt::format("Linux oyun motoru paketten çıkarılamadı.\nDetay:\n{}", detail);
    launcher_log::write_log_line("ERROR", message);
    return ProvisioningOutcome::Failure(std::move(message));
}

// The folder of the package that holds the engine: a usual place first, else
// wherever the search finds it.
std::optional<fs::path> FindProbeFolder(const fs::path& package) {
    for (const std::string_view folder : ProbeFolders) {
        for (const std::string_view name : EngineFileNames) {
            if (IsRegularFile(package / folder / name)) {
                return package / folder;
            }
        }
    }
    for (const std::string_view name : EngineFileNames) {
        if (const auto found = find_file_recursive(package, name)) {
            return found->parent_path();
        }
    }
    return std::nullopt;
}

// Makes the engine and its companion executable and gives each its second
// name.
void NameEngineFiles(const fs::path& bin) {
    if (IsRegularFile(bin / "brenvale-probe")) {
        MakeExecutable(bin / "brenvale-probe");
        RunInherited("cp", {"-f", (bin / "brenvale-probe").string(), (bin / "zyrn-probe").string()});
    }
    if (IsRegularFile(bin / "zyrn-probe")) {
        MakeExecutable(bin / "zyrn-probe");
    }
    if (IsRegularFile(bin / "brenvale-gpu-capabilities")) {
        MakeExecutable(bin / "brenvale-gpu-capabilities");
        RunInherited("cp", {"-f", (bin / "brenvale-gpu-capabilities").string(),
                            (bin / "zyrn-gpu-capabilities").string()});
    }
}

// Copies what the package carries besides the engine folder: its shared
// libraries, shaders, and scripts and patches the base folder lacks.
void InstallPackageTrees(const fs::path& package, const fs::path& base) {
    const fs::path bin = base / "bin";
    std::error_code ignored;
    fs::create_directories(bin / "lib", ignored);
    for (const fs::path& libraries : {package / "usr/lib", package / "lib"}) {
        if (IsDirectory(libraries)) {
            launcher_log::write_log_line(
                "INFO", fmt::format("Copying shared libraries from {} to {}", libraries.string(),
                                    (bin / "lib").string()));
            CopyTree(libraries, bin / "lib");
        }
    }
    if (IsDirectory(package / "usr/share/brenvale/bin/shaders")) {
        fs::create_directories(bin / "shaders", ignored);
        CopyTree(package / "usr/share/brenvale/bin/shaders", bin / "shaders");
    }
    if (IsDirectory(package / "usr/share/brenvale/fsr4_shaders")) {
        fs::create_directories(base / "fsr4_shaders", ignored);
        CopyTree(package / "usr/share/brenvale/fsr4_shaders", base / "fsr4_shaders");
    }
    for (const std::string_view tree : {"scripts", "patches"}) {
        if (IsDirectory(package / tree) && !IsDirectory(base / tree)) {
            CopyTree(package / tree, base / tree);
        }
    }
}

std::string ExitCodeText(const Platform::ExitStatus& status) {
    return status.code ? fmt::format("Some({})", *status.code) : "None";
}

// A run's AppImage and work folder are its own, but the copies into the base
// folder are not: the launch's own download must not overlap a job's.
std::mutex& EngineDownloadMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

ProvisioningOutcome download_engine(const fs::path& base, bool alternative) {
    return download_engine(base, alternative, download_context(base));
}

ProvisioningOutcome download_engine(const fs::path& base, bool alternative,
                                    const DownloadContext& context) {
    const std::scoped_lock lock{EngineDownloadMutex()};
    const fs::path bin = base / "bin";
    std::error_code ignored;
    fs::create_directories(bin, ignored);
    launcher_log::write_log_line(
        "INFO", fmt::format("Starting Linux game engine download (Alternative mode: {})...",
                            alternative));
    std::array<std::string, 2> urls = context.urls.engine;
    if (alternative) {
        std::swap(urls[0], urls[1]);
    }

    // Without a trusted key every package would be refused: fetch none.
    if (const Platform::SignatureCheck keys = Platform::CheckTrustedKeys(context.trusted_keys);
        !keys.Valid()) {
        launcher_log::write_log_line(
            "WARN", fmt::format("Engine not downloaded: {}", Platform::VerdictName(keys.verdict)));
        return DownloadFailure(keys.detail);
    }
    // A private folder of its own under T for each run: nobody else can swap
    // the checked AppImage before it runs.
    Platform::PrivateFolder work{context.temp_root, "zyrn_linux_extracted-"};
    if (work.path.empty()) {
        return DownloadFailure(
            fmt::format("Çalışma klasörü oluşturulamadı: {}", work.error.message()));
    }
    const fs::path appimage = work.path / AppImageName;
    if (const auto detail = DownloadAppImage(urls, appimage, context.trusted_keys)) {
        work.Remove();
        return DownloadFailure(*detail);
    }

    MakeExecutable(appimage);
    launcher_log::write_log_line("INFO", "Extracting AppImage using --appimage-extract...");
    const Platform::RunOutput extract = Platform::RunCaptured(
        {.program = appimage.string(), .args = {"--appimage-extract"}, .working_dir = work.path});
    if (extract.start_error) {
        work.Remove();
        return ExtractionFailure(fmt::format("AppImage çıkarma komutu çalıştırılamadı: {}",
                                             extract.start_error.message()));
    }
    if (!extract.Success()) {
        work.Remove();
        return ExtractionFailure(fmt::format("AppImage çıkarma hatası (çıkış kodu {}): {}",
                                             ExitCodeText(extract.status),
                                             Lossy(extract.stderr_text)));
    }

    const fs::path package = work.path / "squashfs-root";
    const std::optional<fs::path> probe_folder = FindProbeFolder(package);
    if (!probe_folder) {
        const std::string detail =
            "AppImage çıkarıldı ancak paket içinde oyun motoru binary dosyası bulunamadı.";
        launcher_log::write_log_line("ERROR", detail);
        work.Remove();
        return ExtractionFailure(detail);
    }
    launcher_log::write_log_line(
        "INFO", fmt::format("Found probe directory at: {}", probe_folder->string()));
    CopyTree(*probe_folder, bin);
    NameEngineFiles(bin);
    InstallPackageTrees(package, base);

    work.Remove();
    if (!find_engine_binary(base)) {
        return ExtractionFailure("");
    }
    launcher_log::write_log_line(
        "INFO", fmt::format("Linux game engine successfully installed at {}", bin.string()));
    return ProvisioningOutcome::Success(std::string{InstalledMessage});
}

void engine_download_thread(EngineDownloadJob job) {
    static_cast<void>(
        std::move(job.sender).Send(download_engine(job.base, job.alternative)));
}

} // namespace Launcher::runner
